#pragma once
// Observer of the UDP link manager: told when one of its links finished its
// own login and when a link's online request succeeded.

#include <cstdint>

namespace protocol::channel {

class IUdpLinkWatcher {
 public:
  virtual ~IUdpLinkWatcher() = default;
  virtual void onUdpLinkLoggedIn(uint32_t& /*route*/) {}
  virtual void onUdpLinkOnline(uint32_t& /*route*/) {}
};

}  // namespace protocol::channel
