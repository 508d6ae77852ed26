#pragma once
// The login controller as a service route: its own uid and its SendToService.

#include <cstdint>

#include "buddies/service_route.h"

namespace protocol {

namespace im {
class imLogin;
}

class LoginServiceRoute final : public IServiceRoute {
 public:
  explicit LoginServiceRoute(im::imLogin* login) : login_(login) {}

  uint32_t OwnUid() override;
  bool SendToService(uint32_t uid, uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet) override;

 private:
  im::imLogin* login_;
};

}  // namespace protocol
