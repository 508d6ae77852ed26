#include "testserver/public_addr_answerer.h"

#include "testserver/wire.h"

namespace testserver {

PublicAddrAnswerer::PublicAddrAnswerer(uint16_t port) {
  script_.keepArrivals(false);
  script_.on(kUriGetPublicAddr, [this](Session& from, const Arrival& packet) {
    if (silent_) return;
    std::optional<PacketView> view = ReadPacket(packet.bytes);
    if (!view) return;
    std::string localIp;
    uint16_t localPort = 0;
    std::string transferId;
    uint8_t pconn = 0;
    // A request without the trailing pconn byte or channel is answered with 0 and 0xFFFF in their
    // place.
    uint16_t chan = 0xFFFF;
    try {
      WireReader in(view->body);
      localIp = in.varstr();
      localPort = in.u16();
      transferId = in.varstr();
      if (in.left() > 0) pconn = in.u8();
      if (in.left() >= 2) chan = in.u16();
    } catch (const WireError&) {
      // A body too short for the leading fields gets no answer.
      return;
    }
    WireWriter out;
    out.varstr("127.0.0.1").u16(from.peerPort()).varstr(localIp).u16(localPort).varstr(transferId);
    out.u8(pconn).u8(udtMask_).u16(chan);
    from.send(MakePacket(kUriGetPublicAddrRes, out.bytes()));
  });
  // The listener is created after the handler is registered, so the first datagram already finds
  // it.
  udp_ = std::make_unique<UdpListener>(script_, port);
}

}  // namespace testserver
