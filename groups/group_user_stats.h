#pragma once
// CGUserStats: the online states of group members (the module object's
// getGUserStats). Answers the host's lists with each state filtered through
// the temporary-status tracker and the online privilege, passes single
// changes the group server pushes, and reports the changes the tracker and
// the privilege service make (NotifyUserStatus). Keeps no state. Module
// thread only.

#include <cstdint>
#include <vector>

#include "buddies/user_status_map_packet.h"
#include "chatcore/group_user_stats.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"
#include "login/group_status_listener.h"

namespace protocol::im {
class BuddyList;
class BuddyOnlinePrivilege;
}  // namespace protocol::im

namespace protocol::glist {

// 25909 = (101, 53): one user's new state; `extra` is 0 when the body ends
// before it.
struct UserStatusNotify : sox::Marshallable {
  static constexpr uint32_t uri = 25909;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t status = 0;  // one byte on the wire
  uint32_t extra = 0;
};

class CGUserStats final : public IGUserStatsHost, public im::GroupStatusListener {
 public:
  static constexpr uint32_t kGetStatsUri = 11044;  // (43, 36)
  static constexpr uint32_t kStatsResUri = 11300;  // (44, 36)
  static constexpr uint32_t kService = 36;
  static constexpr uint32_t kModuleExtra = 0xFFFFFFFF;

  CGUserStats() = default;
  CGUserStats(const CGUserStats&) = delete;
  CGUserStats& operator=(const CGUserStats&) = delete;

  static const FormTable<CGUserStats>& GetFormTable();
  LinkHolder& link() { return link_; }
  void SetBuddyList(im::BuddyList* buddyList) { buddyList_ = buddyList; }
  // Without one every state passes unfiltered.
  void SetOnlinePrivilege(im::BuddyOnlinePrivilege* privilege) { privilege_ = privilege; }

  void addWatcher(IGUserStatsWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGUserStatsWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetGUserStats(const std::vector<uint32_t>& uids) override;

  // GroupStatusListener: onGroupUserStatus with extra 0xFFFFFFFF, unfiltered.
  void NotifyUserStatus(uint32_t uid, int32_t status) override;

  void OnGetGUserStatsRes(const im::UserStatusMapPacket& res);
  void OnUserStatusNotify(const UserStatusNotify& res);

 private:
  uint32_t Shown(uint32_t uid, uint32_t status) const;

  LinkHolder link_;
  WatcherList<IGUserStatsWatcher> watchers_;
  im::BuddyList* buddyList_ = nullptr;
  im::BuddyOnlinePrivilege* privilege_ = nullptr;
};

}  // namespace protocol::glist
