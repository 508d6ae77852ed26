/*
 * Sends one request body on the link a LinkHolder holds. A missing link or a refusal returns false
 * with no log line; only a body that fails to marshal is logged, at level 3.
 */
#include "buddies/link_send.h"

#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "login/request_sender.h"

namespace protocol::im {

bool SendOnLink(const LinkHolder& link, uint32_t uri, const sox::Marshallable& body) {
  IRequestSender* sender = link.get();
  if (sender == nullptr) return false;
  try {
    RequestPacket packet(uri, body);
    return sender->send(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "request uri:%u|%u not sent: %s", UriCommand(uri), UriService(uri), e.what());
    return false;
  }
}

}  // namespace protocol::im
