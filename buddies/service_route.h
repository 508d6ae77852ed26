#pragma once
// What the services of the VIP backends need of the login controller: the own
// user id and the service envelope (URI 5457) that carries a request to one
// backend service over the TCP front link.

#include <cstdint>

namespace sox {
class Marshallable;
}

namespace protocol {

class IServiceRoute {
 public:
  virtual ~IServiceRoute() = default;
  virtual uint32_t OwnUid() = 0;
  // False when the request sender refused or the packet did not marshal.
  virtual bool SendToService(uint32_t uid, uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet) = 0;
};

}  // namespace protocol
