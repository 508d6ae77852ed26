#pragma once
// Host interface of the group search (the module object's getGSearchAction):
// looks a group up by its id or its name. The server's fields are passed on
// unchanged.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

struct GroupSearchItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::u16string text;
};

class CGSearchActionWatcher {
 public:
  virtual void onGSearchReserved0() {}
  virtual void onGrpById(uint32_t& result, GroupSearchItem& item) = 0;
  virtual void onGrpByName(uint32_t& result, std::vector<GroupSearchItem>& items) = 0;

 protected:
  ~CGSearchActionWatcher() = default;
};

class IGSearchActionHost {
 public:
  virtual void addWatcher(CGSearchActionWatcher* watcher) = 0;
  virtual void removeWatcher(CGSearchActionWatcher* watcher) = 0;
  virtual void GetGrpById(uint32_t gid) = 0;
  virtual void GetGrpByName(const std::u16string& name) = 0;

 protected:
  ~IGSearchActionHost() = default;
};

}  // namespace protocol
