/*
 * Tests imChat's core chat path. On the send side: TCP and UDP copies with a resend timer, acks,
 * the resend schedule with offline storage and give-up, reset and destruction. On the receive
 * side: per-channel acks, receipts and duplicate filtering, temporary online status, and
 * offline-message fetches, pushes and counts. The fixture wires the chat to a fake peer route,
 * black, block and work sets, and a request-timeout monitor, with no buddy list unless a test
 * attaches one. Incoming packets are delivered through a dispatcher holding the chat's form table,
 * and ChatRecorder records watcher callbacks as text lines. Tests step the manual clock, mostly by
 * 10000 ms, to drive the resend timer.
 */
#include "chat/im_chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddies_test_support.h"
#include "buddies/buddy_list.h"
#include "buddies/work_set.h"
#include "chat/chat_test_support.h"
#include "engine/shared_packets.h"
#include "engine/win_data_handler.h"
#include "login/forward_test_fakes.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "login/route_packets.h"
#include "login/tmp_status_tracker.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im {
namespace {

using protocol::testing::FakePeerRoutes;
using protocol::testing::RoutedPacket;
using testing::CarrierFrom;
using testing::ChatRecorder;
using testing::Text;
using Events = std::vector<std::string>;

constexpr uint32_t kMe = 100001;
constexpr uint32_t kPeer = 1001;
constexpr int64_t kUnixMs = 0x65000000LL * 1000;

class ImChatTest : public ::testing::Test {
 protected:
  ImChatTest() {
    hostloop::UseManualClock(1000, kUnixMs);
    CIMReqTimeoutSetUp();
    chat.SetRoutes(&routes);
    chat.SetBlackList(&black);
    chat.SetBlockList(&block);
    chat.SetWorkSet(&workSet);
    chat.SetMyUid(kMe);
    chat.addWatcher(&seen);
    dispatcher.addForms(imChat::GetFormTable(), &chat);
  }
  ~ImChatTest() override { TmpStatusTracker::Release(); }

  // Points the chat's request-timeout at the fixture's monitor, so tests can check which timeout
  // keys are armed or cleared.
  void CIMReqTimeoutSetUp() { chat.reqTimeout().set(&monitor); }

  // Filters by uri and by route kind, which separates the TCP, UDP-channel and UDP-links copies.
  std::vector<RoutedPacket> sent(uint32_t uri, uint32_t kind) const {
    std::vector<RoutedPacket> out;
    for (const RoutedPacket& p : routes.sent) {
      if (p.uri == uri && p.kind == kind) out.push_back(p);
    }
    return out;
  }
  size_t sentCount(uint32_t uri) const {
    return std::count_if(routes.sent.begin(), routes.sent.end(), [&](const RoutedPacket& p) { return p.uri == uri; });
  }
  void deliver(uint32_t uri, const sox::Marshallable& body) { protocol::testing::Deliver(dispatcher, uri, body); }
  // A body that does not decode fails the test and yields a default-constructed packet.
  template <class P>
  static P Read(const RoutedPacket& p) {
    P packet;
    EXPECT_TRUE(sox::StringToPacket(p.body, packet));
    return packet;
  }

  TempDataDir data;
  imreqtimeout::CIMReqTimeout monitor;
  FakePeerRoutes routes;
  CCDoBlackList black;
  CCDoBlockList block;
  CCDoWorkSet workSet;
  WinDataHandler dispatcher;
  ChatRecorder seen;
  // Declared last, so the chat is destroyed before the routes, lists and monitor it points to.
  imChat chat;
};

TEST_F(ImChatTest, SayToPeerSendsTheTcpCopyThenTheBestUdpCopyAndKeepsItPending) {
  BuddyList buddies;
  PrepareBuddyList list;
  list.buddies.push_back(Uint32PairRecord{});
  list.buddies.back().first = kPeer;
  buddies.PrepareBuddyRelation(list);
  buddies.SetBuddyOnlineStatus({{kPeer, BuddyOnlineState{0, 1}}});
  chat.SetBuddyList(&buddies);
  workSet.SetMyImId(0xFFFFFFFF);

  TextChat text = Text(u"hi", 0x65000000);
  chat.SayToPeer(u"1001_@U", 5, 0x0102030405060708, text);
  ASSERT_EQ(routes.sent.size(), 2u);
  EXPECT_EQ(routes.sent[0].kind, FakePeerRoutes::kTcp);
  EXPECT_EQ(routes.sent[1].kind, FakePeerRoutes::kUdpLinks);
  const std::string tcp = protocol::testing::ReceivedPacket(ImChatMsg::kUri, routes.sent[0].body);
  // The TCP copy is 84 bytes. Only its head and tail are compared.
  ASSERT_EQ(tcp.size(), 84u);
  EXPECT_EQ(tcp.substr(0, 28),
            Bytes("54 00 00 00 20 0D 00 00 C8 00 00 00 00 01 E9 03 00 00 05 00 00 00 00 00 00 65 2A 00"));
  EXPECT_EQ(tcp.substr(70), Bytes("01 00 00 00 01 00 08 07 06 05 04 03 02 01"));
  EXPECT_EQ(routes.sent[1].body.substr(0, 4), Bytes("02 00 00 03"));
  const ImChatMsg* pending = chat.msgTimer().find(5);
  ASSERT_NE(pending, nullptr);
  // The copy kept for resending is marked for the best UDP channel, not TCP.
  EXPECT_EQ(pending->channel(), kChannelBestUdp);
  EXPECT_TRUE(chat.msgTimer().isRunning());
  EXPECT_TRUE(monitor.HasKey(3, "bid:1001 seqid:5"));
  EXPECT_TRUE(monitor.HasKey(13, "bid:1001 seqid:5"));
  // Sending arms timeout keys 3 and 13 for this message, with limits of 6000 and 2000.
  EXPECT_EQ(monitor.GetLimit(3), 6000u);
  EXPECT_EQ(monitor.GetLimit(13), 2000u);
  // Detaches the local buddy list before it goes out of scope while the chat lives on.
  chat.SetBuddyList(nullptr);
}

TEST_F(ImChatTest, APeerInTheTemporarySetIsReportedAcknowledgedAndNothingIsSent) {
  Uint32Packet temp(kPeer);
  black.onTemporaryNotify(0, temp, 200);
  LogCapture cap;
  chat.SayToPeer(u"1001_@U", 5, 9, Text(u"hi"));
  EXPECT_TRUE(routes.sent.empty());
  EXPECT_EQ(seen.events, (Events{"ack 1001_@U 5"}));
  // A temporary-set peer leaves nothing pending and arms no timeout key.
  EXPECT_EQ(chat.msgTimer().size(), 0u);
  EXPECT_FALSE(monitor.HasKey(3, "bid:1001 seqid:5"));
  EXPECT_TRUE(cap.has(1, "immsgsend: bid(1001)-seqid(5)-guid(9) failed in temporary"));

  TextChat4Grp grp;
  grp.contextId = 8;
  workSet.SetMyImId(31);
  chat.SayToGrpPeer(u"1001_@U", 6, 0, grp);
  EXPECT_EQ(grp.imId, 31u);  // written even though nothing is sent
  // The group form acknowledges with the context id as a key.
  EXPECT_EQ(seen.events.back(), "grpack 1001_@U 6 8_@U");
  EXPECT_TRUE(routes.sent.empty());
}

TEST_F(ImChatTest, TheRecentContactIsTheKeysLeadingNumberSaturating) {
  EXPECT_EQ(LeadingUid(u"1001_@U"), 1001u);
  // Values above the 32-bit range saturate to 0xFFFFFFFF, and a key with no leading digits gives
  // 0.
  EXPECT_EQ(LeadingUid(u"4294967295_@U"), 0xFFFFFFFFu);
  EXPECT_EQ(LeadingUid(u"4294967296_@U"), 0xFFFFFFFFu);
  EXPECT_EQ(LeadingUid(u"99999999999999999999"), 0xFFFFFFFFu);
  EXPECT_EQ(LeadingUid(u"_@U"), 0u);
}

// Every copy is acknowledged on its channel so the sender stops re-sending
// it, and receipted, so a receipt lost on the way is made good by the next
// copy; the host is shown it once.
TEST_F(ImChatTest, AMessageArrivingThriceIsAckedOnEachChannelReceiptedThriceAndShownOnce) {
  // The same seqId 7 arrives once on each of three channels.
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 7, u"yo", kMsgTypeSingle, kChannelTcp));
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 7, u"yo", kMsgTypeSingle, kChannelUdp));
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 7, u"yo", kMsgTypeSingle, kChannelBestUdp));
  ASSERT_EQ(sent(ImChatMsgRes::kUri, FakePeerRoutes::kTcp).size(), 1u);
  ASSERT_EQ(sent(ImChatMsgRes::kUri, FakePeerRoutes::kUdpChannel).size(), 1u);
  ASSERT_EQ(sent(ImChatMsgRes::kUri, FakePeerRoutes::kUdpLinks).size(), 1u);
  const ImChatMsgRes ack = Read<ImChatMsgRes>(sent(ImChatMsgRes::kUri, FakePeerRoutes::kTcp)[0]);
  EXPECT_EQ(ack.status, 0x01000000u);
  EXPECT_EQ(ack.peerUid, kPeer);
  EXPECT_EQ(ack.seqId, 7u);
  // An ack with an empty extension is 14 bytes long.
  EXPECT_EQ(sent(ImChatMsgRes::kUri, FakePeerRoutes::kTcp)[0].body.size(), 14u);  // empty extension

  const std::vector<RoutedPacket> receipts = sent(AppPeerPacket::kUri, FakePeerRoutes::kTcp);
  ASSERT_EQ(receipts.size(), 3u);
  // The three receipts are byte-for-byte the same.
  EXPECT_EQ(receipts[1].body, receipts[0].body);
  EXPECT_EQ(receipts[2].body, receipts[0].body);
  const AppPeerPacket receipt = Read<AppPeerPacket>(receipts[0]);
  EXPECT_EQ(receipt.from, kMe);
  EXPECT_EQ(receipt.to, kPeer);
  EXPECT_EQ(receipt.uri, ChatMsgReceipt::kArriveUri);
  EXPECT_FALSE(receipt.save);
  EXPECT_EQ(receipt.body, Bytes("A1 86 01 00 07 00 00 00"));
  // The duplicate filter lets only the first copy reach the recorder.
  EXPECT_EQ(seen.events, (Events{"msg 1001_@U 7 1000 77 9 yo"}));

  // The read receipt reuses the arrival receipt's body but has its own uri and is marked for
  // saving.
  chat.SendReadStatus(kPeer, 7);
  const AppPeerPacket read = Read<AppPeerPacket>(sent(AppPeerPacket::kUri, FakePeerRoutes::kTcp).back());
  EXPECT_EQ(read.uri, ChatMsgReceipt::kReadUri);
  EXPECT_TRUE(read.save);
  EXPECT_EQ(read.body, receipt.body);
}

TEST_F(ImChatTest, ListedSendersAreAckedAndReceiptedButNotShown) {
  black.SetBlackList({kPeer});
  block.SetShieldList({1002});
  // Arms the key that a message from kPeer with seqId 7 clears on arrival, even though the sender
  // is black-listed.
  monitor.SetTimeout(3, "bid:1001 seqid:7", 6000);
  LogCapture cap;
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 7, u"a"));
  deliver(ImChatMsg::kUri, CarrierFrom(1002, 8, u"b"));
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 9, u"c", kMsgTypeGroupTemp));
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 10, u"d", kMsgTypeAutoReply));
  // Four messages of three types from listed senders each get one ack and one receipt.
  EXPECT_EQ(sentCount(ImChatMsgRes::kUri), 4u);
  EXPECT_EQ(sentCount(AppPeerPacket::kUri), 4u);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_FALSE(monitor.HasKey(3, "bid:1001 seqid:7"));
  EXPECT_TRUE(cap.has(3, "[imChat::onArriveMsg] source uid in my blacklist!"));
  EXPECT_TRUE(cap.has(3, "[imChat::onArriveMsg] source uid in my blocklist!"));
  EXPECT_TRUE(cap.has(3, "[imChat::OnArriveMsg4Grp] source uid in my blacklist!"));
  EXPECT_TRUE(cap.has(3, "[imChat::__onAutoReplyMsg] source uid[1001] in my blacklist!"));
}

TEST_F(ImChatTest, ChannelThreeIsNotAckedTypeFiveIsOnlyAckedAndTypesReachTheirPaths) {
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 1, u"c3", kMsgTypeSingle, 3));
  EXPECT_EQ(sentCount(ImChatMsgRes::kUri), 0u);
  // Channel 3 gets a receipt and is shown, but no ack is sent.
  EXPECT_EQ(sentCount(AppPeerPacket::kUri), 1u);
  EXPECT_EQ(seen.events, (Events{"msg 1001_@U 1 1000 77 9 c3"}));

  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 2, u"t5", 5));
  EXPECT_EQ(sentCount(ImChatMsgRes::kUri), 1u);
  EXPECT_EQ(sentCount(AppPeerPacket::kUri), 2u);
  // Type 5 is acked and receipted but adds no event.
  EXPECT_EQ(seen.events.size(), 1u);

  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 3, u"g", kMsgTypeGroupTemp));
  const ImChatMsgRes grpAck = Read<ImChatMsgRes>(sent(ImChatMsgRes::kUri, FakePeerRoutes::kTcp).back());
  EXPECT_EQ(grpAck.extension, Bytes("37 00 00 00"));
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 4, u"away", kMsgTypeAutoReply));
  LogCapture cap;
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 5, u"app", 40));
  // The type-40 app message is dropped with a log line but still receipted, which brings receipts
  // to five.
  EXPECT_EQ(seen.events,
            (Events{"msg 1001_@U 1 1000 77 9 c3", "grpmsg 1001_@U 3 55_@U g", "autoreply 1001_@U 4 away"}));
  EXPECT_TRUE(cap.has(1, "[imChat::__onAppMsg] app:40 bid:1001 seqid:5 dropped: no app chat"));

  // A group-temporary text that does not decode is neither acked nor receipted.
  ImChatMsg broken = CarrierFrom(kPeer, 6, u"x", kMsgTypeGroupTemp);
  broken.body = "zz";
  const size_t acks = sentCount(ImChatMsgRes::kUri);
  deliver(ImChatMsg::kUri, broken);
  EXPECT_EQ(sentCount(ImChatMsgRes::kUri), acks);
  // The broken group-temporary body adds neither an ack nor a receipt.
  EXPECT_EQ(sentCount(AppPeerPacket::kUri), 5u);
}

TEST_F(ImChatTest, TheAckEndsTheResendsAndTellsSlotSeven) {
  chat.SayToPeer(u"1001_@U", 5, 0, Text(u"hi"));
  ImChatMsgRes ack;
  ack.status = 0x03000002;
  ack.peerUid = kPeer;
  ack.seqId = 5;
  LogCapture cap;
  deliver(ImChatMsgRes::kUri, ack);
  EXPECT_EQ(seen.events, (Events{"ack 1001_@U 5"}));
  EXPECT_EQ(chat.msgTimer().size(), 0u);
  // The ack removes the only pending message, so the timer stops and a minute later nothing has
  // been resent.
  EXPECT_FALSE(chat.msgTimer().isRunning());
  EXPECT_FALSE(monitor.HasKey(3, "bid:1001 seqid:5"));
  EXPECT_TRUE(cap.has(1, "immsgres: bid(1001)-seqid(5)-type(2)-num(0)"));
  EXPECT_TRUE(cap.has(1, "[CImMsgTimer::DelFromManager]: CImMsgTimer clear timer."));
  const size_t before = routes.sent.size();
  hostloop::Advance(60000);
  EXPECT_EQ(routes.sent.size(), before);

  // Every ack copy tells slot 7; a group ack without its extension is logged.
  deliver(ImChatMsgRes::kUri, ack);
  // A repeated ack for an already-ended message still reaches the watchers.
  EXPECT_EQ(seen.events.size(), 2u);
  ack.status = 0x01010000;
  deliver(ImChatMsgRes::kUri, ack);
  // This status makes the handler read a group extension; an empty one fails to unpack and is
  // logged.
  EXPECT_TRUE(cap.has(1, "immsgres: bid(1001)-seqid(5)-ChatMsgResExtend unpack error!"));
  ChatMsgResExtend extend;
  extend.contextId = 8;
  ack.extension = sox::PacketToString(extend);
  deliver(ImChatMsgRes::kUri, ack);
  // Once the extension decodes, the group ack carries its context id 8.
  EXPECT_EQ(seen.events.back(), "grpack 1001_@U 5 8_@U");
}

TEST_F(ImChatTest, AnUnansweredMessageIsResentNineteenTimesStoredOfflineAtElevenAndGivenUpAtTwenty) {
  chat.SayToPeer(u"1001_@U", 5, 0, Text(u"hi"));
  const size_t firstSends = routes.sent.size();
  // Each pass is one 10000 ms tick of the resend timer.
  for (int tick = 1; tick <= 20; ++tick) {
    hostloop::Advance(10000);
    if (tick == 10) {
      EXPECT_EQ(sentCount(OfflineMsgPacket::kUri), 0u);
      EXPECT_TRUE(seen.events.empty());
    }
    if (tick == 11) {
      // The eleventh tick stores the message offline once and tells the watchers the peer is
      // offline.
      ASSERT_EQ(sentCount(OfflineMsgPacket::kUri), 1u);
      EXPECT_EQ(seen.events, (Events{"offline 1001_@U"}));
    }
    if (tick == 19) {
      EXPECT_EQ(seen.events.size(), 1u);
    }
  }
  // At the twentieth tick the message is given up with code 10118 and its text.
  EXPECT_EQ(seen.events, (Events{"offline 1001_@U", "fail 1001_@U 10118 hi"}));
  const std::vector<RoutedPacket> tcp = sent(ImChatMsg::kUri, FakePeerRoutes::kTcp);
  // The original TCP copy plus six TCP resends; the UDP-channel copy goes out on 19 ticks, and
  // UDP-links once plus 19 times.
  EXPECT_EQ(tcp.size(), 1u + 6);
  EXPECT_EQ(sent(ImChatMsg::kUri, FakePeerRoutes::kUdpChannel).size(), 19u);
  EXPECT_EQ(sent(ImChatMsg::kUri, FakePeerRoutes::kUdpLinks).size(), 1u + 19);
  EXPECT_EQ(tcp.back().body.substr(0, 4), Bytes("00 12 00 01"));
  const OfflineMsgPacket offline = Read<OfflineMsgPacket>(sent(OfflineMsgPacket::kUri, FakePeerRoutes::kTcp)[0]);
  EXPECT_EQ(offline.peerUid, kPeer);
  EXPECT_EQ(offline.seqId, 5u);
  // Nothing is left pending after the give-up, so the timer stops and sends nothing more.
  EXPECT_FALSE(chat.msgTimer().isRunning());
  const size_t total = routes.sent.size();
  hostloop::Advance(60000);
  EXPECT_EQ(routes.sent.size(), total);
  EXPECT_GT(total, firstSends);
}

TEST_F(ImChatTest, GroupTemporaryIsGivenUpWith10119AndAutoReplySilently) {
  TextChat4Grp grp;
  grp.text = u"g";
  grp.time = 4;
  chat.SayToGrpPeer(u"1001_@U", 1, 0, grp);
  // Group-temporary sends arm no key-3 timeout.
  EXPECT_FALSE(monitor.HasKey(3, "bid:1001 seqid:1"));
  ImChatMsg autoReply = CarrierFrom(kPeer, 2, u"away", kMsgTypeAutoReply);
  // An auto-reply put straight into the timer; it expires without any event.
  chat.msgTimer().Add(autoReply);
  hostloop::Advance(200000);
  EXPECT_EQ(seen.events, (Events{"fail 1001_@U 10119 g"}));
  EXPECT_EQ(sentCount(OfflineMsgPacket::kUri), 0u);
  // Neither message is stored offline, and both leave the timer.
  EXPECT_EQ(chat.msgTimer().size(), 0u);
}

TEST_F(ImChatTest, TheHostMayResetOrSendAgainFromTheFailureCallback) {
  chat.SayToPeer(u"1001_@U", 5, 0, Text(u"a"));
  chat.SayToPeer(u"1002_@U", 6, 0, Text(u"b"));
  chat.SayToPeer(u"1003_@U", 7, 0, Text(u"c"));
  int fails = 0;
  // Runs on each failure; only the first one resets the chat and sends again.
  seen.onFail = [&] {
    if (++fails == 1) {
      chat.Reset();
      chat.SayToPeer(u"1004_@U", 6, 0, Text(u"d"));
    }
  };
  hostloop::Advance(200000);
  // The reset dropped 6 and 7; the new 6 was sent after the first failure.
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "fail 1001_@U 10118 a"), 1);
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "fail 1002_@U 10118 b"), 0);
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "fail 1003_@U 10118 c"), 0);
  const ImChatMsg* again = chat.msgTimer().find(6);
  ASSERT_NE(again, nullptr);
  // The new message 6 to uid 1004 survives the reset made inside the callback and stays pending.
  EXPECT_EQ(again->peerUid, 1004u);
}

TEST_F(ImChatTest, APendingBodyThatDoesNotDecodeIsDroppedAndTheOthersGoOn) {
  ImChatMsg bad = CarrierFrom(kPeer, 1, u"x");
  bad.body = "zz";
  // Retry counts are set directly so that a single tick reaches both the decode path and the
  // give-up.
  bad.setRetryCount(10);
  chat.msgTimer().Add(bad);
  ImChatMsg late = CarrierFrom(kPeer, 2, u"y");
  late.setRetryCount(19);
  chat.msgTimer().Add(late);
  LogCapture cap;
  hostloop::Advance(10000);
  EXPECT_TRUE(cap.has(1, "[CImMsgTimer::TimeArrive]: TextChat4Im unpack error."));
  // The undecodable one is dropped with only a log line; the one at 19 retries fails with its
  // text.
  EXPECT_EQ(seen.events, (Events{"fail 1001_@U 10118 y"}));
  EXPECT_EQ(chat.msgTimer().size(), 0u);
  EXPECT_FALSE(chat.msgTimer().isRunning());
}

TEST_F(ImChatTest, AResetForgetsPendingAndSeenMessages) {
  chat.SayToPeer(u"1001_@U", 5, 0, Text(u"hi"));
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 7, u"yo"));
  chat.Reset();
  const size_t before = routes.sent.size();
  hostloop::Advance(10000);
  // After the reset nothing is resent and the timer has stopped.
  EXPECT_EQ(routes.sent.size(), before);
  EXPECT_FALSE(chat.msgTimer().isRunning());
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 7, u"yo"));
  // The reset also cleared the duplicate filter, so the same message 7 is shown a second time.
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "msg 1001_@U 7 1000 77 9 yo"), 2);
}

TEST_F(ImChatTest, ADestroyedChatIsNeverTicked) {
  auto other = std::make_unique<imChat>();
  other->SetRoutes(&routes);
  other->SayToPeer(u"1001_@U", 5, 0, Text(u"hi"));
  // Adds a filter entry, so the destroyed chat holds state in both the timer and the filter.
  other->filter().IsInvalidMsg(kPeer, 1);
  ASSERT_TRUE(other->msgTimer().isRunning());
  other.reset();
  const size_t before = routes.sent.size();
  // No resend comes from the destroyed chat's pending message.
  hostloop::Advance(120000);
  EXPECT_EQ(routes.sent.size(), before);
}

TEST_F(ImChatTest, SendersShowTemporarilyOnlineByTheirPathsRule) {
  // Without a buddy list every sender's status is 2 (offline).
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 1, u"one"));
  // A single message from a sender who is not a buddy does not mark the sender temporarily online.
  EXPECT_FALSE(TmpStatusTracker::GetInstance()->isTracked(kPeer));
  deliver(ImChatMsg::kUri, CarrierFrom(1002, 1, u"grp", kMsgTypeGroupTemp));
  // A group-temporary message does mark its sender.
  EXPECT_TRUE(TmpStatusTracker::GetInstance()->isTracked(1002));

  class BeHide : public ChatOnlinePrivilege {
   public:
    bool IsInBeHideList(uint32_t uid) override { return uid == kPeer; }
  } beHide;
  chat.SetOnlinePrivilege(&beHide);
  deliver(ImChatMsg::kUri, CarrierFrom(kPeer, 2, u"two"));
  // A sender on the be-hide list is marked even for a single message.
  EXPECT_TRUE(TmpStatusTracker::GetInstance()->isTracked(kPeer));
  // Detaches the local privilege before it goes out of scope.
  chat.SetOnlinePrivilege(nullptr);
}

TEST_F(ImChatTest, UploadAnswerOf200EndsTheResendsOtherResultsTellSlotFour) {
  chat.SayToPeer(u"1001_@U", 5, 0, Text(u"hi"));
  chat.SayToPeer(u"1001_@U", 6, 0, Text(u"ho"));
  OfflineUploadRes res;
  res.peerUid = kPeer;
  res.seqId = 6;
  res.result = 403;
  deliver(OfflineUploadRes::kUri, res);
  // Result 403 is only reported; message 6 stays pending.
  EXPECT_EQ(seen.events, (Events{"uploadfail 1001_@U 6 403"}));
  EXPECT_NE(chat.msgTimer().find(6), nullptr);
  res.result = 200;
  deliver(OfflineUploadRes::kUri, res);
  EXPECT_EQ(seen.events.back(), "ack 1001_@U 6");
  EXPECT_EQ(chat.msgTimer().find(6), nullptr);
  // Result 200 ends message 6 and its key-3 timeout, leaving message 5 and its key alone.
  EXPECT_FALSE(monitor.HasKey(3, "bid:1001 seqid:6"));
  EXPECT_TRUE(monitor.HasKey(3, "bid:1001 seqid:5"));
}

StoredOfflineMsg Stored(uint32_t seqId, const std::u16string& text, uint32_t grpFlag = 0) {
  StoredOfflineMsg m;
  m.seqId = seqId;
  m.grpFlag = grpFlag;
  // A nonzero grpFlag builds a group-form body.
  m.body = testing::TextBody(text, grpFlag != 0);
  return m;
}

TEST_F(ImChatTest, OfflineFetchesGiveBatchesAndAreAcknowledgedWhenAnySenderCame) {
  chat.GetOfflineMsg();
  // Fetching arms timeout key 12 until an answer arrives.
  EXPECT_TRUE(monitor.HasKey(12, "KPI_FAILURE_GetImOfflineMsg"));
  StoredOfflineMsgList empty;
  deliver(StoredOfflineMsgList::kNormalUri, empty);
  EXPECT_EQ(seen.events, (Events{"offlinemsgs force=0"}));
  // An empty answer is reported but not acknowledged.
  EXPECT_EQ(sentCount(imChat::kAckOfflineUri), 0u);
  EXPECT_FALSE(monitor.HasKey(12, "KPI_FAILURE_GetImOfflineMsg"));

  block.SetShieldList({1002});
  StoredOfflineMsgList blocked;
  blocked.senders[1002].msgs.push_back(Stored(1, u"no"));
  deliver(StoredOfflineMsgList::kNormalUri, blocked);
  EXPECT_EQ(seen.events.back(), "offlinemsgs force=0");
  // A batch whose only sender is blocked reports no messages yet is still acknowledged.
  EXPECT_EQ(sentCount(imChat::kAckOfflineUri), 1u);

  chat.GetOfflineMsg();
  StoredOfflineMsgList forced;
  forced.senders[kPeer].num = 4;
  forced.senders[kPeer].msgs = {Stored(1, u"a"), Stored(2, u"g", 1), Stored(3, u"bad", 1)};
  // Truncated to 30 bytes, so this stored message cannot be decoded.
  forced.senders[kPeer].msgs[2].body = sox::PacketToString(TextChat4Im(Text(u"x"), 0)).substr(0, 30);
  deliver(StoredOfflineMsgList::kForcedUri, forced);
  // The sender's count of 4 is passed through; only the two decodable messages appear, and the
  // truncated one is skipped.
  EXPECT_EQ(seen.events.back(), "offlinemsgs force=1 [1001 num=4 1:0:a 2:55:g]");
  EXPECT_EQ(sentCount(imChat::kAckOfflineForceUri), 1u);
  // The key armed by the second GetOfflineMsg is still set after the forced answer.
  EXPECT_TRUE(monitor.HasKey(12, "KPI_FAILURE_GetImOfflineMsg"));
  chat.GetOfflineMsgForce();
  EXPECT_EQ(sentCount(imChat::kGetOfflineForceUri), 1u);
}

TEST_F(ImChatTest, ForcedPushShowsKindsOneAndTwoAndLogsNoText) {
  ForcedOfflineMsgList push;
  for (uint32_t kind : {1u, 2u, 3u}) {
    ForcedOfflineMsg m;
    m.peerUid = kPeer;
    m.seqId = kind;
    m.offlineStamp = 50;
    m.kind = kind;
    m.body = sox::PacketToString(TextChat4Im(Text(u"secret"), 4));
    push.msgs.push_back(m);
  }
  LogCapture cap;
  deliver(ForcedOfflineMsgList::kUri, push);
  // Kinds 1 and 2 reach separate callbacks; kind 3 adds no event.
  EXPECT_EQ(seen.events, (Events{"forced1 1001_@U 1 50 4 secret", "forced2 1001_@U 2 50 4 secret"}));
  EXPECT_EQ(sentCount(imChat::kAckForcedPushUri), 1u);
  // Each message is logged as a byte count, and the check below confirms its UTF-16 text never
  // reaches the log.
  EXPECT_EQ(cap.count(1, "[imChat::OnOfflineMsgForceRes] offlinemsg.text = [50 bytes]"), 3u);
  EXPECT_EQ(cap.countContaining(std::string("s\0e\0c", 5)), 0u);
}

TEST_F(ImChatTest, CountsSkipListedSendersAndAreAcknowledged) {
  black.SetBlackList({1002});
  Uint32MapPacket counts;
  counts.values = {{kPeer, 3}, {1002, 1}};
  deliver(imChat::kOfflineCountUri, counts);
  // The black-listed sender's count is left out, and the batch is still acknowledged.
  EXPECT_EQ(seen.events, (Events{"counts 1001_@U=3"}));
  EXPECT_EQ(sentCount(imChat::kAckOfflineCountUri), 1u);
}

TEST_F(ImChatTest, OverlongCountsAreUnpackErrors) {
  LogCapture cap;
  // The leading count claims far more elements than the bytes that follow.
  const std::string hostile = Bytes("FF FF FF 7F 01 00 00 00");
  for (uint32_t uri : {StoredOfflineMsgList::kNormalUri, StoredOfflineMsgList::kForcedUri, ForcedOfflineMsgList::kUri,
                       imChat::kOfflineCountUri}) {
    protocol::testing::Deliver(dispatcher, uri, hostile);
    // The error line names the uri as its high part and its low byte.
    EXPECT_TRUE(cap.has(1, "Unpack error, uri: " + std::to_string(uri >> 8) + " - " + std::to_string(uri & 0xff)))
        << uri;
  }
  EXPECT_TRUE(seen.events.empty());
}

}  // namespace
}  // namespace protocol::im
