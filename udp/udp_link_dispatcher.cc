/*
 * Filters a UDP link's packets: cleartext packets pass only for private URIs, and packets taken
 * out of router packets go to the private table or to the module's dispatcher.
 */
#include "udp/udp_link_dispatcher.h"

#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "udp/udp_packets.h"

namespace protocol::channel {

bool UdpLinkDispatcher::IsPrivateUri(uint32_t uri) {
  switch (uri) {
    case PCS_UdpExchangeKeyRes::uri:
    case PCS_UdpRouter::uri:
    case PCS_UdpLoginRes::uri:
    case PCS_UdpPing::uri:
    case PCS_UdpLoginResV2::uri:
    case PCS_UdpOnlineResV2::uri:
      return true;
    default:
      return false;
  }
}

void UdpLinkDispatcher::onData(LinkBase* link, IncomingPacket& packet) {
  const uint32_t uri = packet.uri();
  // Non-private URIs in the clear are logged and dropped.
  if (!IsPrivateUri(uri)) {
    ModuleLog::Write(4, "[UdpLinkDispatcher::onData] plain packet uri:%u|%u dropped", UriCommand(uri),
                     UriService(uri));
    return;
  }
  WinDataHandler::onData(link, packet);
}

void UdpLinkDispatcher::onInner(IncomingPacket& packet) {
  if (IsPrivateUri(packet.uri())) {
    // Inner packets have no link of their own, so a null link is passed.
    WinDataHandler::onData(nullptr, packet);
  } else if (module_ != nullptr) {
    module_->onData(nullptr, packet);
  }
}

}  // namespace protocol::channel
