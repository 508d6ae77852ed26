#include "engine/packet_header.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/incoming_packet.h"
#include "engine/request_packet.h"
#include "tests/support/bytes.h"

namespace protocol {
namespace {

struct RawBody : sox::Marshallable {
  std::string bytes;
  void marshal(sox::Pack& p) const override { p.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
};

// A framed body is byte for byte the packet a sender writes for it, so a
// dispatcher cannot tell it from one read off a link.
TEST(FramePacketTest, BytesAreThoseOfASentPacket) {
  struct Case {
    uint32_t uri;
    std::string body;
    const char* hex;  // the whole packet, when short enough to write out
  };
  const Case cases[] = {
      {3163, Bytes("AA BB CC"), "0D 00 00 00 5B 0C 00 00 C8 00 AA BB CC"},
      {0xFFFFFFFF, "", "0A 00 00 00 FF FF FF FF C8 00"},
      {0x01020304, Bytes("00 01 00"), "0D 00 00 00 04 03 02 01 C8 00 00 01 00"},
      // A length with every header byte but the top one in use.
      {22363, std::string(70000, '\x5A'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const std::string framed = FramePacket(c.uri, c.body);
    if (c.hex != nullptr) {
      EXPECT_EQ(Hex(framed), c.hex);
    }

    RawBody raw;
    raw.bytes = c.body;
    RequestPacket sent(c.uri, raw);
    sent.writeHeader();
    EXPECT_EQ(framed, std::string(sent.data(), sent.size()));

    IncomingPacket in(framed.data(), framed.size());
    in.unpackHeader();
    EXPECT_EQ(in.length(), framed.size());
    EXPECT_EQ(in.uri(), c.uri);
    EXPECT_EQ(in.resCode(), RES_SUCCESS);
    EXPECT_EQ(framed.substr(kPacketHeaderSize), c.body);
  }
  EXPECT_EQ(Hex(FramePacket(22363, std::string(70000, '\x5A')).substr(0, 4)), "7A 11 01 00");
}

}  // namespace
}  // namespace protocol
