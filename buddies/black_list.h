#pragma once
// CCDoBlackList: the client's copy of the user's black list on the server, a
// cache of the black-listed users' nicknames for the host, and the set of
// uids the server marks as temporary, which other services refuse to chat
// with, invite or add. Host thread only.

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "buddies/buddy_list_peers.h"
#include "chatcore/black_list.h"
#include "engine/error_listener_list.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol {
struct OtherUserInfo;
struct Uint32Packet;
}  // namespace protocol

namespace protocol::im {

struct PCS_GetUinfoRes;
struct PCS_UidListRes;
struct PCS_UidOpRes;

class CCDoBlackList final : public IBlackListHost, public IBlackUInfoHost, public BuddyBlackList {
 public:
  // Error listener kinds of the black list.
  static constexpr uint32_t kErrSync = 0;
  static constexpr uint32_t kErrRemove = 2;
  static constexpr uint32_t kErrAdd = 4;

  static const FormTable<CCDoBlackList>& GetFormTable();

  CCDoBlackList();
  ~CCDoBlackList() override;
  CCDoBlackList(const CCDoBlackList&) = delete;
  CCDoBlackList& operator=(const CCDoBlackList&) = delete;

  LinkHolder& link() { return link_; }
  // Told when a user joins the black list; not owned.
  void SetOnlinePrivilege(BuddyOnlinePrivilege* privilege) { privilege_ = privilege; }

  // IBlackListHost
  void addWatcher(TreeDataWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(TreeDataWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Ansy_MoveToBlackList(const std::u16string& key) override;
  void Ansy_DeleteFromBlackList(const std::u16string& key) override;
  void Ansy_GetBackList() override;
  void GetBlackListKeys(std::vector<std::u16string>& keys) override;
  void GetBlackListUids(std::vector<uint32_t>& uids) override;
  bool isInBlackList(const std::u16string& key) override;
  void MoveToBlackList(uint32_t bid) override;
  void DeleteFromBlackList(uint32_t bid, uint8_t flag) override;
  IErrorListenerList& errorListeners() override { return errors_; }

  // IBlackUInfoHost
  void addWatcher(IBlackUInfoWatcher* watcher) override { uinfoWatchers_.addWatcher(watcher); }
  void removeWatcher(IBlackUInfoWatcher* watcher) override { uinfoWatchers_.removeWatcher(watcher); }
  void GetUinfo() override;

  // For the other services.
  void SetMyUid(uint32_t uid) { m_uMyUid = uid; }
  bool IsInBlackList(uint32_t uid) const;
  bool IsInTemporary(uint32_t uid) const { return m_setTemporary.count(uid) != 0; }
  // The list of the prepared buddy list; observers are not told.
  void SetBlackList(const std::vector<uint32_t>& uids) override;
  // Asks the buddy cache service for the nicknames of the whole list.
  void SyncUinfo() override;
  // Fresh details of a user; a cached entry is updated and told.
  void UpdateUInfo(uint32_t uid, const OtherUserInfo& info);
  // onRefresh on every observer of the list.
  void NotifyUIRefresh() override;
  // Logout: list, own uid, temporary set and nickname cache.
  void Reset() override;

  // Handlers.
  void onSyncBlackList(uint32_t uid, PCS_UidListRes& res, uint32_t resCode);
  void onAddToBlackListRes(uint32_t uid, PCS_UidOpRes& res, uint32_t resCode);
  void onDelFrBlackListRes(uint32_t uid, PCS_UidOpRes& res, uint32_t resCode);
  void onTemporaryNotify(uint32_t uid, Uint32Packet& res, uint32_t resCode);
  void OnGetUinfo(PCS_GetUinfoRes& res);

 private:
  // The nickname request for one user just added, through the retry manager.
  void requestOneUinfo(uint32_t bid);
  // Asks again, within the task being answered, for the users still missing.
  void requestMissingUinfo(const std::vector<uint32_t>& missing);
  void notifyUinfo(std::vector<UserSimpleInfo>& infos);

  WatcherList<TreeDataWatcher> watchers_;
  WatcherList<IBlackUInfoWatcher> uinfoWatchers_;
  LinkHolder link_;
  ErrorListenerList errors_;
  BuddyOnlinePrivilege* privilege_ = nullptr;
  std::list<uint32_t> m_listBlack;
  uint32_t m_uMyUid = 0;
  std::set<uint32_t> m_setTemporary;
  std::map<uint32_t, UserSimpleInfo> m_mapBidToUInfo;
};

// True when the user is in the process-wide black list or block list.
bool IsInBlackOrShieldList(uint32_t uid);

}  // namespace protocol::im
