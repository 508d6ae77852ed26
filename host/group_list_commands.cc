/*
 * Parses the example host's group list, role, ban and import commands and forwards each one to the
 * group host. It also prints one line for each role-view or ban-hub callback. attach takes the
 * group host from the module and registers with its role view and ban hub. run parses the leading
 * numbers of a command's words once, then picks the call by command name. detach unregisters and
 * clears the pointers. Every line, error or event, goes through the one output function.
 */
#include "host/group_list_commands.h"

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// One row of the command table: the name that run and Handles compare against, the usage that help
// prints, and a short description.
struct ListHelp {
  const char* name;
  const char* usage;
  const char* text;
};

// Both help, which prints the rows in this order, and Handles read this table. run does its own
// name checks, so a new row also needs a branch there.
constexpr ListHelp kListCommands[] = {
    {"gfolders", "gfolders GID...", "load the folder lists of groups"},
    {"gmembers", "gmembers GID FID [full]", "load the members of a group (FID 0) or folder"},
    {"gsum", "gsum GID", "ask for a group's member count"},
    {"gcopy", "gcopy GID FROM TO UID...", "copy members from one folder to another"},
    {"gmove", "gmove GID FROM TO UID...", "move members from one folder to another"},
    {"gadmin", "gadmin GID FID UID", "make a user administrator of a group (FID 0) or folder"},
    {"gunadmin", "gunadmin GID FID UID", "take the administrator role back"},
    {"gtransfer", "gtransfer GID UID", "hand the group to another owner"},
    {"gban", "gban GID FID UID... [TEXT...]", "forbid members to chat, with a reason text"},
    {"gunban", "gunban GID FID UID...", "let banned members chat again"},
    {"gbans", "gbans GID FID...", "ask for the chat bans of folders"},
    {"gimport", "gimport GID CHANNEL MASK", "import a voice channel's members (MASK bits: 230, 200, 150, 100)"},
};

// Formats one field as " key=value", with its leading space, so fields can be appended one after
// another to a line's tag; F("gid", 5) gives " gid=5".
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

template <class C>
std::string Ids(const C& values) {
  std::string text;
  for (uint32_t v : values) text.append(text.empty() ? "" : ",").append(std::to_string(v));
  return text;
}

// The leading numbers of words[first..]; the count taken is returned.
size_t LeadingNumbers(const std::vector<std::string>& words, size_t first, std::vector<uint32_t>& out) {
  // Stops at the first word ParseNumber rejects and keeps the numbers before it in out. For words
  // gban 5 9 7 spam with first 1, out gets 5, 9, 7 and the result is 3.
  size_t i = first;
  for (; i < words.size(); ++i) {
    uint32_t v = 0;
    if (!ParseNumber(words[i], v)) break;
    out.push_back(v);
  }
  return i - first;
}

}  // namespace

// ginfo_ may be null for a module without group management. The role view and ban hub are only
// asked of a present host, and only the ones present get this object as a watcher.
void GroupListCommands::attach(protocol::ImModule* module) {
  ginfo_ = module->getGInfo();
  roles_ = ginfo_ ? ginfo_->GetRoleView() : nullptr;
  bans_ = ginfo_ ? ginfo_->GetBanWatcherHub() : nullptr;
  if (roles_) roles_->addWatcher(this);
  if (bans_) bans_->addWatcher(this);
}

// Unregisters before clearing the pointers that removeWatcher is called through. After this, run
// reports that group management is missing.
void GroupListCommands::detach() {
  if (roles_) roles_->removeWatcher(this);
  if (bans_) bans_->removeWatcher(this);
  ginfo_ = nullptr;
  roles_ = nullptr;
  bans_ = nullptr;
}

void GroupListCommands::help() const {
  for (const ListHelp& c : kListCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

bool GroupListCommands::Handles(const std::string& name) {
  for (const ListHelp& c : kListCommands) {
    if (name == c.name) return true;
  }
  return false;
}

// words must hold at least the command name. allNumbers is true only when every word after the
// name parsed; for gsum 5, numbers is 1 and words has 2 entries, so it holds.
void GroupListCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  if (!ginfo_) return out_("error this module has no group management");
  std::vector<uint32_t> n;
  const size_t numbers = LeadingNumbers(words, 1, n);
  const bool allNumbers = numbers + 1 == words.size();
  // gban and gmembers come before the allNumbers check because they accept trailing words. Every
  // number after GID and FID becomes a banned uid, with duplicates merged by the set. The reason
  // text starts at the first word that is not a number, so it cannot begin with a number.
  if (name == "gban") {
    if (n.size() < 3) return out_("error gban needs GID FID UID... [TEXT...]");
    const std::set<uint32_t> uids(n.begin() + 2, n.end());
    return ginfo_->AddGrpFldChatBanList(n[0], n[1], uids, 255, Utf8ToUtf16(TextAfter(line, 1 + numbers)));
  }
  if (name == "gmembers") {
    // Accepts exactly GID FID, or GID FID full. gmembers 5 0 full gives two numbers and full true;
    // gmembers 5 0 1 gives three numbers and is refused.
    const bool full = words.size() == 4 && words[3] == "full";
    if (n.size() != 2 || (!allNumbers && !full)) return out_("error gmembers needs GID FID [full]");
    return ginfo_->GetGrpFolderMemberList(n[0], n[1], full);
  }
  // From here on, every word after the name must be a number.
  if (!allNumbers) return out_("error " + name + " takes numbers: " + line);
  if (name == "gfolders") {
    if (n.empty()) return out_("error gfolders needs GID...");
    return ginfo_->GetGrpFolderLists(n, true);
  }
  if (name == "gsum") {
    if (n.size() != 1) return out_("error gsum needs GID");
    return ginfo_->GetGrpMemberSum(n[0]);
  }
  if (name == "gcopy" || name == "gmove") {
    if (n.size() < 4) return out_("error " + name + " needs GID FROM TO UID...");
    const std::set<uint32_t> uids(n.begin() + 3, n.end());
    if (name == "gcopy") return ginfo_->CopyGrpFolderMembers(n[0], n[1], n[2], uids);
    return ginfo_->MoveGrpFolderMembers(n[0], n[1], n[2], uids);
  }
  if (name == "gadmin" || name == "gunadmin") {
    if (n.size() != 3) return out_("error " + name + " needs GID FID UID");
    if (name == "gadmin") return ginfo_->AddGrpOrFldAdmin(n[0], n[1], n[2]);
    return ginfo_->RevokeGrpOrFldAdmin(n[0], n[1], n[2]);
  }
  if (name == "gtransfer") {
    if (n.size() != 2) return out_("error gtransfer needs GID UID");
    return ginfo_->TransferGroupOwner(n[0], n[1]);
  }
  if (name == "gunban") {
    if (n.size() < 3) return out_("error gunban needs GID FID UID...");
    return ginfo_->DelGrpFldBanList(n[0], n[1], std::set<uint32_t>(n.begin() + 2, n.end()));
  }
  if (name == "gbans") {
    if (n.empty()) return out_("error gbans needs GID FID...");
    // The first number is the group and each later one is a folder whose bans are asked for; gbans
    // 5 alone asks with an empty folder set.
    return ginfo_->GetGrpFldBanList(n[0], std::set<uint32_t>(n.begin() + 1, n.end()));
  }
  // Reached by elimination for gimport. MASK must fit the 16-bit argument it is narrowed to: 65535
  // passes, while 65536 is refused before the cast.
  if (n.size() != 3 || n[2] > 0xFFFF) return out_("error gimport needs GID CHANNEL MASK");
  ginfo_->ImportFromChannel(n[0], n[1], 0, static_cast<uint16_t>(n[2]));
}

void GroupListCommands::OnGInfoRoleAdd(const std::vector<protocol::RoleRecord>& roles) {
  std::string text;
  for (const auto& r : roles) {
    // Each record prints as gid/fid/uid/role, comma-separated in the order given.
    text.append(text.empty() ? "" : ",").append(std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" +
                                              std::to_string(r.uid) + "/" + std::to_string(r.role));
  }
  out_("ginforoleadd roles=" + text);
}

void GroupListCommands::OnGInfoRoleRemove(const std::vector<protocol::FQID>& records) {
  std::string text;
  for (const auto& r : records) {
    text.append(text.empty() ? "" : ",").append(std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" +
                                              std::to_string(r.uid));
  }
  out_("ginforoleremove fqids=" + text);
}

void GroupListCommands::OnBanListAdd(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) {
  // The reference arguments are only read; uids prints in ascending order.
  out_("banlistadd" + F("gid", gid) + F("fid", fid) + F("by", requester) + " uids=" + Ids(uids));
}

void GroupListCommands::OnBanListDel(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) {
  out_("banlistdel" + F("gid", gid) + F("fid", fid) + F("by", requester) + " uids=" + Ids(uids));
}

void GroupListCommands::OnBanList(uint32_t& gid, std::map<uint32_t, std::set<uint32_t>>& bans) {
  std::string text;
  // Folders print in ascending fid order as fid:uids, separated by semicolons; a map {3:{4}, 8:{}}
  // gives 3:4;8:.
  for (const auto& [fid, uids] : bans) {
    text.append(text.empty() ? "" : ";").append(std::to_string(fid) + ":" + Ids(uids));
  }
  out_("banlist" + F("gid", gid) + " bans=" + text);
}

}  // namespace chatcore_host
