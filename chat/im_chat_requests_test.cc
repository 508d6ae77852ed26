/*
 * Tests imChat's smaller requests and notices against fake routes. The fixture wires one imChat to
 * a fake peer route and a fake service route, a forwarder, a buddy list with one online buddy, and
 * black, block and work sets. Both the chat and the forwarder are registered on one dispatcher, so
 * delivered packets reach their handlers, and forwarded packets arrive as if sent by a chosen
 * user. NoticeRecorder turns each watcher callback into one text line, so tests compare whole
 * event lists. Outgoing packets are read back from routes.sent or service.sent, and the manual
 * clock makes UnixSeconds and seqIds predictable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddies_test_support.h"
#include "buddies/buddy_add_test_support.h"
#include "buddies/buddy_list.h"
#include "buddies/work_set.h"
#include "chat/chat_test_support.h"
#include "chat/im_chat.h"
#include "engine/self_info_store.h"
#include "engine/text_convert.h"
#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/login_test_fakes.h"
#include "login/tmp_status_tracker.h"
#include "login/user_list_request.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakePeerRoutes;
using protocol::testing::FakeServiceRoute;
using testing::PrepareBuddies;
using testing::Text;
using Events = std::vector<std::string>;

constexpr uint32_t kMe = 100;
constexpr uint32_t kBuddy = 1001;
constexpr uint32_t kStranger = 1002;
// The manual clock starts here, so UnixSeconds reads 0x65000000, and that is the first seqId
// AppSayToPeer hands out.
constexpr int64_t kUnixMs = 0x65000000LL * 1000;

// The callbacks of the smaller requests, one line each.
class NoticeRecorder final : public IChatWatcher {
 public:
  void onArriveInputStatus(const std::u16string& peer) override { add("typing " + U(peer)); }
  void onArriveFriendMark(const std::u16string& peer, const std::string& text) override {
    add("mark " + U(peer) + " " + text);
  }
  void onArrivePeerNotice(const std::u16string& peer, const std::u16string& text) override {
    add("notice " + U(peer) + " " + U(text));
  }
  void onCloseWindow(const std::u16string& peer) override { add("close " + U(peer)); }
  void onArriveMsgRes(const std::u16string& peer, const uint32_t& seqId) override {
    add("ack " + U(peer) + " " + std::to_string(seqId));
  }
  void onSendMsgFail(const std::u16string& peer, const TextChat& text, const uint32_t& code) override {
    add("fail " + U(peer) + " " + std::to_string(code) + " " + U(text.text));
  }
  void onSayToGrpPeerVerifyCodeRes(const uint32_t& first, const uint64_t& second, const uint32_t& third,
                                   const uint64_t& fourth, const uint64_t& fifth, const char* const& image,
                                   const uint32_t& size) override {
    // A null image prints as empty. The image is taken as exactly size bytes, not read up to a
    // terminator.
    add("verify " + std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third) + " " +
        std::to_string(fourth) + " " + std::to_string(fifth) + " " + std::string(image ? image : "", size));
  }

  Events events;

 private:
  // Narrows UTF-16 keys and texts so that events compare as plain strings.
  static std::string U(const std::u16string& text) { return WStringToString(text); }
  void add(std::string line) { events.push_back(std::move(line)); }
};

class ImChatRequestsTest : public ::testing::Test {
 protected:
  ImChatRequestsTest() {
    // With the manual clock, hostloop::Advance drives both UnixSeconds and the timers; five
    // seconds of Advance moves AppSayToPeer's seqId by five.
    hostloop::UseManualClock(1000, kUnixMs);
    WinTimerRegistry::Create();
    routes.uid = kMe;
    service.uid = kMe;
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    // kBuddy is made a buddy with online status 1. The tests rely on that status to count as not
    // offline and to come back as peerStatus 1.
    PrepareBuddies(buddies, kMe, {{kBuddy, 1}});
    buddies.SetBuddyOnlineStatus({{kBuddy, BuddyOnlineState{0, 1}}});
    chat.SetRoutes(&routes);
    chat.SetServiceRoute(&service);
    chat.SetForwardToPeer(forwarder.get());
    chat.SetBuddyList(&buddies);
    chat.SetBlackList(&black);
    chat.SetBlockList(&block);
    chat.SetWorkSet(&workSet);
    chat.SetMyUid(kMe);
    chat.addWatcher(&seen);
    // Both tables sit on one dispatcher, so a forwarded packet unwrapped by the forwarder reaches
    // the chat's handlers.
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(imChat::GetFormTable(), &chat);
  }
  ~ImChatRequestsTest() override {
    chat.SetBuddyList(nullptr);
    // Resetting here frees the forwarder before any member is destroyed, the chat included. The
    // singletons are released and the real clock is restored so the next test starts fresh.
    forwarder.reset();
    TmpStatusTracker::Release();
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // Filters by uri only, so TCP and UDP copies of the same message are both counted.
  std::vector<protocol::testing::RoutedPacket> Sent(uint32_t uri) const {
    std::vector<protocol::testing::RoutedPacket> out;
    for (const auto& p : routes.sent) {
      if (p.uri == uri) out.push_back(p);
    }
    return out;
  }
  // Wraps inner as a forward from sender to kMe, giving each call its own sequence number.
  void FromPeer(uint32_t sender, uint32_t uri, const sox::Marshallable& inner) {
    protocol::testing::Deliver(dispatcher, PCS_ForwardToPeer::kUri,
                               protocol::testing::ForwardedFrom(sender, kMe, ++seq, uri, inner));
  }

  TempDataDir data;
  FakePeerRoutes routes;
  FakeServiceRoute service;
  WinDataHandler dispatcher;
  std::unique_ptr<CImForwardToPeer> forwarder;
  BuddyList buddies;
  CCDoBlackList black;
  CCDoBlockList block;
  CCDoWorkSet workSet;
  NoticeRecorder seen;
  imChat chat;
  uint32_t seq = 0;
};

// Three calls produce one send: the online buddy gets it, the stranger does not, and neither does
// the buddy once set to status 2.
TEST_F(ImChatRequestsTest, TypingGoesOnlyToABuddyWhoIsNotOffline) {
  chat.Ansy_SendInputStatus(u"1001_@U");
  ASSERT_EQ(routes.sent.size(), 1u);
  EXPECT_EQ(routes.sent[0].kind, FakePeerRoutes::kTcp);
  EXPECT_EQ(Hex(protocol::testing::ReceivedPacket(notice_uri::kInputStatus, routes.sent[0].body)),
            "0E 00 00 00 20 01 00 00 C8 00 E9 03 00 00");
  chat.Ansy_SendInputStatus(u"1002_@U");
  buddies.SetBuddyOnlineStatus({{kBuddy, BuddyOnlineState{0, 2}}});
  chat.Ansy_SendInputStatus(u"1001_@U");
  EXPECT_EQ(routes.sent.size(), 1u);
}

TEST_F(ImChatRequestsTest, TypingFromAListedUserReachesNoObserver) {
  LogCapture log;
  black.SetBlackList({7});
  block.SetShieldList({kStranger});
  // Uid 7 is black-listed and kStranger is shielded, so only kBuddy reaches the recorder, and each
  // rejection logs exactly once.
  for (uint32_t uid : {7u, kStranger, kBuddy}) protocol::testing::Deliver(dispatcher, 281, Uint32Packet(uid));
  EXPECT_EQ(seen.events, (Events{"typing 1001_@U"}));
  EXPECT_EQ(log.countContaining("uid(1002) in my block list"), 1u);
  EXPECT_EQ(log.countContaining("source uid in my blacklist! don't deal!"), 1u);
}

TEST_F(ImChatRequestsTest, AnAutoReplyToATemporaryUserIsOnlyReported) {
  Uint32Packet temp(kStranger);
  // Puts kStranger into the black list's temporary set.
  black.onTemporaryNotify(0, temp, 200);
  chat.AutoReplyToPeer(u"1002_@U", 4, Text(u"away"));
  EXPECT_TRUE(routes.sent.empty());
  EXPECT_EQ(seen.events, (Events{"ack 1002_@U 4"}));

  chat.AutoReplyToPeer(u"1001_@U", 5, Text(u"away"));
  ASSERT_EQ(routes.sent.size(), 2u);
  EXPECT_EQ(routes.sent[0].kind, FakePeerRoutes::kTcp);
  EXPECT_EQ(routes.sent[1].kind, FakePeerRoutes::kUdpChannel);
  const ImChatMsg sent = Decode<ImChatMsg>(routes.sent[0].body);
  EXPECT_EQ(sent.msgType(), kMsgTypeAutoReply);
  EXPECT_EQ(sent.guid, 0u);
  // peerStatus comes from the buddy's online status set in the fixture.
  EXPECT_EQ(sent.peerStatus, 1u);
  EXPECT_TRUE(sent.isBuddy);
  EXPECT_NE(chat.msgTimer().find(5), nullptr);
}

TEST_F(ImChatRequestsTest, TwoAppMessagesInOneSecondGetDistinctSeqIdsAndBothStayPending) {
  const uint32_t first = chat.AppSayToPeer(20, kBuddy, Text(u"a"));
  const uint32_t second = chat.AppSayToPeer(20, kBuddy, Text(u"b"));
  // Two calls within one manual-clock second must differ, so the second takes first+1. Both stay
  // pending.
  EXPECT_EQ(first, 0x65000000u);
  EXPECT_EQ(second, first + 1);
  ASSERT_NE(chat.msgTimer().find(first), nullptr);
  ASSERT_NE(chat.msgTimer().find(second), nullptr);
  EXPECT_EQ(chat.msgTimer().find(first)->msgType(), 20);
  hostloop::Advance(5000);
  EXPECT_EQ(chat.AppSayToPeer(20, kBuddy, Text(u"c")), first + 5);
  // Three messages, each sent once over TCP and once over UDP.
  EXPECT_EQ(Sent(ImChatMsg::kUri).size(), 6u);
}

TEST_F(ImChatRequestsTest, AFriendMarkMustComeFromTheUserItNames) {
  LogCapture log;
  chat.sendOrloFriendMark(u"300_@U", "best friend");
  const auto forwards = Sent(PCS_ForwardToPeer::kUri);
  ASSERT_EQ(forwards.size(), 1u);
  const PCS_ForwardToPeer out = Decode<PCS_ForwardToPeer>(forwards[0].body);
  EXPECT_EQ(out.to, 300u);
  EXPECT_EQ(out.uri, notice_uri::kFriendMark);
  EXPECT_EQ(Hex(out.body), "64 00 00 00 0B 00 00 00 62 65 73 74 20 66 72 69 65 6E 64");

  FriendMarkPacket mark;
  mark.fromUid = 300;
  mark.text = "hi";
  FromPeer(300, notice_uri::kFriendMark, mark);
  mark.fromUid = 400;
  // Same forwarding user, but the mark names uid 400, so it is dropped and only the first event
  // remains.
  FromPeer(300, notice_uri::kFriendMark, mark);
  EXPECT_EQ(seen.events, (Events{"mark 300_@U hi"}));
  EXPECT_TRUE(log.has(2, "[imChat::onOrloFriendMark] from uid:400 sent by user 300, dropped"));
}

TEST_F(ImChatRequestsTest, APeerNoticeCarriesTheAccountTextOnlyWithAProfileStamp) {
  SelfInfoStore self;
  ProfileMsg profile;
  profile.text0 = "alice";
  // Low 32 bits all set, so the first notice carries an empty text.
  profile.stamp = 0x1FFFFFFFFULL;  // low 32 bits all set: no profile yet
  self.updateProfile(profile);
  chat.SetSelfInfoStore(&self);
  chat.SendPeerNotice(u"1001_@U");
  profile.stamp = 7;
  self.updateProfile(profile);
  chat.SendPeerNotice(u"1001_@U");
  const auto sent = Sent(UserListRequest::kUri);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& p : sent) {
    const UserListRequest carrier = Decode<UserListRequest>(p.body);
    EXPECT_EQ(carrier.uri, notice_uri::kPeerNotice);
    EXPECT_EQ(carrier.from, kMe);
    EXPECT_EQ(carrier.receivers, (std::vector<uint32_t>{kBuddy}));
    const UintStringPacket notice = Decode<UintStringPacket>(carrier.body);
    EXPECT_EQ(notice.value, kMe);
    texts.push_back(notice.text);
  }
  // The second notice, sent after the stamp becomes 7, carries the account text.
  EXPECT_EQ(texts, (std::vector<std::string>{"", "alice"}));

  // An incoming notice and CloseWindow each add one event, in call order.
  protocol::testing::Deliver(dispatcher, notice_uri::kPeerNotice, UintStringPacket(300, "bob"));
  chat.CloseWindow(300);
  EXPECT_EQ(seen.events, (Events{"notice 300_@U bob", "close 300_@U"}));
}

TEST_F(ImChatRequestsTest, TheVerifyCodeGoesToServiceTwelveInTheExtendedForm) {
  // Arguments 1, 2, 3 go to service 12 for the chat's own uid.
  chat.SayToGrpPeerVerifyCode(1, 2, 3, u"ab");
  ASSERT_EQ(service.sent.size(), 1u);
  EXPECT_EQ(service.sent[0].uid, kMe);
  EXPECT_EQ(service.sent[0].serviceId, 12u);
  EXPECT_EQ(service.sent[0].uri, notice_uri::kVerifyCodeReq);
  EXPECT_EQ(Hex(service.sent[0].body),
            "03 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 02 00 61 62 00 00 00 00 00 00 00 00 00 00 00 "
            "00");
}

TEST_F(ImChatRequestsTest, AVerifyCodeAnswerForAPeerAlsoEndsThatMessage) {
  TextChat4Grp grp;
  grp.text = u"held";
  grp.contextId = 55;
  // Puts seqId 6 in the resend timer so that the second answer has something to end.
  chat.SayToGrpPeer(u"1001_@U", 6, 0, grp);
  ASSERT_NE(chat.msgTimer().find(6), nullptr);

  PCS_SayToGrpPeerVerifyCodeRes res;
  res.first = 1;
  res.second = 2;
  res.third = 3;
  res.image = std::make_shared<ImPng>();
  res.image->bytes = "png";
  res.fourth = 4;
  res.fifth = 5;
  protocol::testing::Deliver(dispatcher, PCS_SayToGrpPeerVerifyCodeRes::kUri, res);
  // peerUid is still 0, so the answer is only reported and message 6 stays pending.
  EXPECT_EQ(seen.events, (Events{"verify 1 5 3 4 2 png"}));
  EXPECT_NE(chat.msgTimer().find(6), nullptr);

  seen.events.clear();
  res.seqId = 6;
  res.peerUid = kBuddy;
  res.body = sox::PacketToString(TextChat4GrpPacket(grp));
  // An answer that ends right after the body reads the largest value as 16.
  std::string bytes = sox::PacketToString(res);
  // Cutting the last four bytes still unpacks, as the read-back below shows. The handler then
  // reports the failure with code 10200 and the held text, and removes message 6.
  bytes.resize(bytes.size() - 4);
  LogCapture log;
  protocol::testing::Deliver(dispatcher, PCS_SayToGrpPeerVerifyCodeRes::kUri, bytes);
  EXPECT_EQ(seen.events, (Events{"verify 1 5 3 4 2 png", "fail 1001_@U 10200 held"}));
  EXPECT_EQ(chat.msgTimer().find(6), nullptr);
  EXPECT_EQ(log.countContaining("m_uMaxValue"), 0u);
  PCS_SayToGrpPeerVerifyCodeRes read;
  ASSERT_TRUE(sox::StringToPacket(bytes, read));
  EXPECT_EQ(read.m_uMaxValue, 16u);
}

TEST_F(ImChatRequestsTest, ImagesBeyondTheBytesLeftAreRefused) {
  // first, second, third, then an image that claims more than follows.
  const std::string bytes = Bytes("01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 FF FF FF 7F 70 6E 67");
  protocol::testing::Deliver(dispatcher, PCS_SayToGrpPeerVerifyCodeRes::kUri, bytes);
  // The refused packet reaches no watcher at all, not even the verify callback.
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(ImChatRequestsTest, WithoutTheLoadBalancerTheCarrierIsCtl) {
  LogCapture log;
  // No load-balancer login was set, so the default ISP is returned together with its warning text.
  EXPECT_EQ(chat.GetISP(), 1u);
  EXPECT_TRUE(log.has(3, "[imChat::GetISP]: return default tyep CTL"));
  chat.ScreenShotDebug("shot");
  EXPECT_TRUE(log.has(1, "[imChat::ScreenShotDebug]: shot"));
}

}  // namespace
}  // namespace protocol::im
