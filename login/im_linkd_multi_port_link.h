#pragma once
// The login controller's TCP front link to the IM link server. The port that
// answered last is tried first at the next open. A send on a closed link tells
// the owner that the link is gone before the packet is dropped.

#include <cstdint>
#include <vector>

#include "engine/proxy_multi_port_link.h"

namespace protocol::im {

class CImLinkdMultiPortLink : public ProxyMultiPortLink {
 public:
  static constexpr uint32_t kOwnerTag = 5380;

  CImLinkdMultiPortLink(LinkEventSink* sink, WinDataHandler* dataHandler, WinEventHandler* eventHandler);

  // Moves lastPort (when it is in `ports`) to the back of the caller's list,
  // then connects; false when no port is left to try.
  bool open(uint32_t ip, std::vector<uint16_t>& ports, WinEventHandler* eventHandler);
  using ProxyMultiPortLink::open;

  void onConnected(strand::Packet* packet) override;
  // True when sent or buffered. Unlike the base it does not stamp the
  // response-time statistics.
  bool send(RequestPacket& packet) override;

  uint16_t lastPort() const { return lastPort_; }

 private:
  uint16_t lastPort_ = 0;
};

}  // namespace protocol::im
