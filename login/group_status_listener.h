#pragma once
// The group members' status service as the temporary status tracker sees it.

#include <cstdint>

namespace protocol::im {

class GroupStatusListener {
 public:
  virtual ~GroupStatusListener() = default;
  virtual void NotifyUserStatus(uint32_t uid, int32_t status) = 0;
};

}  // namespace protocol::im
