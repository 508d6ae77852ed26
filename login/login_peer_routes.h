#pragma once
// The login controller as the forwarder's routes: its own uid, its channel
// test, its UDP senders and its request sender on the TCP front link.

#include <cstdint>

#include "login/peer_routes.h"

namespace protocol {

namespace im {
class imLogin;
}

class LoginPeerRoutes final : public IPeerRoutes {
 public:
  explicit LoginPeerRoutes(im::imLogin* login) : login_(login) {}

  uint32_t OwnUid() override;
  bool IsChannelReady(uint32_t kind) override;
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) override;
  void SendByUdpChannel(uint32_t uri, const sox::Marshallable& packet) override;
  bool SendByTcp(uint32_t uri, const sox::Marshallable& packet) override;

 private:
  im::imLogin* login_;
};

}  // namespace protocol
