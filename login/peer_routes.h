#pragma once
// What the forwarder needs of the login controller: the own user id, the
// channel test and the three ways to send (the UDP links, the encrypted UDP
// channel, the TCP front link through the request sender).

#include <cstdint>

namespace sox {
class Marshallable;
}

namespace protocol {

class IPeerRoutes {
 public:
  // Channel kinds of IsChannelReady.
  static constexpr uint32_t kTcp = 1;
  static constexpr uint32_t kUdpChannel = 2;
  static constexpr uint32_t kUdpLinks = 3;

  virtual ~IPeerRoutes() = default;
  virtual uint32_t OwnUid() = 0;
  virtual bool IsChannelReady(uint32_t kind) = 0;
  virtual void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void SendByUdpChannel(uint32_t uri, const sox::Marshallable& packet) = 0;
  // False when the request sender refused or the packet did not marshal.
  virtual bool SendByTcp(uint32_t uri, const sox::Marshallable& packet) = 0;
};

}  // namespace protocol
