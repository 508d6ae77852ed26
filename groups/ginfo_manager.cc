/*
 * Handles the server's answers and broadcasts about creating and dismissing groups, joins,
 * invitations, quits, kicks and verify codes, updating the member store and telling watchers.
 * GetFormTable maps each incoming URI to its handler, and the broadcast handlers hand their packet
 * to the matching answer handler through Relay. Results for the own user go to the result watchers
 * in results_, membership events go to the host watchers, and store changes are announced through
 * NotifyGInfoAdd and NotifyGInfoRemove with a numeric reason. Admits and createsAsked_ keep
 * answers about groups neither held nor asked for out of the store, and while IsOfflineAction
 * holds, most handlers tell watchers without changing the store.
 */
#include "groups/ginfo_manager.h"

#include <algorithm>

#include "buddies/black_list.h"
#include "buddies/buddy_list.h"
#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "groups/ginfo_role_view.h"
#include "groups/ginfo_watcher_list.h"
#include "groups/group_list.h"

namespace protocol::ginfo {
namespace {

constexpr uint32_t kOk = 200;
// This code is treated as a successful quit when the whole group is being left.
constexpr uint32_t kAlreadyIn = 10102;
constexpr uint32_t kOwnedGroupLimit = 10104;  // answered locally, never sent
// The join handlers pass this as the kind argument of OnJoinRes.
constexpr uint32_t kJoinKind = 3;

// This prefix builds the log names below and is undefined right after them.
#define GINFO_MANAGER "protocol::ginfo::CGInfoManager::"

constexpr const char* kNewGroup = GINFO_MANAGER "OnNewGroupNotify";
constexpr const char* kNewFolder = GINFO_MANAGER "OnNewGroupFolderNotify";
constexpr const char* kDelFolder = GINFO_MANAGER "OnDelGroupFolderNotify";
constexpr const char* kDismiss = GINFO_MANAGER "OnDismissGroupNotify";
constexpr const char* kJoinGroup = GINFO_MANAGER "OnJoinGroupNotify";
constexpr const char* kJoinFolder = GINFO_MANAGER "OnJoinFolderNotify";
constexpr const char* kApprove = GINFO_MANAGER "OnApproveJoinRequestNotify";
constexpr const char* kAddToFolder = GINFO_MANAGER "OnAddUserToFolderNotify";
constexpr const char* kAccepted = GINFO_MANAGER "OnAcceptedInvitationToGroupNotify";
constexpr const char* kJoinRequest = GINFO_MANAGER "OnJoinGroupRequestNotify";
constexpr const char* kFolderRequest = GINFO_MANAGER "OnJoinFolderRequestNotify";
constexpr const char* kInviteRes = GINFO_MANAGER "OnInviteUserToGroupNotify";
constexpr const char* kBatchRes = GINFO_MANAGER "OnInviteUser2GrpFldBatchNotify";
constexpr const char* kRejected = GINFO_MANAGER "OnRejectedRequestNotify";
constexpr const char* kInvited = GINFO_MANAGER "OnInviteUserToGroupRequestNotify";
constexpr const char* kQuit = GINFO_MANAGER "OnQuitGroupOrFolderNotify";
constexpr const char* kKick = GINFO_MANAGER "OnKickGrpOrFldMemberNotify";
constexpr const char* kJoinVerify = GINFO_MANAGER "OnJoinGroupWithVerifyNotify";
constexpr const char* kVerify = GINFO_MANAGER "OnVerifyCodeNotify";
constexpr const char* kSms = GINFO_MANAGER "OnSMSVerifyCodeNotify";
constexpr const char* kAddToGroupStep = GINFO_MANAGER "__AddUserToGroup";

#undef GINFO_MANAGER

// Invitation types 0, 2 and 4 add the user to the group's top level; every other type goes through
// the folder path in OnAcceptedInvitationToGroupNotify.
bool IsGroupInvitation(uint32_t type) { return type == 0 || type == 2 || type == 4; }

// Only the uids are joined with commas and the codes are dropped, so {5: 1, 9: 2} gives "5,9" in
// map order.
std::string ResultMapKeys(const ResultMap& map) {
  std::string text;
  for (const auto& [uid, code] : map) {
    if (!text.empty()) text += ",";
    text += std::to_string(uid);
  }
  return text;
}

}  // namespace

// results_ is a reference, so the result watcher list must outlive the manager; roleView and hub
// are kept as given.
CGInfoManager::CGInfoManager(WatcherList<IGInfoResultWatcher>& results, CGInfoRoleView* roleView,
                             CGInfoWatcherHub* hub)
    : results_(results), roleView_(roleView), hub_(hub) {}

const FormTable<CGInfoManager>& CGInfoManager::GetFormTable() {
  using T = FormTable<CGInfoManager>;
  using M = CGInfoManager;
  // The table is built once on first use. Answers and their broadcasts have separate URIs, and
  // each broadcast row points to a handler that relays to the answer handler.
  static const T table{
      T::row<fpt_fun_vc, &M::OnNewGroupNotify>(PCS_NewGroupRes::uri),
      T::row<fpt_fun_vc, &M::OnNewGroupFolderNotify>(PCS_NewGroupFolderRes::uri),
      T::row<fpt_fun_vc, &M::OnDelGroupFolderNotify>(PCS_DelGroupFolderRes::uri),
      T::row<fpt_fun_vc, &M::OnDismissGroupNotify>(PCS_DismissGroupRes::uri),
      T::row<fpt_fun_vc, &M::OnJoinGroupNotify>(8774),
      T::row<fpt_fun_vc, &M::OnJoinGroupRequestNotify>(PCS_JoinGroupReq::uri),
      T::row<fpt_fun_vc, &M::OnApproveJoinRequestNotify>(10310),
      T::row<fpt_fun_vc, &M::OnJoinFolderNotify>(14406),
      T::row<fpt_fun_vc, &M::OnJoinFolderRequestNotify>(PCS_JoinFolderReq::uri),
      T::row<fpt_fun_vc, &M::OnAddUserToFolderNotify>(PCS_AddUserToFolderRes::uri),
      T::row<fpt_fun_vc, &M::OnInviteUserToGroupRequestNotify>(PCS_InviteUserReq::uri),
      T::row<fpt_fun_vc, &M::OnInviteUserToGroupNotify>(PCS_InviteUserRes::uri),
      T::row<fpt_fun_vc, &M::OnInviteUser2GrpFldBatchNotify>(PCS_InviteUser2GrpFldBatchRes::uri),
      T::row<fpt_fun_vc, &M::OnAcceptedInvitationToGroupNotify>(PCS_AcceptInvitationRes::uri),
      T::row<fpt_fun_vc, &M::OnRejectedRequestNotify>(PCS_RejectReq::uri),
      T::row<fpt_fun_vc, &M::OnQuitGroupOrFolderNotify>(PCS_QuitGroupOrFolderRes::uri),
      T::row<fpt_fun_vc, &M::OnKickGrpOrFldMemberNotify>(PCS_KickGrpOrFldMemberRes::uri),
      T::row<fpt_fun_vc, &M::OnJoinGroupBroc>(34374),
      T::row<fpt_fun_vc, &M::OnAcceptedInvitationToGroupBroc>(PCS_AcceptInvitationRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnApproveJoinRequestBroc>(35910),
      T::row<fpt_fun_vc, &M::OnAddUserToFolderBroc>(PCS_AddUserToFolderRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnQuitGroupOrFolderBroc>(PCS_QuitGroupOrFolderRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnKickGrpOrFldMemberBroc>(PCS_KickGrpOrFldMemberRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnNewGroupFolderBroc>(PCS_NewGroupFolderRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnDismissGroupBroc>(PCS_DismissGroupRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnDelGroupFolderBroc>(PCS_DelGroupFolderRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnJoinGroupWithVerifyNotify>(PCS_JoinGroupWithVerifyCodeRes::uri),
      T::row<fpt_fun_vc, &M::OnVerifyCodeNotify>(PCS_GVerifyCodeRes::uri),
      T::row<fpt_fun_vc, &M::OnSMSVerifyCodeNotify>(PCS_SMSVerifyCodeRes::uri),
      T::row<fpt_fun_vc, &M::OnTransferGroupOwnerNotify>(8262),
      T::row<fpt_fun_vc, &M::OnCopyGrpFolderMembersNotify>(PCS_CopyMoveGrpFolderMembersRes::kCopyUri),
      T::row<fpt_fun_vc, &M::OnMoveGrpFolderMembersNotify>(PCS_CopyMoveGrpFolderMembersRes::kMoveUri),
      T::row<fpt_fun_vc, &M::OnAddGrpOrFldAdminNotify>(13382),
      T::row<fpt_fun_vc, &M::OnRevokeGrpOrFldAdminNotify>(13894),
      T::row<fpt_fun_vc, &M::OnGetGroupFolderListWithMyRoleNotify>(PCS_GroupFolderListWithMyRole::uri),
      T::row<fpt_fun_vc, &M::OnZipSyncGrpFolderMemberListNotify>(PCS_ZipGrpFolderMemberList::uri),
      T::row<fpt_fun_vc, &M::OnSyncGrpFolderMemberListNotify>(PCS_GrpFolderMemberList::uri),
      T::row<fpt_fun_vc, &M::OnSyncGrpFolderMemberListNotify2>(PCS_GrpFolderMemberList::kRolesUri),
      T::row<fpt_fun_vc, &M::OnGetMyJoinedFoldersNotify>(PCS_GroupFolderMapRes::kJoinedUri),
      T::row<fpt_fun_vc, &M::OnGetMyRoleInFoldersNotify>(PCS_GroupFolderMapRes::kManagedUri),
      T::row<fpt_fun_vc, &M::OnGetJoinedAdminFldsNotify>(glist::PCS_JoinedAdminFoldersRes::uri),
      T::row<fpt_fun_vc, &M::OnGetGrpMemberSumNotify>(52294),
      T::row<fpt_fun_vc, &M::OnGetMyChannelsNotify>(55559),
      T::row<fpt_fun_vc, &M::OnGetImportChannelTimesNotify>(PCS_GetImportChannelTimesRes::uri),
      T::row<fpt_fun_vc, &M::OnImportFromChannelNotify>(PCS_ImportFromChannelRes::uri),
      T::row<fpt_fun_vc, &M::OnImportFromChannelBrocEx>(PCS_ImportFromChannelRes::kBroadcastExUri),
      T::row<fpt_fun_vc, &M::OnImportFromChannelBroc>(PCS_ImportFromChannelRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnGetGroupFolderListNotify>(28742),
      T::row<fpt_fun_vc, &M::OnUserNotIn>(326),
      T::row<fpt_fun_vc, &M::OnTransferGroupOwnerBroc>(33862),
      T::row<fpt_fun_vc, &M::OnCopyGrpFolderMembersBroc>(PCS_CopyMoveGrpFolderMembersRes::kCopyBroadcastUri),
      T::row<fpt_fun_vc, &M::OnMoveGrpFolderMembersBroc>(PCS_CopyMoveGrpFolderMembersRes::kMoveBroadcastUri),
      T::row<fpt_fun_vc, &M::OnAddGrpOrFldAdminBroc>(38982),
      T::row<fpt_fun_vc, &M::OnRevokeGrpOrFldAdminBroc>(39494),
      T::row<fpt_fun_vc, &M::OnGetGrpChatBanListNotify>(PCS_GetGrpChatBanListRes::uri),
      T::row<fpt_fun_vc, &M::OnDelGrpFldChatBanListNotify>(PCS_DelGrpFldBanRes::uri),
      T::row<fpt_fun_vc, &M::OnDelGrpFldChatBanListBroc>(PCS_DelGrpFldBanRes::kBroadcastUri),
      T::row<fpt_fun_vc, &M::OnAddGrpFldChatBanListNotify>(PCS_AddGrpFldChatBanRes::uri),
      T::row<fpt_fun_vc, &M::OnAddGrpFldChatBanListBroc>(PCS_AddGrpFldChatBanRes::kBroadcastUri),
  };
  return table;
}

const WatcherList<IGInfoHostWatcher>* CGInfoManager::hosts() const {
  // Without a host list this returns null, and every host notification is skipped.
  return hostList_ ? &hostList_->list() : nullptr;
}

// Names and messages arrive as UTF-8 and are handed to watchers as UTF-16.
std::u16string CGInfoManager::Text(const std::string& utf8) const { return StringToWString(utf8, kCodePageUtf8); }

void CGInfoManager::NotifyMemberAdd(uint32_t gid, uint32_t fid, uint32_t adder, uint32_t uid) {
  if (const auto* list = hosts()) {
    // Host watchers take a list of uids, so the single new member is wrapped in a vector.
    forEachWatcher4(*list, &IGInfoHostWatcher::OnMemberAdd, gid, fid, adder, std::vector<uint32_t>{uid});
  }
}

std::vector<FQID> CGInfoManager::GroupRecords(uint32_t gid) {
  std::vector<FQID> records;
  // Every folder record of the group comes first and the group's own {gid, 0, 0} record last;
  // callers use the result to announce the removal of a whole group.
  ListFolders(gid, records);
  records.push_back({gid, 0, 0});
  return records;
}

bool CGInfoManager::Belongs(uint32_t gid) {
  // A gid belongs if it is in the store, has been asked for, or is among the group list's joined
  // groups.
  return HasGroup(gid) || asked_.count(gid) != 0 || (groupList_ && groupList_->joinedGroups().count(gid) != 0);
}

// Only the server can send these, but a wrong or forged answer must not plant
// groups in the user's store. The line names no group, so a flood of them
// stays one line per second.
bool CGInfoManager::Admits(const char* name, uint32_t uri, uint32_t gid) {
  if (Belongs(gid)) return true;
  // The line names no gid, so repeated drops of this kind are logged as one repeatable message.
  ModuleLog::WriteRepeatable(3, "[%s] Not a group of mine nor one asked for, dropped (URI=%u)", name, uri);
  return false;
}

void CGInfoManager::LeaveGroup(uint32_t gid) {
  // After this, an answer for the gid is admitted only if the gid is asked for again or is still
  // in the group list's joined groups, since the asked mark is erased below.
  RemoveGroupAndStates(gid);
  // The top level's lists go too, and with them the memory a large one took.
  members_.erase(gid);
  roles_.erase(gid);
  asked_.erase(gid);
}

void CGInfoManager::ForgetAsked() {
  asked_.clear();
  // Clearing the pending creation count makes any later creation answer, other than the
  // owned-group limit, be dropped.
  createsAsked_ = 0;
}

bool CGInfoManager::IsOwnBroadcast(const char* name, uint32_t requester) const {
  ModuleLog::Write(1, "[%s] Response (Self=%d,Sender=%d)", name, static_cast<int>(myUid_),
                   static_cast<int>(requester));
  // The comparison is logged every time so broadcasts can be traced by sender.
  return requester == myUid_;
}

void CGInfoManager::UpdateVerifyMax(uint32_t value) {
  // Only a larger value replaces the stored maximum; a smaller one never lowers it.
  if (value > verifyMax_) verifyMax_ = value;
}

// Joins and additions.

void CGInfoManager::__AddUserToGroup(uint32_t gid, uint32_t adder, uint32_t uid, uint32_t ownReason,
                                     uint32_t otherReason) {
  // When the own user joins, only the group record is announced with ownReason; the member lists
  // are not touched here.
  if (uid == myUid_) {
    NotifyGInfoAdd({{gid, 0, 0}}, ownReason);
    return;
  }
  // A false result is logged as "Already in", and then nothing is announced and no host is told.
  if (!AddMemberIfListed(gid, uid)) {
    ModuleLog::Write(1, "[%s] Already in (GID=%d,AdderUID=%d,NewUID=%d)", kAddToGroupStep, static_cast<int>(gid),
                     static_cast<int>(adder), static_cast<int>(uid));
    return;
  }
  // Other users are announced as a top-level member record {gid, gid, uid} with otherReason, and
  // the host watchers hear the addition.
  NotifyGInfoAdd({{gid, gid, uid}}, otherReason);
  NotifyMemberAdd(gid, gid, adder, uid);
}

void CGInfoManager::__AddUserToFolder(uint32_t gid, uint32_t fid, uint32_t adder, uint32_t uid, bool move,
                                      uint32_t ownReason, uint32_t otherReason) {
  bool added = false;
  if (uid == myUid_) {
    // The own user is added only when not yet joined, so a repeated answer announces nothing.
    if (!IsJoined(fid)) {
      AddMember(fid, uid);
      NotifyGInfoAdd({{gid, fid, uid}}, ownReason);
      added = true;
    }
  } else if (AddMemberIfListed(fid, uid)) {
    NotifyGInfoAdd({{gid, fid, uid}}, otherReason);
    added = true;
  }
  // Host watchers hear only of an addition that actually happened.
  if (added) NotifyMemberAdd(gid, fid, adder, uid);
  // With move set, the user also leaves the top level. That removal is announced whether or not
  // the addition above happened, with ownReason or otherReason depending on whose uid it is.
  if (!move) return;
  std::vector<uint32_t> moved;
  MoveMembers(gid, gid, fid, {uid}, moved);
  NotifyGInfoRemove({{gid, gid, uid}}, uid == myUid_ ? ownReason : otherReason);
}

void CGInfoManager::OnJoinGroupNotify(const PCS_GInfoRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d)", kJoinGroup, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.requester));
  const bool mine = res.requester == myUid_;
  // A successful own join is kept only for a gid that belongs. Otherwise the whole answer is
  // dropped, result watchers included; a failed own join still reaches them.
  if (mine && res.resCode == kOk && !Admits(kJoinGroup, 8774, res.gid)) return;
  if (mine) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnJoinRes, res.resCode, res.gid, 0u, 0u, kJoinKind);
  }
  // The store changes only when the join is the own user's or the group is held, and not during
  // offline actions. The requester is both adder and new member, with reasons 16 for the own user
  // and 17 for others.
  if (res.resCode == kOk && (mine || GetFolderSet(res.gid) != nullptr) && !IsOfflineAction()) {
    __AddUserToGroup(res.gid, res.requester, res.requester, 16, 17);
  }
}

void CGInfoManager::OnJoinFolderNotify(const PCS_GInfoRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d)", kJoinFolder, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.requester));
  // A folder join only reports its result and does not change the store.
  if (res.requester == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnJoinRes, res.resCode, res.gid, res.fid, 0u, kJoinKind);
  }
}

void CGInfoManager::OnApproveJoinRequestNotify(const PCS_GInfoResUid& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,ReqUID=%d,NewUID=%d)", kApprove, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.requester), static_cast<int>(res.uid));
  // The approver hears OnApproveJoinRequestRes. The approved user, when someone else approved,
  // hears OnJoinRes with the approver's uid as the fourth argument.
  if (res.requester == myUid_) {
    forEachWatcher3(results_, &IGInfoResultWatcher::OnApproveJoinRequestRes, res.resCode, res.gid, res.uid);
  } else if (res.uid == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnJoinRes, res.resCode, res.gid, 0u, res.requester, kJoinKind);
  }
  // The addition goes through when the approved user is the own user or the group is held, with
  // reasons 18 and 19.
  if (res.resCode == kOk && (res.uid == myUid_ || GetFolderSet(res.gid) != nullptr) && !IsOfflineAction()) {
    __AddUserToGroup(res.gid, res.requester, res.uid, 18, 19);
  }
}

void CGInfoManager::OnAddUserToFolderNotify(const PCS_AddUserToFolderRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,NewUID=%d,Type=%d)", kAddToFolder,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.fid),
                   static_cast<int>(res.requester), static_cast<int>(res.uid), static_cast<int>(res.type));
  // Both checks can hold, so adding oneself to a folder triggers both result callbacks.
  if (res.requester == myUid_) {
    forEachWatcher4(results_, &IGInfoResultWatcher::OnAddUserToFolderRes, res.resCode, res.gid, res.fid, res.uid);
  }
  if (res.uid == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnJoinRes, res.resCode, res.gid, res.fid, res.requester,
                    uint32_t{res.type});
  }
  // Unlike joins, a folder addition changes the store only for a held group, even when the own
  // user is the one added.
  if (res.resCode == kOk && GetFolderSet(res.gid) != nullptr && !IsOfflineAction()) {
    __AddUserToFolder(res.gid, res.fid, res.requester, res.uid, res.move, 26, 27);
  }
}

void CGInfoManager::OnAcceptedInvitationToGroupNotify(const PCS_AcceptInvitationRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,InviterUID=%d,Type=%d)", kAccepted,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.inviteFid),
                   static_cast<int>(res.requester), static_cast<int>(res.inviter), static_cast<int>(res.type));
  const bool mine = res.requester == myUid_;
  // Only group invitations pass the admission check; folder invitations are not checked against
  // Belongs.
  if (mine && res.resCode == kOk && IsGroupInvitation(res.type) &&
      !Admits(kAccepted, PCS_AcceptInvitationRes::uri, res.gid)) {
    return;
  }
  if (mine || res.inviter == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnAcceptedInvitationRes, res.resCode, res.gid, res.inviteFid,
                    res.requester, res.type);
  }
  // A failed answer stops here, as does another user's acceptance in a group that is not held.
  if (res.resCode != kOk || (!mine && GetFolderSet(res.gid) == nullptr)) return;
  if (IsOfflineAction()) {
    // During offline actions, host watchers are told of a top-level addition (gid, gid) even for
    // folder invitations, and the store is left alone.
    NotifyMemberAdd(res.gid, res.gid, res.inviter, res.requester);
    return;
  }
  if (IsGroupInvitation(res.type)) {
    __AddUserToGroup(res.gid, res.inviter, res.requester, 20, 21);
  } else {
    __AddUserToFolder(res.gid, res.inviteFid, res.inviter, res.requester, res.move, 26, 27);
  }
}

void CGInfoManager::OnJoinGroupRequestNotify(const PCS_JoinGroupReq& req) {
  // A requester already in any folder of the group is dropped after the log, so watchers never see
  // that request.
  const bool already = IsMemberOfAnyFolder(req.gid, req.requester);
  ModuleLog::Write(1, "[%s] Response (GID=%d,ReqUID=%d,Msg=%s,AlreadyIn=%d)", kJoinRequest, static_cast<int>(req.gid),
                   static_cast<int>(req.requester), req.msg.c_str(), already ? 1 : 0);
  if (already) return;
  forEachWatcher3(results_, &IGInfoResultWatcher::OnJoinGroupRequest, req.gid, req.requester, Text(req.msg));
}

void CGInfoManager::OnJoinFolderRequestNotify(const PCS_JoinFolderReq& req) {
  // Folder requests check only the folder itself, not the whole group.
  const bool already = IsMember(req.fid, req.requester);
  ModuleLog::Write(1, "[%s] Response (GID=%d,FID=%d,ReqUID=%d,Msg=%s,AlreadyIn=%d)", kFolderRequest,
                   static_cast<int>(req.gid), static_cast<int>(req.fid), static_cast<int>(req.requester),
                   req.msg.c_str(), already ? 1 : 0);
  if (already) return;
  forEachWatcher4(results_, &IGInfoResultWatcher::OnJoinFolderRequest, req.gid, req.fid, req.requester,
                  Text(req.msg));
}

void CGInfoManager::OnInviteUserToGroupNotify(const PCS_InviteUserRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,InviteeUID=%d,Type=%d)", kInviteRes,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.fid),
                   static_cast<int>(res.requester), static_cast<int>(res.invitee), static_cast<int>(res.type));
  // Every invite answer reaches the result watchers, whoever sent the invite.
  forEachWatcher5(results_, &IGInfoResultWatcher::OnInviteUserToGroupRes, res.resCode, res.gid, res.fid, res.invitee,
                  res.type);
}

void CGInfoManager::OnInviteUser2GrpFldBatchNotify(const PCS_InviteUser2GrpFldBatchRes& res) {
  ModuleLog::Write(1, "[%s] Response (GID=%u,FID=%u,ReqUID=%u,%u-%%UIDs,Type=%u)", kBatchRes, res.gid, res.fid,
                   res.requester, static_cast<uint32_t>(res.results.size()), res.type);
  forEachWatcher4(results_, &IGInfoResultWatcher::OnInviteUser2GrpFldBatchRes, res.gid, res.fid, res.results,
                  res.type);
}

void CGInfoManager::OnRejectedRequestNotify(const PCS_RejectReq& req) {
  ModuleLog::Write(1, "[%s] Response (GID=%d,FID=%d,ReqUID=%d,RespUID=%d,Type=%d)", kRejected,
                   static_cast<int>(req.gid), static_cast<int>(req.fid), static_cast<int>(req.uid),
                   static_cast<int>(req.answerer), static_cast<int>(req.kind));
  // Only rejections of the own user's request reach watchers.
  if (req.uid != myUid_) return;
  forEachWatcher5(results_, &IGInfoResultWatcher::OnRejectedRequest, req.gid, req.fid, uint32_t{req.kind},
                  req.answerer, Text(req.msg));
}

void CGInfoManager::OnInviteUserToGroupRequestNotify(const PCS_InviteUserReq& req) {
  ModuleLog::Write(1, "[%s] Response (GID=%d,FID=%d,InviterUID=%d,InviteeUID=%d,Type=%d,Msg=%s,Ext=%s)", kInvited,
                   static_cast<int>(req.gid), static_cast<int>(req.fid), static_cast<int>(req.inviter),
                   static_cast<int>(req.invitee), static_cast<int>(req.type), req.msg.c_str(), req.extra.c_str());
  if (req.invitee != myUid_) {
    ModuleLog::Write(4, "[%s] I'm not the invitee (Self=%d, InviteeUID=%d)", kInvited, static_cast<int>(myUid_),
                     static_cast<int>(req.invitee));
    return;
  }
  // Type 0 invitations must come from a buddy. Without a buddy list every type 0 invitation is
  // dropped.
  if (req.type == 0 && !(buddyList_ && buddyList_->IsBuddy(req.inviter))) {
    ModuleLog::Write(3, "[%s] %u is not my buddy!", kInvited, req.inviter);
    return;
  }
  if (im::IsInBlackOrShieldList(req.inviter)) {
    ModuleLog::Write(1, "[%s] uInviterUID=%d is in my blacklist or in my blocklist", kInvited,
                     static_cast<int>(req.inviter));
    return;
  }
  bool inGroup = false;
  // During offline actions the group list's joined groups decide membership; otherwise the store
  // does.
  if (IsOfflineAction()) {
    inGroup = groupList_ && groupList_->joinedGroups().count(req.gid) != 0;
  } else {
    inGroup = HasGroup(req.gid);
  }
  // Types 0 and 4 are dropped when already in the group. Type 1 needs the group but not yet the
  // folder. Other types skip the membership check.
  if (req.type == 0 || req.type == 4) {
    if (inGroup) {
      ModuleLog::Write(1, "[%s] Already in (GID=%d).", kInvited, static_cast<int>(req.gid));
      return;
    }
  } else if (req.type == 1) {
    const bool joined = IsJoined(req.fid);
    if (joined || !inGroup) {
      ModuleLog::Write(1, "[%s] Already in the folder or not in the group (GID=%d,FID=%d,bIsFld=%d,bIsGrp=%d).",
                       kInvited, static_cast<int>(req.gid), static_cast<int>(req.fid), joined ? 1 : 0,
                       inGroup ? 1 : 0);
      return;
    }
  }
  // Type 4 goes to the Ex callback; every other type to OnInviteRequest.
  const auto op = req.type == 4 ? &IGInfoResultWatcher::OnInviteRequestEx : &IGInfoResultWatcher::OnInviteRequest;
  forEachWatcher7(results_, op, req.gid, req.fid, req.inviter, Text(req.msg), Text(req.extra), req.value, req.type);
}

// Creation, removal and departures.

void CGInfoManager::OnNewGroupNotify(const PCS_NewGroupRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d)", kNewGroup, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid));
  // Every answer except the owned-group limit must match a pending creation, else it is dropped.
  // Each matching answer uses up one pending creation, successful or not, while limit answers pass
  // without one.
  if (res.resCode != kOwnedGroupLimit) {
    if (createsAsked_ == 0) {
      ModuleLog::WriteRepeatable(3, "[%s] No group creation on its way, dropped (URI=%u)", kNewGroup,
                                 PCS_NewGroupRes::uri);
      return;
    }
    --createsAsked_;
  }
  forEachWatcher3(results_, &IGInfoResultWatcher::OnNewGroupRes, res.resCode, res.gid, GroupProps());
  // On success the group's top level is created with the own user as owner and announced with
  // reason 2.
  if (res.resCode != kOk) return;
  AddFolder(res.gid, res.gid);
  AddMemberWithRole(res.gid, myUid_, kOwner);
  NotifyGInfoAdd({{res.gid, 0, 0}}, 2);
}

void CGInfoManager::OnNewGroupFolderNotify(const PCS_NewGroupFolderRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d)", kNewFolder, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.requester));
  if (res.requester == myUid_) {
    FolderProps props;
    props.topicMode = res.gid;
    forEachWatcher4(results_, &IGInfoResultWatcher::OnNewGroupFolderRes, res.resCode, res.gid, res.fid, props);
  }
  // Store changes need a success, a held group and no offline action; the result watchers were
  // already told above.
  if (res.resCode != kOk || GetFolderSet(res.gid) == nullptr || IsOfflineAction()) return;
  AddFolder(res.gid, res.fid);
  // The new folder's state records its gid and false.
  states_[res.fid] = FolderState{res.gid, false};
  NotifyGInfoAdd({{res.gid, res.fid, 0}}, 3);
  // The creator joins the new folder, moving out of the top level when move is non-zero.
  __AddUserToFolder(res.gid, res.fid, res.requester, res.requester, res.move != 0, 26, 27);
}

void CGInfoManager::OnDelGroupFolderNotify(const PCS_DelGroupFolderRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d)", kDelFolder, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.requester));
  if (res.requester == myUid_) {
    forEachWatcher3(results_, &IGInfoResultWatcher::OnDelGroupFolderRes, res.resCode, res.gid, res.fid);
  }
  if (res.resCode != kOk) return;
  // Reason 6 means the own user was in the deleted folder and 7 means it was not. Host watchers
  // hear of the deletion only in the first case or during offline actions.
  uint32_t reason = IsJoined(res.fid) ? 6 : 7;
  ModuleLog::Write(1, "[%s]GID-%u,FID-%u,name-%s.", kDelFolder, res.gid, res.fid, res.name.c_str());
  const bool replay = IsOfflineAction();
  if (reason == 6 || replay) {
    if (const auto* list = hosts()) {
      forEachWatcher4(*list, &IGInfoHostWatcher::OnFolderDeleted, res.gid, res.fid, Text(res.name), res.requester);
    }
  }
  // The folder's members listed in the answer return to the top level and are announced before the
  // folder's removal. If folder 12 of group 7 is deleted with members {22}, {7, 7, 22} is added,
  // then {7, 12, 0} is removed.
  if (GetFolderSet(res.gid) == nullptr || replay) return;
  std::vector<FQID> records;
  for (uint32_t uid : res.members) {
    AddMember(res.gid, uid);
    records.push_back({res.gid, res.gid, uid});
    // The own user being among the returned members forces reason 6 for both announcements.
    if (uid == myUid_) reason = 6;
  }
  NotifyGInfoAdd(records, reason);
  NotifyGInfoRemove({{res.gid, res.fid, 0}}, reason);
  RemoveFolderAndState(res.gid, res.fid);
}

void CGInfoManager::OnDismissGroupNotify(const PCS_DismissGroupRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d)", kDismiss, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.requester));
  if (res.requester == myUid_) {
    const FolderSet* folders = GetFolderSet(res.gid);
    // A group that is not held gives the result watchers an empty folder set.
    forEachWatcher3(results_, &IGInfoResultWatcher::OnDismissGroupRes, res.resCode, res.gid,
                    folders ? *folders : FolderSet());
  }
  if (res.resCode != kOk) return;
  ModuleLog::Write(1, "[%s]GID-%u,name-%s.", kDismiss, res.gid, res.name.c_str());
  // Host watchers hear of every successful dismissal, even during offline actions or for a group
  // that is not held.
  if (const auto* list = hosts()) {
    forEachWatcher3(*list, &IGInfoHostWatcher::OnGroupDismissed, res.gid, Text(res.name), res.requester);
  }
  if (GetFolderSet(res.gid) == nullptr || IsOfflineAction()) return;
  // Every folder record and the group record are announced as removed, with reason 4 when the own
  // user dismissed the group and 5 otherwise; then the group is dropped.
  NotifyGInfoRemove(GroupRecords(res.gid), res.requester == myUid_ ? 4 : 5);
  LeaveGroup(res.gid);
}

void CGInfoManager::OnQuitGroupOrFolderNotify(const PCS_QuitGroupOrFolderRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d)", kQuit, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.requester));
  const uint32_t gid = res.gid;
  // A fid equal to the gid is mapped to 0, which means the whole group.
  const uint32_t fid = res.fid == res.gid ? 0 : res.fid;
  const uint32_t uid = res.requester;
  const bool replay = IsOfflineAction();
  if (uid == myUid_) {
    forEachWatcher3(results_, &IGInfoResultWatcher::OnQuitGroupOrFolderRes, res.resCode, gid, fid);
    // Leaving a whole group the server no longer counts us in is a success.
    const bool success = res.resCode == kOk || (res.resCode == kAlreadyIn && fid == 0);
    if (!success) return;
    if (const auto* list = hosts()) {
      forEachWatcher4(*list, &IGInfoHostWatcher::OnMemberQuit, gid, fid, uid, std::vector<uint32_t>{uid});
    }
    if (GetFolderSet(gid) == nullptr || replay) return;
    if (fid != 0) {
      // With returnFlag set, leaving a folder puts the user back at the group's top level before
      // the folder is removed.
      if (res.returnFlag != 0) {
        AddMember(gid, uid);
        NotifyGInfoAdd({{gid, gid, uid}}, 10);
      }
      RemoveMember(fid, uid);
      NotifyGInfoRemove({{gid, fid, 0}}, 10);
      // The own user leaves the folder entirely, so the folder's data is erased as well as the
      // membership.
      EraseFolderData(gid, fid);
    } else {
      NotifyGInfoRemove(GroupRecords(gid), 8);
      LeaveGroup(gid);
    }
    return;
  }
  if (res.resCode != kOk) return;
  // For another user, host watchers are told only during offline actions or when the own user
  // manages the place left: a joined folder manager for a folder, or owner or admin for the group.
  const bool tell = replay || (fid != 0 ? IsFolderManager(gid, fid, myUid_, false) && IsJoined(fid)
                                        : IsOwnerOrAdmin(gid, myUid_));
  if (tell) {
    ModuleLog::Write(1, "Notify OnDelMember...");
    if (const auto* list = hosts()) {
      forEachWatcher4(*list, &IGInfoHostWatcher::OnMemberQuit, gid, fid, uid, std::vector<uint32_t>{uid});
    }
  }
  if (GetFolderSet(gid) == nullptr || replay) return;
  if (fid != 0) {
    if (res.returnFlag != 0) {
      AddMember(gid, uid);
      NotifyGInfoAdd({{gid, gid, uid}}, 11);
    }
    RemoveMember(fid, uid);
    // Another user leaving a folder is announced as that single member record with reason 11.
    forEachWatcher2(watchers_, &IGInfoWatcher::OnGInfoRemove, std::vector<FQID>{{gid, fid, uid}}, 11u);
    return;
  }
  std::vector<FQID> removed;
  std::vector<FQID> revoked;
  // Leaving the whole group removes the user from every folder and revokes their folder roles.
  // Only the removed records are announced, with reason 9.
  RemoveMemberFromGroup(gid, uid, removed);
  RevokeFolderRoles(gid, uid, revoked);
  forEachWatcher2(watchers_, &IGInfoWatcher::OnGInfoRemove, removed, 9u);
}

void CGInfoManager::OnKickGrpOrFldMemberNotify(const PCS_KickGrpOrFldMemberRes& res) {
  std::vector<uint32_t> notKicked;
  for (const auto& [uid, code] : res.notKicked) notKicked.push_back(uid);
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,Kicked#=%d:%s,Moved#=%d:%s,Not#=%d:%s)", kKick,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.fid),
                   static_cast<int>(res.requester), static_cast<int>(res.kicked.size()),
                   FormatIds(res.kicked).c_str(), static_cast<int>(res.moved.size()), FormatIds(res.moved).c_str(),
                   static_cast<int>(res.notKicked.size()), ResultMapKeys(res.notKicked).c_str());
  const uint32_t gid = res.gid;
  const uint32_t fid = res.fid == res.gid ? 0 : res.fid;
  if (res.requester == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnKickGrpOrFldMemberRes, res.resCode, gid, fid, res.kicked,
                    res.notKicked);
  }
  // A failed kick, or one that kicked nobody, changes nothing beyond the result watchers.
  if (res.resCode != kOk || res.kicked.empty()) return;
  ModuleLog::Write(1, "[%s]GID-%u,FID-%u,name-%s.", kKick, gid, fid, res.name.c_str());
  const bool replay = IsOfflineAction();
  const bool meKicked = std::find(res.kicked.begin(), res.kicked.end(), myUid_) != res.kicked.end();
  if (res.requester != myUid_) {
    // Host watchers hear of the kick when the own user was kicked (then the list is just the own
    // uid), during offline actions, or when the own user manages the place. They never hear of the
    // own user's own kicks.
    const bool manager = fid != 0 ? IsFolderManager(gid, fid, myUid_, false) && IsJoined(fid)
                                  : IsOwnerOrAdmin(gid, myUid_);
    if (meKicked || replay || manager) {
      std::vector<uint32_t> list;
      if (meKicked) {
        ModuleLog::Write(1, "[%s]Kick\tme out of (GID-%u,FID-%u).", kKick, gid, fid);
        list = {myUid_};
      } else {
        ModuleLog::Write(1, "[%s]I am\tnot\tin the kick\tUID\tlist(cnt=%u).", kKick,
                         static_cast<uint32_t>(res.kicked.size()));
        list = res.kicked;
      }
      if (const auto* hostWatchers = hosts()) {
        forEachWatcher5(*hostWatchers, &IGInfoHostWatcher::OnMemberKicked, gid, fid, Text(res.name), res.requester,
                        list);
      }
    }
  }
  if (GetFolderSet(gid) == nullptr || replay) return;
  // In a group-level kick each kicked uid is removed from every folder and loses its folder roles.
  if (fid == 0) {
    std::vector<FQID> removed;
    for (uint32_t uid : res.kicked) {
      std::vector<FQID> revoked;
      RemoveMemberFromGroup(gid, uid, removed);
      RevokeFolderRoles(gid, uid, revoked);
      // When the own user is among the kicked, the whole group is announced with reason 12 and
      // dropped. The loop stops there, so the removals collected for earlier uids are not
      // announced separately.
      if (uid == myUid_) {
        NotifyGInfoRemove(GroupRecords(gid), 12);
        LeaveGroup(gid);
        return;
      }
    }
    NotifyGInfoRemove(removed, 13);
    return;
  }
  uint32_t reason = 15;
  std::vector<FQID> added;
  std::vector<FQID> removed;
  // Members moved out of the folder are added back at the top level first.
  for (uint32_t uid : res.moved) {
    AddMember(gid, uid);
    added.push_back({gid, gid, uid});
  }
  // When the own user was kicked from a joined folder, the reason becomes 14 and only the folder
  // record is announced as removed. Otherwise each kicked member is removed with reason 15.
  if (IsJoined(fid)) {
    if (meKicked) {
      reason = 14;
      RemoveMember(fid, myUid_);
      NotifyGInfoRemove({{gid, fid, 0}}, 14);
      EraseFolderData(gid, fid);
    } else {
      for (uint32_t uid : res.kicked) {
        RemoveMember(fid, uid);
        removed.push_back({gid, fid, uid});
      }
    }
  } else {
    // Not being in the folder skips every removal, but the top-level additions above are still
    // announced.
    ModuleLog::Write(4, "[%s] I'm already out", kKick);
  }
  // Additions go to the watchers in reverse order, with the same reason as the removals.
  if (!added.empty()) forEachWatcherReverse2(watchers_, &IGInfoWatcher::OnGInfoAdd, added, reason);
  // When the own user was kicked, the folder record removed above already covers the others, so
  // their records are not announced.
  if (!removed.empty() && !meKicked) NotifyGInfoRemove(removed, reason);
}

// Verify codes.

void CGInfoManager::OnJoinGroupWithVerifyNotify(const PCS_JoinGroupWithVerifyCodeRes& res) {
  ModuleLog::Write(1, "[%s]", kJoinVerify);
  const ImPng empty;
  // A missing image is passed as an empty one, so watchers always get valid data and size
  // arguments.
  const ImPng& image = res.image ? *res.image : empty;
  forEachWatcher7(results_, &IGInfoResultWatcher::OnJoinGroupWithVerifyRes, res.first, res.fifth, res.third,
                  res.fourth, res.second, image.data(), image.size());
  // The largest value seen is updated only after the watchers have been told.
  UpdateVerifyMax(res.m_uMaxValue);
}

void CGInfoManager::OnVerifyCodeNotify(const PCS_GVerifyCodeRes& res) {
  ModuleLog::Write(1, "[%s]", kVerify);
  const ImPng empty;
  const ImPng& image = res.image ? *res.image : empty;
  forEachWatcher7(results_, &IGInfoResultWatcher::OnVerifyCodeRes, res.first, res.fifth, res.third, res.fourth,
                  res.second, image.data(), image.size());
  UpdateVerifyMax(res.m_uMaxValue);
}

void CGInfoManager::OnSMSVerifyCodeNotify(const PCS_SMSVerifyCodeRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,Task=%d,App=%d)", kSms, static_cast<int>(res.smsResult),
                   static_cast<int>(res.gid), static_cast<int>(res.task), static_cast<int>(res.app));
  // The SMS result is passed through without any check or store change.
  forEachWatcher4(results_, &IGInfoResultWatcher::OnSMSVerifyCodeRes, res.smsResult, res.gid, res.task, res.app);
}

// Broadcasts: the own change arrives as the answer.

void CGInfoManager::OnJoinGroupBroc(const PCS_GInfoRes& res) {
  // Each broadcast is handed to Relay with its log name and the answer handler that does the real
  // work.
  Relay("protocol::ginfo::CGInfoManager::OnJoinGroupBroc", res, &CGInfoManager::OnJoinGroupNotify);
}

void CGInfoManager::OnAcceptedInvitationToGroupBroc(const PCS_AcceptInvitationRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnAcceptedInvitationToGroupBroc", res,
        &CGInfoManager::OnAcceptedInvitationToGroupNotify);
}

void CGInfoManager::OnApproveJoinRequestBroc(const PCS_GInfoResUid& res) {
  Relay("protocol::ginfo::CGInfoManager::OnApproveJoinRequestBroc", res, &CGInfoManager::OnApproveJoinRequestNotify);
}

void CGInfoManager::OnAddUserToFolderBroc(const PCS_AddUserToFolderRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnAddUserToFolderBroc", res, &CGInfoManager::OnAddUserToFolderNotify);
}

void CGInfoManager::OnQuitGroupOrFolderBroc(const PCS_QuitGroupOrFolderRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnQuitGroupOrFolderBroc", res, &CGInfoManager::OnQuitGroupOrFolderNotify);
}

void CGInfoManager::OnKickGrpOrFldMemberBroc(const PCS_KickGrpOrFldMemberRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnKickGrpOrFldMemberBroc", res, &CGInfoManager::OnKickGrpOrFldMemberNotify);
}

void CGInfoManager::OnNewGroupFolderBroc(const PCS_NewGroupFolderRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnNewGroupFolderBroc", res, &CGInfoManager::OnNewGroupFolderNotify);
}

void CGInfoManager::OnDismissGroupBroc(const PCS_DismissGroupRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnDismissGroupBroc", res, &CGInfoManager::OnDismissGroupNotify);
}

void CGInfoManager::OnDelGroupFolderBroc(const PCS_DelGroupFolderRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnDelGroupFolderBroc", res, &CGInfoManager::OnDelGroupFolderNotify);
}

}  // namespace protocol::ginfo
