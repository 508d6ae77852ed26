#include "login/im_linkd_multi_port_link.h"

#include <algorithm>

#include "engine/link_event_sink.h"
#include "engine/packet_error.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"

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
  if (state_ == kClosed && sink_) sink_->onClosed(this);
  bool accepted = false;
  try {
    packet.writeHeader();
    if (state_ == kConnected) {
      accepted = sendBytes(packet.data(), packet.size());
    } else if (state_ == kConnecting) {
      sendBuffer_.append(packet.data(), packet.size());
      accepted = true;
    }
  } catch (const sox::PackError&) {
    accepted = false;
  }
  onSent();
  return accepted;
}

}  // namespace protocol::im
