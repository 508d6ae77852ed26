/*
 * Pins the wire bytes of the game service's requests and checks that a plugin info response
 * decodes with or without its last status byte.
 */
#include "services/game/game_packets.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace protocol::imgame {
namespace {

TEST(GamePacketsTest, RequestLayouts) {
  EXPECT_EQ(Hex(sox::PacketToString(GetGamePluginInfoReq())), "00 01 00 00 00");
  RelationInfoReport report;
  report.info = "ab";
  // A string goes out as a two-byte length, low byte first, then its bytes: "ab" gives 02 00 61
  // 62.
  EXPECT_EQ(Hex(sox::PacketToString(report)), "00 00 00 00 00 02 00 61 62");
  GetBottomInfoReq bottom;
  bottom.infoType = 1;
  EXPECT_EQ(Hex(sox::PacketToString(bottom)), "00 00 00 00 01");
  SetWowBuddyConfigReq config;
  config.config = 2;
  EXPECT_EQ(Hex(sox::PacketToString(config)), "02 00 00 00 00");
}

TEST(GamePacketsTest, PluginInfoStatusIsOptional) {
  GetGamePluginInfoRes res;
  sox::StringToPacket(Bytes("00 01 00 31 01 00 75 01 00 6D"), res);
  EXPECT_EQ(res.version, "1");
  EXPECT_EQ(res.md5, "m");
  // With no byte left after the md5 string, status keeps its default of 0.
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(sox::StringToPacket(Bytes("00 01 00 31 01 00 75 01 00 6D 01"), res));
  EXPECT_EQ(res.status, 1);
}

}  // namespace
}  // namespace protocol::imgame
