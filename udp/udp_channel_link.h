#pragma once
// What the two UDP channels of the login change in MultiPortLink: a UDP
// connection, connected at once (Strand reports UDP connections at once),
// and sends that leave the response-timing statistics alone.

#include <cstdint>

#include "engine/multi_port_link.h"

namespace protocol::channel {

class UdpChannelLink : public MultiPortLink {
 public:
  UdpChannelLink(LinkEventSink* sink, WinDataHandler* dataHandler, WinEventHandler* eventHandler,
                 uint32_t connectTimeoutMs);

  // Connected: the sink hears it, then what was buffered leaves (the port
  // list is left as it is).
  void onConnected(strand::Packet* packet) override;
  // As MultiPortLink::send, without stamping the URI for response timing.
  bool send(RequestPacket& packet) override;

 protected:
  // Ends the current connection, if any, without resetting the subclass.
  void dropConnection();
  // Points the base link at ip (dotted text) and port and opens it; false
  // when the text is not an address or the attempt did not start.
  bool openOn(const std::string& ip, uint16_t port);
};

}  // namespace protocol::channel
