#include "host/group_commands.h"

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

struct GroupHelp {
  const char* name;
  const char* usage;
  const char* text;
};

constexpr GroupHelp kGroupCommands[] = {
    {"glist", "glist", "show the groups the user has joined"},
    {"galias", "galias GID TEXT...", "set the user's alias of a group"},
    {"gmode", "gmode GID FID MODE", "set the message-receive mode of a group or folder"},
    {"gowners", "gowners GID...", "ask who owns the groups"},
    {"gstats", "gstats UID...", "ask for the online states of group members"},
};

std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

template <class C>
std::string List(const char* key, const C& values) {
  std::string text = std::string(" ") + key + "=";
  bool first = true;
  for (uint32_t v : values) {
    text += (first ? "" : ",") + std::to_string(v);
    first = false;
  }
  return text;
}

// The numbers from words[1] on; false when one is not a number.
bool Numbers(const std::vector<std::string>& words, std::vector<uint32_t>& out) {
  for (size_t i = 1; i < words.size(); ++i) {
    uint32_t v = 0;
    if (!ParseNumber(words[i], v)) return false;
    out.push_back(v);
  }
  return true;
}

}  // namespace

void GroupCommands::attach(protocol::ImModule* module) {
  list_ = module->getGroupList();
  owner_ = module->getGOwner();
  stats_ = module->getGUserStats();
  if (list_) list_->addWatcher(this);
  if (owner_) owner_->addWatcher(this);
  if (stats_) stats_->addWatcher(this);
}

void GroupCommands::detach() {
  if (list_) list_->removeWatcher(this);
  if (owner_) owner_->removeWatcher(this);
  if (stats_) stats_->removeWatcher(this);
  list_ = nullptr;
  owner_ = nullptr;
  stats_ = nullptr;
}

void GroupCommands::help() const {
  for (const GroupHelp& c : kGroupCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

bool GroupCommands::Handles(const std::string& name) {
  for (const GroupHelp& c : kGroupCommands) {
    if (name == c.name) return true;
  }
  return false;
}

void GroupCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  std::vector<uint32_t> ids;
  if (name == "glist") {
    if (words.size() != 1) return out_("error glist takes no argument");
    if (!list_) return out_("error this module has no group list");
    return list_->DoGetGroupList();
  }
  if (name == "galias") {
    uint32_t gid = 0;
    if (words.size() < 3 || !ParseNumber(words[1], gid)) return out_("error galias needs GID TEXT...");
    if (!list_) return out_("error this module has no group list");
    return list_->DoSetGroupAlias(gid, Utf8ToUtf16(TextAfter(line, 2)));
  }
  if (!Numbers(words, ids)) return out_("error " + name + " takes numbers: " + line);
  if (name == "gmode") {
    if (ids.size() != 3) return out_("error gmode needs GID FID MODE");
    if (!list_) return out_("error this module has no group list");
    return list_->DoSetMsgReceiveMode(ids[0], ids[1], ids[2]);
  }
  if (ids.empty()) return out_("error " + name + " needs at least one id");
  if (name == "gowners") {
    if (!owner_) return out_("error this module has no group owners");
    return owner_->BatchGetGrpOwner(ids);
  }
  if (!stats_) return out_("error this module has no group member states");
  stats_->GetGUserStats(ids);
}

void GroupCommands::onGetGroupList(std::set<uint32_t>& gids) { out_("getgrouplist" + List("gids", gids)); }

void GroupCommands::onGroupAddFailed(uint32_t gid, uint32_t code) {
  out_("groupaddfailed" + F("gid", gid) + F("code", code));
}

void GroupCommands::onGroupAliases(std::map<uint32_t, std::u16string>& aliases) {
  std::string line = "groupaliases";
  for (const auto& [gid, alias] : aliases) line += " " + std::to_string(gid) + "=" + Utf16ToUtf8(alias);
  out_(line);
}

void GroupCommands::onSetGroupAlias(uint32_t gid, uint32_t success) {
  out_("setgroupalias" + F("gid", gid) + F("success", success));
}

void GroupCommands::onSetMsgRecvMode(uint32_t& gid, uint32_t& fid, uint32_t& mode, bool& success) {
  out_("setmsgrecvmode" + F("gid", gid) + F("fid", fid) + F("mode", mode) + F("success", success ? 1 : 0));
}

void GroupCommands::onGroupOwner(uint32_t& gid, uint32_t& owner) {
  out_("groupowner" + F("gid", gid) + F("owner", owner));
}

void GroupCommands::onGroupUserStats(std::map<uint32_t, protocol::UserStatus>& stats) {
  std::vector<uint32_t> uids;
  std::vector<uint32_t> details;
  std::vector<uint32_t> statuses;
  for (const auto& [uid, stat] : stats) {
    uids.push_back(uid);
    details.push_back(stat.detail);
    statuses.push_back(stat.status);
  }
  out_("groupuserstats" + List("uids", uids) + List("details", details) + List("statuses", statuses));
}

void GroupCommands::onGroupUserStatus(uint32_t& uid, uint32_t& extra, uint32_t& status) {
  out_("groupuserstatus" + F("uid", uid) + F("extra", extra) + F("status", status));
}

}  // namespace chatcore_host
