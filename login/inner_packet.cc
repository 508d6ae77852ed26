/*
 * Builds an IncomingPacket over the body's bytes, sets its URI and passes it to onData with a null
 * link.
 */
#include "login/inner_packet.h"

#include "engine/incoming_packet.h"
#include "engine/win_data_handler.h"

namespace protocol {

void DispatchInnerPacket(WinDataHandler& dispatcher, uint32_t uri, std::string_view body) {
  IncomingPacket packet(body.data(), body.size());
  packet.setUri(uri);
  dispatcher.onData(nullptr, packet);
}

}  // namespace protocol
