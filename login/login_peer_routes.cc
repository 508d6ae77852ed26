/*
 * Routes peer traffic through the owning login object. The uid, channel readiness and both UDP
 * sends are passed straight to it, while SendByTcp first wraps the packet in a RequestPacket.
 */
#include "login/login_peer_routes.h"

#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "login/im_login.h"

namespace protocol {

uint32_t LoginPeerRoutes::OwnUid() { return login_->uid(); }

bool LoginPeerRoutes::IsChannelReady(uint32_t kind) { return login_->IsChannelReady(kind); }

void LoginPeerRoutes::SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) {
  login_->SendByBestUdpLink(uri, packet);
}

void LoginPeerRoutes::SendByUdpChannel(uint32_t uri, const sox::Marshallable& packet) {
  login_->SendByUdpChannel(uri, packet);
}

bool LoginPeerRoutes::SendByTcp(uint32_t uri, const sox::Marshallable& packet) {
  try {
    RequestPacket request(uri, packet);
    return login_->send(request);
  } catch (const sox::PackError& e) {
    // A packet that fails to pack is logged with its URI split into high part and low byte, for
    // example 4631 as 18|23, and reported as not sent.
    ModuleLog::Write(3, "[LoginPeerRoutes::SendByTcp] uri:%u|%u not sent: %s", uri >> 8, uri & 0xff, e.what());
    return false;
  }
}

}  // namespace protocol
