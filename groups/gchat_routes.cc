/*
 * Forwards each IGChatRoutes call to the login controller, the retry manager singleton or the UDP
 * link manager. When the needed target is null the send is dropped: methods with a result report
 * false, and GetLinkIp gives an empty string.
 */
#include "groups/gchat_routes.h"

#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "login/im_login.h"
#include "login/retry_manager.h"
#include "udp/udp_link_manager_interface.h"

namespace protocol {

// A packing failure while building the request is caught here and logged with the uri split into
// its upper bits and low byte, so the caller only sees false.
bool LoginGChatRoutes::SendByTcp(uint32_t uri, const sox::Marshallable& packet) {
  if (login_ == nullptr) return false;
  try {
    RequestPacket request(uri, packet);
    return login_->send(request);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[LoginGChatRoutes::SendByTcp] uri:%u|%u not sent: %s", uri >> 8, uri & 0xff, e.what());
    return false;
  }
}

void LoginGChatRoutes::SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) {
  if (login_ != nullptr) login_->SendByBestUdpLink(uri, packet);
}

bool LoginGChatRoutes::SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds,
                                      uint32_t uri, const sox::Marshallable& packet) {
  return login_ != nullptr && login_->SendToServices(uids, serviceIds, uri, packet);
}

// Does not use login_: this route goes through the process-wide retry manager, and false also
// covers the case where no instance exists.
bool LoginGChatRoutes::SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, uint32_t id,
                                        uint32_t serviceId) {
  CImRetryManager* retry = CImRetryManager::Instance();
  return retry != nullptr && retry->SlotDispatchAuto(uri, packet, id, serviceId);
}

std::string LoginGChatRoutes::GetLinkIp(uint32_t route) {
  return udpLinks_ != nullptr ? udpLinks_->GetLinkIp(route) : std::string();
}

}  // namespace protocol
