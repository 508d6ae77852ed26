#pragma once
// Member information: a member's nickname in a group and sex (simple), and
// four further texts and a flag (detail). Texts are UTF-16.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol {

struct GMemberInfoSimple {
  uint32_t gid = 0xFFFFFFFF;
  uint32_t uid = 0xFFFFFFFF;
  std::u16string gnick;
  uint8_t sex = 0;          // 2: the server holds no member information
  uint8_t detailCache = 0;  // 1 in records of the detail cache
};

struct GMemberInfoDetail : GMemberInfoSimple {
  std::u16string detail1;
  std::u16string detail2;
  std::u16string detail3;
  std::u16string detail4;
  bool detailFlag = false;
};

// Record pointers point into the service's caches and are valid during the
// call only: copy what you keep. Called on the module thread.
class IGMemberInfoWatcher {
 public:
  virtual void OnGMemberInfoSimple(const std::vector<const GMemberInfoSimple*>& records) = 0;
  virtual void OnGMemberInfoDetail(const std::vector<const GMemberInfoDetail*>& records) = 0;

 protected:
  ~IGMemberInfoWatcher() = default;
};

// The member information service (the module object's getGmemberInfo).
// Reads answer at once from the cache and ask the server for the rest; the
// caches have no bound or expiry until logout. A member the server holds no
// information for is not asked for again by simple reads.
class IGmemberInfoHost {
 public:
  virtual void addWatcher(IGMemberInfoWatcher* watcher) = 0;
  virtual void removeWatcher(IGMemberInfoWatcher* watcher) = 0;
  virtual void GetGMemberInfoSimple(const std::map<uint32_t, std::vector<uint32_t>>& members) = 0;
  virtual void GetGMemberInfoDetail(const std::map<uint32_t, std::vector<uint32_t>>& members) = 0;
  // The own information in record.gid; the outcome arrives through the
  // observers when the server accepts it.
  virtual void SetGMemberInfo(const GMemberInfoDetail& record) = 0;
  virtual ~IGmemberInfoHost() = default;
};

}  // namespace protocol
