#pragma once
// Host interface of the group members' online states (the module object's
// getGUserStats).

#include <cstdint>
#include <map>
#include <vector>

namespace protocol {

// `detail` is the server's and passes unchanged; `status` is the online
// state the user may be shown with.
struct UserStatus {
  uint32_t detail = 0;
  uint32_t status = 0;
  bool operator==(const UserStatus&) const = default;
};

class IGUserStatsWatcher {
 public:
  // Never called.
  virtual void onGroupUserStatsReserved() = 0;
  // uid -> state, for the users asked about.
  virtual void onGroupUserStats(std::map<uint32_t, UserStatus>& stats) = 0;
  // One user's state changed; `extra` is 0xFFFFFFFF when the module itself
  // reports the change.
  virtual void onGroupUserStatus(uint32_t& uid, uint32_t& extra, uint32_t& status) = 0;

 protected:
  ~IGUserStatsWatcher() = default;
};

class IGUserStatsHost {
 public:
  virtual void addWatcher(IGUserStatsWatcher* watcher) = 0;
  virtual void removeWatcher(IGUserStatsWatcher* watcher) = 0;
  virtual void GetGUserStats(const std::vector<uint32_t>& uids) = 0;

 protected:
  ~IGUserStatsHost() = default;
};

}  // namespace protocol
