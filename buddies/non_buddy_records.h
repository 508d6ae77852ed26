#pragma once
// The users who are not buddies but hold channel, game or head-photo records
// in the buddy list, in the order they first got one. Past the bound the
// oldest is handed back, so that its records go. Host thread only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

namespace protocol::im {

class NonBuddyRecords {
 public:
  explicit NonBuddyRecords(size_t bound) : bound_(bound) {}

  // `uid` got a record; the user whose records must go when that passes the
  // bound (the oldest), if any.
  std::optional<uint32_t> note(uint32_t uid);
  void clear();
  size_t size() const { return order_.size(); }

 private:
  size_t bound_;
  std::list<uint32_t> order_;
  std::unordered_map<uint32_t, std::list<uint32_t>::iterator> at_;
};

}  // namespace protocol::im
