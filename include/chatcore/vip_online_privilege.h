#pragma once
// Host interface of the online-privilege service (the module object's
// getVipOnlinePrivilege): a VIP user hides the own online state from chosen
// users or shows it to chosen users, and sees others as they chose.
//
// Operation codes: 0 hide from the user, 1 show to the user, 2 stop hiding
// from him, 3 stop showing to him.

#include <cstdint>
#include <set>

namespace protocol {

class IVipOnlinePrivilegeWatcher {
 public:
  // The answer to setOnlinePrivilege; result 0 is success.
  virtual void onOnlinePrivilegeSet(const uint32_t& bid, const uint32_t& op, const uint32_t& result) = 0;
  // The server's lists after a login: whom the user hides from, whom he shows
  // himself to, and the most users the lists may hold.
  virtual void onOnlinePrivilegeList(const std::set<uint32_t>& hideTo, const std::set<uint32_t>& unhideTo,
                                     const uint32_t& max) = 0;

 protected:
  ~IVipOnlinePrivilegeWatcher() = default;
};

class IVipOnlinePrivilegeHost {
 public:
  virtual ~IVipOnlinePrivilegeHost() = default;
  virtual void addWatcher(IVipOnlinePrivilegeWatcher* watcher) = 0;
  virtual void removeWatcher(IVipOnlinePrivilegeWatcher* watcher) = 0;
  virtual void setOnlinePrivilege(uint32_t bid, uint32_t op) = 0;
};

}  // namespace protocol
