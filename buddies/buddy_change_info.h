#pragma once
// What changed about one user, as the user-information, head-photo and status
// paths hand it to the buddy list (and the buddy list to the work object for
// users who are not buddies). Which fields count depends on the change kind.

#include <cstdint>
#include <string>

namespace protocol::im {

enum BuddyChangeKind : uint32_t {
  kChangeStatus = 0,  // status
  kChangePhoto = 1,   // photoIndex
  kChangeNick = 2,    // nick
  kChangeText = 3,    // text
};

struct BuddyChangeInfo {
  uint32_t status = 0;
  uint32_t photoIndex = 0;
  std::string nick;  // UTF-8, as received
  std::string text;  // UTF-8, as received
};

}  // namespace protocol::im
