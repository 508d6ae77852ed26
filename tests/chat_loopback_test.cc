// One-to-one chat over loopback through the link server's chat relay: the
// assembled module logged in as A over the front link and a UDP link, a
// plain TCP client as B. Messages, acknowledgements and receipts cross the
// relay; the offline store keeps an upload and answers A's fetch.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chat/chat_records.h"
#include "chat/chat_test_support.h"
#include "chat/im_chat.h"
#include "chat/offline_msg_packets.h"
#include "buddies/black_list.h"
#include "engine/process_wide.h"
#include "engine/shared_packets.h"
#include "chatcore/im_chat.h"
#include "login/route_packets.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/link_harness.h"
#include "tests/support/lbs_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"
#include "tests/support/peer_client.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/chat_relay.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/udp_link_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using logintest::PeerClient;
using protocol::im::ChatMsgReceipt;
using protocol::im::ImChatMsg;
using protocol::im::ImChatMsgRes;
using protocol::im::testing::CarrierFrom;
using protocol::im::testing::ChatRecorder;
using protocol::im::testing::Text;
using Events = std::vector<std::string>;

// A is the assembled module under test and B the raw TCP client. Keys are written as the uid plus
// "_@U", for example "100002_@U".
constexpr uint32_t kUserA = 100001;  // the module
constexpr uint32_t kUserB = 100002;  // the plain client

// Captures what the module posts to its host. It records the URI and payload of each PayloadMsg
// and drops other kinds after freeing them.
class RecordingHost final : public testhost::NullHost {
 public:
  void onModuleMsg(uint32_t, uint32_t, protocol::ModuleMsg* msg) override {
    // The message is taken into ownership before the cast, so it is deleted whether or not it is a
    // PayloadMsg.
    std::unique_ptr<protocol::ModuleMsg> owned(msg);
    if (auto* payload = dynamic_cast<protocol::PayloadMsg*>(msg)) posted.push_back({payload->uri, payload->payload});
  }
  std::vector<std::pair<uint32_t, std::string>> posted;
};

// Parses a body into a default-constructed packet. A failed parse is recorded as a test failure
// but still returns the packet, so the caller's own checks also run and report.
template <class P>
P Decode(const std::string& body) {
  P packet;
  EXPECT_TRUE(sox::StringToPacket(body, packet));
  return packet;
}

class ChatLoopbackTest : public ::testing::Test {
 protected:
  // relay is bound to both the front server and the UDP link server, which lets a chat message
  // travel over either link. Both servers are declared before relay, so they exist when it is
  // constructed.
  ChatLoopbackTest()
      : relay(front, &udp),
        lbsEnv(lbs) {
    // The LBS hands out two servers, the front link's port and the UDP link's port, so the module
    // opens both links at login.
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}, {"127.0.0.1", 2, {udp.port()}}});
  }

  // The own uid is set before login, and the chat watcher is added before login so nothing
  // arriving early is missed. SetUp waits for both the login and A's UDP session, so the UDP copy
  // in the first test has a route. B logs in only after that.
  void SetUp() override {
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    protocol::OwnUidMsg own;
    own.uid = kUserA;
    own.flag = 1;
    module->handleMessage(&own);
    chat()->addWatcher(&seen);
    module->getImLogin()->login(kUserA, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn() && udp.onlineSessionOf(kUserA); }));
    peer = std::make_unique<PeerClient>(front.port());
    peer->login(kUserB);
    ASSERT_TRUE(Until([&] { return front.sessionOf(kUserB).has_value(); }));
  }

  // Detaches the recorder while the module still exists, then destroys the module before the
  // servers it is connected to.
  void TearDown() override {
    chat()->removeWatcher(&seen);
    module.reset();
  }

  protocol::IImChatHost* chat() { return module->getImChat(); }
  // Relies on getImChat returning an imChat, which is needed to reach the resend timer.
  protocol::im::imChat& imChat() { return static_cast<protocol::im::imChat&>(*chat()); }

  TempDataDir data;
  testserver::FrontServer front;
  testserver::UdpLinkServer udp;
  testserver::LbsServer lbs;
  testserver::ChatRelay relay;
  LbsLoopbackEnv lbsEnv;
  RecordingHost host;
  ChatRecorder seen;
  std::unique_ptr<protocol::ImModuleImp> module;
  std::unique_ptr<PeerClient> peer;
};

TEST_F(ChatLoopbackTest, BothCopiesReachThePeerAndItsAckEndsTheResends) {
  // Sends sequence 1 with guid 42. The module sends one copy on each link, so B must receive two.
  chat()->SayToPeer(u"100002_@U", 1, 42, Text(u"hello bob"));
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriChatMsg).size() == 2; }));
  std::vector<uint8_t> channels;
  for (const std::string& body : peer->bodies(testserver::kUriChatMsg)) {
    const ImChatMsg msg = Decode<ImChatMsg>(body);
    EXPECT_EQ(msg.peerUid, kUserA);
    EXPECT_EQ(msg.seqId, 1u);
    EXPECT_EQ(msg.guid, 42u);
    channels.push_back(msg.channel());
  }
  std::sort(channels.begin(), channels.end());
  // Each copy carries a different channel: one copy per link, and neither repeated.
  EXPECT_EQ(channels, (std::vector<uint8_t>{0, 2}));
  EXPECT_EQ(relay.relayed(testserver::kUriChatMsg), 2u);
  // A running timer means the message is still waiting for an acknowledgement and will be resent.
  ASSERT_TRUE(imChat().msgTimer().isRunning());

  ImChatMsgRes ack;
  // Copies the status from a received copy. Together with A's uid and sequence 1 it matches the
  // pending entry, which empties the timer and stops it.
  ack.status = Decode<ImChatMsg>(peer->bodies(testserver::kUriChatMsg)[0]).status;
  ack.peerUid = kUserA;
  ack.seqId = 1;
  peer->send(testserver::kUriChatAck, sox::PacketToString(ack));
  ASSERT_TRUE(Until([&] { return seen.events == Events{"ack 100002_@U 1"}; }));
  EXPECT_EQ(imChat().msgTimer().size(), 0u);
  EXPECT_FALSE(imChat().msgTimer().isRunning());

  // B's arrive receipt reaches A's host as a posted message.
  ChatMsgReceipt receipt;
  receipt.fromUid = kUserB;
  receipt.msgId = 1;
  protocol::AppPeerPacket envelope;
  envelope.from = 7;  // the relay stamps the sender
  envelope.to = kUserA;
  envelope.uri = ChatMsgReceipt::kArriveUri;
  envelope.body = sox::PacketToString(receipt);
  peer->send(testserver::kUriChatReceipt, sox::PacketToString(envelope));
  // The receipt reaches the host as a PayloadMsg whose URI is the arrive URI and whose payload is
  // the receipt body, byte for byte.
  ASSERT_TRUE(Until([&] { return !host.posted.empty(); }));
  EXPECT_EQ(host.posted[0].first, ChatMsgReceipt::kArriveUri);
  EXPECT_EQ(host.posted[0].second, envelope.body);
}

// The repeat of a message already shown is acknowledged and receipted again
// (its sender may have lost the first receipt) but not shown again.
TEST_F(ChatLoopbackTest, AMessageArrivingTwiceIsAckedOnBothChannelsReceiptedTwiceAndShownOnce) {
  // Two copies of sequence 7 that differ only in channel, as A would receive them over both links.
  const ImChatMsg tcpCopy = CarrierFrom(kUserA, 7, u"hi alice", 0, protocol::im::kChannelTcp);
  const ImChatMsg udpCopy = CarrierFrom(kUserA, 7, u"hi alice", 0, protocol::im::kChannelBestUdp);
  peer->send(testserver::kUriChatMsg, sox::PacketToString(tcpCopy));
  // Waits for the first copy to be receipted and shown before sending the second. That way the
  // second is a repeat of a shown message, not one racing it.
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriChatReceipt).size() == 1 && seen.events.size() == 1; }));
  peer->send(testserver::kUriChatMsg, sox::PacketToString(udpCopy));
  ASSERT_TRUE(Until([&] {
    return peer->bodies(testserver::kUriChatAck).size() == 2 && peer->bodies(testserver::kUriChatReceipt).size() == 2;
  }));
  std::vector<uint8_t> channels;
  for (const std::string& body : peer->bodies(testserver::kUriChatAck)) {
    const ImChatMsgRes ack = Decode<ImChatMsgRes>(body);
    EXPECT_EQ(ack.peerUid, kUserA);  // rewritten to the acknowledging user
    EXPECT_EQ(ack.seqId, 7u);
    channels.push_back(ack.channel());
  }
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(channels, (std::vector<uint8_t>{0, 2}));
  for (const std::string& body : peer->bodies(testserver::kUriChatReceipt)) {
    const protocol::AppPeerPacket packet = Decode<protocol::AppPeerPacket>(body);
    EXPECT_EQ(packet.from, kUserA);
    EXPECT_EQ(packet.to, kUserB);
    EXPECT_EQ(packet.uri, ChatMsgReceipt::kArriveUri);
    const ChatMsgReceipt receipt = Decode<ChatMsgReceipt>(packet.body);
    EXPECT_EQ(receipt.fromUid, kUserA);
    EXPECT_EQ(receipt.msgId, 7u);
  }
  // One event only: the repeat was acknowledged and receipted but not shown again.
  EXPECT_EQ(seen.events, (Events{"msg 100002_@U 7 1000 77 9 hi alice"}));
}

// One sender past the duplicate filter's cap (601 ids a sender may hold in
// its 20-minute window): every message is acknowledged, so the sender stops
// re-sending, but a message the cap refused is never shown, so it gets no
// receipt.
TEST_F(ChatLoopbackTest, ASenderPastTheCapIsAckedThroughoutAndReceiptedOnlyForShownMessages) {
  // 700 messages against a cap of 601 means the last 99 are refused.
  constexpr uint32_t kMessages = 700;
  constexpr size_t kLetThrough = 601;
  LogCapture cap;
  // Sequences 1 to 700, each with the text "m" plus the sequence's last digit, all over TCP.
  for (uint32_t seq = 1; seq <= kMessages; ++seq) {
    peer->send(testserver::kUriChatMsg,
               sox::PacketToString(CarrierFrom(kUserA, seq, u"m" + std::u16string(1, u'0' + seq % 10), 0,
                                               protocol::im::kChannelTcp)));
  }
  // The last message is refused, so once its acknowledgement is in, every
  // receipt sent before it on the same link is in too.
  ASSERT_TRUE(hostloop::RunUntil([&] { return peer->bodies(testserver::kUriChatAck).size() == kMessages; }, 120000));
  ASSERT_TRUE(Until([&] { return seen.events.size() >= kLetThrough; }));
  std::set<uint32_t> acked;
  for (const std::string& body : peer->bodies(testserver::kUriChatAck)) acked.insert(Decode<ImChatMsgRes>(body).seqId);
  EXPECT_EQ(acked.size(), kMessages);
  std::set<uint32_t> shown;
  for (const std::string& event : seen.events) {
    uint32_t seq = 0;
    // Extracts the sequence number from each shown event. An event of another form fails here and
    // prints the line.
    ASSERT_EQ(std::sscanf(event.c_str(), "msg 100002_@U %u ", &seq), 1) << event;
    shown.insert(seq);
  }
  std::set<uint32_t> receipted;
  for (const std::string& body : peer->bodies(testserver::kUriChatReceipt)) {
    const protocol::AppPeerPacket packet = Decode<protocol::AppPeerPacket>(body);
    ASSERT_EQ(packet.uri, ChatMsgReceipt::kArriveUri);
    // A false insert would mean a message got two receipts.
    EXPECT_TRUE(receipted.insert(Decode<ChatMsgReceipt>(packet.body).msgId).second);
  }
  EXPECT_EQ(seen.events.size(), kLetThrough);
  EXPECT_EQ(shown.size(), kLetThrough);
  EXPECT_EQ(receipted, shown);
  // With 601 distinct shown sequences and the largest being 601, the shown set is exactly 1 to
  // 601. The first messages up to the cap were let through, in order.
  EXPECT_EQ(*shown.rbegin(), kLetThrough);
  // The refusal is logged at level 4 with the sender and the cap.
  EXPECT_TRUE(cap.has(4, "[CImMsgManager::IsInvalidMsg]: user(100002) send more than 601 messages in 20 min."));

  // Past the cap, a repeat of a shown message is still receipted, and
  // still not shown again.
  const size_t receipts = peer->bodies(testserver::kUriChatReceipt).size();
  // Sequence 5 was shown before the cap was reached; it is sent again now that the sender is past
  // it.
  peer->send(testserver::kUriChatMsg,
             sox::PacketToString(CarrierFrom(kUserA, 5, u"m5", 0, protocol::im::kChannelTcp)));
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriChatReceipt).size() == receipts + 1; }));
  const protocol::AppPeerPacket again =
      Decode<protocol::AppPeerPacket>(peer->bodies(testserver::kUriChatReceipt).back());
  EXPECT_EQ(Decode<ChatMsgReceipt>(again.body).msgId, 5u);
  EXPECT_EQ(seen.events.size(), kLetThrough);
}

// The module hands the chat its recent contacts: a sender's message puts him
// among them.
TEST_F(ChatLoopbackTest, ASendersMessagePutsHimAmongTheRecentContacts) {
  peer->send(testserver::kUriChatMsg,
             sox::PacketToString(CarrierFrom(kUserA, 8, u"hello", 0, protocol::im::kChannelTcp)));
  ASSERT_TRUE(Until([&] { return seen.events.size() == 1; }));
  std::vector<std::u16string> keys;
  // Only B's key is present, added by his one message.
  for (const protocol::TreeItem& item : module->getRecentConnList()->getTreeData()) keys.push_back(item.first);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"100002_@U"}));
}

TEST_F(ChatLoopbackTest, AListedSenderIsAckedAndReceiptedChannelThreeIsNotAckedTypeFiveIsOnlyAcked) {
  // The black list is process-wide, so it is emptied again below before the remaining messages.
  protocol::ProcessWide<protocol::im::CCDoBlackList>::Get()->SetBlackList({kUserB});
  // B is listed: the message is acknowledged and receipted, but not shown.
  peer->send(testserver::kUriChatMsg, sox::PacketToString(CarrierFrom(kUserA, 1, u"blocked")));
  ASSERT_TRUE(Until([&] {
    return peer->bodies(testserver::kUriChatAck).size() == 1 && peer->bodies(testserver::kUriChatReceipt).size() == 1;
  }));
  protocol::ProcessWide<protocol::im::CCDoBlackList>::Get()->SetBlackList({});
  // Sequence 2 on channel 3 and sequence 3 of type 5. Together with the blocked message they
  // produce three receipts and two acknowledgements, and only "three" is shown.
  peer->send(testserver::kUriChatMsg, sox::PacketToString(CarrierFrom(kUserA, 2, u"three", 0, 3)));
  peer->send(testserver::kUriChatMsg, sox::PacketToString(CarrierFrom(kUserA, 3, u"five", 5)));
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriChatReceipt).size() == 3; }));
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriChatAck).size() == 2; }));
  // The second acknowledgement belongs to sequence 3, so the channel-3 message got none.
  EXPECT_EQ(Decode<ImChatMsgRes>(peer->bodies(testserver::kUriChatAck)[1]).seqId, 3u);
  EXPECT_EQ(seen.events, (Events{"msg 100002_@U 2 1000 77 9 three"}));
}

TEST_F(ChatLoopbackTest, TheOfflineStoreKeepsAnUploadAndAnswersTheFetch) {
  // The offline upload for B is acknowledged like a chat message, and the relay keeps exactly one
  // stored entry from A.
  chat()->AnsySayOfflineMessage(u"100002_@U", 9, Text(u"later"), 0);
  ASSERT_TRUE(Until([&] { return !seen.events.empty(); }));
  EXPECT_EQ(seen.events, (Events{"ack 100002_@U 9"}));
  ASSERT_EQ(relay.stored(kUserB).size(), 1u);
  EXPECT_EQ(relay.stored(kUserB)[0].from, kUserA);

  protocol::im::OfflineMsgPacket upload;
  upload.peerUid = kUserA;
  upload.seqId = 3;
  // B stores a text for A in the offline store as a TextChat4Im body under sequence 3.
  upload.body = sox::PacketToString(protocol::im::TextChat4Im(Text(u"while away"), 5));
  peer->send(testserver::kUriOfflineUpload, sox::PacketToString(upload));
  ASSERT_TRUE(Until([&] { return relay.stored(kUserA).size() == 1; }));
  chat()->GetOfflineMsg();
  // A's fetch is answered, and the relay's store for A is empty afterwards.
  ASSERT_TRUE(Until([&] { return seen.events.size() == 2 && relay.stored(kUserA).empty(); }));
  EXPECT_EQ(seen.events[1], "offlinemsgs force=0 [100002 num=1 3:0:while away]");
}

TEST_F(ChatLoopbackTest, ForcedFetchCountsAndForcedPushAreShownAndAcknowledged) {
  testserver::ChatRelay::StoredMsg kept;
  kept.from = kUserB;
  kept.seqId = 4;
  kept.body = sox::PacketToString(protocol::im::TextChat4Im(Text(u"kept"), 0));
  // Seeds the relay's forced store for A, which only the forced fetch returns.
  relay.addForced(kUserA, kept);
  chat()->GetOfflineMsgForce();
  ASSERT_TRUE(Until([&] { return seen.events.size() == 1 && relay.forced(kUserA).empty(); }));
  EXPECT_EQ(seen.events[0], "offlinemsgs force=1 [100002 num=1 4:0:kept]");

  protocol::Uint32MapPacket counts;
  counts.values = {{kUserB, 2}};
  // The server pushes offline counts straight to A, and A must acknowledge them.
  front.sendToUser(kUserA, testserver::MakePacket(protocol::im::imChat::kOfflineCountUri, sox::PacketToString(counts)));
  protocol::im::ForcedOfflineMsgList push;
  push.msgs.resize(1);
  push.msgs[0].peerUid = kUserB;
  push.msgs[0].seqId = 5;
  push.msgs[0].kind = 2;
  push.msgs[0].body = kept.body;
  // A forced push of one message of kind 2, reusing the "kept" body.
  front.sendToUser(kUserA, testserver::MakePacket(protocol::im::ForcedOfflineMsgList::kUri, sox::PacketToString(push)));
  ASSERT_TRUE(Until([&] {
    // Each of the two pushes is acknowledged exactly once.
    return front.script().count(protocol::im::imChat::kAckOfflineCountUri) == 1 &&
           front.script().count(protocol::im::imChat::kAckForcedPushUri) == 1;
  }));
  EXPECT_EQ(seen.events, (Events{"offlinemsgs force=1 [100002 num=1 4:0:kept]", "counts 100002_@U=2",
                                 "forced2 100002_@U 5 0 0 kept"}));
}

}  // namespace
