/*
 * Checks that a body ending after the task reads with flags 0, that flags are written as four
 * trailing bytes, and that a body cut inside the task fails to read.
 */
#include "login/wrap_request_packet.h"

#include <gtest/gtest.h>

namespace protocol {
namespace {

const std::string kSevenFields = std::string(
    "\x17\x12\x00\x00"                  // uri 4631
    "\x02\x00\x00\x00" "ab"             // payload
    "\x01\x00\x00\x00\x07\x00\x00\x00"  // ids {7}
    "\x24\x00\x00\x00"                  // svid 36
    "\x03"                              // count
    "\x02"                              // route
    "\x09\x00\x00\x00",                 // task
    28);

TEST(WrapRequestPacket, OlderPacketWithoutFlagsReadsFlagsZero) {
  PCS_WrapRequest wrap;
  // Set beforehand to show that unmarshal writes 0 rather than leaving the old value.
  wrap.flags = 99;
  ASSERT_TRUE(sox::StringToPacket(kSevenFields, wrap));
  EXPECT_EQ(wrap.uri, 4631u);
  EXPECT_EQ(wrap.payload, "ab");
  EXPECT_EQ(wrap.ids, std::vector<uint32_t>{7});
  EXPECT_EQ(wrap.svid, 36u);
  EXPECT_EQ(wrap.count, 3);
  EXPECT_EQ(wrap.route, 2);
  EXPECT_EQ(wrap.task, 9u);
  EXPECT_EQ(wrap.flags, 0u);
}

TEST(WrapRequestPacket, FlagsRoundTripAndShortBodiesFail) {
  PCS_WrapRequest wrap;
  ASSERT_TRUE(sox::StringToPacket(kSevenFields, wrap));
  wrap.flags = 5;
  const std::string bytes = sox::PacketToString(wrap);
  EXPECT_EQ(bytes, kSevenFields + std::string("\x05\x00\x00\x00", 4));

  PCS_WrapRequest back;
  ASSERT_TRUE(sox::StringToPacket(bytes, back));
  EXPECT_EQ(back.flags, 5u);
  // Three stray bytes after the task are not a flags field.
  ASSERT_TRUE(sox::StringToPacket(kSevenFields + "xyz", back));
  EXPECT_EQ(back.flags, 0u);
  // 27 bytes cut into the task field, so the read fails.
  EXPECT_FALSE(sox::StringToPacket(kSevenFields.substr(0, 27), back));
}

}  // namespace
}  // namespace protocol
