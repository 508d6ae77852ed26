/*
 * Out-of-line parts of the marshalling library: the error throwers that Pack and Unpack call, and
 * the helpers that turn a packet into a byte string and back.
 */
#include "engine/packet.h"

#include <ostream>

namespace sox {

std::ostream& Marshallable::trace(std::ostream& os) const { return os << "trace Marshallable [ not immplement ]"; }

void ThrowPackError(const char* text) { throw PackError(text); }
void ThrowUnpackError(const char* text) { throw UnpackError(text); }

void PacketToString(const Marshallable& m, std::string& out) {
  // Most packets fit on the stack: no heap block per packet.
  char bytes[512];
  PackBuffer buffer(bytes, sizeof bytes);
  Pack pk(buffer);
  m.marshal(pk);
  // The fresh buffer gives the Pack offset 0, so out receives exactly the marshalled bytes,
  // whether they are on the stack or in blocks.
  out.assign(pk.data(), pk.size());
}

std::string PacketToString(const Marshallable& m) {
  std::string out;
  PacketToString(m, out);
  return out;
}

bool StringToPacket(std::string_view bytes, Marshallable& m) {
  try {
    Unpack up(bytes.data(), bytes.size());
    m.unmarshal(up);
    return true;
  } catch (const UnpackError&) {
    return false;
  }
}

}  // namespace sox
