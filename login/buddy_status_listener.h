#pragma once
// The buddy list as the temporary status tracker sees it: told when the
// status a user shows changes, and asked what status it shows for a user.

#include <cstdint>
#include <string>

namespace protocol::im {

class BuddyStatusListener {
 public:
  virtual ~BuddyStatusListener() = default;
  virtual void NotifyStatusChange(uint32_t uid, uint32_t status) = 0;
  // Status shown for a node key ("<uid>_@U").
  virtual uint32_t getShownStatus(const std::u16string& key) = 0;
};

}  // namespace protocol::im
