/*
 * Pins the wire bytes of the ban answers and the packed member lists to fixed hex strings, reads
 * them back, and checks that a count larger than the bytes left makes parsing fail.
 */
#include "groups/ginfo_list_packets.h"

#include <gtest/gtest.h>

#include "groups/codec.h"
#include "tests/support/bytes.h"

namespace protocol::ginfo {
namespace {

template <class P>
std::string Wire(const P& packet) {
  return Hex(sox::PacketToString(packet));
}

TEST(GInfoListPackets, BanAnswersCarryTheirHeadLast) {
  PCS_AddGrpFldChatBanRes ban;
  ban.banned = {5};
  ban.reason = 2;
  ban.text = "ab";
  ban.head.gid = 7;
  ban.head.fid = 9;
  ban.head.requester = 100;
  // Count 1 and uid 5, an empty refused set, reason 2, text length 2 and "ab", role 3 and reserved
  // 0, then the head with gid 7, fid 9 and requester 100, and the flag last.
  EXPECT_EQ(Wire(ban),
            "01 00 00 00 05 00 00 00 00 00 00 00 02 00 00 00 02 00 61 62 03 00 00 00 00 00 00 00 07 00 00 00 09 00 00 "
            "00 64 00 00 00 C8 00 00 00 00");
  PCS_AddGrpFldChatBanRes read;
  ASSERT_TRUE(sox::StringToPacket(sox::PacketToString(ban), read));
  EXPECT_EQ(read.head.requester, 100u);
  EXPECT_EQ(read.text, "ab");

  PCS_DelGrpFldBanRes unban;
  unban.refused = {6};
  unban.head.gid = 7;
  EXPECT_EQ(Wire(unban),
            "00 00 00 00 01 00 00 00 06 00 00 00 03 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 C8 00 00 00 00");
}

TEST(GInfoListPackets, PackedMemberListsAreWrittenByTheirFlagsAndReadAsVarstr32) {
  ZipFolderMemberList list;
  list.uids = {3, 5, 6, 100};
  // Flags 31 hold 16: varstr32 around the VBytes string.
  EXPECT_EQ(Wire(list), "00 00 0A 00 00 00 04 00 00 00 02 00 82 81 80 DD");
  list.codecFlags = Codec::kVBytes;
  // The same 10 bytes, now behind a 2-byte length.
  EXPECT_EQ(Wire(list), "00 00 0A 00 04 00 00 00 02 00 82 81 80 DD");

  PCS_ZipGrpFolderMemberList packet;
  packet.gid = 7;
  packet.members[9].uids = {3, 5, 6, 100};
  PCS_ZipGrpFolderMemberList read;
  // Default codec flags write varstr32, which is the width the reader always takes, so the uids
  // come back in order.
  ASSERT_TRUE(sox::StringToPacket(sox::PacketToString(packet), read));
  EXPECT_EQ(read.members.at(9).decoded, (std::vector<uint32_t>{3, 5, 6, 100}));
}

TEST(GInfoListPackets, CountsBeyondTheBytesLeftDoNotRead) {
  // A gid of 7, then a count of 0x7fffffff with no bytes after it.
  const std::string huge("\x07\x00\x00\x00\xff\xff\xff\x7f", 8);
  PCS_GrpFolderMemberList members;
  EXPECT_FALSE(sox::StringToPacket(huge, members));
  PCS_ImportFromChannelRes import;
  // A trailing count of 0xffffffff with nothing after it.
  EXPECT_FALSE(sox::StringToPacket(std::string(21, '\0') + "\xff\xff\xff\xff", import));
  PCS_GetGrpChatBanListRes bans;
  EXPECT_FALSE(sox::StringToPacket(huge, bans));
}

}  // namespace
}  // namespace protocol::ginfo
