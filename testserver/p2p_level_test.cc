/*
 * Checks LowerP2PLevel with a limit of 2 on forwarded bytes built the same way the header
 * describes, a u32 inner URI followed by a u32-length body. Only a transfer offer or preconnect
 * whose level is above 2 may change. Every other input must come back byte for byte, including
 * another URI, an offer cut before its level, and bodies too short to parse.
 */
#include "testserver/p2p_level.h"

#include <gtest/gtest.h>

#include "testserver/wire.h"

namespace testserver {
namespace {

std::string Forwarded(uint32_t uri, const std::string& body) {
  WireWriter w;
  w.u32(uri).varstr32(body);
  return w.bytes();
}

std::string Offer(uint32_t level) {
  WireWriter w;
  // The level is the last u32 of an offer, after these fixed fields, so cutting four bytes from
  // the end removes exactly the level.
  w.varstr("{guid}").u32(100001).u8(1).u8(0).varstr32(std::string("a\0b\0", 4)).u64(5).varstr32("").varstr("fp").u32(7);
  w.u32(level);
  return w.bytes();
}

std::string Preconnect(uint32_t level) {
  WireWriter w;
  // In a preconnect the level is the second field, between the id string and the u32 after it.
  w.varstr("{guid}").u32(level).u32(100001);
  return w.bytes();
}

TEST(P2PLevelTest, OffersAndPreconnectsAboveTheLevelAreLoweredEverythingElsePasses) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"offer 4", Forwarded(kUriTransmitRequest, Offer(4)), Forwarded(kUriTransmitRequest, Offer(2))},
      {"offer 2", Forwarded(kUriTransmitRequest, Offer(2)), Forwarded(kUriTransmitRequest, Offer(2))},
      {"offer 1", Forwarded(kUriTransmitRequest, Offer(1)), Forwarded(kUriTransmitRequest, Offer(1))},
      {"preconnect 4", Forwarded(kUriPreconnectRequest, Preconnect(4)),
       Forwarded(kUriPreconnectRequest, Preconnect(2))},
      {"other uri", Forwarded(1115, Offer(4)), Forwarded(1115, Offer(4))},
      {"offer without level", Forwarded(kUriTransmitRequest, Offer(4).substr(0, Offer(4).size() - 4)),
       Forwarded(kUriTransmitRequest, Offer(4).substr(0, Offer(4).size() - 4))},
      {"short body", Forwarded(kUriTransmitRequest, "\x05"), Forwarded(kUriTransmitRequest, "\x05")},
      {"no body", std::string("\x5b\x03\x00\x00", 4), std::string("\x5b\x03\x00\x00", 4)},
  };
  // Every case lowers to level 2, so "offer 4" must become "offer 2", while levels 2 and 1 stay as
  // they are.
  for (const Case& c : cases) EXPECT_EQ(LowerP2PLevel(c.in, 2), c.out) << c.name;
}

}  // namespace
}  // namespace testserver
