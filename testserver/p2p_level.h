#pragma once
// Test-only: lowers the protocol level that a transfer offer or a prepared
// connection request names while the front server forwards it, so two copies
// of this module speak the older single-channel transport to each other.

#include <cstdint>
#include <string>

namespace testserver {

constexpr uint32_t kUriTransmitRequest = 859;
constexpr uint32_t kUriPreconnectRequest = 7771;

// `rest` is the forwarded part after the 2340 head: u32 inner URI and the
// inner body with a u32 length. A level above `level` becomes `level`;
// anything else, and bytes that do not parse, pass unchanged.
std::string LowerP2PLevel(const std::string& rest, uint32_t level);

}  // namespace testserver
