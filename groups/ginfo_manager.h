#pragma once
// CGInfoManager: the receiving side of group management. Every answer,
// request addressed to the own user and broadcast of group changes arrives
// here; each handler applies the change to the store it derives from and
// reports it to the host's group-information list, GInfo's result observers,
// its own change observers and the role view's observers. A broadcast made by
// the own user is left to the answer. While stored offline actions are
// replayed, the store and the change list are left alone. Module thread only.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "engine/form_table.h"
#include "engine/req_timeout_holder.h"
#include "engine/watcher_list.h"
#include "groups/ginfo_list_packets.h"
#include "groups/ginfo_packets.h"
#include "groups/ginfo_store.h"
#include "groups/group_list_packets.h"

namespace protocol::im {
class BuddyList;
}

namespace protocol::glist {
class CGroupList;
}

namespace protocol::ginfo {

class CGInfoRoleView;
class CGInfoWatcherHub;

// The KPI keys of the folder lists (kind 2) and of one member list (kind 6;
// key 0 stands for the gid).
std::string GroupFolderListKey(uint32_t uid);
std::string GroupFolderMemberListKey(uint32_t uid, uint32_t gid, uint32_t key);
class CGInfoWatcherList;

class CGInfoManager : public CGInfoStore, public IGInfoChanges {
 public:
  static constexpr uint32_t kInitialVerifyMax = 20;

  CGInfoManager(WatcherList<IGInfoResultWatcher>& results, CGInfoRoleView* roleView, CGInfoWatcherHub* hub);

  static const FormTable<CGInfoManager>& GetFormTable();

  void addWatcher(IGInfoWatcher* watcher) override { CGInfoStore::addWatcher(watcher); }
  void removeWatcher(IGInfoWatcher* watcher) override { CGInfoStore::removeWatcher(watcher); }

  // Null is ignored.
  void SetHostList(CGInfoWatcherList* list) {
    if (list) hostList_ = list;
  }
  void SetGroupList(glist::CGroupList* list) {
    if (list) groupList_ = list;
  }
  ReqTimeoutHolder& reqTimeout() { return reqTimeout_; }
  void SetBuddyList(im::BuddyList* buddies) { buddyList_ = buddies; }

  // Answers that fill a group's entry are taken only for the user's groups
  // and for groups a request of this session asked about (a join, a list,
  // a property request); a create answer only while a create is on its way.
  void NoteAsked(uint32_t gid) { asked_.insert(gid); }
  void NoteCreateAsked() { ++createsAsked_; }
  // At the module's reset: nothing asked before stays asked.
  void ForgetAsked();

  virtual void OnNewGroupNotify(const PCS_NewGroupRes& res);
  virtual void OnNewGroupFolderNotify(const PCS_NewGroupFolderRes& res);
  virtual void OnDelGroupFolderNotify(const PCS_DelGroupFolderRes& res);
  virtual void OnDismissGroupNotify(const PCS_DismissGroupRes& res);
  virtual void OnJoinGroupNotify(const PCS_GInfoRes& res);
  virtual void OnJoinGroupWithVerifyNotify(const PCS_JoinGroupWithVerifyCodeRes& res);
  virtual void OnVerifyCodeNotify(const PCS_GVerifyCodeRes& res);
  virtual uint32_t GetVerifyCodeMaxValue() const { return verifyMax_; }
  virtual void OnJoinGroupRequestNotify(const PCS_JoinGroupReq& req);
  virtual void OnApproveJoinRequestNotify(const PCS_GInfoResUid& res);
  virtual void OnJoinFolderNotify(const PCS_GInfoRes& res);
  virtual void OnJoinFolderRequestNotify(const PCS_JoinFolderReq& req);
  virtual void OnAddUserToFolderNotify(const PCS_AddUserToFolderRes& res);
  virtual void OnInviteUserToGroupNotify(const PCS_InviteUserRes& res);
  virtual void OnInviteUser2GrpFldBatchNotify(const PCS_InviteUser2GrpFldBatchRes& res);
  virtual void OnInviteUserToGroupRequestNotify(const PCS_InviteUserReq& req);
  virtual void OnAcceptedInvitationToGroupNotify(const PCS_AcceptInvitationRes& res);
  virtual void OnRejectedRequestNotify(const PCS_RejectReq& req);
  virtual void OnQuitGroupOrFolderNotify(const PCS_QuitGroupOrFolderRes& res);
  virtual void OnKickGrpOrFldMemberNotify(const PCS_KickGrpOrFldMemberRes& res);
  virtual void OnSMSVerifyCodeNotify(const PCS_SMSVerifyCodeRes& res);
  virtual void OnJoinGroupBroc(const PCS_GInfoRes& res);
  virtual void OnAcceptedInvitationToGroupBroc(const PCS_AcceptInvitationRes& res);
  virtual void OnApproveJoinRequestBroc(const PCS_GInfoResUid& res);
  virtual void OnAddUserToFolderBroc(const PCS_AddUserToFolderRes& res);
  virtual void OnQuitGroupOrFolderBroc(const PCS_QuitGroupOrFolderRes& res);
  virtual void OnKickGrpOrFldMemberBroc(const PCS_KickGrpOrFldMemberRes& res);
  virtual void OnNewGroupFolderBroc(const PCS_NewGroupFolderRes& res);
  virtual void OnDismissGroupBroc(const PCS_DismissGroupRes& res);
  virtual void OnDelGroupFolderBroc(const PCS_DelGroupFolderRes& res);
  virtual void __AddUserToGroup(uint32_t gid, uint32_t adder, uint32_t uid, uint32_t ownReason,
                                uint32_t otherReason);
  virtual void __AddUserToFolder(uint32_t gid, uint32_t fid, uint32_t adder, uint32_t uid, bool move,
                                 uint32_t ownReason, uint32_t otherReason);

  // Copies, moves, owner and administrators.
  virtual void OnCopyGrpFolderMembersNotify(const PCS_CopyMoveGrpFolderMembersRes& res);
  virtual void OnMoveGrpFolderMembersNotify(const PCS_CopyMoveGrpFolderMembersRes& res);
  virtual void OnTransferGroupOwnerNotify(const PCS_GInfoResUid& res);
  virtual void OnAddGrpOrFldAdminNotify(const PCS_GInfoResUid& res);
  virtual void OnRevokeGrpOrFldAdminNotify(const PCS_GInfoResUid& res);
  virtual void OnCopyGrpFolderMembersBroc(const PCS_CopyMoveGrpFolderMembersRes& res);
  virtual void OnMoveGrpFolderMembersBroc(const PCS_CopyMoveGrpFolderMembersRes& res);
  virtual void OnTransferGroupOwnerBroc(const PCS_GInfoResUid& res);
  virtual void OnAddGrpOrFldAdminBroc(const PCS_GInfoResUid& res);
  virtual void OnRevokeGrpOrFldAdminBroc(const PCS_GInfoResUid& res);
  // Group and folder lists.
  virtual void OnGetGroupFolderListNotify(const UintAndListPacket& res);
  virtual void OnGetGroupFolderListWithMyRoleNotify(const PCS_GroupFolderListWithMyRole& res);
  virtual void OnGetMyJoinedFoldersNotify(const PCS_GroupFolderMapRes& res);
  virtual void OnGetMyRoleInFoldersNotify(const PCS_GroupFolderMapRes& res);
  virtual void OnGetJoinedAdminFldsNotify(const glist::PCS_JoinedAdminFoldersRes& res);
  virtual void OnUserNotIn(const UidListPacket& res);
  // Member lists.
  virtual void OnSyncGrpFolderMemberListNotify(const PCS_GrpFolderMemberList& res);
  virtual void OnSyncGrpFolderMemberListNotify2(const PCS_GrpFolderMemberList& res);
  virtual void OnZipSyncGrpFolderMemberListNotify(const PCS_ZipGrpFolderMemberList& res);
  virtual void OnGetGrpMemberSumNotify(const Uint32TripleRecord& res);
  virtual void __ProcessGrpFolderMemberList(uint32_t gid, const MembersByKey& members, const RolesById& roles);
  // Chat bans.
  virtual void OnGetGrpChatBanListNotify(const PCS_GetGrpChatBanListRes& res);
  virtual void OnAddGrpFldChatBanListNotify(const PCS_AddGrpFldChatBanRes& res);
  virtual void OnAddGrpFldChatBanListBroc(const PCS_AddGrpFldChatBanRes& res);
  virtual void OnDelGrpFldChatBanListNotify(const PCS_DelGrpFldBanRes& res);
  virtual void OnDelGrpFldChatBanListBroc(const PCS_DelGrpFldBanRes& res);
  // Channel imports and channel queries.
  virtual void OnImportFromChannelNotify(const PCS_ImportFromChannelRes& res);
  virtual void OnImportFromChannelBroc(const PCS_ImportFromChannelRes& res);
  virtual void OnImportFromChannelBrocEx(const PCS_ImportFromChannelRes& res);
  virtual void OnGetMyChannelsNotify(const Uint32MapPacket& res);
  virtual void OnGetImportChannelTimesNotify(const PCS_GetImportChannelTimesRes& res);
  virtual void OnGetChannelIdsNotify(const Uint32MapPacket& res);

  CGInfoWatcherList* hostList() const { return hostList_; }
  glist::CGroupList* groupList() const { return groupList_; }

 private:
  // The broadcast rule: after the log line, a change the own user made is
  // left to its answer; another user's goes to the answer's handler.
  template <class P>
  void Relay(const char* name, const P& res, void (CGInfoManager::*notify)(const P&)) {
    if (!IsOwnBroadcast(name, res.requester)) (this->*notify)(res);
  }
  bool IsOwnBroadcast(const char* name, uint32_t requester) const;
  // Whether an answer about the group may change the store; otherwise one
  // line per URI and second.
  bool Admits(const char* name, uint32_t uri, uint32_t gid);
  bool Belongs(uint32_t gid);
  // The own user is no longer in the group: everything of it goes.
  void LeaveGroup(uint32_t gid);
  // One warning for the uids of an answer past the member-list bound.
  void WarnCut(uint32_t gid, uint64_t cut) const;
  // Drops the entries of groups not admitted.
  template <class Map>
  void KeepAdmitted(const char* name, uint32_t uri, Map& byGid);
  const WatcherList<IGInfoHostWatcher>* hosts() const;
  void NotifyMemberAdd(uint32_t gid, uint32_t fid, uint32_t adder, uint32_t uid);
  void UpdateVerifyMax(uint32_t value);
  // The group's folders then {gid, 0, 0}.
  std::vector<FQID> GroupRecords(uint32_t gid);
  std::u16string Text(const std::string& utf8) const;
  // The partial-answer check of answers to requests spread over server
  // slots: drops the entries nobody awaited and narrows or ends the pending
  // request.
  template <class Map, class Req>
  void CheckPartialAnswer(Map& answer, Req& fresh, UidSet& freshIds, uint32_t uri, uint32_t routeId, uint32_t svid,
                          const char* name);
  void NotifyRoleAdd(const std::vector<RoleRecord>& records);
  void NotifyRoleRemove(const std::vector<FQID>& records);
  void ReportMovedOut(const PCS_CopyMoveGrpFolderMembersRes& res, bool moved);
  // Applies an import's placements the way the importer sees them.
  void ApplyOwnImport(const PCS_ImportFromChannelRes& res, uint32_t memberReason, bool intoTopLevel);
  // The host notices of another user's import; fills the folder records and
  // the folders the own user is new in.
  void NoticeImport(const PCS_ImportFromChannelRes& res, std::vector<FQID>& folderRecords, UidSet& newFolders,
                    bool& newToGroup);
  void RemoveLeaving(const PCS_ImportFromChannelRes& res);

  WatcherList<IGInfoResultWatcher>& results_;
  CGInfoWatcherList* hostList_ = nullptr;
  glist::CGroupList* groupList_ = nullptr;
  ReqTimeoutHolder reqTimeout_;
  CGInfoRoleView* roleView_ = nullptr;
  CGInfoWatcherHub* hub_ = nullptr;
  im::BuddyList* buddyList_ = nullptr;
  uint32_t verifyMax_ = kInitialVerifyMax;
  std::set<uint32_t> asked_;
  uint32_t createsAsked_ = 0;
};

}  // namespace protocol::ginfo
