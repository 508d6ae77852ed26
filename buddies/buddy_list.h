#pragma once
// BuddyList: the logged-in user's buddies and folders, shown to the host as a
// tree (chatcore/buddy_list.h). It changes the server's list only by request;
// answers and the server's notifications change the local state and reach the
// host's TreeDataWatchers. After a login it rebuilds itself from the prepared
// list and the per-user caches "buddylist" and "headerlistrecord", then fetches
// the rest (online states, user information, remarks, head photos, channels,
// games, VIP data) through the request pacer and the uid batcher.
//
// Other services ask it whether a user is a buddy, which status a user has
// and which uids are buddies, and push online states, IM ids and changes of
// user information into it. Host thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_change_info.h"
#include "buddies/buddy_list_peers.h"
#include "buddies/head_photo_cache.h"
#include "buddies/non_buddy_records.h"
#include "chatcore/buddy_list.h"
#include "chatcore/im_login.h"
#include "engine/error_listener_list.h"
#include "engine/form_table.h"
#include "engine/limits.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"
#include "login/batch_key_target.h"
#include "login/buddy_status_listener.h"
#include "login/login_peer_services.h"
#include "login/request_level_callback.h"

namespace sox {
class Marshallable;
}

namespace protocol {
struct PrepareBuddyList;
struct UintStringPacket;
struct UserDetailInfo;
}  // namespace protocol

namespace protocol::im {

struct BuddyInfoBlock;
struct PCS_AddBuddy;
struct PCS_BuddyStatusChange;
struct PCS_DeleteBuddyExRes;
struct PCS_DeleteBuddyRes;
struct PCS_GetBuddyChannelRes;
struct PCS_GetBuddyGameRes;
struct PCS_GetBuddyHeadPhotoRes;
struct PCS_GetRemarkListRes;
struct PCS_GetUinfoRes;
struct PCS_GetZipUinfoRes;
struct PCS_InfoList;
struct PCS_MoveBuddiesRes;
struct PCS_MoveBuddy;
struct PCS_SetFolderOrderRes;
struct PCS_SetRemarkRes;
struct PCS_StatusList;
struct PCS_SyncChannelListRes;
struct PCS_SyncGameListRes;
struct PCS_SyncHeadPhotoRes;
struct PCS_SyncShenQinResultRes;
struct PCS_Uint32;
struct PCS_UpdateBuddyCurrent;

// One buddy's state as the presence service reports it.
struct BuddyOnlineState {
  uint32_t clientType = 0;
  uint32_t status = 2;
};

class BuddyList final : public ImLoginWatcher,
                        public IBuddyListHost,
                        public LinkHolder,
                        public ReqTimeoutHolder,
                        public RequestLevelCallback,
                        public BatchKeyTarget,
                        public ErrorListenerList,
                        public LoginBuddyList,
                        public BuddyStatusListener {
 public:
  struct FolderRecord {
    uint32_t folderId = 0;
    std::u16string name;
  };
  struct ChannelEntry {
    uint32_t channelId = 0;
    std::string name;     // UTF-8
    std::string subName;  // UTF-8
  };
  struct GameEntry {
    uint32_t gameId = 0xFFFFFFFF;  // nothing played
    std::string name;              // UTF-8
  };
  struct PendingStatus {
    uint32_t uid = 0;
    uint32_t status = 0;
    uint32_t clientType = 0;
  };
  struct PendingFolderOrder {
    std::vector<uint32_t> order;
    int64_t created = 0;  // monotonic seconds
  };

  // Batch tags of the uid batcher.
  static constexpr const char* kTagHead = "buddyhead";
  static constexpr const char* kTagChannel = "buddychannel";
  static constexpr const char* kTagGame = "buddygame";
  static constexpr const char* kTagUinfo = "buddyuinfo";
  static constexpr uint32_t kDefaultFolderId = 1;
  static constexpr uint32_t kOffline = 2;
  // Status notifications kept before the first online batch (one per uid);
  // beyond this the oldest is dropped.
  static constexpr size_t kMaxPendingStatus = 4096;

  BuddyList();
  ~BuddyList() override;
  BuddyList(const BuddyList&) = delete;
  BuddyList& operator=(const BuddyList&) = delete;

  static const FormTable<BuddyList>& GetFormTable();

  // Wiring; none is owned. A service not set is skipped.
  using LinkHolder::set;
  using ReqTimeoutHolder::set;
  void SetRecentConnList(BuddyRecentContacts* recent) { recent_ = recent; }
  void SetBlackListService(BuddyBlackList* blackList) { blackList_ = blackList; }
  void SetBlockListService(BuddyBlockList* blockList) { blockList_ = blockList; }
  void SetWorkOther(BuddyOtherUsers* other) { other_ = other; }
  void SetImOnline(BuddyPresence* online) { online_ = online; }
  void SetImChat(BuddyChatWindows* chat) { chat_ = chat; }
  void SetVipInfo(BuddyVipInfo* vip) { vip_ = vip; }
  void SetOnlinePrivilege(BuddyOnlinePrivilege* privilege) { privilege_ = privilege; }
  // The own uid names the per-user files; 0 when nobody is logged in. A new
  // uid ends the prepared list's right to write the caches.
  void SetUid(uint32_t uid);
  uint32_t GetUid() const { return ownUid_; }
  uint32_t GetMyUid() const { return ownUid_; }

  // The login observer: any code but 25 shows every buddy offline.
  void onLoginCode(uint32_t code) override { onLoginState(code); }
  void onStatusChanged(uint32_t&) override {}
  void onServerTime(int64_t&) override {}
  void onLoginState(uint32_t code);

  // TreeDataSource.
  void addWatcher(TreeDataWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(TreeDataWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  bool isFolder(const std::u16string& key) override;
  std::u16string getName(const std::u16string& key) override;
  void getParent(const std::u16string& key, std::vector<std::u16string>& parents) override;
  TreeItems getTreeData() override;
  void fillTreeData(TreeItems& items) override;
  bool isChildOf(const std::u16string& key, const std::u16string& parent) override;
  void getFolderOrder(std::vector<uint32_t>& order) override { order = folderOrder_; }
  void setFolderOrder(const std::vector<uint32_t>& order, bool notify) override;

  // IBuddyListHost.
  std::u16string getDefaultFolderKey() override { return defaultFolderKey_; }
  uint32_t getBuddyInfoNumber(const std::u16string& key) override;
  std::u16string getBuddyInfoText(const std::u16string& key) override;
  uint32_t getBuddyInfoFlag(const std::u16string& key) override;
  std::u16string getBuddyRemark(const std::u16string& key) override;
  uint32_t getShownStatus(const std::u16string& key) override;
  void addFolder(const std::u16string& name) override;
  void removeFolder(const std::u16string& folderKey) override;
  bool isLeaf(const std::u16string& key) override;
  bool isNotDefaultFolder(const std::u16string& key) override { return !isDefaultFolder(key); }
  void moveBuddy(const std::u16string& key, const std::u16string& oldFolderKey,
                 const std::u16string& newFolderKey) override;
  void deleteBuddy(const std::u16string& key, const std::u16string& folderKey) override;
  void deleteBuddyEx(const std::u16string& key, const std::u16string& folderKey, bool flag) override;
  void setOwnStatus(uint32_t status) override;
  void setBuddyRemark(const std::u16string& key, const std::u16string& remark) override;
  void renameFolder(const std::u16string& folderKey, const std::u16string& name) override;
  bool isDefaultFolder(const std::u16string& key) override { return key == defaultFolderKey_; }
  bool isBuddyNode(const std::u16string& key) override;
  std::u16string getBuddyImIdText(const std::u16string& key) override;
  uint32_t getBuddyGame(const std::u16string& key, std::u16string& name) override;
  void getBuddyChannel(const std::u16string& key, std::u16string& channelKey, std::u16string& name,
                       std::u16string& subName) override;
  uint32_t getBuddyHeadPhoto(const std::u16string& key, std::u16string& text) override;
  void getShenQinKeys(std::vector<std::u16string>& keys) override;
  uint32_t getFolderCount() override { return static_cast<uint32_t>(folders_.size()); }
  uint32_t getBuddyClientType(const std::u16string& key) override;
  uint32_t getBuddyClientSubType(const std::u16string& key) override;
  void moveBuddies(const std::vector<BuddyMove>& moves) override;
  uint32_t getFolderBuddyCount(uint32_t folderId) override;

  // For the other services.
  bool IsBuddy(uint32_t uid) const { return buddies_.count(uid) != 0; }
  // A buddy's status; another user's as the other-users service caches it.
  uint32_t GetBuddyStatus(uint32_t uid);
  void GetBuddyUids(std::vector<uint32_t>& uids) const;
  // The presence service's answer for all buddies; opens the flow of single
  // status notifications, replaying those that came before.
  void SetBuddyOnlineStatus(const std::map<uint32_t, BuddyOnlineState>& states);
  void SetBuddyImIds(const std::map<uint32_t, uint32_t>& imIds);
  // The status a user shows changed without a record change.
  void NotifyStatusChange(uint32_t uid, uint32_t status) override;
  // Forwarded to the other-users service for users who are not buddies.
  void NotifyUserInfoChange(uint32_t uid, const BuddyChangeInfo& info, uint32_t kind);
  void PassOtherUserInfo(uint32_t uid, const UserDetailInfo& info);
  // The login asks the host to show the lists again.
  void NotifyUIRefresh() override;
  // Rebuilds the list from the server's prepared list and the caches.
  void PrepareBuddyRelation(const PrepareBuddyList& list) override;
  // Logout: forgets the buddies, folders and their order, photos, games,
  // channels, queued statuses and folder orders; the caches are not written
  // again until the next preparation.
  void reset();

  // Requests of the login start and of the pacer.
  void RequestShenQinResultList();
  void GetBuddyRemart();
  void GetUInfo();
  void Register() override;
  void OnCall(const uint32_t& reqId) override;
  void OnBatchKey(const std::string& strTag, const std::vector<uint32_t>& uids) override;

  // Writes "buddylist"; false when the file could not be written.
  bool SaveBuddyCache();

  // Handlers.
  void onAddFolder(const UintStringPacket& res, uint16_t resCode);
  void onRemoveFolder(const PCS_Uint32& res, uint16_t resCode);
  void onMoveTo(const PCS_MoveBuddy& res, uint16_t resCode);
  void onDeleteBuddy(const PCS_DeleteBuddyRes& res, uint16_t resCode);
  void onDeleteBuddyEx(const PCS_DeleteBuddyExRes& res, uint16_t resCode);
  void OnDeleteBuddyBy(const PCS_Uint32& res);
  void onBuddyStatusChange(const PCS_BuddyStatusChange& res);
  void onAddBuddy(const PCS_AddBuddy& res);
  void onBuddyInfoChanged(const BuddyInfoBlock& res);
  void onChangeRemarkRes(const PCS_SetRemarkRes& res, uint16_t resCode);
  void onStatusList(const PCS_StatusList& res);
  void onInfoList(const PCS_InfoList& res);
  void onSyncChanelList(uint32_t uid, const PCS_SyncChannelListRes& res, uint16_t resCode);
  void onSyncGameList(uint32_t uid, const PCS_SyncGameListRes& res, uint16_t resCode);
  void OnUpdateBuddyCurrent(uint32_t uid, const PCS_UpdateBuddyCurrent& res, uint16_t resCode);
  void onSyncShenQinResultList(uint32_t uid, const PCS_SyncShenQinResultRes& res, uint16_t resCode);
  void OnGetBuddyChanelRes1(uint32_t uid, const PCS_GetBuddyChannelRes& res, uint16_t resCode);
  void OnGetBuddyGameRes1(uint32_t uid, const PCS_GetBuddyGameRes& res, uint16_t resCode);
  void onSyncHeadPhoto(uint32_t uid, const PCS_SyncHeadPhotoRes& res, uint16_t resCode);
  void OnGetBuddyHeadPhotoRes1(uint32_t uid, const PCS_GetBuddyHeadPhotoRes& res, uint16_t resCode);
  void OnGetUinfo(const PCS_GetUinfoRes& res);
  void OnGetZipUinfo(const PCS_GetZipUinfoRes& res);
  void OnGetRemarkList(const PCS_GetRemarkListRes& res);
  void onMoveBuddiesRes(const PCS_MoveBuddiesRes& res, uint16_t resCode);
  void OnSetFolderOrderRes(const PCS_SetFolderOrderRes& res);

  // State, for the services and tests that read it.
  const std::map<uint32_t, BuddyRecord>& buddies() const { return buddies_; }
  const std::map<uint32_t, FolderRecord>& folders() const { return folders_; }
  const std::vector<uint32_t>& folderOrder() const { return folderOrder_; }
  const std::map<uint32_t, ChannelEntry>& channels() const { return channels_; }
  const std::map<uint32_t, GameEntry>& games() const { return games_; }
  const std::map<uint32_t, uint32_t>& photoNumbers() const { return photoNumbers_; }
  const std::map<uint32_t, std::string>& customPhotos() const { return customPhotos_; }
  const std::map<uint32_t, PendingFolderOrder>& pendingFolderOrders() const { return pendingFolderOrders_; }
  bool onlineReady() const { return onlineReady_; }
  const std::vector<PendingStatus>& pendingStatus() const { return pendingStatus_; }

  // How long the list waits for the presence answer before it asks again,
  // and how many times it asks again before it gives up.
  static constexpr uint32_t kPresenceRetryMs = 10000;
  static constexpr uint32_t kMaxPresenceReasks = 5;

 private:
  // The id a node key holds, read without looking at its suffix.
  static uint32_t KeyId(const std::u16string& key);
  const BuddyRecord* find(const std::u16string& key) const;
  BuddyRecord* findBuddy(uint32_t uid);
  // The buddy's folder id; 0 with a log line for a uid that is no buddy.
  uint32_t inner_get_bparent(uint32_t uid);
  bool send(uint32_t uri, const sox::Marshallable& body);
  void setRemark(const std::u16string& key, uint8_t type, const std::u16string& text);
  void sendBuddyRequests(uint32_t uid);
  // Hands every buddy uid to the uid batcher under `tag`; the number handed.
  size_t startBatch(const std::string& tag);
  void requestVipInfo();
  void applyStatus(const PendingStatus& change);
  // Drops the buddy and what is kept for the uid; true when it was a buddy.
  bool removeBuddy(uint32_t uid, uint32_t& folderId);
  void notifyChanged(uint32_t uid, uint32_t folderId, int kind);
  void notifyNodes(const std::vector<std::u16string>& keys, int kind);
  void loadBuddyCache(std::map<uint32_t, BuddyRecord>& cached);
  static std::string FolderOrderText(const std::vector<uint32_t>& order);
  void reloadHeadPhotos();
  // True while the caches belong to a prepared, logged-in user; else logs
  // that `file` was not written.
  bool mayWriteCache(const char* file) const;
  void saveHeadPhotos();
  void queueStatus(const PendingStatus& change);
  // After a channel, game or photo record was stored for `uid`: a user who is
  // no buddy is counted, and the oldest such user past the bound loses his.
  void keepRecordsOf(uint32_t uid);
  // Asks every buddy's state; the online timer asks again, a few times at
  // most, until an answer comes.
  void askPresence();
  void requestPresence();
  void OnOnlineTimer();

  WatcherList<TreeDataWatcher> watchers_;
  std::map<uint32_t, BuddyRecord> buddies_;
  std::map<uint32_t, FolderRecord> folders_;
  BuddyRecentContacts* recent_ = nullptr;
  BuddyBlackList* blackList_ = nullptr;
  BuddyBlockList* blockList_ = nullptr;
  BuddyOtherUsers* other_ = nullptr;
  BuddyPresence* online_ = nullptr;
  BuddyChatWindows* chat_ = nullptr;
  BuddyVipInfo* vip_ = nullptr;
  BuddyOnlinePrivilege* privilege_ = nullptr;
  uint32_t ownUid_ = 0;
  const std::u16string defaultFolderKey_;
  std::map<uint32_t, ChannelEntry> channels_;
  std::map<uint32_t, GameEntry> games_;
  std::map<uint32_t, uint32_t> photoNumbers_;
  std::map<uint32_t, std::string> customPhotos_;  // UTF-8
  NonBuddyRecords nonBuddies_{kMaxNonBuddyRecords};
  std::vector<uint32_t> shenQinUids_;
  HeadPhotoCache headPhotoCache_;
  bool onlineReady_ = false;
  TimerSense onlineTimer_{this, &BuddyList::OnOnlineTimer};
  uint32_t presenceReasks_ = 0;  // since the last paced ask
  // Set by the preparation at login, cleared by reset and by a new uid.
  bool prepared_ = false;
  std::vector<PendingStatus> pendingStatus_;
  std::map<uint32_t, PendingFolderOrder> pendingFolderOrders_;
  std::vector<uint32_t> folderOrder_;
};

}  // namespace protocol::im
