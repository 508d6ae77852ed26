/*
 * Turns group management callbacks into text so tests can compare them as strings. Each override
 * forwards a fixed name and some of its arguments to add(), which appends a space and Text() of
 * each argument. Overload resolution picks a formatter per type, and a template catches
 * containers. Tests drain the lines after each step, so their order is call order.
 */
#pragma once
// Test helper: observes every group management callback (results, the host
// list, the change list) and keeps one text line per call, its name in lower
// case and its arguments in order, lists comma-separated, texts in UTF-8:
// "memberadd 5 5 100001 100002", "ginfoadd 21 5/5/100002".

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "engine/text_convert.h"

namespace protocol::ginfo {

// Implements all three interfaces so one object can be registered both on GInfo for results and on
// its manager for store changes.
class GInfoRecorder final : public IGInfoResultWatcher, public IGInfoHostWatcher, public IGInfoWatcher {
 public:
  // Appended in call order; tests move it out to read it and reset it.
  std::vector<std::string> lines;

  void OnApproveJoinRequestRes(uint32_t& a, uint32_t& b, uint32_t& c) override {
    add("approvejoinrequestres", a, b, c);
  }
  void OnKickGrpOrFldMemberRes(uint32_t& a, uint32_t& b, uint32_t& c, const std::vector<uint32_t>& d,
                               const ResultMap& e) override {
    add("kickgrporfldmemberres", a, b, c, d, e);
  }
  void OnQuitGroupOrFolderRes(uint32_t& a, uint32_t& b, uint32_t& c) override { add("quitgrouporfolderres", a, b, c); }
  // The properties are left out, so only the two numbers show, as in "newgroupres 10104 0".
  void OnNewGroupRes(uint32_t& a, uint32_t& b, const GroupProps&) override { add("newgroupres", a, b); }
  void OnNewGroupFolderRes(uint32_t& a, uint32_t& b, uint32_t& c, const FolderProps& d) override {
    // Of the folder properties only topicMode is printed.
    add("newgroupfolderres", a, b, c, d.topicMode);
  }
  void OnDelGroupFolderRes(uint32_t& a, uint32_t& b, uint32_t& c) override { add("delgroupfolderres", a, b, c); }
  void OnDismissGroupRes(uint32_t& a, uint32_t& b, const UidSet& c) override { add("dismissgroupres", a, b, c); }
  void OnTransferGroupOwnerRes(uint32_t& a, uint32_t& b, uint32_t& c) override {
    add("transfergroupownerres", a, b, c);
  }
  // Reserved slots print just their name, so any call to them still shows up.
  void OnResultReserved8() override { add("reserved8"); }
  void OnJoinGroupRequest(uint32_t& a, uint32_t& b, const std::u16string& c) override {
    add("joingrouprequest", a, b, c);
  }
  void OnCopyGrpFolderMembersRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const UidSet& e) override {
    add("copygrpfoldermembersres", a, b, c, d, e);
  }
  void OnMoveGrpFolderMembersRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const UidSet& e) override {
    add("movegrpfoldermembersres", a, b, c, d, e);
  }
  void OnInviteUserToGroupRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) override {
    add("inviteusertogroupres", a, b, c, d, e);
  }
  void OnInviteUser2GrpFldBatchRes(uint32_t& a, uint32_t& b, const ResultMap& c, uint32_t& d) override {
    add("inviteuser2grpfldbatchres", a, b, c, d);
  }
  void OnInviteRequest(uint32_t& a, uint32_t& b, uint32_t& c, const std::u16string& d, const std::u16string& e,
                       uint32_t& f, uint32_t& g) override {
    add("inviterequest", a, b, c, d, e, f, g);
  }
  void OnInviteRequestEx(uint32_t& a, uint32_t& b, uint32_t& c, const std::u16string& d, const std::u16string& e,
                         uint32_t& f, uint32_t& g) override {
    add("inviterequestex", a, b, c, d, e, f, g);
  }
  void OnAcceptedInvitationRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) override {
    add("acceptedinvitationres", a, b, c, d, e);
  }
  void OnRejectedRequest(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const std::u16string& e) override {
    add("rejectedrequest", a, b, c, d, e);
  }
  void OnAddGrpOrFldAdminRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override {
    // These line names are shorter than the method names ("addadminres"), and expected strings
    // must use them.
    add("addadminres", a, b, c, d);
  }
  void OnRevokeGrpOrFldAdminRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override {
    add("revokeadminres", a, b, c, d);
  }
  void OnGetGroupFolderListWithMyRoleRes(uint32_t& a, const std::vector<uint32_t>& b,
                                         const std::vector<FQID>& c) override {
    add("getgroupfolderlistwithmyroleres", a, b, c);
  }
  void OnGetGrpMemberSumRes(uint32_t& a, uint32_t& b, uint32_t& c) override { add("getgrpmembersumres", a, b, c); }
  void OnGetMyChannelsRes(const std::map<uint32_t, uint32_t>& a) override { add("getmychannelsres", a); }
  void OnGetImportChannelTimesRes(const std::map<uint32_t, uint32_t>& a) override {
    add("getimportchanneltimesres", a);
  }
  void OnGetChannelIdsRes(const std::map<uint32_t, uint32_t>& a) override { add("getchannelidsres", a); }
  void OnImportFromChannelRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) override {
    add("importfromchannelres", a, b, c, d, e);
  }
  void OnJoinRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) override {
    add("joinres", a, b, c, d, e);
  }
  void OnJoinGroupWithVerifyRes(uint32_t& a, uint32_t& b, uint32_t& c, uint64_t& d, uint64_t& e, const uint8_t*,
                                uint32_t& g) override {
    // The byte pointer is not printed; every number around it is.
    add("joingroupwithverifyres", a, b, c, d, e, g);
  }
  void OnVerifyCodeRes(uint32_t& a, uint64_t& b, uint32_t& c, uint64_t& d, uint64_t& e, const uint8_t*,
                       uint32_t& g) override {
    add("verifycoderes", a, b, c, d, e, g);
  }
  void OnJoinFolderRequest(uint32_t& a, uint32_t& b, uint32_t& c, const std::u16string& d) override {
    add("joinfolderrequest", a, b, c, d);
  }
  void OnAddUserToFolderRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override {
    add("addusertofolderres", a, b, c, d);
  }
  void OnSMSVerifyCodeRes(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override {
    add("smsverifycoderes", a, b, c, d);
  }
  void OnAddGrpFldChatBanListRes(uint32_t& a, uint32_t& b, const UidSet& c, const UidSet& d) override {
    add("addbanres", a, b, c, d);
  }
  void OnDelGrpFldChatBanListRes(uint32_t& a, uint32_t& b, const UidSet& c, const UidSet& d) override {
    add("delbanres", a, b, c, d);
  }

  void OnMemberAdd(uint32_t& a, uint32_t& b, uint32_t& c, const std::vector<uint32_t>& d) override {
    add("memberadd", a, b, c, d);
  }
  void OnImportedMe(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const std::vector<uint32_t>& e) override {
    add("importedme", a, b, c, d, e);
  }
  void OnMemberQuit(uint32_t& a, uint32_t& b, uint32_t& c, const std::vector<uint32_t>& d) override {
    add("memberquit", a, b, c, d);
  }
  void OnMemberKicked(uint32_t& a, uint32_t& b, const std::u16string& c, uint32_t& d,
                      const std::vector<uint32_t>& e) override {
    add("memberkicked", a, b, c, d, e);
  }
  void OnMovedMe(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const std::vector<uint32_t>& e) override {
    add("movedme", a, b, c, d, e);
  }
  void OnMembersMovedOut(uint32_t& a, uint32_t& b, uint32_t& c, const std::vector<uint32_t>& d) override {
    add("membersmovedout", a, b, c, d);
  }
  void OnHostReserved6() override { add("reserved6"); }
  void OnFolderDeleted(uint32_t& a, uint32_t& b, const std::u16string& c, uint32_t& d) override {
    add("folderdeleted", a, b, c, d);
  }
  void OnGroupDismissed(uint32_t& a, const std::u16string& b, uint32_t& c) override { add("groupdismissed", a, b, c); }
  void OnRoleGranted(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) override {
    add("rolegranted", a, b, c, d, e);
  }
  void OnRoleRevoked(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) override {
    add("rolerevoked", a, b, c, d, e);
  }
  void OnChatBanned(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const std::string& e) override {
    add("chatbanned", a, b, c, d, e);
  }
  void OnHostReserved12() override { add("reserved12"); }
  void OnChatUnbanned(uint32_t& a, uint32_t& b, uint32_t& c) override { add("chatunbanned", a, b, c); }

  // The reason is printed before the records, the reverse of the argument order.
  void OnGInfoAdd(const std::vector<FQID>& records, uint32_t& reason) override { add("ginfoadd", reason, records); }
  void OnGInfoRemove(const std::vector<FQID>& records, uint32_t& reason) override {
    add("ginforemove", reason, records);
  }

 private:
  // Exact non-template overloads win over the container template, so numbers print as one value
  // and strings and UTF-16 texts print whole rather than per element.
  static std::string Text(uint32_t v) { return std::to_string(v); }
  static std::string Text(uint64_t v) { return std::to_string(v); }
  static std::string Text(const std::string& v) { return v; }
  static std::string Text(const std::u16string& v) { return WStringToString(v); }
  static std::string Text(const FQID& r) {
    return std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" + std::to_string(r.uid);
  }
  // A map's element type is this pair, so maps print as key:value items, such as the batch result
  // "22:10102,50:10111".
  static std::string Text(const std::pair<const uint32_t, uint32_t>& p) {
    return std::to_string(p.first) + ":" + std::to_string(p.second);
  }
  // Any other argument that can be iterated, such as a vector, set or map, prints as a
  // comma-joined list of its items' Text().
  template <class C>
  static std::string Text(const C& values) {
    std::string text;
    for (const auto& v : values) text += (text.empty() ? "" : ",") + Text(v);
    // An empty container prints "-" so each argument keeps one field, as in a kick result with no
    // uids.
    return text.empty() ? "-" : text;
  }
  template <class... A>
  void add(const char* name, const A&... args) {
    std::string line = name;
    ((line += " " + Text(args)), ...);
    lines.push_back(line);
  }
};

}  // namespace protocol::ginfo
