#pragma once
// Host interface of the IM-id service (the module object's getGetImId): the
// IM ids (the second number the server gives every user) of given users.

#include <cstdint>
#include <map>
#include <vector>

namespace protocol {

class IGetImIdWatcher {
 public:
  // uid -> IM id; valid during the call only.
  virtual void OnImIdInfo(const std::map<uint32_t, uint32_t>& imIds) = 0;

 protected:
  ~IGetImIdWatcher() = default;
};

class IGetImIdHost {
 public:
  virtual void addWatcher(IGetImIdWatcher* watcher) = 0;
  virtual void removeWatcher(IGetImIdWatcher* watcher) = 0;
  // Cached uids are answered inside the call; the rest when the server
  // answers, asked again until every uid is answered.
  virtual void GetImIdInfo(const std::vector<uint32_t>& uids) = 0;

 protected:
  ~IGetImIdHost() = default;
};

}  // namespace protocol
