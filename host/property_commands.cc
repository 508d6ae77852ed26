/*
 * Turns the host's group property and member information commands into calls on the module's
 * IGPropertyHost and IGmemberInfoHost, and prints one line per watcher callback through the Output
 * it was built with. attach must come first: it takes the two services, either of which may be
 * null, and the sink, and registers this object as watcher of each service that is present; detach
 * undoes that and clears the pointers. The channel table set by hostchannels is shared state: run
 * fills it, and answer reads it to reply to the module's channel questions through the sink.
 */
#include "host/property_commands.h"

#include <cstring>

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// One row of kPropCommands: name is what Handles compares with a command's first word, and usage
// and text make up its help line.
struct PropHelp {
  const char* name;
  const char* usage;
  const char* text;
};

constexpr PropHelp kPropCommands[] = {
    {"gprops", "gprops GID...", "show the groups' properties; a groupprops line per group"},
    {"gsimple", "gsimple GID...", "show the groups' names; a groupsimpleprops line per group"},
    {"gfprops", "gfprops GID FID...", "show the folders' properties; a folderprops line per folder"},
    {"gsetname", "gsetname GID NAME...", "rename the group; updategroupprops when answered"},
    {"gminfo", "gminfo GID UID...", "show the members' nicknames in the group; a gmemberinfo line per member"},
    {"gsetnick", "gsetnick GID NICK...", "set the own nickname in the group"},
    {"hostchannels", "hostchannels SHORT=LONG,...", "the voice channels this host translates"},
};

// The uri values answer accepts and the code each reply carries: a question with kIdQuestion is
// answered with kIdAnswer, and one with kListQuestion with kListAnswer.
constexpr uint32_t kIdQuestion = 54791;
constexpr uint32_t kIdAnswer = 55047;
constexpr uint32_t kListQuestion = 55303;
constexpr uint32_t kListAnswer = 55559;

// Builds one field with a leading space, so fields append straight after a line's first word:
// F("gid", 5) gives " gid=5".
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

// Lists id:mask pairs joined by commas, in the map's ascending id order; an empty map still yields
// " channels=", so the field is always present.
std::string Channels(const protocol::ChannelRoles& channels) {
  std::string text;
  for (const auto& [id, mask] : channels) {
    if (!text.empty()) text += ",";
    text += std::to_string(id) + ":" + std::to_string(mask);
  }
  return " channels=" + text;
}

// Parses every word from first to the end and returns false at the first word that is not a whole
// number fitting uint32_t; numbers parsed before it are already pushed into out.
bool Numbers(const std::vector<std::string>& words, size_t first, std::vector<uint32_t>& out) {
  for (size_t i = first; i < words.size(); ++i) {
    uint32_t v = 0;
    if (!ParseNumber(words[i], v)) return false;
    out.push_back(v);
  }
  return true;
}

// Reads four bytes at offset at in the machine's own byte order; the caller must make sure at + 4
// does not pass the end.
uint32_t ReadU32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Appends v's four bytes in the machine's own byte order, the counterpart of ReadU32.
void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

}  // namespace

// Either service may come back null; the watcher is added only to those present, and run prints an
// error line for a command whose service is missing.
void PropertyCommands::attach(protocol::ImModule* module, protocol::ModuleMsgSink* sink) {
  sink_ = sink;
  props_ = module->getGProperty();
  members_ = module->getGmemberInfo();
  if (props_) props_->addWatcher(this);
  if (members_) members_->addWatcher(this);
}

// Clearing sink_ makes answer return false until the next attach.
void PropertyCommands::detach() {
  if (props_) props_->removeWatcher(this);
  if (members_) members_->removeWatcher(this);
  props_ = nullptr;
  members_ = nullptr;
  sink_ = nullptr;
}

void PropertyCommands::help() const {
  for (const PropHelp& c : kPropCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

// Static, so a command can be routed by name before any module is attached.
bool PropertyCommands::Handles(const std::string& name) {
  for (const PropHelp& c : kPropCommands) {
    if (name == c.name) return true;
  }
  return false;
}

void PropertyCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  std::vector<uint32_t> n;
  // Parses SHORT=LONG pairs split at commas into a fresh table and replaces channels_ only after
  // every pair parsed, so a bad pair leaves the old table in place. Example: "31=7,32=8" gives
  // {31:7, 32:8} and prints hostchannels count=2. A repeated short id keeps its last long id, a
  // missing or empty list clears the table with count=0, and an empty pair from a leading or
  // doubled comma is an error.
  if (name == "hostchannels") {
    std::map<uint32_t, uint32_t> table;
    std::string list = words.size() > 1 ? words[1] : "";
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string pair = list.substr(start, end - start);
      const size_t eq = pair.find('=');
      uint32_t shortId = 0, longId = 0;
      if (eq == std::string::npos || !ParseNumber(pair.substr(0, eq), shortId) ||
          !ParseNumber(pair.substr(eq + 1), longId)) {
        return out_("error hostchannels needs SHORT=LONG,...");
      }
      table[shortId] = longId;
      // Steps past the comma; after the final pair, start lies at or past the list's end and the
      // loop stops, so a trailing comma is accepted.
      start = end + 1;
    }
    channels_ = std::move(table);
    return out_("hostchannels" + F("count", channels_.size()));
  }
  // Member commands are tested before props_, so they work on a module that has member information
  // but no group properties.
  if (name == "gminfo" || name == "gsetnick") {
    if (!members_) return out_("error this module has no member information");
    if (name == "gminfo") {
      if (words.size() < 3 || !Numbers(words, 1, n)) return out_("error gminfo needs GID UID...");
      // n[0] is the group and the remaining numbers are the members asked for; the size check
      // requires at least one member.
      return members_->GetGMemberInfoSimple({{n[0], std::vector<uint32_t>(n.begin() + 1, n.end())}});
    }
    uint32_t gid = 0;
    if (words.size() < 3 || !ParseNumber(words[1], gid)) return out_("error gsetnick needs GID NICK...");
    // The record names the own uid set by setOwnUid, which is 0 if it was never called; the
    // nickname comes from the raw line through TextAfter rather than from the split words.
    protocol::GMemberInfoDetail mine;
    mine.gid = gid;
    mine.uid = ownUid_;
    mine.gnick = Utf8ToUtf16(TextAfter(line, 2));
    return members_->SetGMemberInfo(mine);
  }
  if (!props_) return out_("error this module has no group properties");
  if (name == "gsetname") {
    uint32_t gid = 0;
    if (words.size() < 3 || !ParseNumber(words[1], gid)) return out_("error gsetname needs GID NAME...");
    // Only gid and name are set; the outcome arrives later through OnUpdateGroupProps as an
    // updategroupprops line.
    protocol::GroupProps props;
    props.gid = gid;
    props.name = Utf8ToUtf16(TextAfter(line, 2));
    return props_->UpdateGroupProps(props, 0x0001);
  }
  // gfprops needs a group and at least one folder, three words in all; gprops and gsimple need at
  // least one group id, two words. Every word after the name must be a number.
  const size_t least = name == "gfprops" ? 3 : 2;
  if (words.size() < least || !Numbers(words, 1, n)) return out_("error " + name + " needs numbers");
  if (name == "gprops") return props_->GetGroupProps(n);
  if (name == "gsimple") return props_->GetGroupSimpleProps(n);
  // The remaining case serves gfprops: n[0] is the group and the rest are the folders.
  props_->GetFolderProps(n[0], std::vector<uint32_t>(n.begin() + 1, n.end()));
}

bool PropertyCommands::answer(const protocol::ModuleMsg& msg) {
  // Anything other than a channel question, or any call while no sink is attached, is left to the
  // caller by returning false.
  if (msg.type != protocol::ChannelQuestionMsg::kType || !sink_) return false;
  const auto& question = static_cast<const protocol::ChannelQuestionMsg&>(msg);
  protocol::ChannelAnswerMsg reply;
  reply.result = 200;
  if (question.uri == kIdQuestion) {
    // channelId, resolvedId, uri, varstr packet, short flag: all echoed but
    // the resolved id.
    const std::string& body = question.body;
    // Shorter bodies get no answer; the first four bytes hold the channel and the last byte holds
    // the short flag.
    if (body.size() < 15) return false;
    const uint32_t channel = ReadU32(body, 0);
    // A nonzero last byte asks for the short id of a long id; otherwise the channel is taken as a
    // short id and its long id is looked up.
    const bool wantShort = body.back() != 0;
    uint32_t resolved = 0;
    // The reverse lookup scans the whole table, so when several short ids map to one long id the
    // largest short id wins. Example with {31:7}: channel 7 with the flag set resolves to 31,
    // channel 31 with it clear resolves to 7, and an unknown id resolves to 0.
    if (wantShort) {
      for (const auto& [shortId, longId] : channels_) {
        if (longId == channel) resolved = shortId;
      }
    } else if (auto it = channels_.find(channel); it != channels_.end()) {
      resolved = it->second;
    }
    reply.code = kIdAnswer;
    // The reply is the question's body unchanged except for bytes 4 to 7, which take the resolved
    // id.
    reply.packet = body;
    std::memcpy(reply.packet.data() + 4, &resolved, sizeof resolved);
    out_("channelquestion" + F("channel", channel) + F("short", wantShort ? 1 : 0) + F("resolved", resolved));
  } else if (question.uri == kListQuestion) {
    // The list reply is a count followed by one short, long pair per entry in ascending short id
    // order; {31:7, 32:8} gives 20 bytes holding 2, 31, 7, 32, 8.
    reply.code = kListAnswer;
    PutU32(reply.packet, static_cast<uint32_t>(channels_.size()));
    for (const auto& [shortId, longId] : channels_) {
      PutU32(reply.packet, shortId);
      PutU32(reply.packet, longId);
    }
  } else {
    return false;
  }
  // Both kinds of reply carry result 200 and are handed to the sink before true is returned.
  sink_->handleMessage(&reply);
  return true;
}

void PropertyCommands::OnUpdateGroupProps(const uint32_t& result, const uint32_t& gid) {
  out_("updategroupprops" + F("rc", result) + F("gid", gid));
}

void PropertyCommands::OnUpdateFolderProps(const uint32_t& result, const uint32_t& gid, const uint32_t& fid) {
  out_("updatefolderprops" + F("rc", result) + F("gid", gid) + F("fid", fid));
}

// Each entry's pointer is dereferenced without a null check; the name comes before the channels
// field here.
void PropertyCommands::OnGroupProps(const std::map<uint32_t, const protocol::GroupProps*>& props) {
  for (const auto& [gid, p] : props) {
    out_("groupprops" + F("gid", gid) + " name=" + Utf16ToUtf8(p->name) + F("authmode", p->authMode) +
         Channels(p->channels));
  }
}

void PropertyCommands::OnGroupSimpleProps(const std::map<uint32_t, const protocol::GroupSimpleProps*>& props) {
  for (const auto& [gid, p] : props) {
    out_("groupsimpleprops" + F("gid", gid) + F("logo", p->logoIdx) + " name=" + Utf16ToUtf8(p->name));
  }
}

void PropertyCommands::OnFolderProps(const uint32_t& gid, const std::map<uint32_t, const protocol::FolderProps*>& props) {
  for (const auto& [fid, p] : props) {
    out_("folderprops" + F("gid", gid) + F("fid", fid) + " name=" + Utf16ToUtf8(p->name) +
         F("authmode", p->authMode) + Channels(p->channels));
  }
}

void PropertyCommands::OnFolderSimpleProps(const uint32_t& gid,
                                           const std::map<uint32_t, const protocol::FolderSimpleProps*>& props) {
  for (const auto& [fid, p] : props) {
    out_("foldersimpleprops" + F("gid", gid) + F("fid", fid) + F("authmode", p->authMode) +
         " name=" + Utf16ToUtf8(p->name));
  }
}

// Only this callback may receive a null record; then fid=0 and an empty name are printed.
void PropertyCommands::OnNewFolderProps(const uint32_t& result, const uint32_t& gid, const protocol::FolderProps* p) {
  out_("newfolderprops" + F("rc", result) + F("gid", gid) + F("fid", p ? p->fid : 0) +
       " name=" + (p ? Utf16ToUtf8(p->name) : std::string()));
}

void PropertyCommands::OnNewGroupProps(const uint32_t& result, const uint32_t& gid) {
  out_("newgroupprops" + F("rc", result) + F("gid", gid));
}

// One gmemberinfo line per record, in the order the module supplies them.
void PropertyCommands::OnGMemberInfoSimple(const std::vector<const protocol::GMemberInfoSimple*>& records) {
  for (const auto* r : records) {
    out_("gmemberinfo" + F("gid", r->gid) + F("uid", r->uid) + F("sex", r->sex) + " nick=" + Utf16ToUtf8(r->gnick));
  }
}

void PropertyCommands::OnGMemberInfoDetail(const std::vector<const protocol::GMemberInfoDetail*>& records) {
  for (const auto* r : records) {
    out_("gmemberdetail" + F("gid", r->gid) + F("uid", r->uid) + F("sex", r->sex) + " nick=" + Utf16ToUtf8(r->gnick));
  }
}

}  // namespace chatcore_host
