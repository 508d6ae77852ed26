/*
 * Front TCP link to the IM link server. open moves the port that last connected to the end of the
 * caller's own port list, which stays reordered, and onConnected records that port.
 */
#include "login/im_linkd_multi_port_link.h"

#include <algorithm>

#include "engine/link_event_sink.h"
#include "engine/perf_scope.h"

namespace protocol::im {

CImLinkdMultiPortLink::CImLinkdMultiPortLink(LinkEventSink* sink, WinDataHandler* dataHandler,
                                             WinEventHandler* eventHandler)
    : ProxyMultiPortLink(kOwnerTag, sink, dataHandler, eventHandler) {}

bool CImLinkdMultiPortLink::open(uint32_t ip, std::vector<uint16_t>& ports, WinEventHandler* eventHandler) {
  PERF_SCOPE("CImLinkdMultiPortLink::open");
  auto last = std::find(ports.begin(), ports.end(), lastPort_);
  if (lastPort_ != 0 && last != ports.end()) {
    ports.erase(last);
    ports.push_back(lastPort_);
  }
  return connect(ip, ports, eventHandler);
}

void CImLinkdMultiPortLink::onConnected(strand::Packet* packet) {
  lastPort_ = port_;
  ProxyMultiPortLink::onConnected(packet);
}

bool CImLinkdMultiPortLink::send(RequestPacket& packet) {
  // While closed, the sink hears onClosed before every send, and the send is still attempted.
  // imLogin's linkUp_ guard makes repeats harmless.
  if (state_ == kClosed && sink_) sink_->onClosed(this);
  return sendUnstamped(packet);
}

}  // namespace protocol::im
