#pragma once
// What the one-to-one chat asks of services that are built above it or not
// at all yet. Each service implements its small interface (named in the
// comment above it) and the assembly hands it to the chat; until then the
// chat skips the call (a user is then in no be-hide set, and an app message
// is logged and dropped).

#include <cstdint>

#include "chatcore/im_chat.h"

namespace protocol::im {

// RecentConnList.
class ChatRecentContacts {
 public:
  virtual ~ChatRecentContacts() = default;
  virtual void addRecentBuddy(uint32_t uid) = 0;
};

// CVipOnlinePrivilege.
class ChatOnlinePrivilege {
 public:
  virtual ~ChatOnlinePrivilege() = default;
  virtual bool IsInBeHideList(uint32_t uid) = 0;
};

// CIMAppChat.
class ChatAppMessages {
 public:
  virtual ~ChatAppMessages() = default;
  virtual void OnAppMessageArrive(uint32_t appId, uint32_t sender, const TextChat& text, uint32_t sendTime,
                                  uint32_t seqId, uint32_t imId) = 0;
};

}  // namespace protocol::im
