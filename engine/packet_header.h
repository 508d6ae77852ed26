#pragma once
// The 10-byte header in front of every packet: u32 total length (header
// included), u32 URI, u16 result code; little-endian.

#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

inline constexpr uint32_t kPacketHeaderSize = 10;

// The result code of success; every packet we build carries it.
inline constexpr uint16_t RES_SUCCESS = 200;

// The success test response handlers apply to a result code.
inline bool IsResSuccess(uint32_t resCode) { return resCode == RES_SUCCESS; }

// A URI is (command << 8) | service id; logs print the two parts.
inline constexpr uint32_t UriCommand(uint32_t uri) { return uri >> 8; }
inline constexpr uint32_t UriService(uint32_t uri) { return uri & 0xff; }

// A body that travelled without a header (inside a relay envelope, in a
// stored action) put back into a whole packet with result code 200, as a
// dispatcher reads packets off a link.
std::string FramePacket(uint32_t uri, std::string_view body);

}  // namespace protocol
