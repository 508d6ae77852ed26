/*
 * Builds a whole packet from a URI and a headerless body by writing the 10-byte little-endian
 * header in front of it.
 */
#include "engine/packet_header.h"

namespace protocol {

std::string FramePacket(uint32_t uri, std::string_view body) {
  std::string bytes;
  bytes.reserve(kPacketHeaderSize + body.size());
  // Writes the low n bytes of v, least significant first; 200 with n = 2 gives C8 00.
  auto put = [&bytes](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<uint32_t>(kPacketHeaderSize + body.size()), 4);
  put(uri, 4);
  put(RES_SUCCESS, 2);
  bytes.append(body);
  return bytes;
}

}  // namespace protocol
