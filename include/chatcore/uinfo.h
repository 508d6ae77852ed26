#pragma once
// Host interface of the user-information service (the module object's
// getUInfo): the simple and the detailed information of users, answered from
// the service's caches where it can and asked of the server for the rest.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

struct UserSimpleInfo {
  uint32_t uid = 0xFFFFFFFF;
  std::u16string nick;
  uint8_t attr = 0;
  // Set in the entries of the detail cache that a detailed answer filled.
  bool detailValid = false;
};

struct UserDetailInfo : UserSimpleInfo {
  uint32_t value1 = 0xFFFFFFFF;
  uint32_t value2 = 0xFFFFFFFF;
  uint32_t value3 = 0xFFFFFFFF;
  uint32_t value4 = 0xFFFFFFFF;
  uint32_t value5 = 0xFFFFFFFF;
  std::u16string text1;
  std::u16string text2;
};

// The pointers lead into the service's caches and are valid during the call
// only.
class IUInfoWatcher {
 public:
  virtual void OnSimpleImUInfo(const std::vector<const UserSimpleInfo*>& infos) = 0;
  virtual void OnDetailImUInfo(const std::vector<const UserDetailInfo*>& infos) = 0;

 protected:
  ~IUInfoWatcher() = default;
};

class IUInfoHost {
 public:
  virtual void addWatcher(IUInfoWatcher* watcher) = 0;
  virtual void removeWatcher(IUInfoWatcher* watcher) = 0;
  // Cached users are answered inside the call; the rest when the server
  // answers (simple requests are repeated until every uid is answered).
  virtual void GetSimpleImUInfo(const std::vector<uint32_t>& uids) = 0;
  virtual void GetDetailImUInfo(const std::vector<uint32_t>& uids) = 0;

 protected:
  ~IUInfoHost() = default;
};

}  // namespace protocol
