#pragma once
// CCDoWorkOther: what the host knows of users who are not buddies (the module
// object's getWorkOther): information, head photo and status as the user may
// see it. A small cache answers while an entry is younger than 30 minutes;
// otherwise the server's user cache is asked through the retry manager. The
// buddy list hands it every change it hears about such users. Past 30 users an
// answer evicts the users fetched in the oldest second. Host thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "buddies/buddy_list_peers.h"
#include "buddies/other_user_packets.h"
#include "chatcore/uinfo.h"
#include "chatcore/work_other.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol {
namespace imreqtimeout {
class CIMReqTimeout;
}

namespace im {

class BuddyList;
class CCDoBlackList;

class CCDoWorkOther final : public IWorkOtherHost, public BuddyOtherUsers {
 public:
  static constexpr uint32_t kCacheUri = 68631;  // (268, 23): the buddy cache envelope
  static constexpr uint32_t kCacheService = 56;
  static constexpr uint32_t kFreshSeconds = 1800;
  static constexpr uint32_t kTimeoutSeconds = 120;
  static constexpr size_t kEvictAbove = 30;

  static const FormTable<CCDoWorkOther>& GetFormTable();

  CCDoWorkOther(CCDoBlackList* blackList, BuddyList* buddyList) : blackList_(blackList), buddyList_(buddyList) {}
  CCDoWorkOther(const CCDoWorkOther&) = delete;
  CCDoWorkOther& operator=(const CCDoWorkOther&) = delete;

  LinkHolder& link() { return link_; }
  void SetReqTimeout(imreqtimeout::CIMReqTimeout* monitor) { monitor_ = monitor; }
  // The shown status follows it; until set, statuses show as received.
  void SetOnlinePrivilege(BuddyOnlinePrivilege* privilege) { privilege_ = privilege; }
  void Reset();

  // IWorkOtherHost.
  void addWatcher(IWorkOtherWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IWorkOtherWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Ansy_GetUserInfo(const std::u16string& key, bool force) override;
  uint32_t GetUserStatus(uint32_t uid) override;
  bool GetBuddyBrief(const std::u16string& key, BuddyBrief& out, bool force) override;

  // BuddyOtherUsers.
  uint32_t GetOtherStatus(uint32_t uid) override;
  void NotifyUserInfoChange(uint32_t uid, const BuddyChangeInfo& info, uint32_t kind, bool fromRecord) override;
  void UpdateOtherUserInfo(const UserDetailInfo& info) override;
  void OnOtherInfoChanged(uint32_t uid, const std::string& nick, const std::string& text, uint8_t flag,
                          uint32_t number) override;
  void SetOtherPhotoIndex(uint32_t uid, uint32_t index) override;

  void OnGetUserInfo3Res(uint32_t uid, const PCS_GetUserInfo3Res& res, uint16_t resCode);

  size_t cachedUsers() const { return fetchTimes_.size(); }

 private:
  uint32_t ShownStatus(uint32_t uid, uint32_t status);
  void Evict();
  void Touch(uint32_t uid, uint32_t now);

  WatcherList<IWorkOtherWatcher> watchers_;
  LinkHolder link_;
  imreqtimeout::CIMReqTimeout* monitor_ = nullptr;
  BuddyOnlinePrivilege* privilege_ = nullptr;
  std::map<uint32_t, uint32_t> photos_;
  std::map<uint32_t, uint32_t> value6_;
  std::map<uint32_t, UserDetailInfo> details_;
  std::map<uint32_t, uint32_t> statuses_;
  std::map<uint32_t, uint32_t> fetchTimes_;
  std::map<uint32_t, std::set<uint32_t>> fetchIndex_;
  CCDoBlackList* blackList_;
  BuddyList* buddyList_;
};

}  // namespace im
}  // namespace protocol
