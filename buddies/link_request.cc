/*
 * Sends one marshalled request on the link a LinkHolder holds and returns whether it went; every
 * failure is logged with the caller's tag `who` and the URI split into two parts.
 */
#include "buddies/link_request.h"

#include "engine/link_holder.h"
#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "login/request_sender.h"

namespace protocol {

bool SendRequest(const LinkHolder& holder, uint32_t uri, const sox::Marshallable& packet, const char* who) {
  IRequestSender* sender = holder.get();
  if (!sender) {
    // The URI prints as its value shifted right by 8, then its low byte, so 52509 logs as
    // "205|29".
    ModuleLog::Write(2, "[%s] uri %u|%u not sent: no link", who, uri >> 8, uri & 0xff);
    return false;
  }
  try {
    RequestPacket request(uri, packet);
    if (sender->send(request)) return true;
    ModuleLog::Write(2, "[%s] uri %u|%u refused by the link", who, uri >> 8, uri & 0xff);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[%s] uri %u|%u not sent: %s", who, uri >> 8, uri & 0xff, e.what());
  }
  return false;
}

}  // namespace protocol
