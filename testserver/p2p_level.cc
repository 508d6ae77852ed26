/*
 * Rewrites the level field inside a wrapped transmit or preconnect request, lowering it to a given
 * value and returning every other input unchanged.
 */
#include "testserver/p2p_level.h"

#include <cstring>
#include <optional>

#include "testserver/wire.h"

namespace testserver {
namespace {

// Offset of the level inside the inner body, or nothing.
std::optional<size_t> LevelOffset(uint32_t uri, const std::string& body) {
  // Skips the fields before the level, which is the next u32, so at least 4 bytes must remain; the
  // offset is what was consumed, e.g. a 40-byte body with 12 left gives 28.
  try {
    WireReader r(body);
    if (uri == kUriTransmitRequest) {
      r.varstr();    // guid
      r.u32();       // peer uid
      r.u8();        // sender flag
      r.u8();        // kind
      r.varstr32();  // path
      r.u64();       // size
      r.varstr32();  // stored directory
      r.varstr();    // fingerprint
      r.u32();       // file time
    } else if (uri == kUriPreconnectRequest) {
      r.varstr();  // guid
    } else {
      return std::nullopt;
    }
    if (r.left() < 4) return std::nullopt;
    return body.size() - r.left();
  } catch (const WireError&) {
    return std::nullopt;
  }
}

}  // namespace

// The input is a u32 uri, a varstr32 body and an untouched tail; any parse failure returns it as
// it came.
std::string LowerP2PLevel(const std::string& rest, uint32_t level) {
  try {
    WireReader r(rest);
    const uint32_t uri = r.u32();
    std::string body = r.varstr32();
    const std::string tail = r.raw(r.left());
    std::optional<size_t> at = LevelOffset(uri, body);
    if (!at) return rest;
    WireReader old(std::string_view(body).substr(*at, 4));
    // Only lowers: with a target of 5, a level of 3 stays 3 and 7 becomes 5.
    if (old.u32() <= level) return rest;
    WireWriter lowered;
    lowered.u32(level);
    body.replace(*at, 4, lowered.bytes());
    WireWriter out;
    out.u32(uri).varstr32(body).raw(tail);
    return out.bytes();
  } catch (const WireError&) {
    return rest;
  }
}

}  // namespace testserver
