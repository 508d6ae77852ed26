/*
 * Declares the contract between the host and the group services: pure interfaces and plain value
 * records, with no behaviour of their own. FQID and RoleRecord are the values that the change and
 * role callbacks carry. IGInfoHost is the single entry point: requests go in through it, their
 * outcomes come back through IGInfoResultWatcher, and its getters hand out the role view, the
 * change hub and the ban hub, each of which keeps its own watcher list. Every interface except
 * IGInfoHost has a protected non-virtual destructor, so code holding one of those interface
 * pointers cannot delete the object through it.
 */
#pragma once
// Group information as the host and the group services see it: the records
// that name what changed, the three observer interfaces of the group
// information manager, the role questions of the role view, the host's list
// of group-information observers (the module object's getGInfoWatchers), and
// the group management service (getGInfo) with its result observers.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/gproperty.h"

namespace protocol {

// A group, folder or member: the fid is 0 or the gid itself where the group's
// top level is meant, the uid 0 where no user is meant.
struct FQID {
  // The group the record concerns; a record naming a folder or a member still carries its group
  // here.
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t uid = 0;
  // The defaulted comparison checks all three fields, so {5, 5, 0} and {5, 0, 0} compare unequal
  // even though both can mean group 5's top level; code that looks records up must treat fid 0 and
  // fid == gid alike itself.
  bool operator==(const FQID&) const = default;
};

// Roles: 0 owner, 1 group administrator, 2 folder administrator, 3 none.
struct RoleRecord {
  uint32_t gid = 0;
  uint32_t fid = 0;  // 0 for a group-level role
  uint32_t uid = 0;
  // One of the four values listed above; 3 is an explicit "no role", not an unknown value.
  uint32_t role = 0;
  // Compares all four fields, so the same member with a changed role counts as a different record.
  bool operator==(const RoleRecord&) const = default;
};

// Groups, folders and members added or removed; the reason names the event.
class IGInfoWatcher {
 public:
  // A single vector can mix groups, folders and members, told apart by which fields are zero. The
  // reason comes by non-const reference while the FQIDs are const.
  virtual void OnGInfoAdd(const std::vector<FQID>& vecFQIDs, uint32_t& reason) = 0;
  virtual void OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) = 0;

 protected:
  ~IGInfoWatcher() = default;
};

class IGInfoRoleWatcher {
 public:
  // Additions carry the full role, but removals below carry only the FQID. A removal therefore
  // names the member and place without saying which role was dropped.
  virtual void OnGInfoRoleAdd(const std::vector<RoleRecord>& roles) = 0;
  virtual void OnGInfoRoleRemove(const std::vector<FQID>& vecFQIDs) = 0;

 protected:
  ~IGInfoRoleWatcher() = default;
};

class IGInfoBanWatcher {
 public:
  // The requester and one folder are named for each change, and the uids arrive as a set, so each
  // user appears at most once per call.
  virtual void OnBanListAdd(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) = 0;
  virtual void OnBanListDel(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) = 0;
  // Unlike the add and delete callbacks, this one carries a whole group's lists in one map, in
  // line with GetGrpFldBanList asking for several fids of one gid at once.
  virtual void OnBanList(uint32_t& gid, std::map<uint32_t, std::set<uint32_t>>& bans) = 0;
  // Never notified.
  virtual void OnBanListReserved(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) = 0;

 protected:
  ~IGInfoBanWatcher() = default;
};

// Role questions over the group information. A uid of 0 stands for the own
// user; without the group information every question answers "no role".
class IGInfoRoleView {
 public:
  // Role watchers register here, on the view, not on IGInfoHost, whose own list holds result
  // watchers only.
  virtual void addWatcher(IGInfoRoleWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoRoleWatcher* watcher) = 0;
  virtual bool IsOwner(uint32_t gid, uint32_t uid) = 0;
  virtual bool IsOwnerOrAdmin(uint32_t gid, uint32_t uid) = 0;
  virtual bool IsFolderManager(uint32_t gid, uint32_t fid, uint32_t uid) = 0;
  // fid 0 asks for the group-level role.
  virtual uint32_t GetRole(uint32_t gid, uint32_t fid, uint32_t uid) = 0;
  // 1 when A ranks above B, -1 when below, 0 when equal.
  virtual int CompareRoles(uint32_t gid, uint32_t fid, uint32_t uidA, uint32_t uidB) = 0;
  virtual uint32_t GetOwner(uint32_t gid) = 0;

 protected:
  ~IGInfoRoleView() = default;
};

// What happened to other members, and to the own user by others' hand. The
// fid is the gid (or 0 where said) for the group's top level.
class IGInfoHostWatcher {
 public:
  // Ids come by non-const reference while the uid list is const, the pattern of every callback in
  // this interface.
  virtual void OnMemberAdd(uint32_t& gid, uint32_t& fid, uint32_t& adder, const std::vector<uint32_t>& uids) = 0;
  // Besides the importer, this callback names the channel the import came through.
  virtual void OnImportedMe(uint32_t& gid, uint32_t& fid, uint32_t& channel, uint32_t& importer,
                            const std::vector<uint32_t>& uids) = 0;
  // fid 0 for the group.
  virtual void OnMemberQuit(uint32_t& gid, uint32_t& fid, uint32_t& uid, const std::vector<uint32_t>& uids) = 0;
  // Names arrive as UTF-16 strings here, while the ban text of OnChatBanned is a narrow string.
  virtual void OnMemberKicked(uint32_t& gid, uint32_t& fid, const std::u16string& name, uint32_t& kicker,
                              const std::vector<uint32_t>& uids) = 0;
  // Both the source and the target folder are given, so a watcher can update both places from this
  // one call.
  virtual void OnMovedMe(uint32_t& gid, uint32_t& from, uint32_t& to, uint32_t& mover,
                         const std::vector<uint32_t>& uids) = 0;
  virtual void OnMembersMovedOut(uint32_t& gid, uint32_t& from, uint32_t& mover,
                                 const std::vector<uint32_t>& uids) = 0;
  // Never called.
  virtual void OnHostReserved6() = 0;
  virtual void OnFolderDeleted(uint32_t& gid, uint32_t& fid, const std::u16string& name, uint32_t& deleter) = 0;
  virtual void OnGroupDismissed(uint32_t& gid, const std::u16string& name, uint32_t& dismisser) = 0;
  // role uses RoleRecord's scale: 0 owner, 1 group administrator, 2 folder administrator, 3 none.
  virtual void OnRoleGranted(uint32_t& gid, uint32_t& fid, uint32_t& granter, uint32_t& uid, uint32_t& role) = 0;
  virtual void OnRoleRevoked(uint32_t& gid, uint32_t& fid, uint32_t& revoker, uint32_t& uid, uint32_t& role) = 0;
  // text is a narrow string here, although AddGrpFldChatBanList takes its text as UTF-16.
  virtual void OnChatBanned(uint32_t& banner, uint32_t& gid, uint32_t& fid, uint32_t& reason,
                            const std::string& text) = 0;
  // Never called.
  virtual void OnHostReserved12() = 0;
  virtual void OnChatUnbanned(uint32_t& unbanner, uint32_t& gid, uint32_t& fid) = 0;

 protected:
  ~IGInfoHostWatcher() = default;
};

// This list of host watchers is separate from IGInfoChanges. A host that wants both the member
// events and the raw add and remove records must register with each.
class IGInfoWatchersHost {
 public:
  virtual void addWatcher(IGInfoHostWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoHostWatcher* watcher) = 0;

 protected:
  ~IGInfoWatchersHost() = default;
};

// The group information manager's observers of additions and removals.
class IGInfoChanges {
 public:
  // Watchers of plain additions and removals; the host reaches this hub through
  // IGInfoHost::GetManager.
  virtual void addWatcher(IGInfoWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoWatcher* watcher) = 0;

 protected:
  ~IGInfoChanges() = default;
};

// The observers of chat-ban lists.
class IGInfoBanWatchers {
 public:
  virtual void addWatcher(IGInfoBanWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoBanWatcher* watcher) = 0;

 protected:
  ~IGInfoBanWatchers() = default;
};

// Results of the group requests, and requests and invitations addressed to
// the own user. rc is the result code of the answer's body (200 success).
class IGInfoResultWatcher {
 public:
  using UidSet = std::set<uint32_t>;
  using ResultMap = std::map<uint32_t, uint32_t>;  // uid -> result code

  // No fid is reported, matching ApproveJoinRequest, which takes none, while RejectJoinRequest
  // does take a folder.
  virtual void OnApproveJoinRequestRes(uint32_t& rc, uint32_t& gid, uint32_t& uid) = 0;
  // A kick is split per user: a request for {7, 8, 9} can come back as kicked {7, 9} and notKicked
  // {8: its result code}, with rc describing the answer as a whole.
  virtual void OnKickGrpOrFldMemberRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, const std::vector<uint32_t>& kicked,
                                       const ResultMap& notKicked) = 0;
  virtual void OnQuitGroupOrFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid) = 0;
  virtual void OnNewGroupRes(uint32_t& rc, uint32_t& gid, const GroupProps& props) = 0;
  virtual void OnNewGroupFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, const FolderProps& props) = 0;
  virtual void OnDelGroupFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid) = 0;
  // Here the UidSet holds folder ids, not user ids, despite the alias name.
  virtual void OnDismissGroupRes(uint32_t& rc, uint32_t& gid, const UidSet& folders) = 0;
  virtual void OnTransferGroupOwnerRes(uint32_t& rc, uint32_t& gid, uint32_t& owner) = 0;
  // Never called.
  virtual void OnResultReserved8() = 0;
  // Not a result, so there is no rc: this is a join request from user uid that the own user may
  // approve or reject.
  virtual void OnJoinGroupRequest(uint32_t& gid, uint32_t& uid, const std::u16string& msg) = 0;
  virtual void OnCopyGrpFolderMembersRes(uint32_t& rc, uint32_t& gid, uint32_t& from, uint32_t& to,
                                         const UidSet& uids) = 0;
  virtual void OnMoveGrpFolderMembersRes(uint32_t& rc, uint32_t& gid, uint32_t& from, uint32_t& to,
                                         const UidSet& uids) = 0;
  virtual void OnInviteUserToGroupRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& invitee,
                                      uint32_t& type) = 0;
  // There is no overall rc; each invited uid gets its own result code in the map.
  virtual void OnInviteUser2GrpFldBatchRes(uint32_t& gid, uint32_t& fid, const ResultMap& results, uint32_t& type) = 0;
  virtual void OnInviteRequest(uint32_t& gid, uint32_t& fid, uint32_t& inviter, const std::u16string& msg,
                               const std::u16string& extra, uint32_t& value, uint32_t& type) = 0;
  // Takes the same parameters as OnInviteRequest, so one handler body can serve both.
  virtual void OnInviteRequestEx(uint32_t& gid, uint32_t& fid, uint32_t& inviter, const std::u16string& msg,
                                 const std::u16string& extra, uint32_t& value, uint32_t& type) = 0;
  virtual void OnAcceptedInvitationRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid,
                                       uint32_t& type) = 0;
  virtual void OnRejectedRequest(uint32_t& gid, uint32_t& fid, uint32_t& type, uint32_t& uid,
                                 const std::u16string& msg) = 0;
  virtual void OnAddGrpOrFldAdminRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) = 0;
  virtual void OnRevokeGrpOrFldAdminRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) = 0;
  // Groups come as plain ids and folders as FQIDs, so each folder carries its group.
  virtual void OnGetGroupFolderListWithMyRoleRes(uint32_t& rc, const std::vector<uint32_t>& gids,
                                                 const std::vector<FQID>& folders) = 0;
  virtual void OnGetGrpMemberSumRes(uint32_t& rc, uint32_t& gid, uint32_t& count) = 0;
  virtual void OnGetMyChannelsRes(const std::map<uint32_t, uint32_t>& channels) = 0;
  virtual void OnGetImportChannelTimesRes(const std::map<uint32_t, uint32_t>& times) = 0;
  virtual void OnGetChannelIdsRes(const std::map<uint32_t, uint32_t>& ids) = 0;
  virtual void OnImportFromChannelRes(uint32_t& rc, uint32_t& gid, uint32_t& channel, uint32_t& total,
                                      uint32_t& succeeded) = 0;
  virtual void OnJoinRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& other, uint32_t& kind) = 0;
  // The image bytes are valid only during the call.
  virtual void OnJoinGroupWithVerifyRes(uint32_t& first, uint32_t& fifth, uint32_t& third, uint64_t& fourth,
                                        uint64_t& second, const uint8_t* image, uint32_t& size) = 0;
  // Here fifth is 64-bit, while it is 32-bit in OnJoinGroupWithVerifyRes, so the two callbacks
  // cannot share a handler signature.
  virtual void OnVerifyCodeRes(uint32_t& first, uint64_t& fifth, uint32_t& third, uint64_t& fourth,
                               uint64_t& second, const uint8_t* image, uint32_t& size) = 0;
  virtual void OnJoinFolderRequest(uint32_t& gid, uint32_t& fid, uint32_t& uid, const std::u16string& msg) = 0;
  virtual void OnAddUserToFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) = 0;
  virtual void OnSMSVerifyCodeRes(uint32_t& result, uint32_t& gid, uint32_t& task, uint32_t& app) = 0;
  // Each requested uid lands in exactly one of the two sets, as in the kick result; unbanning
  // below is reported the same way.
  virtual void OnAddGrpFldChatBanListRes(uint32_t& gid, uint32_t& fid, const UidSet& banned,
                                         const UidSet& notBanned) = 0;
  virtual void OnDelGrpFldChatBanListRes(uint32_t& gid, uint32_t& fid, const UidSet& unbanned,
                                         const UidSet& notUnbanned) = 0;

 protected:
  ~IGInfoResultWatcher() = default;
};

// The group management service: requests are checked against the group
// information first; what the store already shows is answered locally
// through the same result callbacks as a server answer.
class IGInfoHost {
 public:
  using UidSet = std::set<uint32_t>;

  // This is the only interface here with a public virtual destructor, so an IGInfoHost may be
  // deleted through its pointer.
  virtual ~IGInfoHost() = default;
  virtual void addWatcher(IGInfoResultWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoResultWatcher* watcher) = 0;
  virtual void SetOwner(uint32_t uid) = 0;
  // The view, the manager and the ban hub are reached only through these getters; each keeps its
  // own watcher list.
  virtual IGInfoRoleView* GetRoleView() = 0;
  virtual IGInfoChanges* GetManager() = 0;
  virtual void NewGroup(const GroupProps& props) = 0;
  virtual void NewGroupWithActCode(const GroupProps& props, const std::u16string& code) = 0;
  virtual void NewGroupFolder(uint32_t gid, const FolderProps& props) = 0;
  virtual void DelGroupFolder(uint32_t gid, uint32_t fid) = 0;
  virtual void DismissGroup(uint32_t gid, const std::string& text) = 0;
  virtual void TransferGroupOwner(uint32_t gid, uint32_t owner) = 0;
  virtual void JoinGroup(uint32_t gid, const std::u16string& msg) = 0;
  virtual void JoinGroupWithVerify(uint32_t gid, const std::u16string& msg, uint32_t value, uint64_t first,
                                   const std::u16string& code) = 0;
  virtual void GetVerifyCode(uint64_t second, uint32_t value, uint64_t first, const std::u16string& text) = 0;
  virtual uint32_t GetVerifyCodeMaxValue() = 0;
  // Copy and move take the same arguments; their outcomes arrive through OnCopyGrpFolderMembersRes
  // and OnMoveGrpFolderMembersRes, which echo the uid set.
  virtual void CopyGrpFolderMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids) = 0;
  virtual void MoveGrpFolderMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids) = 0;
  virtual void GenerateInvitationCode(uint32_t gid, uint32_t fid, uint32_t expiry, uint32_t count) = 0;
  virtual void InviteUserToGroupOrFolder(uint32_t gid, uint32_t fid, uint32_t invitee, const std::u16string& msg,
                                         const std::u16string& extra, uint32_t type) = 0;
  virtual void InviteUser2GrpOrFldInBatch(uint32_t gid, uint32_t fid, const UidSet& uids, const std::u16string& msg,
                                          const std::u16string& extra, uint32_t type) = 0;
  virtual void AcceptInvitation(uint32_t gid, uint32_t fid, uint32_t inviter, uint32_t fourth, uint32_t code,
                                uint32_t type) = 0;
  virtual void RejectInvitation(uint32_t gid, uint32_t fid, uint32_t uid, const std::u16string& msg,
                                uint32_t type) = 0;
  virtual void AddGrpOrFldAdmin(uint32_t gid, uint32_t fid, uint32_t uid) = 0;
  virtual void RevokeGrpOrFldAdmin(uint32_t gid, uint32_t fid, uint32_t uid) = 0;
  virtual void ApproveJoinRequest(uint32_t gid, uint32_t uid) = 0;
  virtual void RejectJoinRequest(uint32_t gid, uint32_t fid, uint32_t uid, const std::u16string& msg) = 0;
  // Unlike most calls here, this one takes a vector, so the same uid can be listed twice; the
  // answer splits the uids into kicked and notKicked.
  virtual void KickGrpOrFldMember(uint32_t gid, uint32_t fid, const std::vector<uint32_t>& uids) = 0;
  virtual void QuitGrpOrFld(uint32_t gid, uint32_t fid) = 0;
  virtual void JoinFolderRequest(uint32_t gid, uint32_t fid, const std::u16string& msg) = 0;
  virtual void AddUserToFolder(uint32_t gid, uint32_t fid, uint32_t uid, uint32_t type) = 0;
  // levelMask is 16 bits wide, unlike the 32-bit values around it.
  virtual void ImportFromChannel(uint32_t gid, uint32_t channel, uint32_t value, uint16_t levelMask) = 0;
  virtual void GetSMSVerifyCode(uint32_t task, uint32_t gid, uint32_t app) = 0;
  virtual void GetGrpFolderLists(const std::vector<uint32_t>& gids, bool needMyRole) = 0;
  virtual void GetGrpFolderMemberList(uint32_t gid, uint32_t fid, bool full) = 0;
  virtual void GetGrpMemberSum(uint32_t gid) = 0;
  virtual void GetGrpFolderRoleList(uint32_t gid, uint32_t fid) = 0;
  virtual void GetMyJoinedAdminFlds(const std::vector<uint32_t>& gids) = 0;
  virtual void SyncGrpFolderMemberLists(uint32_t gid) = 0;
  virtual void GetMyChannels() = 0;
  virtual void GetImportChannelTimes(const UidSet& channels) = 0;
  virtual void GetShortChnId(uint32_t channel) = 0;
  virtual IGInfoBanWatchers* GetBanWatcherHub() = 0;
  virtual void GetGrpFldBanList(uint32_t gid, const UidSet& fids) = 0;
  // The ban text is UTF-16 here, while OnChatBanned delivers ban text as a narrow string.
  virtual void AddGrpFldChatBanList(uint32_t gid, uint32_t fid, const UidSet& uids, uint32_t reason,
                                    const std::u16string& text) = 0;
  virtual void DelGrpFldBanList(uint32_t gid, uint32_t fid, const UidSet& uids) = 0;
  virtual void AddGrpReport(uint32_t gid, uint32_t value, uint32_t uid) = 0;
  virtual void Reset() = 0;
  // Slots kept for the interface's layout; they do nothing.
  virtual void Reserved48(uint32_t, uint32_t, uint32_t, uint32_t) {}
  // Unlike the reserved watcher slots, these have empty bodies, so a subclass compiles without
  // overriding them.
  virtual void Reserved49(uint32_t) {}
  virtual void Reserved50(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void Reserved51(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void Reserved52(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void Reserved53(uint32_t) {}
  virtual void Reserved54(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void Reserved55(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void Reserved56(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void Reserved57(uint32_t) {}
  // This is the last slot: a method added below it leaves earlier slots in place, while one added
  // above shifts every later slot.
  virtual void Reserved58(uint32_t, uint32_t, uint32_t, uint32_t) {}
};

}  // namespace protocol
