#pragma once
// Observer of the UDP link manager: told when a UDP link has logged in and
// when it has gone online, with the link's route number (3 or 4). The login
// controller implements both (route 3 online makes the user online; a link
// logged in makes it bring the links online); the group chat message cache
// implements onUdpLinkOnline. Host thread only.

#include <cstdint>

namespace protocol::channel {

class IUdpLinkWatcher {
 public:
  virtual ~IUdpLinkWatcher() = default;
  virtual void onUdpLinkLoggedIn(uint32_t& /*route*/) {}
  virtual void onUdpLinkOnline(uint32_t& /*route*/) {}
};

}  // namespace protocol::channel
