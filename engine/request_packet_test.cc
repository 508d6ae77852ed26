/*
 * Checks the byte layout of outgoing packets and the result-code test. It also checks how incoming
 * packets read their header and build a body through a factory: only for code 200, inside the
 * packet's room or on the heap, and never left half made on a short input.
 */
#include "engine/request_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/incoming_packet.h"
#include "tests/support/bytes.h"

namespace protocol {
namespace {

// Writes its bytes with no length prefix and reads back everything left, so the body bytes on the
// wire equal the string exactly.
struct RawBody : sox::Marshallable {
  std::string bytes;
  void marshal(sox::Pack& p) const override { p.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack& u) override { bytes = std::string(u.pop_fetch_ptr(u.size()), u.size()); }
};

RawBody Raw(std::string bytes) {
  RawBody b;
  b.bytes = std::move(bytes);
  return b;
}

std::string Wire(const RequestPacket& p) { return std::string(p.data(), p.size()); }

TEST(RequestPacketTest, HeaderCarriesLengthUriAndResultCode200) {
  struct Case {
    uint32_t uri;
    std::string body;
    const char* hex;
  };
  // For the first case, the 3-byte body gives length 13 (0x0D), URI 5457 is 0x1551 and 200 is
  // 0xC8, all low byte first as on a little-endian host. The empty body gives length 10. The
  // 300-byte body only round-trips.
  const Case cases[] = {
      {5457, Bytes("AA BB CC"), "0D 00 00 00 51 15 00 00 C8 00 AA BB CC"},
      {3106, "", "0A 00 00 00 22 0C 00 00 C8 00"},
      {68631, std::string(300, 'x'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    RequestPacket p(c.uri, Raw(c.body));
    EXPECT_EQ(p.bodySize(), c.body.size());
    // The header bytes stay zero until writeHeader runs.
    EXPECT_EQ(Hex(std::string(p.data(), 10)), "00 00 00 00 00 00 00 00 00 00") << "header is zero until written";
    p.writeHeader();
    if (c.hex != nullptr) {
      EXPECT_EQ(Hex(Wire(p)), c.hex);
    }
    // Reading the packet back through IncomingPacket ties the writer's layout to the reader's.
    IncomingPacket in(p.data(), p.size());
    in.unpackHeader();
    EXPECT_EQ(in.length(), c.body.size() + 10);
    EXPECT_EQ(in.uri(), c.uri);
    EXPECT_EQ(in.resCode(), 200);
    EXPECT_EQ(Wire(p).substr(10), c.body);
  }
}

TEST(RequestPacketTest, DefaultPacketIsAnEmptyBodyForUriZero) {
  RequestPacket p;
  EXPECT_EQ(p.uri(), 0u);
  EXPECT_EQ(p.resCode(), 200);
  EXPECT_EQ(p.bodySize(), 0u);
  p.bodyPack() << uint32_t{7};
  p.writeHeader();
  // The pushed u32 adds 4 bytes, so the length becomes 14 (0x0E).
  EXPECT_EQ(Hex(Wire(p)), "0E 00 00 00 00 00 00 00 C8 00 07 00 00 00");
}

TEST(RequestPacketTest, WritingTheHeaderTwiceKeepsTheBody) {
  RequestPacket p(1, Raw("body"));
  p.writeHeader();
  p.writeHeader();
  EXPECT_EQ(Wire(p).substr(10), "body");
  // Each call rewrites the same 10 bytes, so the size stays 10 plus the 4 body bytes.
  EXPECT_EQ(p.size(), 14u);
}

TEST(ResultCodeTest, OnlyTwoHundredIsSuccess) {
  EXPECT_TRUE(IsResSuccess(200));
  // 200 + 65536 shows that the full 32-bit value is compared, not its low 16 bits.
  for (uint32_t code : {0u, 199u, 201u, 404u, 200u + 65536u}) EXPECT_FALSE(IsResSuccess(code)) << code;
}

TEST(IncomingPacketTest, BodyIsMadeOnlyForResultCode200) {
  const PacketFactory* factory = FactoryOf<RawBody>();
  struct Case {
    const char* hex;
    bool has_body;
  };
  // Codes 0x0194 (404) and 0x01F4 (500) make no body, yet createBody still returns true, and no
  // factory is kept.
  const Case cases[] = {
      {"0C 00 00 00 22 0C 00 00 C8 00 61 62", true},
      {"0A 00 00 00 22 0C 00 00 94 01", false},  // 404, no body and no error
      {"0C 00 00 00 22 0C 00 00 F4 01 61 62", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string bytes = Bytes(c.hex);
    IncomingPacket in(bytes.data(), bytes.size());
    in.unpackHeader();
    EXPECT_TRUE(in.createBody(factory));
    EXPECT_EQ(in.body() != nullptr, c.has_body);
    EXPECT_EQ(in.factory() == factory, c.has_body);
    if (c.has_body) {
      EXPECT_EQ(static_cast<RawBody*>(in.body())->bytes, "ab");
    }
  }
}

TEST(IncomingPacketTest, WithoutFactoryNoBodyIsMade) {
  const std::string bytes = Bytes("0A 00 00 00 22 0C 00 00 C8 00");
  IncomingPacket in(bytes.data(), bytes.size());
  in.unpackHeader();
  EXPECT_FALSE(in.createBody(nullptr));
  EXPECT_EQ(in.body(), nullptr);
  // Without a factory createBody returns false and the key is empty.
  EXPECT_EQ(in.key(), "");
}

TEST(IncomingPacketTest, ShortHeaderAndShortBodyRaiseUnpackError) {
  // Nine bytes are one short of the 10-byte header.
  const std::string header = Bytes("0A 00 00 00 22 0C 00 00 C8");
  IncomingPacket a(header.data(), header.size());
  EXPECT_THROW(a.unpackHeader(), sox::UnpackError);

  struct NeedsFour : sox::Marshallable {
    uint32_t v = 0;
    void marshal(sox::Pack& p) const override { p << v; }
    void unmarshal(const sox::Unpack& u) override { u >> v; }
  };
  // Only 2 body bytes follow the header, where NeedsFour needs 4, and no body survives the error.
  const std::string bytes = Bytes("0C 00 00 00 22 0C 00 00 C8 00 01 02");
  IncomingPacket b(bytes.data(), bytes.size());
  b.unpackHeader();
  EXPECT_THROW(b.createBody(FactoryOf<NeedsFour>()), sox::UnpackError);
  EXPECT_EQ(b.body(), nullptr);
}

// A string that lives on the heap, then a number; `Pad` makes the structure
// too large for the packet's own room.
template <size_t Pad>
struct TextThenNumber : sox::Marshallable {
  std::string text;
  // pad grows the structure; with sizeof(BodyRoom) it no longer fits the packet's room.
  char pad[Pad] = {};
  uint32_t number = 0;
  void marshal(sox::Pack& p) const override { p << text << number; }
  void unmarshal(const sox::Unpack& u) override { u >> text >> number; }
};

// Bodies are made inside the packet or on the heap; either way a body that
// fails half-way is destroyed (the sanitizer sees a leaked string otherwise)
// and a whole one lives until the packet goes.
TEST(IncomingPacketTest, BodiesInTheRoomAndOnTheHeap) {
  using Small = TextThenNumber<1>;
  using Large = TextThenNumber<sizeof(BodyRoom)>;
  // Forty characters put the string's storage on the heap, so a body destroyed half-way would leak
  // it if not freed.
  const std::string text(40, 't');
  struct Case {
    const char* name;
    const PacketFactory* factory;
    bool whole;
  };
  const Case cases[] = {
      {"small, whole", FactoryOf<Small>(), true},
      {"small, short", FactoryOf<Small>(), false},
      {"large, whole", FactoryOf<Large>(), true},
      {"large, short", FactoryOf<Large>(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sox::PackBuffer buf;
    sox::Pack pk(buf);
    pk << uint32_t{0} << uint32_t{1} << uint16_t{200} << text;
    // The short cases leave out the trailing number, so unmarshal fails after the string was read.
    if (c.whole) pk << uint32_t{9};
    IncomingPacket in(pk.data(), pk.size());
    in.unpackHeader();
    if (!c.whole) {
      EXPECT_THROW(in.createBody(c.factory), sox::UnpackError);
      continue;
    }
    ASSERT_TRUE(in.createBody(c.factory));
    // Marshalling the body again must give the bytes after the 10-byte header.
    EXPECT_EQ(sox::PacketToString(*in.body()), std::string(pk.data() + 10, pk.size() - 10));
  }
}

// No header is unpacked here: setUri supplies the URI, the code stays 200, and the whole buffer is
// the body.
TEST(IncomingPacketTest, InnerPacketKeepsItsGivenUriAndResultCode200) {
  const std::string body = "xy";
  IncomingPacket in(body.data(), body.size());
  in.setUri(3106);
  EXPECT_EQ(in.resCode(), 200);
  EXPECT_TRUE(in.createBody(FactoryOf<RawBody>()));
  EXPECT_EQ(static_cast<RawBody*>(in.body())->bytes, "xy");
}

}  // namespace
}  // namespace protocol
