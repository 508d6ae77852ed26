#pragma once
// The UDP channel of a data link dispatcher: the module's UDP channel link
// opened the plain way (no login to a front server, nothing wrapped). A
// failed attempt only closes it; the TCP link reports port failures.

#include "udp/udp_channel_link.h"

namespace protocol::imdatasv {

class DataLinkdUdpChannel final : public channel::UdpChannelLink {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 2000;

  DataLinkdUdpChannel(LinkEventSink* sink, WinDataHandler* dataHandler, WinEventHandler* eventHandler)
      : UdpChannelLink(sink, dataHandler, eventHandler, kConnectTimeoutMs) {}

  void onConnectFailed() override { close(); }
};

}  // namespace protocol::imdatasv
