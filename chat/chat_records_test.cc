/*
 * Checks the byte layout of the chat records against literal hex strings, and how each reader
 * treats a missing, cut or odd tail. Each test writes a record with sox::PacketToString and
 * compares the bytes. It then reads back whole or shortened copies with sox::StringToPacket.
 * LogCapture records the module log, so a test can tell a logged cut tail from a silent one.
 */
#include "chat/chat_records.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

const std::string kArial = "0A 00 00 00 41 00 72 00 69 00 61 00 6C 00";
// The 26 bytes a default-constructed font writes, used as the font prefix in every expected layout
// below.
const std::string kFreshFont = "00 00 00 00 " + kArial + " 00 00 00 00 00 00 00 00";

TEST(ChatRecords, FreshFontIs26BytesAroundArial) {
  TextChatPacket text;
  const std::string bytes = sox::PacketToString(text);
  EXPECT_EQ(bytes.substr(0, 26), Bytes(kFreshFont));
  // 26 font bytes, then 4 for the empty text's length and 4 for time.
  EXPECT_EQ(bytes.size(), 26u + 4 + 4);
}

TEST(ChatRecords, TextChat4ImTailIsOptionalAndACutOneIsLogged) {
  TextChat4Im full(TextChat{{}, u"hi", 7}, 99);
  const std::string bytes = sox::PacketToString(full);
  // 26 font bytes, 8 for the text (4-byte length plus two 2-byte units), 4 for time and 4 for the
  // IM id.
  ASSERT_EQ(bytes.size(), 26u + 8 + 4 + 4);
  TextChat4Im read;
  ASSERT_TRUE(sox::StringToPacket(bytes, read));
  EXPECT_EQ(read.chat.text, u"hi");
  EXPECT_EQ(read.chat.time, 7u);
  EXPECT_EQ(read.imId, 99u);

  LogCapture cap;
  TextChat4Im noTail;
  // Dropping the whole 4-byte IM id leaves nothing to read, so the id is 0 and nothing is logged.
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, bytes.size() - 4), noTail));
  EXPECT_EQ(noTail.imId, 0u);
  EXPECT_EQ(cap.size(), 0u);
  TextChat4Im cut;
  cut.imId = 5;
  // Dropping 2 bytes leaves half an IM id, so the read fails and is logged; the preset 5 shows the
  // field is reset.
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, bytes.size() - 2), cut));
  EXPECT_EQ(cut.imId, 0u);
  EXPECT_TRUE(cap.has(1, "TextChat4Im::unmarshal can't get imid"));
}

TEST(ChatRecords, TextChat4GrpCarriesItsContextAndReadsACutTailSilently) {
  TextChat4Grp chat;
  chat.contextId = 0x11;
  chat.text = u"g";
  chat.time = 3;
  chat.imId = 4;
  const std::string bytes = sox::PacketToString(TextChat4GrpPacket(chat));
  // After the font: context 0x11, the text as length 2 plus one unit, time 3, IM id 4.
  EXPECT_EQ(bytes, Bytes(kFreshFont + " 11 00 00 00 02 00 00 00 67 00 03 00 00 00 04 00 00 00"));
  LogCapture cap;
  TextChat4GrpPacket cut;
  // Two of the four IM id bytes remain, fewer than a u32, so the id is skipped with no log line.
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, bytes.size() - 2), cut));
  EXPECT_EQ(cut.chat.imId, 0u);
  EXPECT_EQ(cut.chat.contextId, 0x11u);
  EXPECT_EQ(cap.size(), 0u);
}

TEST(ChatRecords, ImTextChatPutsItsFontAfterTheTexts) {
  ImTextChat text;
  text.text = u"a";
  text.extraValue = 9;
  text.imId = 1;
  const std::string bytes = sox::PacketToString(text);
  // Text length 2 and one unit, the empty extraText's length, extraValue 9, then the font and IM
  // id 1.
  EXPECT_EQ(bytes, Bytes("02 00 00 00 61 00 00 00 00 00 09 00 00 00 " + kFreshFont + " 01 00 00 00"));
  // Read with the layout of TextChat it does not fit.
  TextChatPacket wrong;
  // TextChatPacket expects the font first, so these bytes do not parse as one.
  EXPECT_FALSE(sox::StringToPacket(bytes, wrong));
  LogCapture cap;
  ImTextChat cut;
  // One byte cut leaves three IM id bytes; the read throws and the catch logs it.
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, bytes.size() - 1), cut));
  EXPECT_EQ(cut.imId, 0u);
  EXPECT_TRUE(cap.has(1, "ImTextChat::unmarshal can't get imid"));
}

TEST(ChatRecords, StatusBytesAsTheyGoOut) {
  struct Case {
    uint8_t type;
    uint8_t retry;
    uint32_t channel;
    const char* wire;
  } cases[] = {
      {kMsgTypeSingle, 0, kChannelTcp, "00 00 00 01"},        {kMsgTypeSingle, 0, kChannelBestUdp, "02 00 00 03"},
      {kMsgTypeGroupTemp, 0, kChannelBestUdp, "02 00 01 03"}, {kMsgTypeAutoReply, 0, kChannelUdp, "01 00 02 02"},
      {kMsgTypeSingle, 3, kChannelTcp, "00 03 00 01"},
  };
  for (const Case& c : cases) {
    ImChatMsg msg;
    msg.setMsgType(c.type);
    msg.setRetryCount(c.retry);
    // The second call must reset bits 24-27 as well as byte 0, e.g. channel 0 after channel 2
    // gives tag 1 again.
    SetChatChannelTag(msg.status, kChannelBestUdp);  // an earlier copy's channel is overwritten
    SetChatChannelTag(msg.status, c.channel);
    // Little-endian bytes: byte 0 channel, byte 1 retry, byte 2 type, byte 3 the tag; best UDP
    // gives 02 00 00 03.
    EXPECT_EQ(sox::PacketToString(msg).substr(0, 4), Bytes(c.wire)) << c.wire;
  }
  // Another channel keeps bits 24-27; the high nibble is never touched.
  uint32_t word = 0xF3000000;
  // Channel 7 is above 2, so only byte 0 changes.
  SetChatChannelTag(word, 7);
  EXPECT_EQ(word, 0xF3000007u);
  // Channel 1 sets bits 24-27 to 2 and keeps the F nibble.
  SetChatChannelTag(word, 1);
  EXPECT_EQ(word, 0xF2000001u);
}

TEST(ChatRecords, CarrierGuidIsOptionalAndIsBuddyOnlyForOne) {
  ImChatMsg msg;
  msg.peerUid = 1001;
  msg.seqId = 5;
  msg.body = "xy";
  msg.isBuddy = true;
  msg.guid = 0x0102030405060708;
  const std::string bytes = sox::PacketToString(msg);
  // 16 for status, peerUid, seqId and sendTime; 4 for the body "xy" with its 2-byte length; 4
  // peerStatus, 2 isBuddy, 8 guid.
  ASSERT_EQ(bytes.size(), 16u + 4 + 4 + 2 + 8);
  ImChatMsg read;
  ASSERT_TRUE(sox::StringToPacket(bytes, read));
  EXPECT_EQ(read.guid, 0x0102030405060708u);
  EXPECT_TRUE(read.isBuddy);

  ImChatMsg noGuid;
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, bytes.size() - 8), noGuid));
  EXPECT_EQ(noGuid.guid, 0u);
  ImChatMsg cutGuid;
  // Cutting 3 bytes leaves 5 guid bytes, which fails the whole packet.
  EXPECT_FALSE(sox::StringToPacket(bytes.substr(0, bytes.size() - 3), cutGuid));

  std::string two = bytes;
  // Offset 24 is 16 + 4 + 4, the low byte of the isBuddy u16.
  two[24] = 2;  // isBuddy
  ImChatMsg notBuddy;
  ASSERT_TRUE(sox::StringToPacket(two, notBuddy));
  EXPECT_FALSE(notBuddy.isBuddy);
}

TEST(ChatRecords, AckOfTwelveBytesHasNoExtension) {
  ImChatMsgRes ack;
  ack.peerUid = 1001;
  ack.seqId = 5;
  const std::string bytes = sox::PacketToString(ack);
  // Status 0x01000000, peerUid 1001 as E9 03, seqId 5, then the empty extension's 2-byte length.
  EXPECT_EQ(bytes, Bytes("00 00 00 01 E9 03 00 00 05 00 00 00 00 00"));
  ImChatMsgRes read;
  read.extension = "old";
  // Twelve bytes end before the extension; the preset "old" must be cleared.
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, 12), read));
  EXPECT_TRUE(read.extension.empty());
  ImChatMsgRes cut;
  // The extension claims length 5 but one byte follows, so the read fails and the field ends
  // empty.
  ASSERT_TRUE(sox::StringToPacket(Bytes("00 00 00 01 E9 03 00 00 05 00 00 00 05 00 01"), cut));
  EXPECT_TRUE(cut.extension.empty());
}

TEST(ChatRecords, EnvelopeAndReceipt) {
  GChatMsgEnvelope env;
  env.groupId = 1;
  env.receiverId = 2;
  env.msgId = 3;
  env.body = "b";
  // The body "b" goes out as a 2-byte length and one byte, followed by extra 0.
  EXPECT_EQ(sox::PacketToString(env), Bytes("01 00 00 00 02 00 00 00 03 00 00 00 01 00 62 00 00 00 00"));
  ChatMsgReceipt receipt;
  receipt.fromUid = 100002;
  receipt.msgId = 1;
  // 100002 is 0x000186A2, written low byte first.
  EXPECT_EQ(sox::PacketToString(receipt), Bytes("A2 86 01 00 01 00 00 00"));
}

}  // namespace
}  // namespace protocol::im
