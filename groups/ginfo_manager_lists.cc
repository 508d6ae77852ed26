// CGInfoManager: member copies and moves, owner and administrator changes,
// group and folder lists, member lists, chat bans and channel imports.

#include <algorithm>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "groups/ginfo_manager.h"
#include "groups/ginfo_role_view.h"
#include "groups/ginfo_watcher_hub.h"
#include "groups/ginfo_watcher_list.h"
#include "groups/group_list.h"
#include "login/app_data_manager.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::ginfo {
namespace {

// Result code that counts as success. Each handler that checks it reports to its result watchers
// first and then stops on any other code.
constexpr uint32_t kOk = 200;
constexpr uint32_t kFListKind = 2;
// Timeout kind under which each member-list KPI key is counted and cleared.
constexpr uint32_t kMemberListKind = 6;
// Member-list timeout: a list of more than kLongList uids gets kLongListMs, any other list gets
// kShortListMs. For example, 101 uids gives 60000 and exactly 100 gives 5000.
constexpr uint32_t kShortListMs = 5000;
constexpr uint32_t kLongListMs = 60000;
constexpr size_t kLongList = 100;
// Request uris whose pending timeouts are dropped once the matching list answer arrives.
constexpr uint32_t kUriFolderListReq = 28486;
constexpr uint32_t kUriMemberListReq = 18758;
// Service ids passed to the retry manager when a partial answer is sent again for the missing ids.
constexpr uint32_t kJoinedAdminService = 53;
constexpr uint32_t kBanListService = 83;

// Prefix joined to each handler name by string-literal concatenation, so every log tag carries the
// full qualified name. It is undefined again after the tags.
#define GINFO_MANAGER "protocol::ginfo::CGInfoManager::"

constexpr const char* kCopy = GINFO_MANAGER "OnCopyGrpFolderMembersNotify";
constexpr const char* kMove = GINFO_MANAGER "OnMoveGrpFolderMembersNotify";
constexpr const char* kTransfer = GINFO_MANAGER "OnTransferGroupOwnerNotify";
constexpr const char* kAddAdmin = GINFO_MANAGER "OnAddGrpOrFldAdminNotify";
constexpr const char* kRevokeAdmin = GINFO_MANAGER "OnRevokeGrpOrFldAdminNotify";
constexpr const char* kFolderList = GINFO_MANAGER "OnGetGroupFolderListNotify";
constexpr const char* kFolderListRole = GINFO_MANAGER "OnGetGroupFolderListWithMyRoleNotify";
constexpr const char* kJoinedFolders = GINFO_MANAGER "OnGetMyJoinedFoldersNotify";
constexpr const char* kRoleInFolders = GINFO_MANAGER "OnGetMyRoleInFoldersNotify";
constexpr const char* kJoinedAdmin = GINFO_MANAGER "OnGetJoinedAdminFldsNotify";
constexpr const char* kUserNotIn = GINFO_MANAGER "OnUserNotIn";
constexpr const char* kSync = GINFO_MANAGER "OnSyncGrpFolderMemberListNotify";
constexpr const char* kSync2 = GINFO_MANAGER "OnSyncGrpFolderMemberListNotify2";
constexpr const char* kZipSync = GINFO_MANAGER "OnZipSyncGrpFolderMemberListNotify";
constexpr const char* kMemberSum = GINFO_MANAGER "OnGetGrpMemberSumNotify";
constexpr const char* kProcess = GINFO_MANAGER "__ProcessGrpFolderMemberList";
constexpr const char* kBanList = GINFO_MANAGER "OnGetGrpChatBanListNotify";
constexpr const char* kBan = GINFO_MANAGER "OnAddGrpFldChatBanListNotify";
constexpr const char* kBanBroc = GINFO_MANAGER "OnAddGrpFldChatBanListBroc";
constexpr const char* kUnban = GINFO_MANAGER "OnDelGrpFldChatBanListNotify";
constexpr const char* kImport = GINFO_MANAGER "OnImportFromChannelNotify";
constexpr const char* kImportBroc = GINFO_MANAGER "OnImportFromChannelBroc";
constexpr const char* kImportBrocEx = GINFO_MANAGER "OnImportFromChannelBrocEx";
constexpr const char* kMyChannels = GINFO_MANAGER "OnGetMyChannelsNotify";
constexpr const char* kChannelTimes = GINFO_MANAGER "OnGetImportChannelTimesNotify";
constexpr const char* kChannelIds = GINFO_MANAGER "OnGetChannelIdsNotify";

#undef GINFO_MANAGER

// KPI key of the own user's folder list. For example, uid 7 gives "[KPI-GrpBaseInfo]UID-7:FList".
std::string FListKey(uint32_t uid) { return "[KPI-GrpBaseInfo]UID-" + std::to_string(uid) + ":FList"; }

// KPI key of one member list. A key of 0 is written as the group id, so uid 7, gid 10, key 0 gives
// "...UID-7,GID-10,FID-10:GMemList", while key 12 gives FID-12.
std::string MemberListKey(uint32_t uid, uint32_t gid, uint32_t key) {
  return "[KPI-GrpMemberInfo]UID-" + std::to_string(uid) + ",GID-" + std::to_string(gid) +
         ",FID-" + std::to_string(key == 0 ? gid : key) + ":GMemList";
}

// Narrows a container size to int so it fits the %d log formats.
template <class C>
int Count(const C& c) {
  return static_cast<int>(c.size());
}

}  // namespace

// Exposes the same key builders outside this file, so other code sets and clears timeouts under
// identical keys.
std::string GroupFolderMemberListKey(uint32_t uid, uint32_t gid, uint32_t key) { return MemberListKey(uid, gid, key); }
std::string GroupFolderListKey(uint32_t uid) { return FListKey(uid); }

// Sends role grants to the role view's watchers. It does nothing while roleView_ is null, and the
// same holds for removals below.
void CGInfoManager::NotifyRoleAdd(const std::vector<RoleRecord>& records) {
  if (roleView_) forEachWatcher1(roleView_->watchers(), &IGInfoRoleWatcher::OnGInfoRoleAdd, records);
}

void CGInfoManager::NotifyRoleRemove(const std::vector<FQID>& records) {
  if (roleView_) forEachWatcher1(roleView_->watchers(), &IGInfoRoleWatcher::OnGInfoRoleRemove, records);
}

// Copies and moves.

void CGInfoManager::OnCopyGrpFolderMembersNotify(const PCS_CopyMoveGrpFolderMembersRes& res) {
  // The response is logged before any check, so failed and foreign results are still traced.
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FromFID=%d,ToFID=%d,ReqUID=%d,#=%d)", kCopy,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.from),
                   static_cast<int>(res.to), static_cast<int>(res.requester), Count(res.uids));
  // Only the user who asked gets the result callback; everyone else only sees the host and store
  // updates below.
  if (res.requester == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnCopyGrpFolderMembersRes, res.resCode, res.gid, res.from, res.to,
                    res.uids);
  }
  if (res.resCode != kOk) return;
  // hosts() may be null. Host watchers hear of the copy even when the folder set isn't loaded or
  // the action is an offline replay.
  if (const auto* list = hosts()) {
    forEachWatcher4(*list, &IGInfoHostWatcher::OnMemberAdd, res.gid, res.to, res.requester,
                    std::vector<uint32_t>(res.uids.begin(), res.uids.end()));
  }
  // The local store changes only for a group whose folder set is known, and never during an
  // offline replay.
  if (GetFolderSet(res.gid) == nullptr || IsOfflineAction()) return;
  // Reason 22 when the own uid was among those copied, 23 otherwise.
  const uint32_t reason = res.uids.count(myUid_) != 0 ? 22 : 23;
  std::vector<FQID> records;
  // CopyMembers fills records with the entries it actually added, and those are what watchers get.
  CopyMembers(res.gid, res.from, res.to, res.uids, records);
  NotifyGInfoAdd(records, reason);
}

// Tells host watchers that members left the source folder. When moved is true, only the own uid is
// reported, first as moved out and then through OnMovedMe; otherwise every uid in the packet is
// reported. The log line is written even when there are no host watchers.
void CGInfoManager::ReportMovedOut(const PCS_CopyMoveGrpFolderMembersRes& res, bool moved) {
  const auto* list = hosts();
  if (moved) {
    if (list) {
      forEachWatcher4(*list, &IGInfoHostWatcher::OnMembersMovedOut, res.gid, res.from, res.requester,
                      std::vector<uint32_t>{myUid_});
      forEachWatcher5(*list, &IGInfoHostWatcher::OnMovedMe, res.gid, res.from, res.to, res.requester,
                      std::vector<uint32_t>{myUid_});
    }
    ModuleLog::Write(1, "[%s]UID-%u:I was moved from FID-%u to FID-%u.", kMove, myUid_, res.from, res.to);
    return;
  }
  if (list) {
    forEachWatcher4(*list, &IGInfoHostWatcher::OnMembersMovedOut, res.gid, res.from, res.requester,
                    std::vector<uint32_t>(res.uids.begin(), res.uids.end()));
  }
  ModuleLog::Write(1, "[%s]UID-%u(admin):FID-%u move out list(%u).", kMove, myUid_, res.from,
                   static_cast<uint32_t>(res.uids.size()));
}

void CGInfoManager::OnMoveGrpFolderMembersNotify(const PCS_CopyMoveGrpFolderMembersRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FromFID=%d,ToFID=%d,ReqUID=%d,#=%d)", kMove,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.from),
                   static_cast<int>(res.to), static_cast<int>(res.requester), Count(res.uids));
  if (res.requester == myUid_) {
    forEachWatcher5(results_, &IGInfoResultWatcher::OnMoveGrpFolderMembersRes, res.resCode, res.gid, res.from, res.to,
                    res.uids);
  }
  if (res.resCode != kOk) return;
  // During an offline replay, host notices still go out but the store is left alone.
  const bool replay = IsOfflineAction();
  const bool moved = res.uids.count(myUid_) != 0;
  // Moves the own user asked for are never reported to hosts here. A move by someone else is
  // reported on replay or when it took the own user; otherwise it is reported only to a manager of
  // the source folder who has joined it.
  if (res.requester != myUid_) {
    if (replay || moved) {
      ReportMovedOut(res, moved);
    } else if (IsFolderManager(res.gid, res.from, myUid_, false) && IsJoined(res.from)) {
      ReportMovedOut(res, false);
    }
  }
  if (replay) return;
  // Reason 24 when the own user was moved, 25 otherwise.
  const uint32_t reason = moved ? 24 : 25;
  std::vector<uint32_t> movedUids;
  // MoveMembers reports in movedUids the uids it really moved, and the add and remove records are
  // built from that list, not from res.uids.
  MoveMembers(res.gid, res.from, res.to, res.uids, movedUids);
  std::vector<FQID> added;
  std::vector<FQID> removed;
  for (uint32_t uid : movedUids) {
    added.push_back({res.gid, res.to, uid});
    removed.push_back({res.gid, res.from, uid});
  }
  // The own user's view of the old folder goes as a whole.
  if (moved) removed = {{res.gid, res.from, 0}};
  if (!added.empty()) NotifyGInfoAdd(added, reason);
  // Removals are reported only for a real source folder. A source of 0 or the group id itself is
  // top level, so only the additions go out.
  if (!removed.empty() && res.from != 0 && res.from != res.gid) {
    forEachWatcher2(watchers_, &IGInfoWatcher::OnGInfoRemove, removed, reason);
  }
}

// Owner and administrators.

void CGInfoManager::OnTransferGroupOwnerNotify(const PCS_GInfoResUid& res) {
  // res.uid is the new owner and res.requester the one who handed the group over.
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,NewOW=%d)", kTransfer,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.fid),
                   static_cast<int>(res.requester), static_cast<int>(res.uid));
  if (res.requester == myUid_) {
    forEachWatcher3(results_, &IGInfoResultWatcher::OnTransferGroupOwnerRes, res.resCode, res.gid, res.uid);
  }
  if (res.resCode != kOk) return;
  if (const auto* list = hosts()) {
    // Ownership is group wide, so the grant is reported with folder 0 and kOwner.
    forEachWatcher5(*list, &IGInfoHostWatcher::OnRoleGranted, res.gid, 0u, res.requester, res.uid, kOwner);
  }
  if (GetFolderSet(res.gid) == nullptr || IsOfflineAction()) return;
  std::vector<FQID> revoked;
  std::vector<RoleRecord> granted;
  // The requester's folder roles are revoked before the new owner is set. Both steps fill the
  // vectors first, so all removals are sent before any grant.
  RevokeFolderRoles(res.gid, res.requester, revoked);
  SetGroupOwner(res.gid, res.uid, revoked, granted);
  NotifyRoleRemove(revoked);
  NotifyRoleAdd(granted);
}

void CGInfoManager::OnAddGrpOrFldAdminNotify(const PCS_GInfoResUid& res) {
  // A folder id equal to the group id means the group itself and is normalised to 0. For example,
  // gid 10 with fid 10 gives 0, while fid 12 stays 12.
  const uint32_t fid = res.fid == res.gid ? 0 : res.fid;
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,AdmUID=%d)", kAddAdmin,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(fid),
                   static_cast<int>(res.requester), static_cast<int>(res.uid));
  if (res.requester == myUid_) {
    forEachWatcher4(results_, &IGInfoResultWatcher::OnAddGrpOrFldAdminRes, res.resCode, res.gid, fid, res.uid);
  }
  if (res.resCode != kOk) return;
  if (const auto* list = hosts()) {
    // The granted role follows the normalised id: kFolderAdmin for a folder, kGroupAdmin for the
    // group.
    forEachWatcher5(*list, &IGInfoHostWatcher::OnRoleGranted, res.gid, fid, res.requester, res.uid,
                    fid != 0 ? kFolderAdmin : kGroupAdmin);
  }
  if (GetFolderSet(res.gid) == nullptr || IsOfflineAction()) return;
  std::vector<FQID> revoked;
  std::vector<RoleRecord> granted;
  // A folder admin only gains a role. A group admin may also cost other roles, which SetGroupAdmin
  // puts in revoked.
  if (fid != 0) {
    SetFolderAdmin(res.gid, fid, res.uid, granted);
  } else {
    SetGroupAdmin(res.gid, res.uid, revoked, granted);
  }
  // Removals go out before the grant, so watchers never hold both roles for one entry at once.
  if (!revoked.empty()) NotifyRoleRemove(revoked);
  NotifyRoleAdd(granted);
}

void CGInfoManager::OnRevokeGrpOrFldAdminNotify(const PCS_GInfoResUid& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,FID=%d,ReqUID=%d,AdmUID=%d)", kRevokeAdmin,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.fid),
                   static_cast<int>(res.requester), static_cast<int>(res.uid));
  // The same group-level normalisation as for adding an admin; watchers and the removal record use
  // this value.
  const uint32_t fid0 = res.fid == res.gid ? 0 : res.fid;
  if (res.requester == myUid_) {
    forEachWatcher4(results_, &IGInfoResultWatcher::OnRevokeGrpOrFldAdminRes, res.resCode, res.gid, fid0, res.uid);
  }
  if (res.resCode != kOk) return;
  if (const auto* list = hosts()) {
    forEachWatcher5(*list, &IGInfoHostWatcher::OnRoleRevoked, res.gid, fid0, res.requester, res.uid,
                    fid0 != 0 ? kFolderAdmin : kGroupAdmin);
  }
  if (GetFolderSet(res.gid) == nullptr || IsOfflineAction()) return;
  // A removal is sent only when RevokeRole reports that it changed something, so revoking an
  // absent role notifies no one.
  if (RevokeRole(res.fid, res.uid)) NotifyRoleRemove({{res.gid, fid0, res.uid}});
}

void CGInfoManager::OnCopyGrpFolderMembersBroc(const PCS_CopyMoveGrpFolderMembersRes& res) {
  // Passes the broadcast, with its own log tag, through Relay to the matching Notify handler; the
  // four handlers below do the same.
  Relay("protocol::ginfo::CGInfoManager::OnCopyGrpFolderMembersBroc", res,
        &CGInfoManager::OnCopyGrpFolderMembersNotify);
}

void CGInfoManager::OnMoveGrpFolderMembersBroc(const PCS_CopyMoveGrpFolderMembersRes& res) {
  Relay("protocol::ginfo::CGInfoManager::OnMoveGrpFolderMembersBroc", res,
        &CGInfoManager::OnMoveGrpFolderMembersNotify);
}

void CGInfoManager::OnTransferGroupOwnerBroc(const PCS_GInfoResUid& res) {
  Relay("protocol::ginfo::CGInfoManager::OnTransferGroupOwnerBroc", res, &CGInfoManager::OnTransferGroupOwnerNotify);
}

void CGInfoManager::OnAddGrpOrFldAdminBroc(const PCS_GInfoResUid& res) {
  Relay("protocol::ginfo::CGInfoManager::OnAddGrpOrFldAdminBroc", res, &CGInfoManager::OnAddGrpOrFldAdminNotify);
}

void CGInfoManager::OnRevokeGrpOrFldAdminBroc(const PCS_GInfoResUid& res) {
  Relay("protocol::ginfo::CGInfoManager::OnRevokeGrpOrFldAdminBroc", res, &CGInfoManager::OnRevokeGrpOrFldAdminNotify);
}

// Group and folder lists.

template <class Map, class Req>
void CGInfoManager::CheckPartialAnswer(Map& answer, Req& fresh, UidSet& freshIds, uint32_t uri, uint32_t routeId,
                                       uint32_t svid, const char* name) {
  // Without a retry manager the answer is processed as received and nothing is sent again.
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  // The ids still awaited by the current retry slot, read from its "req" app data.
  UidSet awaited = SAppDataAdapter<std::set<uint32_t>>::GetValue(retry->GetAppDataRef("req"));
  for (auto it = answer.begin(); it != answer.end();) {
    const uint32_t id = it->first;
    // An id that isn't awaited is erased from the answer, so callers only process expected ids.
    // This also drops an id that a later part repeats, since the first part already removed it.
    if (awaited.erase(id) == 0) {
      ModuleLog::Write(3, "[%s] Slot Retry Manager: Unexpected resp (ID=%u, Remain=%u)", name, id,
                       static_cast<uint32_t>(awaited.size()));
      it = answer.erase(it);
      continue;
    }
    ModuleLog::Write(0, "[%s] Slot Retry Manager: Get expected resp (ID=%u, Remain=%u)", name, id,
                     static_cast<uint32_t>(awaited.size()));
    ++it;
  }
  // Once every awaited id has answered, the slot is released. For example, awaited {1,2,3} with an
  // answer of {1,2,3} ends here.
  if (awaited.empty()) {
    retry->UnSlotDispatch();
    return;
  }
  // freshIds is a field of fresh, so the request sent again asks only for what is missing. For
  // example, awaited {1,2,3} with an answer of {2,4} drops 4 and sends again for {1,3}.
  freshIds = awaited;
  retry->UpdateSlotDispatch(uri, fresh, routeId, svid);
  // A later part is checked against what is still missing, so the task ends
  // once every id has come.
  retry->UpdateAppData("req", AppDataRequest::IdSet(std::move(awaited)));
}

template <class Map>
void CGInfoManager::KeepAdmitted(const char* name, uint32_t uri, Map& byGid) {
  for (auto it = byGid.begin(); it != byGid.end();) {
    it = Admits(name, uri, it->first) ? std::next(it) : byGid.erase(it);
  }
}

void CGInfoManager::OnGetGroupFolderListNotify(const UintAndListPacket& res) {
  const uint32_t gid = res.value;
  // Answers for groups not admitted under this uri are ignored before any timeout is cleared.
  if (!Admits(kFolderList, 28742, gid)) return;
  // Clears the pending folder-list request and its KPI timeout for the own user.
  if (auto* timeout = reqTimeout_.get()) {
    timeout->RemoveUriTimeout(kUriFolderListReq);
    timeout->UnSetTimeout(kFListKind, FListKey(myUid_), 1);
  }
  ModuleLog::Write(1, "[%s] Response (GID=%d,#=%d)", kFolderList, static_cast<int>(gid), Count(res.list));
  std::vector<FQID> records;
  for (uint32_t fid : res.list) {
    // A newly added folder with no state starts as not joined. A known folder keeps its joined
    // flag, and only its gid is refreshed below; operator[] creates a default state when AddFolder
    // returns false and no state exists.
    if (AddFolder(gid, fid) && GetFolderState(fid) == nullptr) states_[fid] = FolderState{gid, false};
    states_[fid].gid = gid;
    records.push_back({gid, fid, 0});
  }
  // Sent with reason 0 even when the list was empty.
  NotifyGInfoAdd(records, 0);
}

void CGInfoManager::OnGetGroupFolderListWithMyRoleNotify(const PCS_GroupFolderListWithMyRole& answer) {
  // Works on a copy, so filtering out unadmitted groups leaves the caller's packet unchanged.
  PCS_GroupFolderListWithMyRole res = answer;
  KeepAdmitted(kFolderListRole, PCS_GroupFolderListWithMyRole::uri, res.folders);
  ModuleLog::Write(1, "[%s] Response (RC=%d,Fld#=%d,Role#=%d)", kFolderListRole, static_cast<int>(res.resCode),
                   Count(res.folders), Count(res.roles));
  // On failure the result watchers get empty lists; on success they get no call here, only the
  // store watchers.
  if (res.resCode != kOk) {
    forEachWatcher3(results_, &IGInfoResultWatcher::OnGetGroupFolderListWithMyRoleRes, res.resCode,
                    std::vector<uint32_t>(), std::vector<FQID>());
    return;
  }
  std::vector<FQID> records;
  for (const auto& [gid, folders] : res.folders) {
    // The group's folders and states are dropped first, so the answer replaces what was known
    // instead of merging with it.
    RemoveGroupAndStates(gid);
    for (const auto& [fid, joined] : folders) {
      AddFolder(gid, fid);
      // Any nonzero joined value counts as joined.
      states_[fid] = FolderState{gid, joined != 0};
      records.push_back({gid, fid, 0});
    }
  }
  for (const auto& [id, roles] : res.roles) {
    for (const auto& [uid, role] : roles) {
      // An own folder-admin role whose folder maps to no known group is skipped with a warning.
      if (uid == myUid_ && role == kFolderAdmin && FindGroupOfFolder(id) == 0) {
        ModuleLog::Write(2, "[%s] Invalid Folder ID (FID=%d)", kFolderListRole, static_cast<int>(id));
        continue;
      }
      // Roles only in the groups kept and their folders.
      if (FindGroupOfFolder(id) == 0 && !Admits(kFolderListRole, PCS_GroupFolderListWithMyRole::uri, id)) continue;
      AddRole(id, uid, role);
    }
  }
  if (!records.empty()) NotifyGInfoAdd(records, 0);
}

void CGInfoManager::OnGetMyJoinedFoldersNotify(const PCS_GroupFolderMapRes& answer) {
  // Filtered copy as above, under the joined-folders uri.
  PCS_GroupFolderMapRes res = answer;
  KeepAdmitted(kJoinedFolders, PCS_GroupFolderMapRes::kJoinedUri, res.folders);
  ModuleLog::Write(1, "[%s] Response (RC=%d,Grps#=%d)", kJoinedFolders, static_cast<int>(res.resCode),
                   Count(res.folders));
  if (res.resCode != kOk) return;
  std::vector<FQID> records;
  for (const auto& [gid, fids] : res.folders) {
    for (uint32_t fid : fids) {
      // Marks each listed folder as joined without calling AddFolder, and notifies all of them
      // with reason 28.
      states_[fid] = FolderState{gid, true};
      records.push_back({gid, fid, 0});
    }
  }
  NotifyGInfoAdd(records, 28);
}

// Grants the own user folder-admin on each listed folder. It stores roles only and sends no
// notification.
void CGInfoManager::OnGetMyRoleInFoldersNotify(const PCS_GroupFolderMapRes& answer) {
  PCS_GroupFolderMapRes res = answer;
  KeepAdmitted(kRoleInFolders, PCS_GroupFolderMapRes::kManagedUri, res.folders);
  ModuleLog::Write(1, "[%s] Response (RC=%d,Grps#=%d)", kRoleInFolders, static_cast<int>(res.resCode),
                   Count(res.folders));
  if (res.resCode != kOk) return;
  for (const auto& [gid, fids] : res.folders) {
    for (uint32_t fid : fids) AddRole(fid, myUid_, kFolderAdmin);
  }
}

void CGInfoManager::OnGetJoinedAdminFldsNotify(const glist::PCS_JoinedAdminFoldersRes& answer) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,Grps1#=%d,Grps2#=%d)", kJoinedAdmin, static_cast<int>(answer.resCode),
                   Count(answer.joined), Count(answer.managed));
  // A copy, because both the result code and the joined map may be rewritten.
  glist::PCS_JoinedAdminFoldersRes res = answer;
  // Code 0 is taken as a full answer and becomes kOk with no retry check. Any other code is
  // checked as a partial answer, and only kOk then goes on, so for example 200 is filtered then
  // applied, while 500 is filtered and dropped.
  if (res.resCode == 0) {
    res.resCode = kOk;
  } else {
    PCS_GetMyJoinedAdminFldsReq fresh;
    CheckPartialAnswer(res.joined, fresh, fresh.gids, PCS_GetMyJoinedAdminFldsReq::uri, myUid_, kJoinedAdminService,
                       kJoinedAdmin);
  }
  if (res.resCode != kOk) return;
  std::vector<FQID> records;
  for (const auto& [gid, fids] : res.joined) {
    // A group with no folder list is recorded as joined at group level, with the group id used as
    // the folder id.
    if (fids.empty()) {
      states_[gid] = FolderState{gid, true};
      records.push_back({gid, gid, 0});
      continue;
    }
    for (uint32_t fid : fids) {
      states_[fid] = FolderState{gid, true};
      records.push_back({gid, fid, 0});
    }
  }
  if (!records.empty()) NotifyGInfoAdd(records, 28);
  // The removal is sent before LeaveGroup, while GroupRecords can still find the group's entries.
  for (uint32_t gid : res.notIn) {
    NotifyGInfoRemove(GroupRecords(gid), 29);
    LeaveGroup(gid);
  }
  // Managed folders only become own folder-admin roles, without a notification.
  for (const auto& [gid, fids] : res.managed) {
    ModuleLog::Write(1, "[%s] Managed folders (GID=%d,FID=(%s))", kJoinedAdmin, static_cast<int>(gid),
                     FormatIds(fids).c_str());
    for (uint32_t fid : fids) AddRole(fid, myUid_, kFolderAdmin);
  }
}

void CGInfoManager::OnUserNotIn(const UidListPacket& res) {
  ModuleLog::Write(1, "[%s] Notify (Grps#=%d:%s)", kUserNotIn, Count(res.uids), FormatIds(res.uids).c_str());
  // Removal is sent before leaving, as in the joined-admin answer.
  for (uint32_t gid : res.uids) {
    NotifyGInfoRemove(GroupRecords(gid), 29);
    LeaveGroup(gid);
  }
}

// Member lists.

void CGInfoManager::OnSyncGrpFolderMemberListNotify(const PCS_GrpFolderMemberList& res) {
  // Lists for groups not admitted under this uri are ignored.
  if (!Admits(kSync, PCS_GrpFolderMemberList::uri, res.gid)) return;
  ModuleLog::Write(1, "[%s] Response (GID=%d,Memb#=%d,Role#=%d)", kSync, static_cast<int>(res.gid),
                   Count(res.members), Count(res.roles));
  MembersByKey members;
  // The packet is ordered by key, so each entry is appended at the end without a search.
  for (const auto& [key, list] : res.members) members.emplace_hint(members.end(), key, list.uids);
  __ProcessGrpFolderMemberList(res.gid, members, res.roles);
}

void CGInfoManager::OnSyncGrpFolderMemberListNotify2(const PCS_GrpFolderMemberList& res) {
  // The group must be admitted under the roles uri here and again under the plain uri inside the
  // handler it forwards to.
  if (!Admits(kSync2, PCS_GrpFolderMemberList::kRolesUri, res.gid)) return;
  OnSyncGrpFolderMemberListNotify(res);
}

void CGInfoManager::OnZipSyncGrpFolderMemberListNotify(const PCS_ZipGrpFolderMemberList& res) {
  if (!Admits(kZipSync, PCS_ZipGrpFolderMemberList::uri, res.gid)) return;
  ModuleLog::Write(1, "[%s] Response (GID=%d,Memb#=%d)", kZipSync, static_cast<int>(res.gid), Count(res.members));
  // The packet reports its own cut, which is logged apart from any cut made while storing.
  if (res.cut != 0) WarnCut(res.gid, res.cut);
  MembersByKey members;
  for (const auto& [key, list] : res.members) members.emplace_hint(members.end(), key, list.decoded);
  // The compressed list carries no roles, so an empty role map is passed.
  __ProcessGrpFolderMemberList(res.gid, members, RolesById());
}

void CGInfoManager::WarnCut(uint32_t gid, uint64_t cut) const {
  ModuleLog::Write(3, "[%s] Member lists above %u uids: %llu cut (GID=%u)", kProcess, kMaxMemberListUids,
                   static_cast<unsigned long long>(cut), gid);
}

// Replaces a group's member lists and roles. room caps the uids kept across all of the group's
// lists together, and the rest are counted as cut. For example, with a cap of 1000, lists of 800
// and 300 keep 800 and 200 and cut 100.
void CGInfoManager::__ProcessGrpFolderMemberList(uint32_t gid, const MembersByKey& members, const RolesById& roles) {
  PERF_SCOPE("protocol::ginfo::CGInfoManager::__ProcessGrpFolderMemberList");
  auto* timeout = reqTimeout_.get();
  size_t room = kMaxMemberListUids;
  uint64_t cut = 0;
  size_t total = 0;
  for (const auto& entry : members) total += entry.second.size();
  std::vector<FQID> records;
  // Reserves for the smaller of the total and the cap, which bounds the record count.
  records.reserve(std::min(total, room));
  for (const auto& [key, all] : members) {
    // Timeouts are settled for every list, including one cut away entirely, and each is counted at
    // its full size.
    if (timeout) {
      const std::string kpi = MemberListKey(myUid_, gid, key);
      const uint32_t count = static_cast<uint32_t>(all.size());
      timeout->RemoveUriTimeout(kUriMemberListReq);
      timeout->UpdateTimeout(kMemberListKind, all.size() > kLongList ? kLongListMs : kShortListMs);
      timeout->SetResCount(kMemberListKind, kpi, count);
      timeout->UnSetTimeout(kMemberListKind, kpi, count);
    }
    // Keeps at most the remaining room from the front of the list.
    const std::span<const uint32_t> uids = all.first(std::min(all.size(), room));
    cut += all.size() - uids.size();
    room -= uids.size();
    // Once room runs out, later lists neither erase nor replace the stored data.
    if (uids.empty()) continue;
    // Old data for this key is erased first, so a list replaces the stored one instead of adding
    // to it.
    EraseFolderData(gid, key);
    UidSet& set = members_[key];
    // A list keyed by the group id only yields records with folder 0; nothing is inserted into the
    // stored sets.
    if (key == gid) {
      for (uint32_t uid : uids) records.push_back({gid, 0, uid});
      continue;
    }
    // Key 0 also means top level. For example, with gid 10, key 0 fills members_[10] and records
    // {10,10,uid}, while key 12 fills members_[12] and records {10,12,uid}.
    const uint32_t id = key == 0 ? gid : key;
    UidSet& target = key == 0 ? members_[gid] : set;
    const uint32_t recordFid = key == 0 ? gid : key;
    // Lists come ascending: each uid goes in at the end without a search.
    bool own = false;
    for (uint32_t uid : uids) {
      target.insert(target.end(), uid);
      records.push_back({gid, recordFid, uid});
      own = own || uid == myUid_;
    }
    // Finding the own uid in a list marks that folder, or the group, as joined, creating its state
    // if needed.
    if (own) states_[id].joined = true;
  }
  if (cut != 0) WarnCut(gid, cut);
  if (!records.empty()) {
    PERF_SCOPE("OnGInfoAdd: Notify watchers...");
    // All member records of the answer go out in one batch with reason 1.
    NotifyGInfoAdd(records, 1);
  }
  std::vector<RoleRecord> roleRecords;
  for (const auto& [id, byUid] : roles) {
    for (const auto& [uid, role] : byUid) {
      AddRole(id, uid, role);
      // A role whose id is the group is reported with folder 0.
      roleRecords.push_back({gid, id == gid ? 0 : id, uid, role});
    }
  }
  if (!roleRecords.empty()) {
    PERF_SCOPE("OnGInfoRoleAdd: Notify watchers...");
    NotifyRoleAdd(roleRecords);
  }
}

void CGInfoManager::OnGetGrpMemberSumNotify(const Uint32TripleRecord& res) {
  ModuleLog::Write(1, "[%s] Response (GID=%d,#=%d)", kMemberSum, static_cast<int>(res.first),
                   static_cast<int>(res.second));
  // Always reported as kOk, with the group id and the count the packet carries.
  forEachWatcher3(results_, &IGInfoResultWatcher::OnGetGrpMemberSumRes, kOk, res.first, res.second);
}

// Chat bans. Nothing here changes the store.

void CGInfoManager::OnGetGrpChatBanListNotify(const PCS_GetGrpChatBanListRes& answer) {
  ModuleLog::Write(1, "[%s] Response (GID-%u, %u-FIDs)", kBanList, answer.gid,
                   static_cast<uint32_t>(answer.bans.size()));
  // A copy, because the retry check drops fids that aren't awaited.
  PCS_GetGrpChatBanListRes res = answer;
  PCS_GetGrpFldBanListReq fresh;
  fresh.gid = res.gid;
  // The new request, routed by gid, asks only for the fids that are still missing.
  CheckPartialAnswer(res.bans, fresh, fresh.fids, PCS_GetGrpFldBanListReq::uri, res.gid, kBanListService, kBanList);
  for (const auto& [fid, uids] : res.bans) {
    ModuleLog::Write(1, "[%s]Get Ban Res:Add banned UIDs-(%u:%s) to GID-%u,FID-%u.", kBanList,
                     static_cast<uint32_t>(uids.size()), FormatIds(uids).c_str(), res.gid, fid);
  }
  // Ban watchers get the filtered map; bans are only passed on, not stored.
  if (hub_) forEachWatcher2(hub_->watchers(), &IGInfoBanWatcher::OnBanList, res.gid, res.bans);
}

void CGInfoManager::OnAddGrpFldChatBanListNotify(const PCS_AddGrpFldChatBanRes& res) {
  PERF_SCOPE("protocol::ginfo::CGInfoManager::OnAddGrpFldChatBanListNotify");
  const PCS_GInfoRes& h = res.head;
  ModuleLog::Write(1, "[%s] Response(RC=%u,GID-%u,FID-%u,ReqUID=%u,MyRole=%u,Rsn-%u,UIDs(success-%u,fail-%u)).", kBan,
                   h.resCode, h.gid, h.fid, h.requester, res.role, res.reason,
                   static_cast<uint32_t>(res.banned.size()), static_cast<uint32_t>(res.refused.size()));
  // Only the user who asked gets the result and the warning about refused uids.
  const bool mine = h.requester == myUid_;
  if (mine) {
    forEachWatcher4(results_, &IGInfoResultWatcher::OnAddGrpFldChatBanListRes, h.gid, h.fid, res.banned, res.refused);
    if (!res.refused.empty()) {
      ModuleLog::Write(3, "[%s]UID-%u: Failed to ban UIDs-(%u:%s)!", kBan, myUid_,
                       static_cast<uint32_t>(res.refused.size()), FormatIds(res.refused).c_str());
    }
  }
  // The result code isn't checked; ban watchers are told only for the own request, outside replay,
  // with at least one uid banned.
  if (IsOfflineAction() || res.banned.empty() || !mine) return;
  if (hub_) {
    forEachWatcher4(hub_->watchers(), &IGInfoBanWatcher::OnBanListAdd, h.gid, h.fid, h.requester, res.banned);
  }
  ModuleLog::Write(1, "[%s]UID-%u:Success to ban UIDs-(%u:%s).", kBan, myUid_,
                   static_cast<uint32_t>(res.banned.size()), FormatIds(res.banned).c_str());
}

void CGInfoManager::OnAddGrpFldChatBanListBroc(const PCS_AddGrpFldChatBanRes& res) {
  PERF_SCOPE("protocol::ginfo::CGInfoManager::OnAddGrpFldChatBanListBroc");
  const PCS_GInfoRes& h = res.head;
  ModuleLog::Write(1,
                   "[%s]UID-%u:Response(RC=%u,GID-%u,FID-%u,ReqUID=%u,MyRole=%u,Rsn-%u,UIDs(success-%u,fail-%u)).",
                   kBanBroc, myUid_, h.resCode, h.gid, h.fid, h.requester, res.role, res.reason,
                   static_cast<uint32_t>(res.banned.size()), static_cast<uint32_t>(res.refused.size()));
  // Own broadcasts are skipped, because the Notify path has already handled that request.
  if (h.requester == myUid_) return;
  // Host watchers are told when the own user is banned, even during replay.
  if (res.banned.count(myUid_) != 0) {
    if (const auto* list = hosts()) {
      forEachWatcher5(*list, &IGInfoHostWatcher::OnChatBanned, h.requester, h.gid, h.fid, res.reason, res.text);
    }
  }
  if (IsOfflineAction() || res.banned.empty()) return;
  if (hub_) {
    forEachWatcher4(hub_->watchers(), &IGInfoBanWatcher::OnBanListAdd, h.gid, h.fid, h.requester, res.banned);
  }
  ModuleLog::Write(1, "[%s]UID-%u:Success to notify(Broc) UI ban list:GID-%u,FID-%u,ReqUid-%u,UIDs-(%u:%s).", kBanBroc,
                   myUid_, h.gid, h.fid, h.requester, static_cast<uint32_t>(res.banned.size()),
                   FormatIds(res.banned).c_str());
}

// Shared by the direct answer and by others' broadcasts, so it checks for the own request itself.
void CGInfoManager::OnDelGrpFldChatBanListNotify(const PCS_DelGrpFldBanRes& res) {
  const PCS_GInfoRes& h = res.head;
  ModuleLog::Write(1, "[%s] Response(RC=%u,GID-%u,FID-%u,ReqUID=%u,MyRole=%u,UIDs(success-%u,fail-%u)).", kUnban,
                   h.resCode, h.gid, h.fid, h.requester, res.role, static_cast<uint32_t>(res.unbanned.size()),
                   static_cast<uint32_t>(res.refused.size()));
  const bool mine = h.requester == myUid_;
  if (mine) {
    forEachWatcher4(results_, &IGInfoResultWatcher::OnDelGrpFldChatBanListRes, h.gid, h.fid, res.unbanned,
                    res.refused);
    if (!res.refused.empty()) {
      ModuleLog::Write(3, "[%s]UID-%u: Failed to unban UIDs-(%u:%s)!", kUnban, myUid_,
                       static_cast<uint32_t>(res.refused.size()), FormatIds(res.refused).c_str());
    }
  }
  // The result code is checked only after the requester has its result.
  if (h.resCode != kOk) return;
  // Hosts hear of an unban of the own user only when someone else did it.
  if (!mine && res.unbanned.count(myUid_) != 0) {
    if (const auto* list = hosts()) {
      forEachWatcher3(*list, &IGInfoHostWatcher::OnChatUnbanned, h.requester, h.gid, h.fid);
    }
  }
  if (IsOfflineAction() || res.unbanned.empty()) return;
  // Folder 0 is passed to ban watchers as the group id. For example, gid 10 with fid 0 gives 10.
  const uint32_t fid = h.fid == 0 ? h.gid : h.fid;
  if (hub_) {
    forEachWatcher4(hub_->watchers(), &IGInfoBanWatcher::OnBanListDel, h.gid, fid, h.requester, res.unbanned);
  }
  ModuleLog::Write(1, "[%s]Success to notify UI unban list:GID-%u,FID-%u,ReqUid-%u,UIDs-(%u:%s).", kUnban, h.gid, fid,
                   h.requester, static_cast<uint32_t>(res.unbanned.size()), FormatIds(res.unbanned).c_str());
}

void CGInfoManager::OnDelGrpFldChatBanListBroc(const PCS_DelGrpFldBanRes& res) {
  // Broadcasts of the own request are dropped, and the rest go through the direct handler.
  if (IsOwnBroadcast("protocol::ginfo::CGInfoManager::OnDelGrpFldChatBanListBroc", res.head.requester)) return;
  OnDelGrpFldChatBanListNotify(res);
}

// Channel imports.

void CGInfoManager::RemoveLeaving(const PCS_ImportFromChannelRes& res) {
  // Only the group-level set loses the leaving uids. It runs after additions, so a uid both placed
  // and leaving ends up absent from that set.
  auto it = members_.find(res.gid);
  if (it == members_.end()) return;
  for (uint32_t uid : res.leaving) it->second.erase(uid);
}

void CGInfoManager::OnImportFromChannelNotify(const PCS_ImportFromChannelRes& res) {
  PERF_SCOPE("protocol::ginfo::CGInfoManager::OnImportFromChannelNotify");
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,ChID=%d,Tot=%d,Suc=%d)", kImport, static_cast<int>(res.resCode),
                   static_cast<int>(res.gid), static_cast<int>(res.channel), static_cast<int>(res.total),
                   static_cast<int>(res.succeeded));
  // The answer is logged even for groups that aren't admitted, but only admitted ones reach the
  // watchers.
  if (!Admits(kImport, PCS_ImportFromChannelRes::uri, res.gid)) return;
  // Every import answer for an admitted group reaches the result watchers, whoever asked.
  forEachWatcher5(results_, &IGInfoResultWatcher::OnImportFromChannelRes, res.resCode, res.gid, res.channel, res.total,
                  res.succeeded);
  if (res.resCode != kOk) return;
  const uint32_t gid = res.gid;
  std::vector<FQID> folders;
  std::vector<FQID> own;
  std::vector<FQID> others;
  for (const auto& [fid, uids] : res.placements) {
    // A placement keyed by the group id is top level and isn't added as a folder.
    if (fid != gid) {
      AddFolder(gid, fid);
      // Every folder the import placed members into is marked joined.
      states_[fid] = FolderState{gid, true};
      folders.push_back({gid, fid, 0});
    }
    for (uint32_t uid : uids) {
      members_[fid].insert(uid);
      (uid == myUid_ ? own : others).push_back({gid, fid, uid});
    }
  }
  {
    PERF_SCOPE("Add to UI...");
    // Folders are announced before the members placed in them.
    if (!folders.empty()) NotifyGInfoAdd(folders, 3);
    if (!own.empty()) NotifyGInfoAdd(own, 26);
    if (!others.empty()) NotifyGInfoAdd(others, 27);
  }
  RemoveLeaving(res);
}

void CGInfoManager::NoticeImport(const PCS_ImportFromChannelRes& res, std::vector<FQID>& folderRecords,
                                 UidSet& newFolders, bool& newToGroup) {
  const auto* list = hosts();
  uint32_t gid = res.gid;
  uint32_t channel = res.channel;
  uint32_t importer = res.requester;
  // Joining the group itself comes from the newcomers set, not from placements.
  newToGroup = res.newcomers.count(myUid_) != 0;
  if (newToGroup && list) {
    // A group-level placement is reported with the group id in the folder slot.
    forEachWatcher5(*list, &IGInfoHostWatcher::OnImportedMe, gid, gid, channel, importer,
                    std::vector<uint32_t>{myUid_});
  }
  for (const auto& [fid, uids] : res.placements) {
    if (fid == gid) continue;
    if (uids.count(myUid_) != 0) {
      newFolders.insert(fid);
      if (list) {
        forEachWatcher5(*list, &IGInfoHostWatcher::OnImportedMe, gid, fid, channel, importer,
                        std::vector<uint32_t>{myUid_});
      }
    }
    folderRecords.push_back({gid, fid, 0});
  }
}

// The host notices are sent before the replay check, so they go out even during replay.
void CGInfoManager::OnImportFromChannelBroc(const PCS_ImportFromChannelRes& res) {
  PERF_SCOPE("protocol::ginfo::CGInfoManager::OnImportFromChannelBroc");
  ModuleLog::Write(1, "[%s] Response (Self=%d,Sender=%d,GID=%d,ChID=%d,Tot=%d,Suc=%d)", kImportBroc,
                   static_cast<int>(myUid_), static_cast<int>(res.requester), static_cast<int>(res.gid),
                   static_cast<int>(res.channel), static_cast<int>(res.total), static_cast<int>(res.succeeded));
  // An import the own user asked for is handled by the direct answer.
  if (res.requester == myUid_) return;
  const uint32_t gid = res.gid;
  std::vector<FQID> folders;
  UidSet newFolders;
  bool newToGroup = false;
  NoticeImport(res, folders, newFolders, newToGroup);
  if (IsOfflineAction()) return;
  for (const auto& [fid, uids] : res.placements) {
    if (fid == gid) continue;
    // Folders holding the own user become joined. Any other folder is added as not joined only
    // when it is new, so a known folder keeps its flag.
    if (newFolders.count(fid) != 0) {
      AddFolder(gid, fid);
      states_[fid] = FolderState{gid, true};
    } else if (AddFolder(gid, fid)) {
      states_[fid] = FolderState{gid, false};
    }
  }
  if (newToGroup || !newFolders.empty()) {
    ModuleLog::Write(1, "[%s] I'm new to the group/folder (GID=%d,ChID=%d,Grp?=%d,Fld?=%d)", kImportBroc,
                     static_cast<int>(gid), static_cast<int>(res.channel), newToGroup ? 1 : 0,
                     newFolders.empty() ? 0 : 1);
    // New to the group: one group record with reason 16 is sent and handling stops, without
    // storing members or removing leavers.
    if (newToGroup) {
      NotifyGInfoAdd({{gid, 0, 0}}, 16);
      return;
    }
    if (!folders.empty()) NotifyGInfoAdd(folders, 3);
    // Each folder's uids are stored; the own uid is notified alone with reason 26, and the others
    // per folder with 27.
    for (const auto& [fid, uids] : res.placements) {
      std::vector<FQID> others;
      for (uint32_t uid : uids) {
        members_[fid].insert(uid);
        if (uid == myUid_) {
          NotifyGInfoAdd({{gid, fid, uid}}, 26);
        } else {
          others.push_back({gid, fid, uid});
        }
      }
      if (!others.empty()) NotifyGInfoAdd(others, 27);
    }
    RemoveLeaving(res);
    return;
  }
  // Not new to anything: every placement, including the group-level one, is stored and sent with
  // reason 27.
  std::vector<FQID> added;
  for (const auto& [fid, uids] : res.placements) {
    for (uint32_t uid : uids) {
      members_[fid].insert(uid);
      added.push_back({gid, fid, uid});
    }
  }
  if (!folders.empty()) NotifyGInfoAdd(folders, 3);
  if (!added.empty()) NotifyGInfoAdd(added, 27);
  RemoveLeaving(res);
}

// Applies an import the own user asked for. With intoTopLevel, every uid is stored in the group's
// set while its record keeps the placement's folder.
void CGInfoManager::ApplyOwnImport(const PCS_ImportFromChannelRes& res, uint32_t memberReason, bool intoTopLevel) {
  const uint32_t gid = res.gid;
  std::vector<FQID> folders;
  std::vector<FQID> added;
  for (const auto& [fid, uids] : res.placements) {
    if (fid != gid) {
      AddFolder(gid, fid);
      states_[fid] = FolderState{gid, true};
      folders.push_back({gid, fid, 0});
    }
    for (uint32_t uid : uids) {
      members_[intoTopLevel ? gid : fid].insert(uid);
      added.push_back({gid, fid, uid});
    }
  }
  if (!folders.empty()) NotifyGInfoAdd(folders, 3);
  if (!added.empty()) NotifyGInfoAdd(added, memberReason);
  RemoveLeaving(res);
}

// The broadcast form also brings the own user's imports, which are applied only when the code is
// kOk and at least one uid succeeded.
void CGInfoManager::OnImportFromChannelBrocEx(const PCS_ImportFromChannelRes& res) {
  ModuleLog::Write(1, "[%s] Response (RC=%d,GID=%d,ChID=%d,Tot=%d,Suc=%d)", kImportBrocEx,
                   static_cast<int>(res.resCode), static_cast<int>(res.gid), static_cast<int>(res.channel),
                   static_cast<int>(res.total), static_cast<int>(res.succeeded));
  const uint32_t gid = res.gid;
  if (res.requester == myUid_) {
    // The own path has no host notices and no replay check.
    if (res.succeeded != 0 && res.resCode == kOk) ApplyOwnImport(res, 26, true);
    return;
  }
  std::vector<FQID> folders;
  UidSet newFolders;
  bool newToGroup = false;
  NoticeImport(res, folders, newFolders, newToGroup);
  if (IsOfflineAction()) return;
  // Only folders holding the own user are added here; the others are handled in the last branch.
  for (uint32_t fid : newFolders) {
    AddFolder(gid, fid);
    states_[fid] = FolderState{gid, true};
  }
  if (newToGroup || !newFolders.empty()) {
    ModuleLog::Write(1, "[%s] I'm new to the group/folder (GID=%d,ChID=%d,Grp?=%d,Fld?=%d)", kImportBrocEx,
                     static_cast<int>(gid), static_cast<int>(res.channel), newToGroup ? 1 : 0,
                     newFolders.empty() ? 0 : 1);
    // New to the group: one group record with reason 16, with nothing stored.
    if (newToGroup) {
      NotifyGInfoAdd({{gid, 0, 0}}, 16);
      return;
    }
    if (!folders.empty()) NotifyGInfoAdd(folders, 3);
    for (const auto& [fid, uids] : res.placements) {
      std::vector<FQID> added;
      for (uint32_t uid : uids) {
        members_[fid].insert(uid);
        added.push_back({gid, fid, uid});
      }
      // The reason follows each folder's joined state: 26 if the own user has joined it, 27 if
      // not.
      if (!added.empty()) NotifyGInfoAdd(added, IsJoined(fid) ? 26 : 27);
    }
    RemoveLeaving(res);
    return;
  }
  std::vector<FQID> added;
  for (const auto& [fid, uids] : res.placements) {
    // Only group-level uids are stored and announced in this branch. Uids placed in folders are
    // neither stored nor announced.
    if (fid == gid) {
      for (uint32_t uid : uids) {
        members_[gid].insert(uid);
        added.push_back({gid, gid, uid});
      }
      continue;
    }
    // A folder the own user had joined stays joined.
    if (AddFolder(gid, fid)) states_[fid] = FolderState{gid, false};
  }
  if (!folders.empty()) NotifyGInfoAdd(folders, 3);
  // Sent even when there were no group-level uids.
  NotifyGInfoAdd(added, 27);
  RemoveLeaving(res);
}

// Channel queries.

void CGInfoManager::OnGetMyChannelsNotify(const Uint32MapPacket& res) {
  // The channel map is passed straight to the result watchers and nothing is stored; the two
  // queries below work the same way.
  ModuleLog::Write(1, "[%s] Notify (Channel#=%d)", kMyChannels, Count(res.values));
  forEachWatcher1(results_, &IGInfoResultWatcher::OnGetMyChannelsRes, res.values);
}

void CGInfoManager::OnGetImportChannelTimesNotify(const PCS_GetImportChannelTimesRes& res) {
  ModuleLog::Write(1, "[%s] Notify (Channel#=%d)", kChannelTimes, Count(res.times));
  forEachWatcher1(results_, &IGInfoResultWatcher::OnGetImportChannelTimesRes, res.times);
}

void CGInfoManager::OnGetChannelIdsNotify(const Uint32MapPacket& res) {
  ModuleLog::Write(1, "[%s] Notify (Channel#=%d)", kChannelIds, Count(res.values));
  forEachWatcher1(results_, &IGInfoResultWatcher::OnGetChannelIdsRes, res.values);
}

}  // namespace protocol::ginfo
