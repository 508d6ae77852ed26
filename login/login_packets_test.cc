// Packet layouts of the login, against byte examples written from the wire
// tables.

#include <gtest/gtest.h>

#include "engine/containers.h"
#include "login/lbs_packets.h"
#include "login/login_packets.h"
#include "login/route_packets.h"
#include "tests/support/bytes.h"

namespace protocol {
namespace {

template <class P>
P Read(const std::string& bytes) {
  P packet;
  EXPECT_TRUE(sox::StringToPacket(bytes, packet));
  return packet;
}

TEST(LoginPackets, LoginRequestAndItsMissingFlag) {
  LoginRequest request;
  request.uid = 7;
  request.cred1 = "a";
  request.cred3 = "bc";
  request.status = 3;
  // Each string is a u16 length and its bytes, so the empty cred2 is "00 00". The default flag of
  // 1 ends the packet.
  const std::string bytes = Bytes("07 00 00 00  01 00 61  00 00  02 00 62 63  03 00  01 00");
  EXPECT_EQ(Hex(sox::PacketToString(request)), Hex(bytes));
  EXPECT_EQ(Read<LoginRequest>(bytes).flag, 1u);
  // Cutting both flag bytes, or only one so that a stray byte remains, reads as flag 0 either way.
  EXPECT_EQ(Read<LoginRequest>(bytes.substr(0, bytes.size() - 2)).flag, 0u);
  EXPECT_EQ(Read<LoginRequest>(bytes.substr(0, bytes.size() - 1)).flag, 0u);
}

TEST(LoginPackets, PreparedBuddyList) {
  const std::string bytes = Bytes(
      "09 00 00 00  C8 00 00 00"       // imid 9, result 200
      "01 00 00 00  0B 00 00 00"       // block list {11}
      "00 00 00 00"                    // black list {}
      "01 00 00 00  0C 00 00 00 02 00 00 00"  // buddy (12, 2)
      "01 00 00 00  02 00 00 00 02 00 46 31");  // folder 2 "F1"
  PrepareBuddyList list = Read<PrepareBuddyList>(bytes);
  EXPECT_EQ(list.imid, 9u);
  EXPECT_EQ(list.result, 200u);
  EXPECT_EQ(list.blockList, (std::vector<uint32_t>{11}));
  EXPECT_TRUE(list.blackList.empty());
  ASSERT_EQ(list.buddies.size(), 1u);
  EXPECT_EQ(list.buddies[0].first, 12u);
  EXPECT_EQ(list.buddies[0].second, 2u);
  ASSERT_EQ(list.folders.size(), 1u);
  EXPECT_EQ(list.folders[0].text, "F1");
  // Marshalling the read list gives back the same bytes, so no field is lost or reordered.
  EXPECT_EQ(Hex(sox::PacketToString(list)), Hex(bytes));
  // A count larger than what is left fails before anything is allocated.
  PrepareBuddyList hostile;
  EXPECT_FALSE(sox::StringToPacket(Bytes("09 00 00 00 C8 00 00 00 FF FF FF FF"), hostile));
}

TEST(LoginPackets, LoadBalancerRequestWithOptionalTail) {
  LbsLinkdRequest request;
  request.uid = 5;
  request.channel = 3;
  request.seq = 2;
  const std::string bytes = Bytes("05 00 00 00  03 00  02 00 00 00");
  EXPECT_EQ(Hex(sox::PacketToString(request)), Hex(bytes));
  struct Case {
    size_t length;
    uint16_t channel;
    uint32_t seq;
  };
  // These lengths cut the 10-byte request. At 6 only the channel is kept, and at 5 one byte is too
  // few for it. At 4 the request ends after the uid, and at 8 the channel is present but seq lacks
  // two bytes.
  for (const Case c : {Case{10, 3, 2}, Case{6, 3, 0}, Case{5, 0, 0}, Case{4, 0, 0}, Case{8, 3, 0}}) {
    LbsLinkdRequest read = Read<LbsLinkdRequest>(bytes.substr(0, c.length));
    EXPECT_EQ(read.uid, 5u) << c.length;
    EXPECT_EQ(read.channel, c.channel) << c.length;
    EXPECT_EQ(read.seq, c.seq) << c.length;
  }
}

TEST(LoginPackets, LinkServerListAndEnterpriseList) {
  // Area 1 and one entry: the 9-byte IP text, group 4, ports {4001} (0x0FA1), then channel 2.
  const std::string list = Bytes(
      "01 00 00 00  01 00 00 00"
      "09 00 31 32 37 2E 30 2E 30 2E 31  04 00 00 00  01 00 00 00 A1 0F"
      "02 00");
  LbsLinkdList read = Read<LbsLinkdList>(list);
  EXPECT_EQ(read.area, 1u);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].ip, "127.0.0.1");
  EXPECT_EQ(read.entries[0].groupId, 4u);
  EXPECT_EQ(read.entries[0].ports, (std::vector<uint16_t>{4001}));
  EXPECT_EQ(read.channel, 2u);
  // The list still reads without the channel, or with only one of its two bytes, and channel is
  // then 0.
  EXPECT_EQ(Read<LbsLinkdList>(list.substr(0, list.size() - 2)).channel, 0u);
  EXPECT_EQ(Read<LbsLinkdList>(list.substr(0, list.size() - 1)).channel, 0u);

  // An enterprise entry puts the unused word and the group id before the IP, while a link-server
  // entry puts the group id after it.
  const std::string enterprise = Bytes(
      "00 00 00 00  01 00 00 00"
      "00 00 00 00  07 00 00 00  09 00 31 32 37 2E 30 2E 30 2E 31  02 00 00 00 16 00 A1 0F");
  LbsEnterpriseList moved = Read<LbsEnterpriseList>(enterprise);
  ASSERT_EQ(moved.entries.size(), 1u);
  EXPECT_EQ(moved.entries[0].groupId, 7u);
  EXPECT_EQ(moved.entries[0].ip, "127.0.0.1");
  EXPECT_EQ(moved.entries[0].ports, (std::vector<uint16_t>{22, 4001}));
}

TEST(LoginPackets, ServiceEnvelope) {
  AppServiceRequest request;
  request.uids = {5};
  request.serviceIds = {249};
  request.uri = 501;
  request.body = Bytes("09 00 00 00");
  // Uids and service ids are counted u32 lists, followed by the URI 501 (0x1F5). The body then
  // takes a u32 length, unlike the u16 length of a login string.
  const std::string bytes = Bytes("01 00 00 00 05 00 00 00  01 00 00 00 F9 00 00 00  F5 01 00 00  04 00 00 00 09 00 00 00");
  EXPECT_EQ(Hex(sox::PacketToString(request)), Hex(bytes));
  EXPECT_EQ(Read<AppServiceRequest>(bytes).body, request.body);
}

TEST(LoginPackets, PeerMessageWithOptionalExtraAndBatch) {
  AppPeerPacket packet;
  packet.from = 1;
  packet.to = 7;
  packet.uri = 1016;
  packet.body = "hi";
  packet.save = true;
  const std::string bytes = Bytes("01 00 00 00 07 00 00 00 F8 03 00 00 02 00 68 69 01 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(sox::PacketToString(packet)), Hex(bytes));
  // Cutting the last four bytes, the optional extra field, still reads: extra is 0 and save stays
  // set.
  AppPeerPacket old = Read<AppPeerPacket>(bytes.substr(0, bytes.size() - 4));
  EXPECT_EQ(old.extra, 0u);
  EXPECT_TRUE(old.save);

  // A batch is a u32 count followed by whole peer packets back to back.
  AppPeerBatch batch = Read<AppPeerBatch>(Bytes("02 00 00 00") + bytes + bytes);
  ASSERT_EQ(batch.packets.size(), 2u);
  EXPECT_EQ(batch.packets[1].body, "hi");
}

TEST(LoginPackets, UdpChannelParameters) {
  // The server key "ky" is a u16-length string, then session tag 42, then a counted port list of
  // 5001 (0x1389) and 5002.
  UdpChannelParams params = Read<UdpChannelParams>(Bytes("02 00 6B 79  2A 00 00 00  02 00 00 00 89 13 8A 13"));
  EXPECT_EQ(params.serverKey, "ky");
  EXPECT_EQ(params.sessionTag, 42u);
  EXPECT_EQ(params.ports, (std::vector<uint16_t>{5001, 5002}));
}

}  // namespace
}  // namespace protocol
