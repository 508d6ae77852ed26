#pragma once
// Picks the local port of a P2P UDP socket: from 6000 + a random number below
// 10000 upwards, at most kMaxPortTries ports and never beyond 65535.

#include <cstdint>
#include <functional>

namespace protocol::p2p {

inline constexpr uint16_t kFirstLocalPort = 6000;
inline constexpr uint32_t kLocalPortSpread = 10000;
inline constexpr uint32_t kMaxPortTries = 200;

// Calls tryPort (0 when the port served) on each candidate from `start`;
// the port that served, or 0 when none did.
uint16_t PickLocalPortFrom(uint32_t start, const std::function<int(uint16_t)>& tryPort);
uint16_t PickLocalPort(const std::function<int(uint16_t)>& tryPort);

}  // namespace protocol::p2p
