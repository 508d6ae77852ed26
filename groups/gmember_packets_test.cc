/*
 * Checks the wire shape of the group member packets. Packets are written with PacketToString, byte
 * strings are read back with StringToPacket, and results are compared in hex. The cases cover the
 * request's optional trailing flag, the one-byte sex and boolean detail flag, the V3 list
 * conversion, the duplicated gid of V3 and the errors a broken compressed body raises.
 */
#include "groups/gmember_packets.h"

#include <gtest/gtest.h>

#include "engine/limits.h"
#include "engine/packet_error.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::gmember {
namespace {

template <class P>
std::string Wire(const P& packet) {
  return sox::PacketToString(packet);
}

TEST(MemberPackets, RequestTrailingFlagIsOptional) {
  PCS_GetGMemberInfo request;
  request.members[7] = {3, 1};
  // After the single map entry for gid 7, the default kind 2 and flag true close the written
  // bytes.
  EXPECT_EQ(Hex(Wire(request)), "01 00 00 00 07 00 00 00 02 00 00 00 03 00 00 00 01 00 00 00 02 01");
  PCS_GetGMemberInfo read;
  // This input ends right after the kind, so the reader leaves flag false; one more byte, here 07,
  // reads as true.
  ASSERT_TRUE(sox::StringToPacket(Bytes("00 00 00 00 01"), read));
  EXPECT_EQ(read.kind, 1);
  EXPECT_FALSE(read.flag);
  ASSERT_TRUE(sox::StringToPacket(Bytes("00 00 00 00 01 07"), read));
  EXPECT_TRUE(read.flag);
}

TEST(MemberPackets, DetailFlagIsABoolean) {
  PCS_GMemberInfoChange change;
  ASSERT_TRUE(sox::StringToPacket(Bytes("07 00 00 00 05 00 00 00 00 00 01 00 00 00 00 00 00 00 00 05"), change));
  EXPECT_TRUE(change.record.detailFlag);
  EXPECT_EQ(change.record.sex, 1u);
  PCS_SetGMemberInfo set;
  set.record.detailFlag = true;
  set.record.sex = 0x102;
  const std::string wire = Wire(set);
  EXPECT_EQ(Hex(wire.substr(0, 16)), "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
  EXPECT_EQ(static_cast<uint8_t>(wire.back()), 1);
  // After the 16-byte header, gid and uid take 8 bytes and the empty nickname takes 2, so byte 26
  // is the sex, holding only the low byte of 0x102.
  EXPECT_EQ(static_cast<uint8_t>(wire[16 + 10]), 2);  // only the sex's low byte
}

PCS_GetGMemberInfoSimpleResV3 V3(std::vector<uint32_t> uids, std::vector<uint8_t> sexes,
                                 std::vector<std::string> nicks) {
  PCS_GetGMemberInfoSimpleResV3 v3;
  v3.gid = 9;
  v3.uids = std::move(uids);
  v3.sexes = std::move(sexes);
  v3.gnicks = std::move(nicks);
  return v3;
}

TEST(MemberPackets, V3ConversionNeedsEqualLists) {
  PCS_GetGMemberInfoSimpleResV3Zip zip;
  static_cast<PCS_GetGMemberInfoSimpleResV3&>(zip) = V3({3, 5, 6}, {0, 1, 2}, {"a", "b", "c"});
  // The one default record written ahead of the lists survives the round trip, so converting three
  // uids gives four records and index 3 holds the last uid.
  zip.records.resize(1);
  const std::string wire = Wire(zip);
  PCS_GetGMemberInfoSimpleResV3Zip read;
  ASSERT_TRUE(sox::StringToPacket(wire, read));
  EXPECT_EQ(read.uids, (std::vector<uint32_t>{3, 5, 6}));
  ASSERT_TRUE(read.ConvertToRecords());
  ASSERT_EQ(read.records.size(), 4u);
  EXPECT_EQ(read.records[3].gid, 9u);
  EXPECT_EQ(read.records[3].uid, 6u);
  EXPECT_EQ(read.records[3].gnick, "c");

  LogCapture log;
  // With three uids against two nicknames, conversion appends nothing and logs all three sizes.
  PCS_GetGMemberInfoSimpleResV3 uneven = V3({3, 5, 6}, {0, 1, 2}, {"a", "b"});
  EXPECT_FALSE(uneven.ConvertToRecords());
  EXPECT_TRUE(uneven.records.empty());
  EXPECT_TRUE(log.has(5, "PCS_GetGMemberInfoSimpleResV3 unpack error! UIDs=3 Sexs=3 GNicks=2"));
}

TEST(MemberPackets, SecondGidWins) {
  PCS_GetGMemberInfoSimpleResV3 v3 = V3({}, {}, {});
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // The body is built by hand: result, first gid 4, an empty record list, then the second gid 8,
  // followed by the coded uids and two empty lists.
  pk << uint32_t{200} << uint32_t{4} << uint32_t{0} << uint32_t{8};
  pk.push_varstr(ginfo::Codec::Encode({}, 31));
  pk << uint32_t{0} << uint32_t{0};
  PCS_GetGMemberInfoSimpleResV3 read;
  ASSERT_TRUE(sox::StringToPacket(std::string_view(pk.data(), pk.size()), read));
  EXPECT_EQ(read.gid, 8u);
}

// Returns the message of the UnpackError that unmarshal throws, or an empty string when reading
// succeeds.
std::string UnpackError(sox::Marshallable& packet, const std::string& bytes) {
  try {
    sox::Unpack up(bytes.data(), bytes.size());
    packet.unmarshal(up);
  } catch (const sox::UnpackError& e) {
    return e.what();
  }
  return "";
}

TEST(MemberPackets, CompressedBodiesFailSafely) {
  PCS_GetGMemberInfoSimpleResZip zip;
  EXPECT_EQ(UnpackError(zip, Bytes("10 00 00 00 00 00 00 00")), "zip data is zero");
  EXPECT_EQ(UnpackError(zip, Bytes("10 00 00 00 03 00 00 00 01 02 03")), "unzip error");
  // A stated length of 4 GiB is refused before anything is allocated.
  PCS_GetGMemberInfoSimpleResZip good;
  good.gid = 3;
  std::string wire = Wire(good);
  wire.replace(0, 4, Bytes("FF FF FF FF"));
  EXPECT_EQ(UnpackError(zip, wire), "unzip error");
  PCS_GetGMemberInfoSimpleResZip back;
  // An untouched body still round-trips, so the failures above come from the altered bytes alone.
  ASSERT_TRUE(sox::StringToPacket(Wire(good), back));
  EXPECT_EQ(back.gid, 3u);
  EXPECT_EQ(back.result, 200u);
}

}  // namespace
}  // namespace protocol::gmember
