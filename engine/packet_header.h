#pragma once
// The 10-byte header in front of every packet: u32 total length (header
// included), u32 URI, u16 result code; little-endian.

#include <cstdint>

namespace protocol {

inline constexpr uint32_t kPacketHeaderSize = 10;

// The result code of success; every packet we build carries it.
inline constexpr uint16_t RES_SUCCESS = 200;

// The success test response handlers apply to a result code.
inline bool IsResSuccess(uint32_t resCode) { return resCode == RES_SUCCESS; }

// A URI is (command << 8) | service id; logs print the two parts.
inline constexpr uint32_t UriCommand(uint32_t uri) { return uri >> 8; }
inline constexpr uint32_t UriService(uint32_t uri) { return uri & 0xff; }

}  // namespace protocol
