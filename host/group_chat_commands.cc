/*
 * Connects the group chat command lines to five of the module's services: the group chat message
 * cache, the small group chat, offline group actions, the group offline store and group search.
 * attach fetches all five and watches the four that report back. run validates the words and hands
 * each request to its service, and each watcher callback prints one tag line of key=value fields
 * with any text last. Any service may be missing, so each command checks its own pointer before
 * use, and detach clears them all.
 */
#include "host/group_chat_commands.h"

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

struct ChatHelp {
  const char* name;
  const char* usage;
  const char* text;
};

// This table is both the help text and the set of names Handles accepts, so each name here needs a
// branch in run.
constexpr ChatHelp kChatCommands[] = {
    {"gsay", "gsay GID FID SEQ TEXT...", "send a message to a group or folder"},
    {"glatest", "glatest GID FID N", "fetch the latest N messages of a group or folder"},
    {"gtyping", "gtyping UID", "tell a group member that we are typing"},
    {"gofflineactions", "gofflineactions", "replay the group notifications missed while offline"},
    {"gofflinemsgs", "gofflinemsgs", "fetch the group messages stored while offline"},
    {"gfind", "gfind GID", "look a group up by its id"},
    {"gfindname", "gfindname NAME...", "look groups up by name"},
};

std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

}  // namespace

// module must not be null. offlineActions_ is kept for its Get request but not watched, because
// this class implements no watcher for it.
void GroupChatCommands::attach(protocol::ImModule* module) {
  cache_ = module->getGChatMsgCache();
  chat_ = module->getGChat();
  offlineActions_ = module->getGofflineAction();
  offlineMsgs_ = module->getGofflineMsg();
  search_ = module->getGSearchAction();
  if (search_) search_->addWatcher(this);
  if (cache_) cache_->addWatcher(this);
  if (chat_) chat_->addWatcher(this);
  if (offlineMsgs_) offlineMsgs_->addWatcher(this);
}

void GroupChatCommands::detach() {
  if (cache_) cache_->removeWatcher(this);
  if (chat_) chat_->removeWatcher(this);
  if (offlineMsgs_) offlineMsgs_->removeWatcher(this);
  if (search_) search_->removeWatcher(this);
  search_ = nullptr;
  cache_ = nullptr;
  chat_ = nullptr;
  offlineActions_ = nullptr;
  offlineMsgs_ = nullptr;
}

void GroupChatCommands::help() const {
  for (const ChatHelp& c : kChatCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

bool GroupChatCommands::Handles(const std::string& name) {
  for (const ChatHelp& c : kChatCommands) {
    if (name == c.name) return true;
  }
  return false;
}

// Commands that need no message cache come first, so a module without the cache can still run
// gtyping, the offline requests and the searches; the cache check below guards only gsay and
// glatest.
void GroupChatCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  uint32_t a = 0, b = 0, c = 0;
  if (name == "gtyping") {
    // Arguments are checked before the service, so a malformed line gets the usage message even
    // when the module has no group chat.
    if (words.size() != 2 || !ParseNumber(words[1], a)) return out_("error gtyping needs UID");
    if (!chat_) return out_("error this module has no group chat");
    // The echo line is printed before the request is handed over, so it comes ahead of any line
    // the call itself causes.
    out_("gtyping" + F("uid", a));
    return chat_->SendInputStatus(a);
  }
  if (name == "gofflineactions") {
    if (!offlineActions_) return out_("error this module has no offline group actions");
    out_("gofflineactions");
    return offlineActions_->Get();
  }
  if (name == "gofflinemsgs") {
    if (!offlineMsgs_) return out_("error this module has no group offline store");
    out_("gofflinemsgs");
    return offlineMsgs_->Get();
  }
  if (name == "gfind" || name == "gfindname") {
    if (!search_) return out_("error this module has no group search");
    if (name == "gfindname") {
      if (words.size() < 2) return out_("error gfindname needs NAME...");
      // The name is taken from the line after the command word rather than from words[1], so a
      // name of several words is sent whole, converted to UTF-16.
      return search_->GetGrpByName(Utf8ToUtf16(TextAfter(line, 1)));
    }
    if (words.size() != 2 || !ParseNumber(words[1], a)) return out_("error gfind needs GID");
    return search_->GetGrpById(a);
  }
  if (!cache_) return out_("error this module has no group chat");
  if (name == "gsay") {
    // gsay needs at least five words: three numbers and one or more text words. "gsay 5 5 1 hello
    // world" sends "hello world" to group 5, folder 5, with sequence 1.
    if (words.size() < 5 || !ParseNumber(words[1], a) || !ParseNumber(words[2], b) || !ParseNumber(words[3], c)) {
      return out_("error gsay needs GID FID SEQ TEXT...");
    }
    protocol::MsgTextRecord body;
    // The message text stays in UTF-8 here, unlike the search name, which is converted.
    body.text1 = TextAfter(line, 4);
    return cache_->SendChatMsg(a, b, c, body);
  }
  if (name == "glatest") {
    // glatest takes exactly three numbers; "glatest 5 5 20" asks for the latest 20 messages of
    // group 5, folder 5.
    if (words.size() != 4 || !ParseNumber(words[1], a) || !ParseNumber(words[2], b) || !ParseNumber(words[3], c)) {
      return out_("error glatest needs GID FID N");
    }
    return cache_->GetLatestChatMsgList(a, b, c);
  }
}

void GroupChatCommands::onGChatMsgRecent(protocol::GChatRecentResult& r) {
  // Only the number of records is printed, not the records themselves.
  out_("gchatrecent" + F("gid", r.gid) + F("fid", r.fid) + F("result", r.resultValue) + F("count", r.records.size()));
}

void GroupChatCommands::onGChatMsgLatest(protocol::GChatLatestResult& r) {
  // The header carries the count so a reader knows how many gchatlatestitem lines follow.
  out_("gchatlatest" + F("gid", r.gid) + F("fid", r.fid) + F("count", r.records.size()));
  for (const protocol::GChatLatestRecord& rec : r.records) {
    out_("gchatlatestitem" + F("sender", rec.senderId) + F("sendtime", rec.sendTime) + F("ts", rec.timestamp) +
         " text=" + rec.body.text1);
  }
}

void GroupChatCommands::onGChatMsg(uint32_t& senderId, uint32_t& sendTime, uint64_t& timestamp, uint32_t& gid,
                                   uint32_t& fid, protocol::MsgTextRecord& body) {
  out_("gchatmsg" + F("sender", senderId) + F("sendtime", sendTime) + F("ts", timestamp) + F("gid", gid) +
       F("fid", fid) + " text=" + body.text1);
}

void GroupChatCommands::onGChatMsgTimeout(uint32_t& gid, uint32_t& fid, uint32_t& seqId,
                                          protocol::MsgTextRecord& body) {
  out_("gchattimeout" + F("gid", gid) + F("fid", fid) + F("seq", seqId) + " text=" + body.text1);
}

void GroupChatCommands::onGChatMsgRes(uint32_t& gid, uint32_t& fid, uint32_t& seqId, uint32_t& sendTime,
                                      uint64_t& timestamp) {
  out_("gchatres" + F("gid", gid) + F("fid", fid) + F("seq", seqId) + F("sendtime", sendTime) + F("ts", timestamp));
}

void GroupChatCommands::onGChatPopInfo(uint32_t& gid, uint32_t& fid, protocol::GChatPopInfo& info) {
  out_("gchatpopinfo" + F("gid", gid) + F("fid", fid) + F("sum", info.sum) + F("updatetime", info.updateTime));
}

void GroupChatCommands::onGChatBanned(uint32_t& gid, uint32_t& fid) {
  out_("gchatbanned" + F("gid", gid) + F("fid", fid));
}

void GroupChatCommands::onGChatAdminMode(uint32_t& gid, uint32_t& fid) {
  out_("gchatadminmode" + F("gid", gid) + F("fid", fid));
}

void GroupChatCommands::onGChatTempBanned(uint32_t& gid, uint32_t& fid, uint32_t& banValue) {
  out_("gchattempbanned" + F("gid", gid) + F("fid", fid) + F("value", banValue));
}

void GroupChatCommands::onGrpFldActivityList(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& activity) {
  // The activity map is summarised by its size only.
  out_("grpfldactivitylist" + F("gid", gid) + F("fid", fid) + F("count", activity.size()));
}

void GroupChatCommands::onGChatSendTimeout(uint32_t& gid, uint32_t& receiverId, uint32_t& msgId,
                                           protocol::GChatText& text) {
  // This callback's text arrives as UTF-16 and is converted for output, while the cache callbacks
  // print text1 unchanged.
  out_("gchatsendtimeout" + F("gid", gid) + F("receiver", receiverId) + F("msg", msgId) +
       " text=" + Utf16ToUtf8(text.text));
}

void GroupChatCommands::onGChatInputStatus(uint32_t& id) { out_("gchatinputstatus" + F("id", id)); }

void GroupChatCommands::onGOfflineMsgSaved(uint32_t& contextId, uint32_t& peerUid, uint32_t& seqId,
                                           uint32_t& result) {
  out_("gofflinemsgsaved" + F("context", contextId) + F("peer", peerUid) + F("seq", seqId) + F("result", result));
}

}  // namespace chatcore_host

namespace chatcore_host {
namespace {

// Builds the field string shared by both search callbacks; it starts with a space so it can follow
// the result field.
std::string Item(const protocol::GroupSearchItem& item) {
  return F("v1", item.value1) + F("v2", item.value2) + F("v3", item.value3) + " text=" + Utf16ToUtf8(item.text);
}

}  // namespace

void GroupChatCommands::onGrpById(uint32_t& result, protocol::GroupSearchItem& item) {
  out_("grpbyid" + F("result", result) + Item(item));
}

void GroupChatCommands::onGrpByName(uint32_t& result, std::vector<protocol::GroupSearchItem>& items) {
  // Like gchatlatest, this prints one header with the count, then one grpbynameitem line per group
  // in the order received.
  out_("grpbyname" + F("result", result) + F("count", items.size()));
  for (const protocol::GroupSearchItem& item : items) out_("grpbynameitem" + Item(item));
}

}  // namespace chatcore_host
