/*
 * Pins the wire form of the shared packets and checks the read side. That covers reading back, the
 * error text on a short input, a repeated map key keeping its first value, a refused oversized
 * count, and the trace output.
 */
#include "engine/shared_packets.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "tests/support/bytes.h"

namespace protocol {
namespace {

TEST(SharedPacketsTest, WireForms) {
  UintPairStringPacket pair;
  pair.first = 1;
  pair.second = 2;
  pair.text = "x";
  UidListPacket uids;
  UidListPacket two_uids;
  two_uids.uids = {5, 6};
  Uint32TripleRecord triple;
  triple.first = 1;
  triple.second = 2;
  triple.third = 3;
  UintBytePacket ub;
  ub.value = 1;
  ub.byte = 1;
  PropertyMap props;
  props.props = {{3, "c"}, {1, "a"}};
  StringPacket str;
  str.text = "hi";
  Uint32PairRecord rec;
  rec.first = 0xA;
  rec.second = 0xB;
  IdSetPacket idSet;
  idSet.ids = {{9, "b"}, {2, "a"}};

  struct Case {
    const char* name;
    const sox::Marshallable& packet;
    const char* hex;
  };
  const UintStringPacket us(7, "ab");
  // Strings carry a u16 length ("02 00 68 69" for "hi"), while lists and maps start with a u32
  // count; numbers are low byte first.
  const Case cases[] = {
      {"UintStringPacket", us, "07 00 00 00 02 00 61 62"},
      {"UintPairStringPacket", pair, "01 00 00 00 02 00 00 00 01 00 78"},
      {"StringPacket", str, "02 00 68 69"},
      {"empty UidListPacket", uids, "00 00 00 00"},
      {"UidListPacket", two_uids, "02 00 00 00 05 00 00 00 06 00 00 00"},
      {"Uint32PairRecord", rec, "0A 00 00 00 0B 00 00 00"},
      {"Uint32TripleRecord", triple, "01 00 00 00 02 00 00 00 03 00 00 00"},
      {"UintBytePacket", ub, "01 00 00 00 01"},
      {"PropertyMap in key order", props, "02 00 00 00 01 00 01 00 61 03 00 01 00 63"},
      {"IdSetPacket in key order", idSet, "02 00 00 00 02 00 00 00 01 00 61 09 00 00 00 01 00 62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(sox::PacketToString(c.packet)), c.hex);
  }
}

TEST(SharedPacketsTest, ReadBack) {
  UintPairStringPacket pair;
  ASSERT_TRUE(sox::StringToPacket(Bytes("01 00 00 00 02 00 00 00 01 00 78"), pair));
  EXPECT_EQ(pair.first, 1u);
  EXPECT_EQ(pair.second, 2u);
  EXPECT_EQ(pair.text, "x");

  UintBytePacket ub;
  ASSERT_TRUE(sox::StringToPacket(Bytes("09 00 00 00 02"), ub));
  EXPECT_EQ(ub.value, 9u);
  EXPECT_EQ(ub.byte, 2);

  PropertyMap props;
  ASSERT_TRUE(sox::StringToPacket(Bytes("02 00 00 00 01 00 01 00 61 01 00 01 00 62"), props));
  // Both entries use key 1, and the first one read, "a", is kept.
  EXPECT_EQ(props.props, (std::map<uint16_t, std::string>{{1, "a"}})) << "a repeated key keeps its first value";

  UidListPacket uids;
  ASSERT_TRUE(sox::StringToPacket(Bytes("02 00 00 00 05 00 00 00 06 00 00 00"), uids));
  EXPECT_EQ(uids.uids, (std::vector<uint32_t>{5, 6}));
}

TEST(SharedPacketsTest, ShortInputRaisesThePrimitivesText) {
  UintPairStringPacket pair;
  // The eight bytes hold only the two u32 fields, so the string's u16 length is the first read
  // that fails, and its message passes through unchanged.
  const std::string eight = Bytes("01 00 00 00 02 00 00 00");
  sox::Unpack reader(eight.data(), eight.size());
  try {
    pair.unmarshal(reader);
    FAIL() << "no error";
  } catch (const sox::UnpackError& e) {
    EXPECT_STREQ(e.what(), "pop_uint16: not enough data");
  }
}

TEST(SharedPacketsTest, Uint32MapKeepsTheFirstOfARepeatedKeyAndRefusesAnOverlongCount) {
  Uint32MapPacket map;
  map.values = {{7, 1}, {3, 2}};
  EXPECT_EQ(sox::PacketToString(map), Bytes("02 00 00 00 03 00 00 00 02 00 00 00 07 00 00 00 01 00 00 00"));
  Uint32MapPacket read;
  // Both pairs have key 5; the first value, 1, is kept.
  ASSERT_TRUE(sox::StringToPacket(Bytes("02 00 00 00 05 00 00 00 01 00 00 00 05 00 00 00 09 00 00 00"), read));
  EXPECT_EQ(read.values, (std::map<uint32_t, uint32_t>{{5, 1}}));
  Uint32MapPacket hostile;
  // A count of 0xFFFFFFFF with only 4 bytes after it is refused: StringToPacket returns false and
  // the map stays empty.
  EXPECT_FALSE(sox::StringToPacket(Bytes("FF FF FF FF 05 00 00 00"), hostile));
  EXPECT_TRUE(hostile.values.empty());
}

TEST(SharedPacketsTest, PropertyMapTracesOneLinePerEntry) {
  PropertyMap props;
  props.props = {{2, "b"}, {1, "a"}};
  std::ostringstream os;
  props.trace(os);
  EXPECT_EQ(os.str(), "(1,a)\n(2,b)\n");
  std::ostringstream other;
  StringPacket().trace(other);
  // A packet without its own trace gets the base Marshallable text.
  EXPECT_EQ(other.str(), "trace Marshallable [ not immplement ]");
}

}  // namespace
}  // namespace protocol
