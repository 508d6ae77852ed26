// The model, the tree interface and what other services ask of the list.
#include "buddies/buddy_list.h"

#include <utility>

#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/text_convert.h"
#include "login/tmp_status_tracker.h"

namespace protocol::im {
BuddyList::BuddyList()
    : defaultFolderKey_(MakeFolderKey(kDefaultFolderId)),
      headPhotoCache_(ownUid_, photoNumbers_, customPhotos_) {}

BuddyList::~BuddyList() = default;

uint32_t BuddyList::KeyId(const std::u16string& key) { return static_cast<uint32_t>(UiKeyToId(key)); }

// Looks up by the key's id alone, so a folder key whose id equals a buddy uid would find that
// buddy; callers that must tell the two apart check NodeKey::IsUserKey first, as getName, isLeaf
// and isBuddyNode do.
const BuddyRecord* BuddyList::find(const std::u16string& key) const {
  auto it = buddies_.find(KeyId(key));
  return it == buddies_.end() ? nullptr : &it->second;
}

BuddyRecord* BuddyList::findBuddy(uint32_t uid) {
  auto it = buddies_.find(uid);
  return it == buddies_.end() ? nullptr : &it->second;
}

uint32_t BuddyList::inner_get_bparent(uint32_t uid) {
  if (const BuddyRecord* buddy = findBuddy(uid)) return buddy->folderId;
  ModuleLog::Write(4, "BuddyList::inner_get_bparent(): bid: %u has no parent.", uid);
  return 0;
}

void BuddyList::notifyChanged(uint32_t uid, uint32_t folderId, int kind) {
  forEachWatcher3(watchers_, &TreeDataWatcher::onNodeChanged, MakeBuddyKey(uid), MakeFolderKey(folderId), kind);
}

void BuddyList::notifyNodes(const std::vector<std::u16string>& keys, int kind) {
  forEachWatcher2(watchers_, &TreeDataWatcher::onNodesChanged, keys, kind);
}

// A folder key counts only while that folder id is in folders_; a removed or unknown folder id
// gives false.
bool BuddyList::isFolder(const std::u16string& key) {
  return NodeKey::IsFolderKey(key) && folders_.count(KeyId(key)) != 0;
}

std::u16string BuddyList::getName(const std::u16string& key) {
  if (NodeKey::IsUserKey(key)) {
    const BuddyRecord* buddy = find(key);
    return buddy ? buddy->nick : std::u16string();
  }
  auto it = folders_.find(KeyId(key));
  return it == folders_.end() ? std::u16string() : it->second.name;
}

// The parents vector is only appended to, never cleared, and a user key that is no buddy adds
// nothing.
void BuddyList::getParent(const std::u16string& key, std::vector<std::u16string>& parents) {
  if (!NodeKey::IsUserKey(key)) {
    ModuleLog::Write(3, "BuddyList::getParent(): cannot be a folder ID.");
    return;
  }
  if (const BuddyRecord* buddy = find(key)) parents.push_back(MakeFolderKey(buddy->folderId));
}

TreeItems BuddyList::getTreeData() {
  TreeItems items;
  fillTreeData(items);
  return items;
}

// Folders go first with an empty parent, then buddies with their folder's key; each group comes in
// ascending id order because both maps are std::map.
void BuddyList::fillTreeData(TreeItems& items) {
  items.clear();
  for (const auto& [id, folder] : folders_) items.emplace_back(MakeFolderKey(id), std::u16string());
  for (const auto& [uid, buddy] : buddies_) items.emplace_back(MakeBuddyKey(uid), MakeFolderKey(buddy.folderId));
}

// Any known folder counts as a child whatever `parent` is; a buddy matches when its folder id
// equals the parent key's id, and the parent's suffix is not checked.
bool BuddyList::isChildOf(const std::u16string& key, const std::u16string& parent) {
  if (!NodeKey::IsUserKey(key)) return folders_.count(KeyId(key)) != 0;
  const BuddyRecord* buddy = find(key);
  return buddy && buddy->folderId == KeyId(parent);
}

uint32_t BuddyList::getBuddyInfoNumber(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? buddy->infoNumber : 0;
}

std::u16string BuddyList::getBuddyInfoText(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? buddy->infoText : std::u16string();
}

uint32_t BuddyList::getBuddyInfoFlag(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? buddy->infoFlag : 0;
}

std::u16string BuddyList::getBuddyRemark(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? buddy->remark : std::u16string();
}

// A uid the temporary-status tracker follows shows 0; otherwise the buddy's status, or the
// other-users service's status, passes through the privilege service when one is set.
uint32_t BuddyList::getShownStatus(const std::u16string& key) {
  const uint32_t uid = KeyId(key);
  if (TmpStatusTracker::GetInstance()->isTracked(uid)) return 0;
  const uint32_t status = GetBuddyStatus(uid);
  return privilege_ ? privilege_->GetShownStatus(uid, status) : status;
}

// The default folder is never a leaf, even when empty; any other key, including a user key that is
// not a buddy, is a leaf unless some buddy's folder id equals the key's id.
bool BuddyList::isLeaf(const std::u16string& key) {
  if (NodeKey::IsUserKey(key) && find(key)) return true;
  if (isDefaultFolder(key)) return false;
  const uint32_t folderId = KeyId(key);
  for (const auto& [uid, buddy] : buddies_) {
    if (buddy.folderId == folderId) return false;
  }
  return true;
}

bool BuddyList::isBuddyNode(const std::u16string& key) { return NodeKey::IsUserKey(key) && find(key); }

std::u16string BuddyList::getBuddyImIdText(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? UintToWString(buddy->imId) : std::u16string();
}

// 0xFFFFFFFF, the GameEntry default, means no game; `name` is then left untouched.
uint32_t BuddyList::getBuddyGame(const std::u16string& key, std::u16string& name) {
  auto it = games_.find(KeyId(key));
  if (it == games_.end()) return 0xFFFFFFFF;
  name = StringToWString(it->second.name);
  return it->second.gameId;
}

void BuddyList::getBuddyChannel(const std::u16string& key, std::u16string& channelKey, std::u16string& name,
                                std::u16string& subName) {
  auto it = channels_.find(KeyId(key));
  if (it == channels_.end()) {
    channelKey.clear();
    name.clear();
    subName.clear();
    return;
  }
  channelKey = NodeKey::MakeKey(it->second.channelId);
  name = StringToWString(it->second.name);
  subName = StringToWString(it->second.subName);
}

// A numbered photo wins over a custom one; a custom photo returns 0 with its text, and neither
// returns 0xFFFFFFFF with `text` untouched.
uint32_t BuddyList::getBuddyHeadPhoto(const std::u16string& key, std::u16string& text) {
  const uint32_t uid = KeyId(key);
  if (auto number = photoNumbers_.find(uid); number != photoNumbers_.end()) return number->second;
  auto custom = customPhotos_.find(uid);
  if (custom == customPhotos_.end()) return 0xFFFFFFFF;
  text = StringToWString(custom->second);
  return 0;
}

void BuddyList::getShenQinKeys(std::vector<std::u16string>& keys) {
  keys.clear();
  for (uint32_t uid : shenQinUids_) keys.push_back(MakeBuddyKey(uid));
}

// The type is the low 8 bits; getBuddyClientSubType takes bits 8 to 11, so 0x0305 gives type 5 and
// subtype 3.
uint32_t BuddyList::getBuddyClientType(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? buddy->clientType & 0xFF : 0;
}

uint32_t BuddyList::getBuddyClientSubType(const std::u16string& key) {
  const BuddyRecord* buddy = find(key);
  return buddy ? (buddy->clientType >> 8) & 15 : 0;
}

// An unknown folder gives 0 even if some buddy still names it.
uint32_t BuddyList::getFolderBuddyCount(uint32_t folderId) {
  if (folders_.count(folderId) == 0) return 0;
  uint32_t count = 0;
  for (const auto& [uid, buddy] : buddies_) {
    if (buddy.folderId == folderId) ++count;
  }
  return count;
}

// A user who is no buddy, with no other-users service wired, reads as kOffline (2).
uint32_t BuddyList::GetBuddyStatus(uint32_t uid) {
  if (const BuddyRecord* buddy = findBuddy(uid)) return buddy->status;
  return other_ ? other_->GetOtherStatus(uid) : kOffline;
}

void BuddyList::GetBuddyUids(std::vector<uint32_t>& uids) const {
  uids.clear();
  for (const auto& [uid, buddy] : buddies_) uids.push_back(uid);
}

// Resetting the count gives each new ask the full set of retries.
void BuddyList::askPresence() {
  presenceReasks_ = 0;
  requestPresence();
}

void BuddyList::requestPresence() {
  if (!online_) return;
  online_->GetBuddyImOnline();
  // A lost answer would leave every buddy offline and every status change
  // queued for the whole session.
  if (!buddies_.empty()) onlineTimer_.restart(kPresenceRetryMs);
}

// The timer is stopped on each firing and re-armed only by requestPresence. With 10 s and 5
// re-asks: the first ask at 0 s, re-asks at 10, 20, 30, 40 and 50 s, and at 60 s the count equals
// 5 and it stops.
void BuddyList::OnOnlineTimer() {
  onlineTimer_.stopTimer();
  if (presenceReasks_ == kMaxPresenceReasks) {
    ModuleLog::Write(3, "[BuddyList::OnTimer] no answer to the buddies' states after %u more asks, giving up",
                     kMaxPresenceReasks);
    return;
  }
  ++presenceReasks_;
  ModuleLog::Write(1, "[BuddyList::OnTimer] no answer to the buddies' states, asking again");
  requestPresence();
}

// The answer arrived, so the retry timer is stopped. Uids that are no buddies are skipped, and one
// batch notification goes out even when no key changed.
void BuddyList::SetBuddyOnlineStatus(const std::map<uint32_t, BuddyOnlineState>& states) {
  onlineTimer_.stopTimer();
  std::vector<std::u16string> keys;
  for (const auto& [uid, state] : states) {
    BuddyRecord* buddy = findBuddy(uid);
    if (!buddy) continue;
    buddy->status = state.status;
    buddy->clientType = state.clientType;
    keys.push_back(MakeBuddyKey(uid));
  }
  notifyNodes(keys, kBatchOnlineStates);
  ModuleLog::Write(1, "[BuddyList::SetBuddyOnlineStatus]: \r\n call cache status!!!!!!!!!!");
  onlineReady_ = true;
  // Taken out first: an observer called during the replay may queue nothing
  // new (the list is ready), but must not see a half-replayed queue either.
  std::vector<PendingStatus> queued = std::move(pendingStatus_);
  // A moved-from vector is left in a valid but unspecified state, so it is emptied explicitly
  // before new entries may be queued.
  pendingStatus_.clear();
  for (const PendingStatus& change : queued) applyStatus(change);
}

// Only uids that are buddies take the id; the cache is rewritten after the batch notification.
void BuddyList::SetBuddyImIds(const std::map<uint32_t, uint32_t>& imIds) {
  std::vector<std::u16string> keys;
  for (const auto& [uid, imId] : imIds) {
    BuddyRecord* buddy = findBuddy(uid);
    if (!buddy) continue;
    buddy->imId = imId;
    keys.push_back(MakeBuddyKey(uid));
  }
  notifyNodes(keys, kBatchImIds);
  SaveBuddyCache();
}

// A buddy's status lives in its record, so only its node is announced; for anyone else the status
// goes to the other-users service as kind 0 with false.
void BuddyList::NotifyStatusChange(uint32_t uid, uint32_t status) {
  const uint32_t folderId = inner_get_bparent(uid);
  if (IsBuddy(uid)) {
    notifyChanged(uid, folderId, kNodeStatus);
    return;
  }
  BuddyChangeInfo info;
  info.status = status;
  if (other_) other_->NotifyUserInfoChange(uid, info, 0, false);
}

// Buddies are ignored here; their changes reach the host through the list's own handlers.
void BuddyList::NotifyUserInfoChange(uint32_t uid, const BuddyChangeInfo& info, uint32_t kind) {
  if (IsBuddy(uid) || !other_) return;
  other_->NotifyUserInfoChange(uid, info, kind, true);
}

void BuddyList::PassOtherUserInfo(uint32_t uid, const UserDetailInfo& info) {
  if (IsBuddy(uid) || !other_) return;
  other_->UpdateOtherUserInfo(info);
}

// The own watchers refresh first, then the black list, then the block list, each only if wired.
void BuddyList::NotifyUIRefresh() {
  forEachWatcher0(watchers_, &TreeDataWatcher::onRefresh);
  if (blackList_) blackList_->NotifyUIRefresh();
  if (blockList_) blockList_->NotifyUIRefresh();
}

// On any failing code the presence retries stop and every buddy is set offline before any observer
// is told, so an observer reading another buddy during the notifications already sees it offline.
// The temporary-status tracker is emptied last.
void BuddyList::onLoginState(uint32_t code) {
  if (code == IM_LOGIN_SUCCESS) return;
  onlineTimer_.stopTimer();
  std::vector<std::pair<uint32_t, uint32_t>> shown;  // (uid, folder)
  for (auto& [uid, buddy] : buddies_) {
    buddy.status = kOffline;
    shown.emplace_back(uid, buddy.folderId);
  }
  for (const auto& [uid, folderId] : shown) notifyChanged(uid, folderId, kNodeStatus);
  TmpStatusTracker::GetInstance()->clear();
}

// Setting the same uid again keeps the prepared list's right to write the caches; a different uid,
// including 0, takes it away.
void BuddyList::SetUid(uint32_t uid) {
  if (uid != ownUid_) prepared_ = false;
  ownUid_ = uid;
}

// Both a prepared list and a non-zero uid are needed; reset clears both.
bool BuddyList::mayWriteCache(const char* file) const {
  if (prepared_ && ownUid_ != 0) return true;
  ModuleLog::Write(1, "[BuddyList] \"%s\" not saved: no prepared list of uid:%u", file, ownUid_);
  return false;
}

void BuddyList::saveHeadPhotos() {
  if (mayWriteCache("headerlistrecord")) headPhotoCache_.SaveRecords();
}

// Clearing prepared_ and ownUid_ keeps every later cache write refused until the next preparation;
// the block list is emptied and the black list reset through their own services.
void BuddyList::reset() {
  onlineTimer_.stopTimer();
  prepared_ = false;
  onlineReady_ = false;
  pendingStatus_.clear();
  folderOrder_.clear();
  pendingFolderOrders_.clear();
  photoNumbers_.clear();
  customPhotos_.clear();
  games_.clear();
  channels_.clear();
  nonBuddies_.clear();
  shenQinUids_.clear();
  ownUid_ = 0;
  folders_.clear();
  buddies_.clear();
  if (blockList_) blockList_->Clear();
  if (blackList_) blackList_->Reset();
}

}  // namespace protocol::im
