/*
 * Turns the example host's group management commands into calls on the group host, or, for
 * profile, into a message to the module's message sink. It prints one line for every result, host
 * event and change callback it receives. attach records the sink, the module's group host, the
 * host-watcher list and the host's manager, and registers with each one present. run checks the
 * arguments and makes one call. The callbacks only format their arguments and pass the line to the
 * output function, using helpers that each return a field with its leading space.
 */
#include "host/group_manage_commands.h"

#include "chatcore/module_msg.h"
#include "host/command_kit.h"
#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

constexpr CommandHelp kManageCommands[] = {
    {"profile", "profile CREDIT", "send the own profile with CREDIT, which sets how many groups the user may own"},
    {"gcreate", "gcreate NAME...", "create a group"},
    {"gfolder", "gfolder GID NAME...", "create a folder in a group"},
    {"gjoin", "gjoin GID [MSG...]", "ask to join a group"},
    {"gapprove", "gapprove GID UID", "let a user who asked into the group"},
    {"ginvite", "ginvite GID FID UID TYPE [MSG...]", "invite a user into a group or folder"},
    {"gaccept", "gaccept GID FID INVITER TYPE", "accept an invitation"},
    {"gquit", "gquit GID [FID]", "leave a group or one of its folders"},
    {"gkick", "gkick GID FID UID...", "put users out of a group or folder"},
    {"gdismiss", "gdismiss GID", "dismiss a group"},
};

// Converts the UTF-16 text to UTF-8 and inserts it after key= without quoting or escaping. A text
// containing spaces or '=' is therefore not set apart from anything that follows it on the line.
std::string T(const char* key, const std::u16string& text) { return std::string(" ") + key + "=" + Utf16ToUtf8(text); }

// Prints k:v pairs in ascending key order, comma-separated; {3:1, 7:2} under key results gives "
// results=3:1,7:2". An empty map leaves just " key=".
std::string Map(const char* key, const std::map<uint32_t, uint32_t>& values) {
  std::string text = std::string(" ") + key + "=";
  bool first = true;
  for (const auto& [k, v] : values) {
    text.append(first ? "" : ",").append(std::to_string(k) + ":" + std::to_string(v));
    first = false;
  }
  return text;
}

// Each FQID prints as gid/fid/uid, in the vector's order, under the fixed key fqids.
std::string Records(const std::vector<protocol::FQID>& records) {
  std::string text = " fqids=";
  bool first = true;
  for (const protocol::FQID& r : records) {
    text.append(first ? "" : ",").append(std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" +
                                         std::to_string(r.uid));
    first = false;
  }
  return text;
}

}  // namespace

// sink_ is stored whether or not the module has group management, so profile works without it.
// hosts_ comes from the module and changes_ from the group host. This object registers as a
// watcher with each of these that is present.
void GroupManageCommands::attach(protocol::ImModule* module, protocol::ModuleMsgSink* sink) {
  sink_ = sink;
  ginfo_ = module->getGInfo();
  hosts_ = module->getGInfoWatchers();
  changes_ = ginfo_ ? ginfo_->GetManager() : nullptr;
  if (ginfo_) ginfo_->addWatcher(this);
  if (hosts_) hosts_->addWatcher(this);
  if (changes_) changes_->addWatcher(this);
}

// Unregisters before clearing the pointers that removeWatcher is called through. Afterwards every
// command prints an error, because both sink_ and ginfo_ are null.
void GroupManageCommands::detach() {
  if (ginfo_) ginfo_->removeWatcher(this);
  if (hosts_) hosts_->removeWatcher(this);
  if (changes_) changes_->removeWatcher(this);
  ginfo_ = nullptr;
  hosts_ = nullptr;
  changes_ = nullptr;
  sink_ = nullptr;
}

void GroupManageCommands::help() const {
  PrintHelp(kManageCommands, out_);
}

bool GroupManageCommands::Handles(const std::string& name) {
  return InTable(kManageCommands, name);
}

// words must hold at least the command name. run acts on any name: the final gdismiss branch is
// reached by elimination, so callers should pass only names for which Handles is true.
void GroupManageCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  std::vector<uint32_t> n;
  // profile is checked before the group host because it needs only the sink.
  if (name == "profile") {
    if (words.size() != 2 || !Numbers(words, 1, 2, n)) return out_("error profile needs CREDIT");
    if (!sink_) return out_("error this module has no message interface");
    // The credit goes into int5 of a fresh ProfileMsg. The confirming line is printed after
    // handleMessage returns, without checking what the sink did with the message.
    protocol::ProfileMsg msg;
    msg.int5 = n[0];
    sink_->handleMessage(&msg);
    return out_("profile" + F("credit", n[0]));
  }
  if (!ginfo_) return out_("error this module has no group management");
  // Commands that take free text come before the all-numbers check. gcreate takes the whole text
  // after the name as the group name.
  if (name == "gcreate") {
    if (words.size() < 2) return out_("error gcreate needs NAME...");
    protocol::GroupProps props;
    props.name = Utf8ToUtf16(TextAfter(line, 1));
    return ginfo_->NewGroup(props);
  }
  if (name == "gfolder") {
    // Only the GID must be a number. The folder name is the text from the third word on, so
    // gfolder 5 Team A names the folder Team A.
    if (words.size() < 3 || !Numbers(words, 1, 2, n)) return out_("error gfolder needs GID NAME...");
    protocol::FolderProps props;
    props.name = Utf8ToUtf16(TextAfter(line, 2));
    return ginfo_->NewGroupFolder(n[0], props);
  }
  if (name == "gjoin") {
    if (words.size() < 2 || !Numbers(words, 1, 2, n)) return out_("error gjoin needs GID [MSG...]");
    // The request message is whatever text follows the GID, and it may be absent.
    return ginfo_->JoinGroup(n[0], Utf8ToUtf16(TextAfter(line, 2)));
  }
  if (name == "ginvite") {
    // The four words after the name must be numbers, and the message starts at the sixth word.
    // TYPE, parsed fourth, is passed last, after the message and an empty second text.
    if (words.size() < 5 || !Numbers(words, 1, 5, n)) return out_("error ginvite needs GID FID UID TYPE [MSG...]");
    return ginfo_->InviteUserToGroupOrFolder(n[0], n[1], n[2], Utf8ToUtf16(TextAfter(line, 5)), u"", n[3]);
  }
  // Each remaining command takes only numbers, in every word after the name.
  if (!Numbers(words, 1, words.size(), n)) return out_("error " + name + " takes numbers: " + line);
  if (name == "gapprove") {
    if (n.size() != 2) return out_("error gapprove needs GID UID");
    return ginfo_->ApproveJoinRequest(n[0], n[1]);
  }
  if (name == "gaccept") {
    if (n.size() != 4) return out_("error gaccept needs GID FID INVITER TYPE");
    return ginfo_->AcceptInvitation(n[0], n[1], n[2], 0, 0, n[3]);
  }
  if (name == "gquit") {
    if (n.empty() || n.size() > 2) return out_("error gquit needs GID [FID]");
    // gquit 5 passes FID 0, and gquit 5 9 passes folder 9; a third number is refused.
    return ginfo_->QuitGrpOrFld(n[0], n.size() == 2 ? n[1] : 0);
  }
  if (name == "gkick") {
    if (n.size() < 3) return out_("error gkick needs GID FID UID...");
    // Every number after GID and FID is a uid to kick, kept in the order typed with duplicates
    // included.
    return ginfo_->KickGrpOrFldMember(n[0], n[1], std::vector<uint32_t>(n.begin() + 2, n.end()));
  }
  // gdismiss needs exactly one number, and an empty string goes as the second argument.
  if (n.size() != 1) return out_("error gdismiss needs GID");
  ginfo_->DismissGroup(n[0], std::string());
}

// Each callback from here on prints one line: its tag, then its fields in a fixed order. Reference
// arguments are only read.
void GroupManageCommands::OnApproveJoinRequestRes(uint32_t& rc, uint32_t& gid, uint32_t& uid) {
  out_("approvejoinrequestres" + F("rc", rc) + F("gid", gid) + F("uid", uid));
}

void GroupManageCommands::OnKickGrpOrFldMemberRes(uint32_t& rc, uint32_t& gid, uint32_t& fid,
                                                  const std::vector<uint32_t>& kicked, const ResultMap& notKicked) {
  // The notKicked map prints under the key refused, as k:v pairs.
  out_("kickgrporfldmemberres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + List("kicked", kicked) +
       Map("refused", notKicked));
}

void GroupManageCommands::OnQuitGroupOrFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid) {
  out_("quitgrouporfolderres" + F("rc", rc) + F("gid", gid) + F("fid", fid));
}

void GroupManageCommands::OnNewGroupRes(uint32_t& rc, uint32_t& gid, const protocol::GroupProps&) {
  out_("newgroupres" + F("rc", rc) + F("gid", gid));
}

void GroupManageCommands::OnNewGroupFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid,
                                              const protocol::FolderProps&) {
  out_("newgroupfolderres" + F("rc", rc) + F("gid", gid) + F("fid", fid));
}

void GroupManageCommands::OnDelGroupFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid) {
  out_("delgroupfolderres" + F("rc", rc) + F("gid", gid) + F("fid", fid));
}

void GroupManageCommands::OnDismissGroupRes(uint32_t& rc, uint32_t& gid, const UidSet& folders) {
  // The folder set prints under fids in ascending order.
  out_("dismissgroupres" + F("rc", rc) + F("gid", gid) + List("fids", folders));
}

void GroupManageCommands::OnTransferGroupOwnerRes(uint32_t& rc, uint32_t& gid, uint32_t& owner) {
  out_("transfergroupownerres" + F("rc", rc) + F("gid", gid) + F("owner", owner));
}

void GroupManageCommands::OnJoinGroupRequest(uint32_t& gid, uint32_t& uid, const std::u16string& msg) {
  out_("joingrouprequest" + F("gid", gid) + F("uid", uid) + T("msg", msg));
}

void GroupManageCommands::OnCopyGrpFolderMembersRes(uint32_t& rc, uint32_t& gid, uint32_t& from, uint32_t& to,
                                                    const UidSet& uids) {
  out_("copygrpfoldermembersres" + F("rc", rc) + F("gid", gid) + F("from", from) + F("to", to) + List("uids", uids));
}

void GroupManageCommands::OnMoveGrpFolderMembersRes(uint32_t& rc, uint32_t& gid, uint32_t& from, uint32_t& to,
                                                    const UidSet& uids) {
  out_("movegrpfoldermembersres" + F("rc", rc) + F("gid", gid) + F("from", from) + F("to", to) + List("uids", uids));
}

void GroupManageCommands::OnInviteUserToGroupRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& invitee,
                                                 uint32_t& type) {
  out_("inviteusertogroupres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + F("invitee", invitee) +
       F("type", type));
}

void GroupManageCommands::OnInviteUser2GrpFldBatchRes(uint32_t& gid, uint32_t& fid, const ResultMap& results,
                                                      uint32_t& type) {
  // type prints before the result map, which is not the order of the callback's arguments.
  out_("inviteuser2grpfldbatchres" + F("gid", gid) + F("fid", fid) + F("type", type) + Map("results", results));
}

void GroupManageCommands::OnInviteRequest(uint32_t& gid, uint32_t& fid, uint32_t& inviter, const std::u16string& msg,
                                          const std::u16string& extra, uint32_t& value, uint32_t& type) {
  // Fields follow the argument order, except that the two texts move to the end of the line.
  out_("inviterequest" + F("gid", gid) + F("fid", fid) + F("inviter", inviter) + F("value", value) +
       F("type", type) + T("msg", msg) + T("extra", extra));
}

void GroupManageCommands::OnInviteRequestEx(uint32_t& gid, uint32_t& fid, uint32_t& inviter,
                                            const std::u16string& msg, const std::u16string& extra, uint32_t& value,
                                            uint32_t& type) {
  out_("inviterequestex" + F("gid", gid) + F("fid", fid) + F("inviter", inviter) + F("value", value) +
       F("type", type) + T("msg", msg) + T("extra", extra));
}

void GroupManageCommands::OnAcceptedInvitationRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid,
                                                  uint32_t& type) {
  out_("acceptedinvitationres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + F("uid", uid) + F("type", type));
}

void GroupManageCommands::OnRejectedRequest(uint32_t& gid, uint32_t& fid, uint32_t& type, uint32_t& uid,
                                            const std::u16string& msg) {
  out_("rejectedrequest" + F("gid", gid) + F("fid", fid) + F("type", type) + F("uid", uid) + T("msg", msg));
}

void GroupManageCommands::OnAddGrpOrFldAdminRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) {
  out_("addgrporfldadminres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + F("uid", uid));
}

void GroupManageCommands::OnRevokeGrpOrFldAdminRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) {
  out_("revokegrporfldadminres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + F("uid", uid));
}

void GroupManageCommands::OnGetGroupFolderListWithMyRoleRes(uint32_t& rc, const std::vector<uint32_t>& gids,
                                                            const std::vector<protocol::FQID>& folders) {
  out_("getgroupfolderlistwithmyroleres" + F("rc", rc) + List("gids", gids) + Records(folders));
}

void GroupManageCommands::OnGetGrpMemberSumRes(uint32_t& rc, uint32_t& gid, uint32_t& count) {
  out_("getgrpmembersumres" + F("rc", rc) + F("gid", gid) + F("count", count));
}

void GroupManageCommands::OnGetMyChannelsRes(const std::map<uint32_t, uint32_t>& channels) {
  out_("getmychannelsres" + Map("channels", channels));
}

void GroupManageCommands::OnGetImportChannelTimesRes(const std::map<uint32_t, uint32_t>& times) {
  out_("getimportchanneltimesres" + Map("times", times));
}

void GroupManageCommands::OnGetChannelIdsRes(const std::map<uint32_t, uint32_t>& ids) {
  out_("getchannelidsres" + Map("ids", ids));
}

void GroupManageCommands::OnImportFromChannelRes(uint32_t& rc, uint32_t& gid, uint32_t& channel, uint32_t& total,
                                                 uint32_t& succeeded) {
  out_("importfromchannelres" + F("rc", rc) + F("gid", gid) + F("channel", channel) + F("total", total) +
       F("succeeded", succeeded));
}

void GroupManageCommands::OnJoinRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& other, uint32_t& kind) {
  out_("joinres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + F("other", other) + F("kind", kind));
}

void GroupManageCommands::OnJoinGroupWithVerifyRes(uint32_t& first, uint32_t& fifth, uint32_t& third,
                                                   uint64_t& fourth, uint64_t& second, const uint8_t*,
                                                   uint32_t& size) {
  // Fields print in the order of their names, first to fifth, not in argument order. The image
  // bytes are not printed; only their size appears, under the key image.
  out_("joingroupwithverifyres" + F("first", first) + F("second", second) + F("third", third) + F("fourth", fourth) +
       F("fifth", fifth) + F("image", size));
}

void GroupManageCommands::OnVerifyCodeRes(uint32_t& first, uint64_t& fifth, uint32_t& third, uint64_t& fourth,
                                          uint64_t& second, const uint8_t*, uint32_t& size) {
  // Same layout as the line above; here fifth is a 64-bit value.
  out_("verifycoderes" + F("first", first) + F("second", second) + F("third", third) + F("fourth", fourth) +
       F("fifth", fifth) + F("image", size));
}

void GroupManageCommands::OnJoinFolderRequest(uint32_t& gid, uint32_t& fid, uint32_t& uid,
                                              const std::u16string& msg) {
  out_("joinfolderrequest" + F("gid", gid) + F("fid", fid) + F("uid", uid) + T("msg", msg));
}

void GroupManageCommands::OnAddUserToFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) {
  out_("addusertofolderres" + F("rc", rc) + F("gid", gid) + F("fid", fid) + F("uid", uid));
}

void GroupManageCommands::OnSMSVerifyCodeRes(uint32_t& result, uint32_t& gid, uint32_t& task, uint32_t& app) {
  out_("smsverifycoderes" + F("result", result) + F("gid", gid) + F("task", task) + F("app", app));
}

void GroupManageCommands::OnAddGrpFldChatBanListRes(uint32_t& gid, uint32_t& fid, const UidSet& banned,
                                                    const UidSet& notBanned) {
  // notBanned prints under refused, and both sets print ascending.
  out_("addgrpfldchatbanlistres" + F("gid", gid) + F("fid", fid) + List("banned", banned) +
       List("refused", notBanned));
}

void GroupManageCommands::OnDelGrpFldChatBanListRes(uint32_t& gid, uint32_t& fid, const UidSet& unbanned,
                                                    const UidSet& notUnbanned) {
  out_("delgrpfldchatbanlistres" + F("gid", gid) + F("fid", fid) + List("unbanned", unbanned) +
       List("refused", notUnbanned));
}

void GroupManageCommands::OnMemberAdd(uint32_t& gid, uint32_t& fid, uint32_t& adder,
                                      const std::vector<uint32_t>& uids) {
  out_("memberadd" + F("gid", gid) + F("fid", fid) + F("by", adder) + List("uids", uids));
}

void GroupManageCommands::OnImportedMe(uint32_t& gid, uint32_t& fid, uint32_t& channel, uint32_t& importer,
                                       const std::vector<uint32_t>& uids) {
  out_("importedme" + F("gid", gid) + F("fid", fid) + F("channel", channel) + F("by", importer) + List("uids", uids));
}

void GroupManageCommands::OnMemberQuit(uint32_t& gid, uint32_t& fid, uint32_t& uid,
                                       const std::vector<uint32_t>& uids) {
  out_("memberquit" + F("gid", gid) + F("fid", fid) + F("uid", uid) + List("uids", uids));
}

void GroupManageCommands::OnMemberKicked(uint32_t& gid, uint32_t& fid, const std::u16string& name, uint32_t& kicker,
                                         const std::vector<uint32_t>& uids) {
  // The name text moves to the end, after the uid list.
  out_("memberkicked" + F("gid", gid) + F("fid", fid) + F("by", kicker) + List("uids", uids) + T("name", name));
}

void GroupManageCommands::OnMovedMe(uint32_t& gid, uint32_t& from, uint32_t& to, uint32_t& mover,
                                    const std::vector<uint32_t>& uids) {
  out_("movedme" + F("gid", gid) + F("from", from) + F("to", to) + F("by", mover) + List("uids", uids));
}

void GroupManageCommands::OnMembersMovedOut(uint32_t& gid, uint32_t& from, uint32_t& mover,
                                            const std::vector<uint32_t>& uids) {
  out_("membersmovedout" + F("gid", gid) + F("from", from) + F("by", mover) + List("uids", uids));
}

void GroupManageCommands::OnFolderDeleted(uint32_t& gid, uint32_t& fid, const std::u16string& name,
                                          uint32_t& deleter) {
  out_("folderdeleted" + F("gid", gid) + F("fid", fid) + F("by", deleter) + T("name", name));
}

void GroupManageCommands::OnGroupDismissed(uint32_t& gid, const std::u16string& name, uint32_t& dismisser) {
  out_("groupdismissed" + F("gid", gid) + F("by", dismisser) + T("name", name));
}

void GroupManageCommands::OnRoleGranted(uint32_t& gid, uint32_t& fid, uint32_t& granter, uint32_t& uid,
                                        uint32_t& role) {
  out_("rolegranted" + F("gid", gid) + F("fid", fid) + F("by", granter) + F("uid", uid) + F("role", role));
}

void GroupManageCommands::OnRoleRevoked(uint32_t& gid, uint32_t& fid, uint32_t& revoker, uint32_t& uid,
                                        uint32_t& role) {
  out_("rolerevoked" + F("gid", gid) + F("fid", fid) + F("by", revoker) + F("uid", uid) + F("role", role));
}

void GroupManageCommands::OnChatBanned(uint32_t& banner, uint32_t& gid, uint32_t& fid, uint32_t& reason,
                                       const std::string& text) {
  // text arrives as std::string and is appended as it is, without the UTF-16 conversion that T
  // does; it ends the line after reason.
  out_("chatbanned" + F("by", banner) + F("gid", gid) + F("fid", fid) + F("reason", reason) + " text=" + text);
}

void GroupManageCommands::OnChatUnbanned(uint32_t& unbanner, uint32_t& gid, uint32_t& fid) {
  out_("chatunbanned" + F("by", unbanner) + F("gid", gid) + F("fid", fid));
}

void GroupManageCommands::OnGInfoAdd(const std::vector<protocol::FQID>& records, uint32_t& reason) {
  // reason prints before the records, and all records share a single fqids list.
  out_("ginfoadd" + F("reason", reason) + Records(records));
}

void GroupManageCommands::OnGInfoRemove(const std::vector<protocol::FQID>& records, uint32_t& reason) {
  out_("ginforemove" + F("reason", reason) + Records(records));
}

}  // namespace chatcore_host
