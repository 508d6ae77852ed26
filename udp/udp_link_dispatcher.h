#pragma once
// The UDP link channel's own dispatcher, holding its private table. Packets
// that arrive in the clear reach only that table: a server may send those
// URIs in the clear, any other URI arriving so is logged and dropped, since
// it was never enciphered under the session key. Packets taken out of router
// packets go to the private table or, for any other URI, to the module's
// dispatcher.

#include <cstdint>

#include "engine/win_data_handler.h"

namespace protocol::channel {

class UdpLinkDispatcher : public WinDataHandler {
 public:
  explicit UdpLinkDispatcher(WinDataHandler* moduleDispatcher) : module_(moduleDispatcher) {}

  static bool IsPrivateUri(uint32_t uri);

  // A packet that arrived in the clear.
  void onData(LinkBase* link, IncomingPacket& packet) override;
  // A packet carried in a router packet.
  void onInner(IncomingPacket& packet);

 private:
  WinDataHandler* module_;
};

}  // namespace protocol::channel
