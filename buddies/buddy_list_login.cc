// The buddy relations at login and the follow-up requests spread over the
// first seconds after it.
#include <string>

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_packets.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/app_data_manager.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/request_level_define.h"
#include "login/retry_manager.h"
#include "login/uid_batch_dispatcher.h"

namespace protocol::im {
namespace {

// The ids the buddy list registers with the pacer, in this order.
constexpr uint32_t kPacedIds[] = {GET_BUDDY_ONLINE,    GET_BUDDY_UINFO,   GET_BUDDY_REMARK,
                                  GET_BLACK_UINFO,     GET_BUDDY_HEADPHOTO, GET_BUDDY_CHANNEL,
                                  GET_BUDDY_GAME,      GET_BUDDY_VIP,     GET_VIP_ONLINE_PRI};

// Batching window handed to the dispatcher for every tag startBatch starts.
constexpr uint32_t kBatchWindowMs = 5000;
// Seconds the channel timeout watch runs before the monitor reports kChannelTimeout.
constexpr uint32_t kChannelWatchSeconds = 120;

}  // namespace

// Joins ids with commas and no spaces: {2, 1} gives 2,1, and an empty order gives an empty string.
std::string BuddyList::FolderOrderText(const std::vector<uint32_t>& order) {
  std::string text;
  for (uint32_t id : order) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

void BuddyList::PrepareBuddyRelation(const PrepareBuddyList& list) {
  prepared_ = true;
  // The cache is read before buddies_ is cleared, so profile fields of uids that are still buddies
  // survive the rebuild.
  std::map<uint32_t, BuddyRecord> cached;
  loadBuddyCache(cached);

  folderOrder_.clear();
  folders_.clear();
  for (const UintStringPacket& folder : list.folders) {
    folders_[folder.value] = FolderRecord{folder.value, StringToWString(folder.text)};
    // The default folder is stored but never placed in the order.
    if (folder.value != kDefaultFolderId) folderOrder_.push_back(folder.value);
  }

  buddies_.clear();
  for (const Uint32PairRecord& entry : list.buddies) {
    BuddyRecord buddy;
    buddy.uid = entry.first;
    // A buddy whose folder the packet does not list falls back to the default folder.
    buddy.folderId = folders_.count(entry.second) != 0 ? entry.second : kDefaultFolderId;
    // Only profile fields come from the cache; folder, status and client type start fresh.
    if (auto known = cached.find(entry.first); known != cached.end()) {
      buddy.remark = known->second.remark;
      buddy.imId = known->second.imId;
      buddy.nick = known->second.nick;
      buddy.infoNumber = known->second.infoNumber;
      buddy.infoFlag = known->second.infoFlag;
      buddy.infoText = known->second.infoText;
      buddy.infoStamp = known->second.infoStamp;
    }
    buddies_[entry.first] = std::move(buddy);
  }

  if (blockList_) blockList_->SetShieldList(list.blockList);
  if (blackList_) blackList_->SetBlackList(list.blackList);
  reloadHeadPhotos();
  if (recent_) recent_->sync();
  ModuleLog::Write(1, "[BuddyList::PrepareBuddyRelation] folder order: %s", FolderOrderText(folderOrder_).c_str());
  // The tree is reset only when at least one folder besides the default exists.
  if (!folderOrder_.empty()) forEachWatcher0(watchers_, &TreeDataWatcher::onTreeReset);
  ModuleLog::Write(1, "[BuddyList::PrepareBuddyRelation] ok.");
  // Nobody to ask about: the presence answer would be empty, so the flow of
  // single status notifications opens now.
  if (buddies_.empty()) SetBuddyOnlineStatus({});
}

void BuddyList::reloadHeadPhotos() {
  // Both photo maps are cleared before the stored file loads, then watchers are told to reset.
  photoNumbers_.clear();
  customPhotos_.clear();
  headPhotoCache_.LoadBinFile();
  forEachWatcher0(watchers_, &TreeDataWatcher::onHeadPhotosReset);
}

void BuddyList::Register() {
  ModuleLog::Write(1, "[CImId::Register]");
  CRequestLevelCtrl* pacer = CRequestLevelCtrl::GetInstance();
  if (!pacer) return;
  // Each id is registered with this list and the delay CRequestLevelDefine gives for it.
  for (uint32_t id : kPacedIds) pacer->Register(id, this, CRequestLevelDefine::GetDelay(id));
}

void BuddyList::OnCall(const uint32_t& reqId) {
  ModuleLog::Write(1, "[BuddyList::OnCall] emReqId:%s", ReqIdName(reqId));
  switch (reqId) {
    case GET_BUDDY_ONLINE:
      askPresence();
      break;
    case GET_BUDDY_UINFO:
      GetUInfo();
      break;
    case GET_BUDDY_REMARK:
      GetBuddyRemart();
      break;
    case GET_BLACK_UINFO:
      if (blackList_) blackList_->SyncUinfo();
      break;
    case GET_BUDDY_HEADPHOTO:
      startBatch(kTagHead);
      break;
    case GET_BUDDY_CHANNEL:
      startBatch(kTagChannel);
      break;
    case GET_BUDDY_GAME:
      startBatch(kTagGame);
      break;
    case GET_BUDDY_VIP:
      requestVipInfo();
      break;
    case GET_VIP_ONLINE_PRI:
      if (privilege_) privilege_->getOnlinePrivilege();
      break;
    default:
      break;
  }
}

// Returns how many uids were batched, or 0 when there are no buddies or no dispatcher. Only the
// channel tag also starts a timeout watch.
size_t BuddyList::startBatch(const std::string& tag) {
  std::vector<uint32_t> uids;
  GetBuddyUids(uids);
  UidBatchDispatcher* batcher = UidBatchDispatcher::instance();
  if (uids.empty() || !batcher) return 0;
  if (tag == kTagChannel) {
    if (imreqtimeout::CIMReqTimeout* monitor = ReqTimeoutHolder::get()) {
      monitor->AddUriTimeout(buddy_uri::kChannelTimeout, kChannelWatchSeconds);
    }
  }
  batcher->addBatch(tag, this, uids, kBatchWindowMs);
  return uids.size();
}

void BuddyList::GetUInfo() {
  ModuleLog::Write(1, "[BuddyList::GetUInfo]: start.");
  const size_t count = startBatch(kTagUinfo);
  if (count != 0) ModuleLog::Write(1, "[BuddyList::GetUInfo] bid count:%d -> imcache", static_cast<int>(count));
}

// Every buddy, every recent contact that is no buddy, and the user himself.
void BuddyList::requestVipInfo() {
  std::vector<uint32_t> uids;
  GetBuddyUids(uids);
  if (recent_) {
    TreeItems items;
    recent_->fillTreeData(items);
    for (const TreeItem& item : items) {
      // Recent user nodes that are no buddies are added by their id.
      if (NodeKey::IsUserKey(item.first) && !isBuddyNode(item.first)) uids.push_back(KeyId(item.first));
    }
  }
  // The own uid goes last. The list is built before vip_ is checked, so nothing is sent without
  // it.
  uids.push_back(ownUid_);
  if (!vip_) return;
  vip_->ReqVipInfo(uids);
  vip_->GetWatcherList();
}

void BuddyList::OnBatchKey(const std::string& strTag, const std::vector<uint32_t>& uids) {
  ModuleLog::Write(1, "[BuddyList::OnBatchKey] strTag:%s keyCount:%u", strTag.c_str(),
                   static_cast<uint32_t>(uids.size()));
  uint32_t innerUri = 0;
  // Head, channel and game tags go out directly as stored inner requests. The uinfo tag goes
  // through the retry manager, and any other tag is ignored.
  if (strTag == kTagHead) {
    innerUri = buddy_uri::kSyncHeadPhotos;
  } else if (strTag == kTagChannel) {
    innerUri = buddy_uri::kSyncChannels;
  } else if (strTag == kTagGame) {
    innerUri = buddy_uri::kSyncGames;
  } else if (strTag != kTagUinfo) {
    return;
  }
  UidListPacket list;
  list.uids = uids;
  if (innerUri != 0) {
    send(buddy_uri::kBuddyCache, PCS_CompressPacket(innerUri, list, PCS_CompressPacket::STORE_METHOD));
    return;
  }
  CImRetryManager* retry = CImRetryManager::Instance();
  if (!retry) return;
  // reqcount holds the batch size and rescount starts at zero, so uinfo answers can be counted
  // against the request.
  retry->SetAppData("reqcount", AppDataRequest::Number(static_cast<uint32_t>(uids.size())));
  retry->SetAppData("rescount", AppDataRequest::Number(0));
  retry->SlotDispatch(buddy_uri::kBuddyCache, PCS_CompressPacket(buddy_uri::kUinfo, list, PCS_CompressPacket::STORE_METHOD),
                      ownUid_, buddy_uri::kBuddyCacheService);
}

}  // namespace protocol::im
