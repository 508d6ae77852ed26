// The server's answers and notifications, applied to the list and told to the
// host's observers.
#include <string>
#include <utility>

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_packets.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/app_data_manager.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"
#include "login/tmp_status_tracker.h"

namespace protocol::im {
namespace {

// Channel id meaning no channel: sync entries with it are skipped, an update with it erases the
// uid's channel, and a single channel answer with it changes nothing.
constexpr uint32_t kNoChannel = 0xFFFFFFFF;
// Game id given to a buddy's game entry when the buddy goes offline; the entry itself is kept.
constexpr uint32_t kNoGame = 0xFFFFFFFF;

// Error-listener kinds of the failed answers.
constexpr uint32_t kErrDelete = 4;
// Like kErrDelete, passed as the first argument of notify, with the failing result as the second.
constexpr uint32_t kErrRemark = 9;
constexpr uint32_t kErrHeadPhotos = 10;
constexpr uint32_t kErrGames = 11;
constexpr uint32_t kErrChannels = 12;

// Empty key passed to watchers as the parent of folder nodes.
const std::u16string kNoParent;

}  // namespace

// Maps each answer URI to its handler. Judging by the handlers, fpt_fun_vc rows take the packet,
// fpt_fun_vcr rows the packet and a result code, and fpt_fun_vucr rows a leading uint32 as well.
const FormTable<BuddyList>& BuddyList::GetFormTable() {
  using T = FormTable<BuddyList>;
  namespace u = buddy_uri;
  // A function-local static, built once on the first call and shared by every later call.
  static const T table{
      T::row<fpt_fun_vcr, &BuddyList::onAddFolder>(u::kAddFolderRes),
      T::row<fpt_fun_vcr, &BuddyList::onRemoveFolder>(u::kRemoveFolderRes),
      T::row<fpt_fun_vcr, &BuddyList::onMoveTo>(u::kMoveToRes),
      T::row<fpt_fun_vcr, &BuddyList::onDeleteBuddy>(u::kDeleteBuddyRes),
      T::row<fpt_fun_vcr, &BuddyList::onDeleteBuddyEx>(u::kDeleteBuddyExRes),
      T::row<fpt_fun_vc, &BuddyList::OnDeleteBuddyBy>(u::kDeletedBy),
      T::row<fpt_fun_vc, &BuddyList::onBuddyStatusChange>(u::kBuddyStatusChange),
      T::row<fpt_fun_vc, &BuddyList::onAddBuddy>(u::kAddBuddy),
      T::row<fpt_fun_vc, &BuddyList::onBuddyInfoChanged>(u::kBuddyInfoChanged),
      T::row<fpt_fun_vcr, &BuddyList::onChangeRemarkRes>(u::kSetRemarkRes),
      T::row<fpt_fun_vc, &BuddyList::onStatusList>(u::kStatusList),
      T::row<fpt_fun_vc, &BuddyList::onInfoList>(u::kInfoList),
      T::row<fpt_fun_vucr, &BuddyList::onSyncChanelList>(u::kSyncChannelsRes),
      T::row<fpt_fun_vucr, &BuddyList::onSyncGameList>(u::kSyncGamesRes),
      T::row<fpt_fun_vucr, &BuddyList::OnUpdateBuddyCurrent>(u::kUpdateBuddyCurrent),
      T::row<fpt_fun_vucr, &BuddyList::onSyncShenQinResultList>(u::kShenQinResultListRes),
      T::row<fpt_fun_vucr, &BuddyList::OnGetBuddyChanelRes1>(u::kBuddyChannelRes),
      T::row<fpt_fun_vucr, &BuddyList::OnGetBuddyGameRes1>(u::kBuddyGameRes),
      T::row<fpt_fun_vucr, &BuddyList::onSyncHeadPhoto>(u::kSyncHeadPhotosRes),
      T::row<fpt_fun_vucr, &BuddyList::OnGetBuddyHeadPhotoRes1>(u::kBuddyHeadPhotoRes),
      T::row<fpt_fun_vc, &BuddyList::OnGetUinfo>(u::kUinfo),
      T::row<fpt_fun_vc, &BuddyList::OnGetZipUinfo>(u::kZipUinfo),
      T::row<fpt_fun_vc, &BuddyList::OnGetRemarkList>(u::kRemarkList),
      T::row<fpt_fun_vcr, &BuddyList::onMoveBuddiesRes>(u::kMoveBuddiesRes),
      T::row<fpt_fun_vc, &BuddyList::OnSetFolderOrderRes>(u::kSetFolderOrderRes),
  };
  return table;
}

// Folders, remarks and moves.

void BuddyList::onAddFolder(const UintStringPacket& res, uint16_t resCode) {
  // A failed result code drops the answer without notifying anyone.
  if (!IsResSuccess(resCode)) return;
  // An existing folder with the same id is replaced, name included.
  folders_[res.value] = FolderRecord{res.value, StringToWString(res.text)};
  SaveBuddyCache();
  forEachWatcher2(watchers_, &TreeDataWatcher::onNodeAdded, MakeFolderKey(res.value), kNoParent);
  ModuleLog::Write(1, "[BuddyList::onAddFolder] folder:%u,ok", res.value);
}

// Observers hear of the removal while the folder is still there to be asked.
void BuddyList::onRemoveFolder(const PCS_Uint32& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, MakeFolderKey(res.value), kNoParent);
  folders_.erase(res.value);
  SaveBuddyCache();
  ModuleLog::Write(1, "[BuddyList::onRemoveFolder] folder:%u,ok", res.value);
}

void BuddyList::onMoveTo(const PCS_MoveBuddy& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  // Unlike the batched move, an unknown uid gets a new record here with only uid and folder set.
  auto [it, added] = buddies_.try_emplace(res.uid);
  // The uid is set on a new record because SaveBuddyCache writes the record's own uid field, not
  // the map key.
  if (added) it->second.uid = res.uid;
  it->second.folderId = res.newFolderId;
  SaveBuddyCache();
  // The old folder comes from the answer, not from the record that was just overwritten.
  forEachWatcher3(watchers_, &TreeDataWatcher::onNodeMoved, MakeBuddyKey(res.uid), MakeFolderKey(res.oldFolderId),
                  MakeFolderKey(res.newFolderId));
  ModuleLog::Write(1, "[BuddyList::onMoveTo] bid:%u,from:%u,to:%u ok", res.uid, res.oldFolderId, res.newFolderId);
}

void BuddyList::onMoveBuddiesRes(const PCS_MoveBuddiesRes& res, uint16_t resCode) {
  // Both the transport code and the answer's own result must succeed; a failure is dropped with no
  // error notice.
  if (!IsResSuccess(resCode) || !IsResSuccess(res.result)) return;
  for (const PCS_MoveBuddy& move : res.moves) {
    BuddyRecord* buddy = findBuddy(move.uid);
    // Unknown uids are skipped: no record is created and no watcher is told.
    if (!buddy) continue;
    buddy->folderId = move.newFolderId;
    forEachWatcher3(watchers_, &TreeDataWatcher::onNodeMoved, MakeBuddyKey(move.uid),
                    MakeFolderKey(move.oldFolderId), MakeFolderKey(move.newFolderId));
  }
  // One save for the whole batch, made whenever the answer lists any move, even if every uid was
  // skipped.
  if (!res.moves.empty()) SaveBuddyCache();
}

void BuddyList::onChangeRemarkRes(const PCS_SetRemarkRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  // A failed change reaches the error listeners as kErrRemark with the server's result.
  if (!IsResSuccess(res.result)) {
    notify(kErrRemark, res.result);
    return;
  }
  const int type = res.type;
  // Type 1 renames a folder, reading res.id as a folder id; any other type reads it as a uid and
  // sets that buddy's remark.
  if (type == 1) {
    auto folder = folders_.find(res.id);
    if (folder != folders_.end()) {
      folder->second.name = StringToWString(res.text);
      forEachWatcher3(watchers_, &TreeDataWatcher::onNodeChanged, MakeFolderKey(res.id), kNoParent,
                      static_cast<int>(kNodeFolderName));
      ModuleLog::Write(1, "[BuddyList::onChangeRemarkRes] bid:%u,type:%d, ok.", res.id, type);
    } else {
      ModuleLog::Write(1, "[BuddyList::onChangeRemarkRes] bid:%u,type:%d, cannot find fid: %u", res.id, type, res.id);
    }
  } else if (BuddyRecord* buddy = findBuddy(res.id)) {
    buddy->remark = StringToWString(res.text);
    // The remark is stored even when the buddy has no parent folder (0), but then neither the
    // watchers nor the ok log hear of it.
    if (const uint32_t folderId = inner_get_bparent(res.id)) {
      notifyChanged(res.id, folderId, kNodeRemark);
      ModuleLog::Write(1, "[BuddyList::onChangeRemarkRes] bid:%u,type:%d, ok.", res.id, type);
    }
  } else {
    ModuleLog::Write(1, "[BuddyList::onChangeRemarkRes] bid:%u,type:%d, cannot find bid: %u", res.id, type, res.id);
  }
  // Saved on every successful answer, including those that matched no folder or buddy.
  SaveBuddyCache();
}

void BuddyList::OnSetFolderOrderRes(const PCS_SetFolderOrderRes& res) {
  // The new order is the one kept in the pending record when the request was sent; the answer
  // carries only the op id, result and notify flag used here.
  auto pending = pendingFolderOrders_.find(res.opId);
  if (pending == pendingFolderOrders_.end()) {
    ModuleLog::Write(4, "[BuddyList::OnSetFolderOrderRes] OpId:%u, NotifyUI:%u, not find op record", res.opId,
                     res.notify);
    return;
  }
  const std::vector<uint32_t> order = std::move(pending->second.order);
  // The pending record is erased before the result is checked, so a failed answer also ends the
  // operation and leaves folderOrder_ as it was.
  pendingFolderOrders_.erase(pending);
  if (!IsResSuccess(res.result)) return;
  ModuleLog::Write(1, "[BuddyList::OnSetFolderOrderRes] OpId:%u, NotifyUI:%u", res.opId, res.notify);
  folderOrder_ = order;
  ModuleLog::Write(1, "[BuddyList::OnSetFolderOrderRes] folder order: %s", FolderOrderText(folderOrder_).c_str());
  // Watchers reset their tree only when the answer asks for it; otherwise the new order is taken
  // silently.
  if (res.notify != 0) forEachWatcher0(watchers_, &TreeDataWatcher::onTreeReset);
}

// Buddies added and removed.

void BuddyList::onAddBuddy(const PCS_AddBuddy& res) {
  // Checked before the record is replaced, to choose between a changed-node notice and an
  // added-node notice.
  const bool already = IsBuddy(res.uid);
  BuddyRecord buddy;
  buddy.uid = res.uid;
  // A folder the list does not know falls back to kDefaultFolderId, and that is also the folder
  // the watchers are given.
  buddy.folderId = folders_.count(res.folderId) != 0 ? res.folderId : kDefaultFolderId;
  buddy.nick = StringToWString(res.info.nick);
  buddy.infoNumber = res.info.number;
  buddy.infoText = StringToWString(res.info.text);
  buddy.remark = StringToWString(res.remark);
  buddy.infoFlag = res.info.flag;
  buddy.status = res.info.status;
  buddy.infoStamp = res.info.stamp;
  buddy.imId = res.imId;
  buddy.clientType = res.clientType;
  // Copied out because the record is moved into the map on the next line.
  const uint32_t folderId = buddy.folderId;
  // A buddy already in the list is replaced whole by the record built from the packet.
  buddies_[res.uid] = std::move(buddy);
  sendBuddyRequests(res.uid);
  SaveBuddyCache();
  if (already) {
    notifyChanged(res.uid, folderId, kNodeAddedAgain);
  } else {
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeAdded, MakeBuddyKey(res.uid), MakeFolderKey(folderId));
  }
  if (recent_) recent_->addRecentBuddy(res.uid);
  ModuleLog::Write(1, "[BuddyList::onAddBuddy] bid:%u,ok", res.uid);
}

// Removes a uid from the list and from each per-uid side map, returning whether it was a buddy;
// folderId is written only then, so callers start it at 0 and log 0 for a non-buddy.
bool BuddyList::removeBuddy(uint32_t uid, uint32_t& folderId) {
  const BuddyRecord* buddy = findBuddy(uid);
  const bool wasBuddy = buddy != nullptr;
  if (wasBuddy) {
    folderId = buddy->folderId;
    buddies_.erase(uid);
    if (privilege_) privilege_->ClearPrivilegesFor(uid);
  }
  // Photos, games and channels go even for a non-buddy, since these maps also hold uids the server
  // names that are not buddies.
  photoNumbers_.erase(uid);
  customPhotos_.erase(uid);
  games_.erase(uid);
  channels_.erase(uid);
  if (wasBuddy) {
    // Watchers hear only of a real buddy, and only after all its data is gone.
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, MakeBuddyKey(uid), MakeFolderKey(folderId));
  }
  return wasBuddy;
}

void BuddyList::onDeleteBuddy(const PCS_DeleteBuddyRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  // A failed delete reaches the error listeners as kErrDelete.
  if (!IsResSuccess(res.result)) {
    notify(kErrDelete, res.result);
    ModuleLog::Write(1, "[BuddyList::onDeleteBuddy] bid:%u,failed", res.uid);
    return;
  }
  uint32_t folderId = 0;
  // The return value is ignored: the cache is saved whether or not the uid was a buddy.
  removeBuddy(res.uid, folderId);
  SaveBuddyCache();
  ModuleLog::Write(1, "[BuddyList::onDeleteBuddy] bid:%u, pid:%u ok", res.uid, folderId);
}

void BuddyList::onDeleteBuddyEx(const PCS_DeleteBuddyExRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  if (!IsResSuccess(res.result)) {
    notify(kErrDelete, res.result);
    ModuleLog::Write(1, "[BuddyList::onDeleteBuddyEx] bid:%u pid:%u failed, rescode:%u", res.uid, res.folderId,
                     res.result);
    return;
  }
  uint32_t folderId = 0;
  // Unlike onDeleteBuddy, the recent list loses the uid too, but only when it was a buddy.
  if (removeBuddy(res.uid, folderId) && recent_) recent_->removeRecentByKey(MakeBuddyKey(res.uid));
  SaveBuddyCache();
  ModuleLog::Write(1, "[BuddyList::onDeleteBuddyEx] bid:%u pid:%u ok", res.uid, folderId);
}

void BuddyList::OnDeleteBuddyBy(const PCS_Uint32& res) {
  const uint32_t uid = res.value;
  ModuleLog::Write(1, "[BuddyList::OnDeleteBuddyBy] bid:%u", uid);
  // The chat window is closed first, even when the uid is not a buddy.
  if (chat_) chat_->CloseWindow(uid);
  // A non-buddy stops here, so its side maps are left as they are and nothing is saved.
  if (!IsBuddy(uid)) return;
  uint32_t folderId = 0;
  removeBuddy(uid, folderId);
  if (recent_) recent_->removeRecentByKey(MakeBuddyKey(uid));
  SaveBuddyCache();
}

// Status.

void BuddyList::onBuddyStatusChange(const PCS_BuddyStatusChange& res) {
  const PendingStatus change{res.uid, res.status, res.clientType};
  // Until onlineReady_ is set, changes are queued rather than applied.
  if (!onlineReady_) {
    queueStatus(change);
    ModuleLog::Write(1, "[BuddyList::onBuddyStatusChange] bid:%u status:%d, but not init,cache it!!!!", change.uid,
                     static_cast<int>(change.status));
    return;
  }
  applyStatus(change);
}

// Only the last status of a uid matters; a full queue drops its oldest entry.
void BuddyList::queueStatus(const PendingStatus& change) {
  // For example, a queue holding A then B and a new change of A becomes B then A: A keeps only its
  // latest status and moves to the back.
  std::erase_if(pendingStatus_, [&change](const PendingStatus& queued) { return queued.uid == change.uid; });
  // At the bound the front entry, the oldest, is dropped first, so the queue never grows past
  // kMaxPendingStatus.
  if (pendingStatus_.size() >= kMaxPendingStatus) pendingStatus_.erase(pendingStatus_.begin());
  pendingStatus_.push_back(change);
}

void BuddyList::applyStatus(const PendingStatus& change) {
  const uint32_t uid = change.uid;
  if (BuddyRecord* buddy = findBuddy(uid)) {
    // A known buddy's temporary status is dropped in favour of the server's.
    TmpStatusTracker::GetInstance()->remove(uid);
    buddy->status = change.status;
    buddy->clientType = change.clientType;
  } else {
    ModuleLog::Write(1, "[BuddyList::onBuddyStatusChange] bid:%u, not find the buddy", uid);
  }
  // The user-info change is sent for every uid, buddy or not.
  BuddyChangeInfo info;
  info.status = change.status;
  NotifyUserInfoChange(uid, info, 0);
  // Going offline drops the channel and marks the game as kNoGame while keeping the game entry.
  if (change.status == kOffline) {
    channels_.erase(uid);
    if (auto game = games_.find(uid); game != games_.end()) game->second.gameId = kNoGame;
  }
  const uint32_t folderId = inner_get_bparent(uid);
  // A uid with no parent folder gets no node notice and no ok log.
  if (folderId == 0) return;
  notifyChanged(uid, folderId, kNodeStatus);
  ModuleLog::Write(1, "[BuddyList::onBuddyStatusChange] bid:%u, status: %d, type: %s ok", uid,
                   static_cast<int>(change.status), (change.clientType & 0xFF) != 0 ? "mobile" : "pc");
}

void BuddyList::onStatusList(const PCS_StatusList& res) {
  for (const UidStatus& entry : res.statuses) {
    BuddyRecord* buddy = findBuddy(entry.uid);
    // Unknown uids and unchanged statuses are skipped, so watchers hear only of real changes; this
    // path neither saves nor touches TmpStatusTracker.
    if (!buddy || buddy->status == entry.status) continue;
    buddy->status = entry.status;
    if (buddy->folderId != 0) notifyChanged(entry.uid, buddy->folderId, kNodeStatus);
  }
}

// User information.

void BuddyList::onBuddyInfoChanged(const BuddyInfoBlock& res) {
  if (BuddyRecord* buddy = findBuddy(res.uid)) {
    // Nick, text, flag and stamp are replaced; infoNumber keeps its stored value, and res.number
    // goes only to other_.
    buddy->nick = StringToWString(res.nick);
    buddy->infoText = StringToWString(res.text);
    buddy->infoFlag = res.flag;
    buddy->infoStamp = res.stamp;
    if (other_) other_->OnOtherInfoChanged(res.uid, res.nick, res.text, res.flag, res.number);
  } else {
    ModuleLog::Write(1, "[BuddyList::onBuddyInfoChanged] bid:%u,not find the buddy", res.uid);
  }
  // As with remarks, watchers hear only when the uid has a parent folder; the cache is saved
  // either way.
  if (const uint32_t folderId = inner_get_bparent(res.uid)) {
    notifyChanged(res.uid, folderId, kNodeUserInfo);
    ModuleLog::Write(1, "[BuddyList::onBuddyInfoChanged] bid:%u,after forEachWatcherRef3", res.uid);
  }
  SaveBuddyCache();
}

void BuddyList::onInfoList(const PCS_InfoList& res) {
  // Unlike onBuddyInfoChanged, this also replaces infoNumber, and it does not save the cache.
  for (const BuddyInfoBlock& info : res.infos) {
    BuddyRecord* buddy = findBuddy(info.uid);
    if (!buddy) continue;
    buddy->nick = StringToWString(info.nick);
    buddy->infoText = StringToWString(info.text);
    buddy->infoFlag = info.flag;
    buddy->infoNumber = info.number;
    buddy->infoStamp = info.stamp;
    if (buddy->folderId != 0) notifyChanged(info.uid, buddy->folderId, kNodeUserInfo);
  }
}

// The answers count themselves against the number of uids asked; the last
// one ends the retried request.
void BuddyList::OnGetUinfo(const PCS_GetUinfoRes& res) {
  const uint32_t count = static_cast<uint32_t>(res.infos.size());
  // Without a retry manager the counting is skipped and the infos are still applied.
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    const uint32_t reqCount = SAppDataAdapter<uint32_t>::GetValue(retry->GetAppDataRef("reqcount"));
    const uint32_t resCount = SAppDataAdapter<uint32_t>::GetValue(retry->GetAppDataRef("rescount")) + count;
    // For example, with reqcount 10 and rescount 6, an answer of 4 uids reaches 10 and ends the
    // retried request; an answer of 3 stores 9 and waits for more.
    if (resCount >= reqCount) {
      retry->UnSlotDispatch();
    } else {
      retry->UpdateAppData("rescount", AppDataRequest::Number(resCount));
    }
  }
  ModuleLog::Write(1, "[BuddyList::OnGetUinfo]: start. return m_mapBidToUInfo count=%u.", count);
  std::vector<std::u16string> keys;
  for (const auto& [uid, info] : res.infos) {
    BuddyRecord* buddy = findBuddy(uid);
    if (!buddy) continue;
    buddy->nick = StringToWString(info.nick);
    buddy->infoText = StringToWString(info.text);
    buddy->infoNumber = info.number;
    buddy->infoFlag = info.flag;
    buddy->infoStamp = info.stamp;
    // Only buddies found in the list are changed and named to watchers; other uids in the answer
    // are ignored.
    keys.push_back(MakeBuddyKey(uid));
  }
  // One batch notice for every changed buddy, then one save.
  notifyNodes(keys, kBatchUserInfo);
  SaveBuddyCache();
}

void BuddyList::OnGetZipUinfo(const PCS_GetZipUinfoRes& res) {
  ModuleLog::Write(1, "[BuddyList::OnGetZipUinfo]");
  // The unzipped content goes through OnGetUinfo, so it counts against the same retried request.
  OnGetUinfo(res.content);
}

void BuddyList::OnGetRemarkList(const PCS_GetRemarkListRes& res) {
  ModuleLog::Write(1, "[BuddyList::OnGetRemarkList]: start. return m_mapBidToRemark count=%u.",
                   static_cast<uint32_t>(res.remarks.size()));
  std::vector<std::u16string> keys;
  for (const auto& [uid, remark] : res.remarks) {
    BuddyRecord* buddy = findBuddy(uid);
    // Remarks of uids not in the list are dropped.
    if (!buddy) continue;
    buddy->remark = StringToWString(remark);
    keys.push_back(MakeBuddyKey(uid));
  }
  notifyNodes(keys, kBatchRemarks);
  SaveBuddyCache();
}

// Channels, games, head photos: kept for any uid the server names.

void BuddyList::onSyncChanelList(uint32_t, const PCS_SyncChannelListRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  if (imreqtimeout::CIMReqTimeout* monitor = ReqTimeoutHolder::get()) {
    // The channel timeout is cleared before the result is checked, so a failed answer also stops
    // it.
    monitor->RemoveUriTimeout(buddy_uri::kChannelTimeout);
  }
  if (!IsResSuccess(res.result)) {
    notify(kErrChannels, res.result);
    ModuleLog::Write(1, "[BuddyList::onSyncChanelList] uid:%u,failed", ownUid_);
    return;
  }
  std::vector<std::u16string> keys;
  for (const ChannelRecord& entry : res.channels) {
    // Entries without a channel are skipped, leaving any stored channel of that uid as it was.
    if (entry.channelId == kNoChannel) continue;
    channels_[entry.uid] = ChannelEntry{entry.channelId, entry.name, entry.subName};
    // Non-buddy uids are noted here so that keepRecordsOf can bound their side data.
    keepRecordsOf(entry.uid);
    keys.push_back(MakeBuddyKey(entry.uid));
  }
  notifyNodes(keys, kBatchChannels);
  ModuleLog::Write(1, "[BuddyList::onSyncChanelList] uid:%u,res count:%u ok", ownUid_,
                   static_cast<uint32_t>(res.channels.size()));
}

// Limits the side data held for non-buddies: a buddy is never noted. When nonBuddies_.note yields
// a uid that is still not a buddy, that uid's channel, game and photos are erased; a yielded uid
// that has since become a buddy keeps them.
void BuddyList::keepRecordsOf(uint32_t uid) {
  if (findBuddy(uid)) return;
  const std::optional<uint32_t> oldest = nonBuddies_.note(uid);
  if (!oldest || findBuddy(*oldest)) return;
  channels_.erase(*oldest);
  games_.erase(*oldest);
  photoNumbers_.erase(*oldest);
  customPhotos_.erase(*oldest);
}

void BuddyList::onSyncGameList(uint32_t, const PCS_SyncGameListRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  if (!IsResSuccess(res.result)) {
    notify(kErrGames, res.result);
    ModuleLog::Write(1, "[BuddyList::onSyncGameList] failed");
    return;
  }
  std::vector<std::u16string> keys;
  for (const GameRecord& entry : res.games) {
    // Unlike channels, every game entry is stored; no game id is skipped.
    games_[entry.uid] = GameEntry{entry.gameId, entry.name};
    keepRecordsOf(entry.uid);
    keys.push_back(MakeBuddyKey(entry.uid));
  }
  notifyNodes(keys, kBatchGames);
  ModuleLog::Write(1, "[BuddyList::onSyncGameList] ok");
}

void BuddyList::onSyncHeadPhoto(uint32_t, const PCS_SyncHeadPhotoRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  if (!IsResSuccess(res.result)) {
    notify(kErrHeadPhotos, res.result);
    ModuleLog::Write(1, "[BuddyList::onSyncHeadPhoto] uid:%u,failed", ownUid_);
    return;
  }
  std::vector<std::u16string> numbered;
  for (const PhotoNumberRecord& entry : res.numbers) {
    // A zero number is skipped and does not erase a number already stored.
    if (entry.number == 0) continue;
    photoNumbers_[entry.uid] = entry.number;
    keepRecordsOf(entry.uid);
    numbered.push_back(MakeBuddyKey(entry.uid));
  }
  std::vector<std::u16string> custom;
  for (const CustomPhotoRecord& entry : res.customs) {
    // Custom photos are stored even with empty text, which still counts as a photo.
    customPhotos_[entry.uid] = entry.text;
    keepRecordsOf(entry.uid);
    custom.push_back(MakeBuddyKey(entry.uid));
  }
  notifyNodes(numbered, kBatchPhotoNumbers);
  notifyNodes(custom, kBatchCustomPhotos);
  // A whole-reset notice follows the two batch notices, and then the head-photo file is saved.
  forEachWatcher0(watchers_, &TreeDataWatcher::onHeadPhotosReset);
  saveHeadPhotos();
}

void BuddyList::OnUpdateBuddyCurrent(uint32_t, const PCS_UpdateBuddyCurrent& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  const int type = res.type;
  const BuddyRecord* buddy = findBuddy(res.uid);
  // Only buddies are updated here; updates for other uids are logged and dropped.
  if (!buddy) {
    ModuleLog::Write(1, "[BuddyList::OnUpdateBuddyCurrent] uid:%u,type:%d ok,bid:%u is not in buddylist", ownUid_,
                     type, res.uid);
    return;
  }
  const uint32_t folderId = buddy->folderId;
  switch (res.type) {
    case PCS_UpdateBuddyCurrent::kChannel:
      // kNoChannel clears the uid's channel instead of storing it.
      if (res.value == kNoChannel) {
        channels_.erase(res.uid);
      } else {
        channels_[res.uid] = ChannelEntry{res.value, res.text, res.text2};
      }
      notifyChanged(res.uid, folderId, kNodeChannel);
      ModuleLog::Write(1, "[BuddyList::OnUpdateBuddyCurrent] uid:%u,type:%d after forEachWatcherRef3", ownUid_, type);
      break;
    case PCS_UpdateBuddyCurrent::kGame:
      games_[res.uid] = GameEntry{res.value, res.text};
      notifyChanged(res.uid, folderId, kNodeGame);
      break;
    case PCS_UpdateBuddyCurrent::kHeadPhoto:
      // A non-zero number replaces any custom photo; zero removes the number and stores the text
      // as the custom photo, so Photo(5, 0, "ab") in the cache test leaves uid 5 with custom "ab"
      // and no number.
      if (res.value != 0) {
        photoNumbers_[res.uid] = res.value;
        customPhotos_.erase(res.uid);
      } else {
        photoNumbers_.erase(res.uid);
        customPhotos_[res.uid] = res.text;
      }
      forEachWatcher3(watchers_, &TreeDataWatcher::onHeadPhotoChanged, MakeBuddyKey(res.uid), MakeFolderKey(folderId),
                      StringToWString(res.text));
      // other_ gets the raw value, which is 0 for a custom photo.
      if (other_) other_->SetOtherPhotoIndex(res.uid, res.value);
      saveHeadPhotos();
      break;
    default:
      // An unknown type returns before the ok log and touches nothing.
      ModuleLog::Write(1, "[BuddyList::OnUpdateBuddyCurrent] uid:%u,type:%d failed", ownUid_, type);
      return;
  }
  ModuleLog::Write(1, "[BuddyList::OnUpdateBuddyCurrent] uid:%u,type:%d ok", ownUid_, type);
}

void BuddyList::OnGetBuddyChanelRes1(uint32_t, const PCS_GetBuddyChannelRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  ModuleLog::Write(1, "[BuddyList::OnGetBuddyChanelRes1] uid:%u,start", ownUid_);
  // An answer without a channel leaves both the stored channel and the watchers untouched.
  if (res.channelId != kNoChannel) {
    channels_[res.uid] = ChannelEntry{res.channelId, res.name, res.subName};
    keepRecordsOf(res.uid);
    // Also reached for non-buddies, with whatever folder inner_get_bparent gives for them.
    notifyChanged(res.uid, inner_get_bparent(res.uid), kNodeChannel);
  }
  ModuleLog::Write(1, "[BuddyList::OnGetBuddyChanelRes1] uid:%u,ok", ownUid_);
}

void BuddyList::OnGetBuddyGameRes1(uint32_t, const PCS_GetBuddyGameRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  ModuleLog::Write(1, "[BuddyList::OnGetBuddyGameRes1] uid:%u,start", ownUid_);
  // Stored whatever the game id, with no check against kNoGame.
  games_[res.uid] = GameEntry{res.gameId, res.name};
  keepRecordsOf(res.uid);
  notifyChanged(res.uid, inner_get_bparent(res.uid), kNodeGame);
  ModuleLog::Write(1, "[BuddyList::OnGetBuddyGameRes1] uid:%u,ok", ownUid_);
}

void BuddyList::OnGetBuddyHeadPhotoRes1(uint32_t, const PCS_GetBuddyHeadPhotoRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  ModuleLog::Write(1, "[BuddyList::OnGetBuddyHeadPhotoRes1] uid:%u,start", ownUid_);
  if (!IsResSuccess(res.result)) {
    ModuleLog::Write(1, "[BuddyList::OnGetBuddyHeadPhotoRes1] uid:%u,failed", ownUid_);
    return;
  }
  // Unlike OnUpdateBuddyCurrent, the other kind of photo is not erased, so a uid can hold both a
  // number and a custom photo, as the cache test shows for uid 5.
  if (res.number != 0) {
    photoNumbers_[res.uid] = res.number;
  } else {
    customPhotos_[res.uid] = res.text;
  }
  keepRecordsOf(res.uid);
  // The head-photo file is saved before any watcher is told.
  saveHeadPhotos();
  const uint32_t folderId = inner_get_bparent(res.uid);
  notifyChanged(res.uid, folderId, kNodeHeadPhoto);
  forEachWatcher3(watchers_, &TreeDataWatcher::onHeadPhotoChanged, MakeBuddyKey(res.uid), MakeFolderKey(folderId),
                  StringToWString(res.text));
  ModuleLog::Write(1, "[BuddyList::OnGetBuddyHeadPhotoRes1] uid:%u,ok", ownUid_);
}

// Add-buddy results.

void BuddyList::onSyncShenQinResultList(uint32_t, const PCS_SyncShenQinResultRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode)) return;
  if (!IsResSuccess(res.result)) {
    ModuleLog::Write(1, "[BuddyList::onSyncShenQinResultList] failed");
    return;
  }
  // The uids stay in shenQinUids_ only while the watchers run, then are cleared.
  shenQinUids_ = res.uids;
  std::vector<std::u16string> keys;
  for (uint32_t uid : shenQinUids_) keys.push_back(MakeBuddyKey(uid));
  // No notice is sent when the answer lists no uids.
  if (!keys.empty()) forEachWatcher1(watchers_, &TreeDataWatcher::onShenQinResult, keys);
  shenQinUids_.clear();
  ModuleLog::Write(1, "[BuddyList::onSyncShenQinResultList] size[%d]", static_cast<int>(res.uids.size()));
}

}  // namespace protocol::im
