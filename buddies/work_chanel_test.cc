/*
 * Tests CCDoWorkChanel through its public calls and through packets fed into a
 * ModuleWinDataHandler, which routes each uri to the chanel's form table. The fixture points the
 * chanel's link at one FakeSender, which records the logo, game and channel requests. It installs
 * a CImRetryManager singleton over a second FakeSender, which records the invitations. Answers are
 * fed as marshalled packets; RecordingChanel records which notification each one triggered, and
 * LogCapture checks the log lines. Uids 200 and 301 are prepared as buddies of own uid 100, and
 * 300 is not; the invitation tests rely on that split.
 */
#include "buddies/work_chanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/buddy_add_test_support.h"
#include "buddies/work_chanel_packets.h"
#include "engine/module_win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_packets.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/retry_manager.h"
#include "login/user_list_request.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Feed;
using testing::PrepareBuddies;

constexpr uint32_t kOwn = 100;
constexpr uint32_t kBuddy = 200;
constexpr uint32_t kStranger = 300;

// Records every watcher callback in call order, so a test can check both which notifications fired
// and their sequence.
class RecordingChanel final : public IWorkChanelWatcher {
 public:
  // Each invitation is kept as the three strings in argument order, so one comparison checks the
  // buddy key, the channel key and the text together.
  void onInviteToChannel(std::u16string& buddyKey, std::u16string& channelKey, std::u16string& text) override {
    invitations.push_back({buddyKey, channelKey, text});
  }
  void onMyCurrentGameChanged() override { calls.push_back("gameChanged"); }
  void onMyCurrentChannelChanged() override { calls.push_back("channelChanged"); }
  void onMyLogoChanged() override { calls.push_back("logoChanged"); }
  void onMyLogoGot() override { calls.push_back("logoGot"); }
  void onMyCurrentGameGot() override { calls.push_back("gameGot"); }

  std::vector<std::vector<std::u16string>> invitations;
  std::vector<std::string> calls;
};

// Builds the answer that the dispatcher routes for uri 547; type selects which stored slot the
// chanel updates.
PCS_UpdateMyCurrentRes UpdateRes(uint32_t resCode, uint32_t id, uint8_t type, std::string text1,
                                 std::string text2) {
  PCS_UpdateMyCurrentRes res;
  res.resCode = resCode;
  res.id = id;
  res.type = type;
  res.text1 = std::move(text1);
  res.text2 = std::move(text2);
  return res;
}

UintPairStringPacket PairString(uint32_t first, uint32_t second, std::string text) {
  UintPairStringPacket p;
  p.first = first;
  p.second = second;
  p.text = std::move(text);
  return p;
}

class WorkChanelTest : public ::testing::Test {
 protected:
  // The retry manager must be installed as the singleton before any invitation is sent, because
  // the chanel reaches it through CImRetryManager rather than through its own link.
  void SetUp() override {
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    CImRetryManager::SetInstance(retry.get());
    PrepareBuddies(buddies, kOwn, {{kBuddy, 1}, {kStranger + 1, 1}});
    chanel.link().set(&sender);
    chanel.SetBuddyList(&buddies);
    chanel.SetMyUid(kOwn);
    chanel.addWatcher(&host);
    // Without this registration the Feed calls reach no handler, and the answer tests would see no
    // stored state and no watcher calls.
    dispatcher.addForms(CCDoWorkChanel::GetFormTable(), &chanel);
  }
  // Releases in reverse order of creation: the forwarder, then the retry manager, then the timer
  // registry that SetUp created first.
  void TearDown() override {
    forwarder.reset();
    retry.reset();
    WinTimerRegistry::Destroy();
  }

  // The invitations sent through the retry manager.
  std::vector<UserListRequest> Invitations() const {
    std::vector<UserListRequest> out;
    for (const auto& s : tcp.sent) {
      // Each packet the retry manager sent is a wrap whose payload holds the real UserListRequest;
      // only that inner request is returned.
      const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(s.body);
      EXPECT_EQ(wrap.uri, UserListRequest::kUri);
      EXPECT_EQ(wrap.svid, 36u);
      out.push_back(Decode<UserListRequest>(wrap.payload));
    }
    return out;
  }

  TempDataDir dataDir;
  protocol::testing::FakeSender sender;
  protocol::testing::FakeSender tcp;
  std::unique_ptr<CImRetryManager> retry;
  ModuleWinDataHandler dispatcher;
  BuddyList buddies;
  CCDoBlackList black;
  CCDoWorkChanel chanel{&black};
  RecordingChanel host;
  protocol::testing::FakePeerRoutes routes;
  std::unique_ptr<CImForwardToPeer> forwarder;
};

TEST_F(WorkChanelTest, RequestsCarryTheirIdsAndTexts) {
  LogCapture cap;
  // Each call sends exactly one packet on the chanel's link, so the indices used below follow the
  // order of these seven calls.
  chanel.Ansy_ChangeMyLogo(7, u"/photos/me.png");
  chanel.Ansy_GetMyLogo();
  chanel.Ansy_UpdateMyCurrentGame(u"12", u"level 3");
  chanel.Ansy_UpdateMyCurrentGame(u"", u"");
  chanel.Ansy_UpdateMyCurrentChannel(u"", u"a", u"b");
  chanel.Ansy_UpdateMyCurrentChannel(u"88_@S", u"room", u"sub");
  chanel.Ansy_GetMyCurrentGame();

  ASSERT_EQ(sender.sent.size(), 7u);
  struct Expected {
    uint32_t id;
    uint8_t type;
    std::string text1, text2;
  };
  // Index 1 (the logo request) and index 6 (the game request) are missing here because they are
  // checked separately below: they have their own uris and empty bodies.
  const std::vector<std::pair<size_t, Expected>> updates = {
      {0, {7, 3, "/photos/me.png", ""}},     {2, {12, 2, "level 3", ""}},  {3, {0xFFFFFFFF, 2, "", ""}},
      {4, {0xFFFFFFFF, 1, "a", "b"}}, {5, {88, 1, "room", "sub"}},
  };
  // The text ids are parsed into numbers: u"12" gives 12 and "88_@S" gives 88. An empty key or id
  // gives 0xFFFFFFFF. Type 3 is the logo, 2 the game and 1 the channel.
  for (const auto& [index, e] : updates) {
    SCOPED_TRACE(index);
    EXPECT_EQ(sender.sent[index].uri, 291u);
    const PCS_UpdateMyCurrent req = Decode<PCS_UpdateMyCurrent>(sender.sent[index].body);
    EXPECT_EQ(req.id, e.id);
    EXPECT_EQ(req.type, e.type);
    EXPECT_EQ(req.text1, e.text1);
    EXPECT_EQ(req.text2, e.text2);
  }
  EXPECT_EQ(sender.sent[1].uri, 3363u);
  EXPECT_TRUE(sender.sent[1].body.empty());
  EXPECT_EQ(sender.sent[6].uri, 1315u);
  EXPECT_TRUE(sender.sent[6].body.empty());

  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_ChangeMyLogo] uImage:7,ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_GetMyLogo]ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_UpdateMyCurrentGame] uGameId:12,ok"));
  // The empty channel key logs its id as 4294967295, which is 0xFFFFFFFF printed as unsigned; that
  // request logs both a start line and an ok line.
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_UpdateMyCurrentChannel] uChanelId:4294967295,start"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_UpdateMyCurrentChannel] uChanelId:4294967295,ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_GetMyCurrentGame]ok"));
  // Requests change nothing the getters show.
  std::u16string path;
  // Before any answer, GetMyLogo returns 0xFFFFFFFF and leaves the path empty; sending a request
  // changes neither the stored state nor the watchers.
  EXPECT_EQ(chanel.GetMyLogo(path), 0xFFFFFFFFu);
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(WorkChanelTest, UpdateAnswersStoreByTypeAndTellTheirObserverSlot) {
  LogCapture cap;
  // Types 1, 2 and 3 each notify their own watcher slot, so the order of host.calls follows the
  // order of these three feeds.
  Feed(dispatcher, 547, UpdateRes(200, 88, 1, "room", "sub"));
  Feed(dispatcher, 547, UpdateRes(200, 12, 2, "level 3", ""));
  Feed(dispatcher, 547, UpdateRes(200, 7, 3, "/photos/me.png", ""));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"channelChanged", "gameChanged", "logoChanged"}));

  std::u16string key, t1, t2;
  chanel.GetMyCurrentChannel(key, t1, t2);
  // The stored channel id 88 reads back as the key "88_@S". The game id 12 reads back as plain
  // "12", with no suffix.
  EXPECT_EQ(key, u"88_@S");
  EXPECT_EQ(t1, u"room");
  EXPECT_EQ(t2, u"sub");
  chanel.GetMyCurrentGame(t1, t2);
  EXPECT_EQ(t1, u"12");
  EXPECT_EQ(t2, u"level 3");
  EXPECT_EQ(chanel.GetMyLogo(t1), 7u);
  EXPECT_EQ(t1, u"/photos/me.png");
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::onUpdateMyCurrentRes] uType:1,ok"));

  // An unknown type: the failed line, then the ok line, and no observer.
  cap.clear();
  // An unknown type is logged as failed and then still as ok, and it notifies no watcher.
  Feed(dispatcher, 547, UpdateRes(200, 5, 5, "x", ""));
  const std::vector<LogCapture::Line> lines = cap.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text, "[CCDoWorkChanel::onUpdateMyCurrentRes] uType:5,failed");
  EXPECT_EQ(lines.back().text, "[CCDoWorkChanel::onUpdateMyCurrentRes] uType:5,ok");
  // A failed answer: one line, nothing stored.
  Feed(dispatcher, 547, UpdateRes(500, 99, 1, "other", ""));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::onUpdateMyCurrentRes] failed"));
  // Still 3 calls: the answer with resCode 500 neither notified anyone nor replaced the channel
  // stored earlier.
  EXPECT_EQ(host.calls.size(), 3u);
  chanel.GetMyCurrentChannel(key, t1, t2);
  EXPECT_EQ(key, u"88_@S");
}

TEST_F(WorkChanelTest, UpdateAnswerWithoutSecondTextReadsItEmpty) {
  // {200, 88, type 1, "room"}: text 2 was added later and is absent here.
  std::string body("\xc8\x00\x00\x00\x58\x00\x00\x00\x01\x04\x00room", 15);
  // FeedRaw hands the bytes over unmarshalled, so the short body reaches the answer's unmarshal as
  // it is.
  testing::FeedRaw(dispatcher, 547, body);
  // t2 starts non-empty to show that the getter overwrites it with the empty text 2 instead of
  // leaving it untouched.
  std::u16string key, t1, t2 = u"stale";
  chanel.GetMyCurrentChannel(key, t1, t2);
  EXPECT_EQ(key, u"88_@S");
  EXPECT_EQ(t1, u"room");
  EXPECT_TRUE(t2.empty());
}

TEST_F(WorkChanelTest, LogoAndGameAnswers) {
  LogCapture cap;
  // Uris 541 and 3619 both store the logo, and 1571 stores the game. The 404 answers log failed,
  // notify nobody and store nothing.
  Feed(dispatcher, 541, PairString(200, 4, "a.png"));
  Feed(dispatcher, 3619, PairString(200, 5, "b.png"));
  Feed(dispatcher, 1571, PairString(200, 77, "data"));
  Feed(dispatcher, 541, PairString(404, 6, "c.png"));
  Feed(dispatcher, 3619, PairString(404, 6, "c.png"));
  Feed(dispatcher, 1571, PairString(404, 6, "x"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"logoGot", "logoGot", "gameGot"}));
  EXPECT_TRUE(cap.has(1,
                      "[CCDoWorkChanel::onGetMyLogoRes] m_uHeadPhoto=4,m_strCustomHeadPhotoPath=a.png ,after "
                      "forEachWatcher0"));
  EXPECT_TRUE(cap.has(1,
                      "[CCDoWorkChanel::onGetMyLogoRes1] m_uHeadPhoto=5,m_strCustomHeadPhotoPath=b.png ,after "
                      "forEachWatcher0"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::OnGetMyGameRes] m_nCurrentGame=77,m_strGameData=data ,after forEachWatcher0"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::onGetMyLogoRes] failed"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::onGetMyLogoRes1] failed"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::OnGetMyGameRes] failed"));
  std::u16string path, id, data;
  // Of the two logo answers that succeeded, the one fed later (5, "b.png") is the one kept; the
  // 404 answer carrying 6 did not overwrite it.
  EXPECT_EQ(chanel.GetMyLogo(path), 5u);
  EXPECT_EQ(path, u"b.png");
  chanel.GetMyCurrentGame(id, data);
  EXPECT_EQ(id, u"77");
  EXPECT_EQ(data, u"data");
}

TEST_F(WorkChanelTest, ResetChannelStateForgetsGameAndChannelOnly) {
  Feed(dispatcher, 547, UpdateRes(200, 88, 1, "room", "sub"));
  Feed(dispatcher, 1571, PairString(200, 77, "data"));
  Feed(dispatcher, 541, PairString(200, 4, "a.png"));
  // The channel and the game id are cleared, while the game data "data" and the logo 4 survive.
  chanel.resetChannelState();
  std::u16string key, t1, t2;
  chanel.GetMyCurrentChannel(key, t1, t2);
  EXPECT_TRUE(key.empty());
  EXPECT_TRUE(t1.empty());
  EXPECT_TRUE(t2.empty());
  chanel.GetMyCurrentGame(t1, t2);
  EXPECT_TRUE(t1.empty());
  EXPECT_EQ(t2, u"data");
  EXPECT_EQ(chanel.GetMyLogo(t1), 4u);
}

TEST_F(WorkChanelTest, InvitationsGoToTheUserListExceptSingleTemporaryUsers) {
  LogCapture cap;
  // The black list's forms are registered so that the 29725 packet naming 300 reaches it; that
  // packet is what makes the single invitation to 300 fail "in temporary" below.
  dispatcher.addForms(CCDoBlackList::GetFormTable(), &black);
  Feed(dispatcher, 29725, Uint32Packet(kStranger));

  chanel.Ansy_InviteBuddyToChanel(u"200_@U", u"7_@S", u"join us");
  chanel.Ansy_InviteBuddyToChanel(u"300_@U", u"7_@S", u"join us");
  // The multi invitation names 300 and the non-buddy 5; all three receivers go out in the given
  // order, so the temporary check applies only to single invitations.
  chanel.Ansy_InviteMultiToChannel({u"200_@U", u"300_@U", u"5_@U"}, u"9_@S", u"all of you");

  const std::vector<UserListRequest> sent = Invitations();
  // Two packets, not three: the refused single invitation to 300 sent nothing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].uri, 4893u);
  EXPECT_EQ(sent[0].from, kOwn);
  EXPECT_EQ(sent[0].receivers, std::vector<uint32_t>{kBuddy});
  const UintPairStringPacket first = Decode<UintPairStringPacket>(sent[0].body);
  // The body names the inviter (own uid 100) and the channel id 7, parsed from "7_@S", alongside
  // the text; the receivers travel in the request itself.
  EXPECT_EQ(first.first, kOwn);
  EXPECT_EQ(first.second, 7u);
  EXPECT_EQ(first.text, "join us");
  EXPECT_EQ(sent[1].receivers, (std::vector<uint32_t>{kBuddy, kStranger, 5}));
  EXPECT_EQ(Decode<UintPairStringPacket>(sent[1].body).second, 9u);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_InviteBuddyToChanel] bid:200,uChanelId:7,ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_InviteBuddyToChanel] bid:300,uChanelId:7,failed in temporary"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::Ansy_InviteMultiToChannel], ok"));
}

TEST_F(WorkChanelTest, InvitationsFromStrangersAndBlackListedBuddiesAreDropped) {
  LogCapture cap;
  // 301 is a buddy, but blacklisted; 300 is not a buddy at all. Each is dropped with its own log
  // line, and only buddy 200 reaches the watcher.
  black.SetBlackList({kStranger + 1});
  Feed(dispatcher, 4893, PairString(kStranger, 7, "come"));
  Feed(dispatcher, 4893, PairString(kStranger + 1, 7, "come"));
  Feed(dispatcher, 4893, PairString(kBuddy, 7, "come"));
  ASSERT_EQ(host.invitations.size(), 1u);
  EXPECT_EQ(host.invitations[0], (std::vector<std::u16string>{u"200_@U", u"7_@S", u"come"}));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::OnInviteToChannel] uid:100,bid:300 is not a friend"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::OnInviteToChannel] uid:100,bid:301,BlackList Ignore"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkChanel::OnInviteToChannel] uid:100,bid:200,ok"));
}

TEST_F(WorkChanelTest, ForwardedInvitationMustNameItsSender) {
  LogCapture cap;
  // The forwarder delivers packets addressed to this uid and only for the allowed invitation uri.
  routes.uid = kOwn;
  forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
  forwarder->SetRoutes(&routes);
  forwarder->AllowPeerUri(CCDoWorkChanel::kUriInviteToChannel);
  dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
  chanel.SetForwardToPeer(forwarder.get());

  // Wraps an invitation naming inviter as sent by from, so the outer sender and the uid named
  // inside can differ.
  auto forward = [&](uint32_t from, uint32_t seqId, uint32_t inviter) {
    PCS_ForwardToPeer p;
    p.from = from;
    p.to = kOwn;
    p.seqId = seqId;
    p.svid = 36;
    p.uri = CCDoWorkChanel::kUriInviteToChannel;
    p.body = sox::PacketToString(PairString(inviter, 7, "come"));
    Feed(dispatcher, PCS_ForwardToPeer::kUri, p);
  };
  // A stranger naming a buddy as the inviter.
  forward(kStranger, 1, kBuddy);
  EXPECT_TRUE(host.invitations.empty());
  EXPECT_TRUE(cap.has(2, "[CCDoWorkChanel::OnInviteToChannel] uid:100,bid:200,sent by 300,ignored"));
  // The buddy himself.
  forward(kBuddy, 2, kBuddy);
  ASSERT_EQ(host.invitations.size(), 1u);
  EXPECT_EQ(host.invitations[0][0], u"200_@U");
}

}  // namespace
}  // namespace protocol::im
