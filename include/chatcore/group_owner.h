#pragma once
// Host interface of the group owners (the module object's getGOwner).

#include <cstdint>
#include <vector>

namespace protocol {

class IGOwnerWatcher {
 public:
  // Never called.
  virtual void onGroupOwnerReserved() = 0;
  // One call per group of the answer, in ascending gid order.
  virtual void onGroupOwner(uint32_t& gid, uint32_t& owner) = 0;

 protected:
  ~IGOwnerWatcher() = default;
};

class IGOwnerHost {
 public:
  virtual void addWatcher(IGOwnerWatcher* watcher) = 0;
  virtual void removeWatcher(IGOwnerWatcher* watcher) = 0;
  virtual void BatchGetGrpOwner(const std::vector<uint32_t>& gids) = 0;

 protected:
  ~IGOwnerHost() = default;
};

}  // namespace protocol
