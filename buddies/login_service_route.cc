/*
 * Adapts the login controller to IServiceRoute by forwarding the own uid and every service send to
 * it unchanged, so login_ must be valid whenever either method is called.
 */
#include "buddies/login_service_route.h"

#include "login/im_login.h"

namespace protocol {

uint32_t LoginServiceRoute::OwnUid() { return login_->uid(); }

bool LoginServiceRoute::SendToService(uint32_t uid, uint32_t serviceId, uint32_t uri,
                                      const sox::Marshallable& packet) {
  return login_->SendToService(uid, serviceId, uri, packet);
}

}  // namespace protocol
