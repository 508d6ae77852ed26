/*
 * Turns the group command lines into requests on the module's group list, group owner and group
 * member state services, and prints each of their callbacks as one tag line. attach also keeps the
 * group information service without watching it. That service is used only when a group list
 * arrives, to load the folder lists of those groups. Any service may be missing, so run checks the
 * one a command needs before calling it.
 */
#include "host/group_commands.h"

#include "host/command_kit.h"
#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// PrintHelp reads this table for help and InTable reads it for Handles, so a new command needs an
// entry here and a branch in run.
constexpr CommandHelp kGroupCommands[] = {
    {"glist", "glist", "show the groups the user has joined"},
    {"galias", "galias GID TEXT...", "set the user's alias of a group"},
    {"gmode", "gmode GID FID MODE", "set the message-receive mode of a group or folder"},
    {"gowners", "gowners GID...", "ask who owns the groups"},
    {"gstats", "gstats UID...", "ask for the online states of group members"},
};

}  // namespace

// module must not be null, but any of the four services it returns may be.
void GroupCommands::attach(protocol::ImModule* module) {
  list_ = module->getGroupList();
  owner_ = module->getGOwner();
  stats_ = module->getGUserStats();
  ginfo_ = module->getGInfo();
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
  ginfo_ = nullptr;
}

void GroupCommands::help() const {
  PrintHelp(kGroupCommands, out_);
}

bool GroupCommands::Handles(const std::string& name) {
  return InTable(kGroupCommands, name);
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
    // galias needs a GID plus at least one text word. The alias is the rest of the line after two
    // words, converted to UTF-16, so "galias 5 my team" sets "my team".
    if (words.size() < 3 || !ParseNumber(words[1], gid)) return out_("error galias needs GID TEXT...");
    if (!list_) return out_("error this module has no group list");
    return list_->DoSetGroupAlias(gid, Utf8ToUtf16(TextAfter(line, 2)));
  }
  // Every other command takes only numbers, from words[1] on; a single word that fails to parse
  // rejects the whole line.
  if (!Numbers(words, 1, words.size(), ids)) return out_("error " + name + " takes numbers: " + line);
  if (name == "gmode") {
    if (ids.size() != 3) return out_("error gmode needs GID FID MODE");
    if (!list_) return out_("error this module has no group list");
    return list_->DoSetMsgReceiveMode(ids[0], ids[1], ids[2]);
  }
  // gmode is checked before this point so its empty form gets its own message; gowners and gstats
  // each need at least one id.
  if (ids.empty()) return out_("error " + name + " needs at least one id");
  if (name == "gowners") {
    if (!owner_) return out_("error this module has no group owners");
    return owner_->BatchGetGrpOwner(ids);
  }
  // Only gstats remains among the table's names at this point.
  if (!stats_) return out_("error this module has no group member states");
  stats_->GetGUserStats(ids);
}

// As a client does, the folders of the groups are loaded once the groups are
// known: the group information holds a group only from then on, and an
// invitation into one of its folders is dropped until it does.
void GroupCommands::onGetGroupList(std::set<uint32_t>& gids) {
  out_("getgrouplist" + List("gids", gids));
  // The set's ascending order carries into the vector; an empty list or a missing group
  // information service skips the load.
  if (ginfo_ && !gids.empty()) ginfo_->GetGrpFolderLists(std::vector<uint32_t>(gids.begin(), gids.end()), true);
}

void GroupCommands::onGroupAddFailed(uint32_t gid, uint32_t code) {
  out_("groupaddfailed" + F("gid", gid) + F("code", code));
}

void GroupCommands::onGroupAliases(std::map<uint32_t, std::u16string>& aliases) {
  std::string line = "groupaliases";
  // Pairs come in ascending gid order; an empty map prints a bare "groupaliases".
  for (const auto& [gid, alias] : aliases) line.append(" ").append(std::to_string(gid) + "=" + Utf16ToUtf8(alias));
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
  // The three parallel lists are filled in one pass, so position i of each belongs to the same
  // uid. For example, uid 7 with detail 1 and status 2, and uid 9 with detail 0 and status 1, give
  // uids=7,9 details=1,0 statuses=2,1.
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
