#pragma once
// A change to what is known of a user, as the user-information, head-photo,
// group-member and presence handlers pass it to the buddy list, which forwards
// it for users who are not buddies. Which field matters depends on the change
// kind (0 status, 1 head photo, 2 nick, 3 text).

#include <cstdint>
#include <string>

namespace protocol::im {

struct BuddyChangeInfo {
  uint32_t status = 0;
  uint32_t photoIndex = 0;
  std::string nick;  // UTF-8, as received
  std::string text;  // UTF-8, as received
};

}  // namespace protocol::im
