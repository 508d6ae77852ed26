/*
 * Keeps the user's joined groups, an alias per group and the message-receive modes per group and
 * folder, and tells IGroupListWatcher observers of changes. The form table routes answers by URI
 * to the handlers. The group-list answer fills the set and modes once per login, notifies
 * observers and then asks for aliases, whose answer gives every joined group an entry. Alias and
 * receive-mode changes go out on link_; receive modes change locally at once and fall back to the
 * default if the answer fails. Group information notifications add and remove groups later.
 */
#include "groups/group_list.h"

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::glist {
namespace {

constexpr const char* kLinkStatusName = "protocol::glist::CGroupList::checkImlinkdLinkStatus";
constexpr const char* kGetListName = "protocol::glist::CGroupList::DoGetGroupList";

// Each id is followed by a comma, so {3, 7} gives "3,7," and an empty set gives "".
std::string IdsText(const std::set<uint32_t>& ids) {
  std::string text;
  for (uint32_t id : ids) text += std::to_string(id) + ",";
  return text;
}

}  // namespace

const FormTable<CGroupList>& CGroupList::GetFormTable() {
  using T = FormTable<CGroupList>;
  // Built once on first use; the first two handlers also take a uid argument.
  static const T table{
      T::row<fpt_fun_vucr, &CGroupList::onSyncMListRes>(SyncMListRes::uri),
      T::row<fpt_fun_vucr, &CGroupList::onAddGrpListRes>(AddGListRes::uri),
      T::row<fpt_fun_vcr, &CGroupList::onSyncGroupAliasRes>(GetGrpAliasRes::uri),
      T::row<fpt_fun_vcr, &CGroupList::onSetGroupAliasRes>(SetGrpAliasRes::uri),
      T::row<fpt_fun_vcr, &CGroupList::onSetMsgRecvModeRes>(SetMsgRecvModesRes::uri),
  };
  return table;
}

void CGroupList::SetOwner(uint32_t uid) {
  // A zero uid keeps the previous owner.
  if (uid == 0) {
    ModuleLog::Write(1, "CGroupList::SetOwner Incorrect owner ID.");
    return;
  }
  ownerUid_ = uid;
}

void CGroupList::GetGroupList(std::set<uint32_t>& gids) {
  gids = joinedGroups_;
  ModuleLog::Write(1, "[CGroupList::GetGroupList] uid(%u) joins %u groups.", ownerUid_,
                   static_cast<uint32_t>(gids.size()));
}

std::vector<uint32_t> CGroupList::GetGroupList() {
  std::set<uint32_t> gids;
  GetGroupList(gids);
  // Ascending, as the set orders them.
  return std::vector<uint32_t>(gids.begin(), gids.end());
}

// With the flags false, DoGetGroupList and DoGetMsgReceiveMode do nothing and GetGroupAlias asks
// the server again until new answers arrive.
void CGroupList::Reset() {
  listReady_ = false;
  aliasSynced_ = false;
  recvModesReady_ = false;
  joinedGroups_.clear();
  aliases_.clear();
  recvModes_.clear();
  if (login_) {
    login_->SetGroupListReceived(false);
    login_->SetGroupListSyncCount(1);
  }
}

std::string CGroupList::kpiKey(const char* suffix) const {
  // For owner 5 and ":GList" this gives "[KPI-GrpBaseInfo]UID-5:GList".
  return "[KPI-GrpBaseInfo]UID-" + std::to_string(ownerUid_) + suffix;
}

void CGroupList::onSyncMListRes(uint32_t, const SyncMListRes& res, uint16_t resCode) {
  // Once the login has the list, further list answers are ignored.
  if (login_ && login_->IsGroupListReceived()) {
    ModuleLog::Write(4, "[CGroupList::onSyncMListRes] Unexpected group list");
    return;
  }
  imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get();
  // The timeout is cleared before the result is checked, so a failed answer also ends the wait.
  if (monitor) {
    monitor->RemoveUriTimeout(SyncMListRes::uri);
    monitor->UnSetTimeout(2, kpiKey(":GList"), 1);
  }
  if (!IsResSuccess(resCode)) {
    ModuleLog::Write(3, "[CGroupList::onSyncMListRes]UID-%u:Failed to get 4Lists from glist!!!", ownerUid_);
    return;
  }
  // The folder lists are held only for the observer call below and cleared right after, so
  // observers must read prefetchedAdminFolders() inside onGetGroupList.
  prefetchedAdminFolders_.clear();
  prefetchedAdminFolders_.managed = res.managedFolders;
  prefetchedAdminFolders_.joined = res.joinedFolders;
  prefetchedAdminFolders_.notIn = res.notInGroups;
  joinedGroups_ = res.groupIds;
  forEachWatcherRef1(watchers_, &IGroupListWatcher::onGetGroupList, joinedGroups_);
  // listReady_ turns true only after the observers ran, so DoGetGroupList called from inside
  // onGetGroupList still does nothing.
  listReady_ = true;
  if (login_) {
    login_->SetGroupListReceived(true);
    login_->SetGroupListSyncCount(1);
  }
  prefetchedAdminFolders_.clear();
  // With no groups, the three follow-up KPI keys get a count of zero.
  if (joinedGroups_.empty() && monitor) {
    for (const char* suffix : {":FList", ":GSimProps", ":FSimProps"}) monitor->SetResCount(2, kpiKey(suffix), 0);
  }
  ModuleLog::Write(1, "[CGroupList::onSyncMListRes]UID-%u:Got Group List(%s).", ownerUid_,
                   IdsText(joinedGroups_).c_str());
  recvModes_ = res.recvModes;
  // Missing groups get one entry whose folder id is the group id, with the default mode 1.
  // Example: groups {3, 7} with modes only for 3 gives 7 the entry (7, 1). The fill is skipped
  // when there are at least as many entries as groups.
  if (recvModes_.size() < joinedGroups_.size()) {
    for (uint32_t gid : joinedGroups_) {
      if (recvModes_.count(gid) == 0) recvModes_[gid] = {MsgRecvMode{gid, kDefaultRecvMode}};
    }
  }
  recvModesReady_ = true;
  ModuleLog::Write(1, "[CGroupList::onSyncMListRes]UID-%u:Got Msg Receive Mode for %u-GIDs.", ownerUid_,
                   static_cast<uint32_t>(recvModes_.size()));
  // An empty list sends no alias request, so aliasSynced_ stays false.
  if (!joinedGroups_.empty()) SyncGroupAlias();
  ModuleLog::Write(1, "[CGroupList::onSyncMListRes]UID-%u:Success to get 4Lists from glist.", ownerUid_);
}

void CGroupList::SyncGroupAlias() {
  ModuleLog::Write(1, "[CGroupList::SyncGroupAlias] UID-%u >>>start>>>", ownerUid_);
  // Without a retry manager nothing is sent and no answer comes.
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(GetGrpAliasRes::uri, Uint32Packet(ownerUid_), ownerUid_, kAliasService);
  }
  ModuleLog::Write(1, "[CGroupList::SyncGroupAlias] UID-%u <<<finished<<<", ownerUid_);
}

void CGroupList::NotifyAliases() { forEachWatcherRef1(watchers_, &IGroupListWatcher::onGroupAliases, aliases_); }

void CGroupList::onSyncGroupAliasRes(const GetGrpAliasRes& res, uint16_t) {
  aliases_.clear();
  // On failure each joined group gets an empty alias, aliasSynced_ stays false and observers are
  // not told.
  if (!IsResSuccess(res.resCode)) {
    for (uint32_t gid : joinedGroups_) aliases_[gid];
    ModuleLog::Write(1, "[CGroupList::onSyncGroupAliasRes] failed!");
    return;
  }
  // Aliases of groups not joined are dropped, then joined groups without one get an empty alias.
  // Example: joined {3, 7}, answer {7: "x", 9: "y"} gives {3: "", 7: "x"}.
  for (const auto& [gid, alias] : res.aliases) {
    if (joinedGroups_.count(gid) != 0) aliases_[gid] = StringToWString(alias, kCodePageUtf8);
  }
  for (uint32_t gid : joinedGroups_) aliases_[gid];
  aliasSynced_ = true;
  ModuleLog::Write(1, "[CGroupList::onSyncGroupAliasRes] succeed.");
  NotifyAliases();
}

void CGroupList::GetGroupAlias() {
  // Before a successful sync this asks the server instead; its answer then notifies observers.
  if (!aliasSynced_) return SyncGroupAlias();
  NotifyAliases();
}

void CGroupList::DoSetGroupAlias(uint32_t gid, const std::u16string& alias) {
  ModuleLog::Write(1, "[CGroupList::DoSetGroupAlias] start.");
  const std::string text = WStringToString(alias, kCodePageUtf8);
  // The request goes out under the answer's URI. The local alias changes only when the answer
  // arrives.
  im::SendOnLink(link_, SetGrpAliasRes::uri, UintStringPacket(gid, text));
  ModuleLog::Write(1, "[CGroupList::DoSetGroupAlias] gId(%u) alias(%s) finished.", gid, text.c_str());
}

void CGroupList::onSetGroupAliasRes(const SetGrpAliasRes& res, uint16_t) {
  if (!IsResSuccess(res.resCode)) {
    // Observers get 0 for failure and 1 for success; on success they first receive the whole alias
    // map.
    forEachWatcher2(watchers_, &IGroupListWatcher::onSetGroupAlias, res.gid, 0u);
    ModuleLog::Write(1, "[CGroupList::onSetGroupAliasRes] failed.");
    return;
  }
  aliases_[res.gid] = StringToWString(res.alias, kCodePageUtf8);
  NotifyAliases();
  forEachWatcher2(watchers_, &IGroupListWatcher::onSetGroupAlias, res.gid, 1u);
  ModuleLog::Write(1, "[CGroupList::onSetGroupAliasRes] succeed.");
}

bool CGroupList::checkImlinkdLinkStatus() const {
  // False when link_ holds no dispatcher.
  if (link_.get() == nullptr) {
    ModuleLog::Write(1, "[%s] getSvidDispatcher() = NULL!", kLinkStatusName);
    return false;
  }
  ModuleLog::Write(1, "[%s] Imlinkd is linked.", kLinkStatusName);
  return true;
}

void CGroupList::DoGetGroupList() {
  // Observers hear only when the list has arrived and the link is up.
  if (!listReady_) {
    ModuleLog::Write(1, "[CGroupList::DoGetGroupList] uid(%u)'s grpList is not ready, do nothing.", ownerUid_);
    return;
  }
  if (!checkImlinkdLinkStatus()) {
    ModuleLog::Write(1, "[%s] Do nothing, since imlinkd is not linked!", kGetListName);
    return;
  }
  ModuleLog::Write(1, "[%s] Notify UI Group List. Total=%u [%s].", kGetListName,
                   static_cast<uint32_t>(joinedGroups_.size()), IdsText(joinedGroups_).c_str());
  forEachWatcherRef1(watchers_, &IGroupListWatcher::onGetGroupList, joinedGroups_);
}

void CGroupList::DoGetMsgReceiveMode(MsgRecvModeMap& modes) {
  // Before the list answer, modes is left as the caller passed it.
  if (!recvModesReady_) {
    ModuleLog::Write(3, "[CGroupList::DoGetMsgReceiveMode]Msg Receive Mode not ready yet!");
    return;
  }
  modes = recvModes_;
  ModuleLog::Write(1, "[CGroupList::DoGetMsgReceiveMode]Success to get Msg Receive Mode from local.");
}

void CGroupList::DoSetMsgReceiveMode(uint32_t gid, uint32_t fid, uint32_t mode) {
  SetMsgRecvModeReq request;
  request.gid = gid;
  request.fid = fid;
  request.mode = mode;
  // Sent before the local change, and observers are told of success at once; the answer matters
  // only when it fails.
  im::SendOnLink(link_, SetMsgRecvModeReq::uri, request);
  ModuleLog::Write(1, "[CGroupList::DoSetMsgReceiveMode]Request to set MsgRcvMode(GID-%u,FID-%u,Mode-0x%02X).", gid,
                   fid, mode);
  // A group with no entry gets a one-entry set, a folder with no entry is added, and an existing
  // folder entry is erased and reinserted with the new mode.
  auto group = recvModes_.find(gid);
  if (group == recvModes_.end()) {
    recvModes_[gid] = {MsgRecvMode{fid, mode}};
    ModuleLog::Write(1, "[CGroupList::DoSetMsgReceiveMode]Add new MsgRcvMode(*GID-%u,FID-%u,Mode-0x%02X).", gid, fid,
                     mode);
  } else if (auto it = group->second.find(MsgRecvMode{fid, 0}); it == group->second.end()) {
    group->second.insert(MsgRecvMode{fid, mode});
    ModuleLog::Write(1, "[CGroupList::DoSetMsgReceiveMode]Add new MsgRcvMode(GID-%u,*FID-%u,Mode-0x%02X).", gid, fid,
                     mode);
  } else {
    const uint32_t old = it->mode;
    group->second.erase(it);
    group->second.insert(MsgRecvMode{fid, mode});
    ModuleLog::Write(1, "[CGroupList::DoSetMsgReceiveMode]Update MsgRcvMode(GID-%u,FID-%u,Mode-0x%02X-->0x%02X).", gid,
                     fid, old, mode);
  }
  bool success = true;
  forEachWatcher4(watchers_, &IGroupListWatcher::onSetMsgRecvMode, gid, fid, mode, success);
  ModuleLog::Write(1, "[CGroupList::DoSetMsgReceiveMode]Success to set MsgRcvMode(GID-%u,FID-%u,Mode-0x%02X).", gid,
                   fid, mode);
}

void CGroupList::onSetMsgRecvModeRes(const SetMsgRecvModesRes& res, uint16_t) {
  // A successful answer changes nothing, since the mode was stored when the request was sent.
  if (IsResSuccess(res.resCode)) return;
  // On failure the folder's mode becomes the default 1, not the mode it had before; observers get
  // false with the requested mode.
  auto group = recvModes_.find(res.gid);
  if (group == recvModes_.end()) {
    recvModes_[res.gid] = {MsgRecvMode{res.fid, kDefaultRecvMode}};
    ModuleLog::Write(3,
                     "[CGroupList::onSetMsgRecvModeRes]Set MsgRcvMode as default(GID-%u,FID-%u,Mode-0x%02X),since Res "
                     "failed!",
                     res.gid, res.fid, kDefaultRecvMode);
  } else {
    group->second.erase(MsgRecvMode{res.fid, 0});
    group->second.insert(MsgRecvMode{res.fid, kDefaultRecvMode});
    ModuleLog::Write(3,
                     "[CGroupList::onSetMsgRecvModeRes]Update MsgRcvMode as default(GID-%u,FID-%u,Mode-0x%02X-->0x%02X),"
                     "since Res failed!",
                     res.gid, res.fid, res.mode, kDefaultRecvMode);
  }
  forEachWatcher4(watchers_, &IGroupListWatcher::onSetMsgRecvMode, res.gid, res.fid, res.mode, false);
  ModuleLog::Write(3, "[CGroupList::onSetMsgRecvModeRes]Failed to set MsgRcvMode(GID-%u,FID-%u,Mode-0x%02X)!", res.gid,
                   res.fid, res.mode);
}

void CGroupList::onAddGrpListRes(uint32_t, const AddGListRes& res, uint16_t) {
  if (!IsResSuccess(res.resCode)) {
    ModuleLog::Write(1, "[CGroupList::onAddGrpListRes] failed.");
    return;
  }
  AddGListItem(res.gid);
  ModuleLog::Write(1, "[CGroupList::onAddGrpListRes] succeed.");
}

void CGroupList::OnGInfoAdd(const std::vector<FQID>& vecFQIDs, uint32_t& reason) {
  if (vecFQIDs.empty()) {
    ModuleLog::Write(4, "[CGroupList::OnGInfoAdd] Invalid input para (vecFQIDs is empty)!");
    return;
  }
  // Only reasons 2, 16, 18 and 20 add a group, and only the first entry's group is used.
  if (reason != 2 && reason != 16 && reason != 18 && reason != 20) return;
  const uint32_t gid = vecFQIDs.front().gid;
  // A group already joined is reported to observers as failed with code 400; a new one is added
  // without notice.
  if (joinedGroups_.count(gid) == 0) return AddGListItem(gid);
  forEachWatcher2(watchers_, &IGroupListWatcher::onGroupAddFailed, gid, kAddedBeforeCode);
  ModuleLog::Write(4, "[CGroupList::OnGInfoAdd] failed: groupId: %u added before!", gid);
}

void CGroupList::OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) {
  if (vecFQIDs.empty()) {
    ModuleLog::Write(1, "[CGroupList::OnGInfoRemove] failed: vecFQIDs is empty!");
    return;
  }
  const FQID& first = vecFQIDs.front();
  // Only the first entry counts. Reasons 4, 5, 8, 12 and 29 drop the whole group; 6, 10 and 14
  // drop only that folder's receive mode; others change nothing.
  switch (reason) {
    case 4: case 5: case 8: case 12: case 29: return RemoveGListItem(first.gid);
    case 6: case 10: case 14: return ExitFolder(first.gid, first.fid);
    default: return;
  }
}

void CGroupList::AddGListItem(uint32_t gid) {
  // No observer is notified. The alias becomes empty, and the receive modes gain an entry with the
  // group id as folder id and the default mode.
  joinedGroups_.insert(gid);
  aliases_[gid].clear();
  recvModes_[gid].insert(MsgRecvMode{gid, kDefaultRecvMode});
  ModuleLog::Write(1, "[CGroupList::AddGListItem] grpId(%u) finished.", gid);
}

void CGroupList::RemoveGListItem(uint32_t gid) {
  joinedGroups_.erase(gid);
  aliases_.erase(gid);
  recvModes_.erase(gid);
  ModuleLog::Write(1, "[CGroupList::RemoveGListItem] grpId(%u) finished.", gid);
}

void CGroupList::ExitFolder(uint32_t gid, uint32_t fid) {
  // operator[] leaves an empty receive-mode entry for a group that had none.
  recvModes_[gid].erase(MsgRecvMode{fid, 0});
  ModuleLog::Write(1, "[CGroupList::ExitFolder] GID(%u) FID(%u) finished.", gid, fid);
}

}  // namespace protocol::glist
