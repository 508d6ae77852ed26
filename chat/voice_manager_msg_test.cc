/*
 * Drives the voice-call signalling module as it is wired at runtime. Fake routes record what
 * leaves, a real forwarder unwraps what peers send, and one dispatcher hands the inner packet to
 * the module's handlers. A recording observer turns each callback into one text line. SetUp
 * installs a manual clock, the timer registry, process-wide black and block lists and a buddy list
 * prepared with the caller, then attaches the observer. Each test either calls a Send method and
 * decodes the forwarded packets, or injects a forwarded packet and compares the observer's lines.
 */
#include "chat/voice_manager_msg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddies_test_support.h"
#include "buddies/buddy_add_test_support.h"
#include "buddies/buddy_list.h"
#include "engine/process_wide.h"
#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/login_test_fakes.h"
#include "login/tmp_status_tracker.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using protocol::testing::Decode;
using protocol::im::testing::PrepareBuddies;
using protocol::testing::FakePeerRoutes;

// The host's uid, given both to the fake routes and through SetMyUid; every injected packet is
// addressed to it.
constexpr uint32_t kOwn = 100;
// The remote caller; the recorder's tracking check looks only at this uid.
constexpr uint32_t kCaller = 300;

// Each callback becomes one space-separated line, so a whole sequence can be compared as one
// vector; a request with value 7 from 300 carrying "sdp" becomes "req 7 300 sdp".
class VoiceRecorder final : public ImVoiceWatcher {
 public:
  void onImVoiceStartReq(const uint32_t& value, const uint32_t& caller, const std::string& data) override {
    add("req " + std::to_string(value) + " " + std::to_string(caller) + " " + data);
  }
  void onImVoiceStartReqWithKey(const uint32_t& value, const uint32_t& caller, const std::string& data,
                                const std::string& key) override {
    add("keyreq " + std::to_string(value) + " " + std::to_string(caller) + " " + data + " " + key);
  }
  void onImVoiceStartRes(const std::string& data, const uint8_t& answer, const uint32_t& uid) override {
    add("res " + data + " " + std::to_string(answer) + " " + std::to_string(uid));
  }
  void onImVoiceExit(const uint32_t& uid, const std::string& data, const uint32_t& first,
                     const uint32_t& second) override {
    add("exit " + std::to_string(uid) + " " + data + " " + std::to_string(first) + " " + std::to_string(second));
  }
  void onVoiceChannelAllocated(const std::string& payload, const uint32_t& value) override {
    add("channel " + payload + " " + std::to_string(value));
  }
  void onVoiceReset(const uint32_t& value) override {
    add("reset " + std::to_string(value));
    // Lets a test call back into the module from inside the reset notification.
    if (onReset) onReset();
  }
  void onVoiceMyUid(const uint32_t& uid) override { add("uid " + std::to_string(uid)); }

  std::vector<std::string> events;
  std::function<void()> onReset;
  // Whether the caller was tracked when the request reached the host.
  bool trackedAtRequest = false;

 private:
  void add(std::string line) {
    // This is a starts-with test, so only plain requests ("req ", not "keyreq ") sample the
    // tracker, and they do it while the observer is being called.
    if (line.rfind("req ", 0) == 0) trackedAtRequest = TmpStatusTracker::GetInstance()->isTracked(kCaller);
    events.push_back(std::move(line));
  }
};

// IsInBeHideList is true only for the uid in hidden; its value 0 matches no uid used here.
class HideList final : public ChatOnlinePrivilege {
 public:
  bool IsInBeHideList(uint32_t uid) override { return uid == hidden; }
  uint32_t hidden = 0;
};

class VoiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time moves only when a test advances the clock.
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    routes.uid = kOwn;
    // The forwarder sends through the fake routes, whose sent list Forwarded reads back.
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    // The refusal check looks the lists up process-wide, so the test's own instances are installed
    // there.
    ProcessWide<CCDoBlackList>::Set(&black);
    ProcessWide<CCDoBlockList>::Set(&block);
    PrepareBuddies(buddies, kOwn, {{kCaller, 1}});
    voice.SetForwardToPeer(forwarder.get());
    voice.SetBuddyList(&buddies);
    voice.SetOnlinePrivilege(&hide);
    // Called before the observer is added, so seen has no uid line; the reset test calls it again
    // to hear one.
    voice.SetMyUid(kOwn);
    voice.addWatcher(&seen);
    // Both tables share one dispatcher, so a delivered forward packet goes through the forwarder
    // before it reaches the module.
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(CImVoiceManagerMsg::GetFormTable(), &voice);
  }
  void TearDown() override {
    ProcessWide<CCDoBlackList>::Clear(&black);
    ProcessWide<CCDoBlockList>::Clear(&block);
    forwarder.reset();
    // Released here and before each case, so a caller tracked in one test is not seen by the next.
    TmpStatusTracker::Release();
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // Each call takes a fresh sequence number, so no two deliveries share one.
  void FromPeer(uint32_t sender, uint32_t uri, const sox::Marshallable& inner) {
    protocol::testing::Deliver(dispatcher, PCS_ForwardToPeer::kUri,
                               protocol::testing::ForwardedFrom(sender, kOwn, ++seq, uri, inner));
  }
  // The forwarded packets that left, as (to, inner uri, inner body).
  std::vector<PCS_ForwardToPeer> Forwarded() const {
    std::vector<PCS_ForwardToPeer> out;
    // Only forward packets are kept; any other traffic on the routes is ignored.
    for (const auto& sent : routes.sent) {
      if (sent.uri == PCS_ForwardToPeer::kUri) out.push_back(Decode<PCS_ForwardToPeer>(sent.body));
    }
    return out;
  }
  // Call value 7 and data "sdp", so the observer line reads "req 7 <caller> sdp".
  static UintPairStringPacket Request(uint32_t caller) {
    UintPairStringPacket req;
    req.first = 7;
    req.second = caller;
    req.text = "sdp";
    return req;
  }

  FakePeerRoutes routes;
  WinDataHandler dispatcher;
  std::unique_ptr<CImForwardToPeer> forwarder;
  CCDoBlackList black;
  CCDoBlockList block;
  BuddyList buddies;
  HideList hide;
  VoiceRecorder seen;
  CImVoiceManagerMsg voice;
  uint32_t seq = 0;
};

// Three targets give three packets in target order, all with service 36 and one shared body; the
// empty target list adds nothing.
TEST_F(VoiceManagerTest, EverySendGoesOncePerTargetThroughTheForwarder) {
  voice.SendImVoiceStartReq({201, 202, 203}, 7, kOwn, "sdp");
  voice.SendImVoiceStartReq({}, 7, kOwn, "none");
  std::vector<PCS_ForwardToPeer> sent = Forwarded();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].to, 201 + i);
    EXPECT_EQ(sent[i].uri, voice_uri::kStartReq);
    EXPECT_EQ(sent[i].svid, 36u);
    EXPECT_EQ(sent[i].body, sent[0].body);
  }

  routes.sent.clear();
  voice.SendImVoiceStartReq({201}, 8, kOwn, "d", "k");
  voice.SendImVoiceStartRes({201}, "ok", 1, 99);
  voice.SendImVoiceExit({201}, 99, "bye", 5, 6);
  voice.SendImVoiceStatInfo(202, "st", 2, 3, 4);
  sent = Forwarded();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].uri, voice_uri::kStartReqWithKey);
  EXPECT_EQ(Decode<TextPairPacket>(sent[0].body).key, "k");
  const ImVoiceStartRes res = Decode<ImVoiceStartRes>(sent[1].body);
  // The response and the end carry the host's uid from SetMyUid; the passed 99 appears in neither.
  EXPECT_EQ(res.uid, kOwn);
  EXPECT_EQ(res.answer, 1);
  const ImVoiceExit exit = Decode<ImVoiceExit>(sent[2].body);
  EXPECT_EQ(exit.uid, kOwn);
  EXPECT_EQ(exit.second, 6u);
  EXPECT_EQ(sent[3].uri, voice_uri::kStatInfo);
  EXPECT_EQ(sent[3].to, 202u);
}

// A request is refused if the uid in the body or the forwarding sender is listed. Nobody hears it,
// the caller stays untracked, and each refusal logs the uid that matched.
TEST_F(VoiceManagerTest, ARequestFromAListedCallerOrForwarderReachesNobody) {
  LogCapture log;
  block.SetShieldList({kCaller});
  FromPeer(kCaller, voice_uri::kStartReq, Request(kCaller));
  // Emptied, so the next two requests are refused only because of their sender 555.
  block.SetShieldList({});
  black.SetBlackList({555});
  // The body names a clean caller, but a black-listed user forwarded it.
  FromPeer(555, voice_uri::kStartReq, Request(kCaller));
  TextPairPacket keyed;
  keyed.second = kCaller;
  FromPeer(555, voice_uri::kStartReqWithKey, keyed);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_FALSE(TmpStatusTracker::GetInstance()->isTracked(kCaller));
  EXPECT_TRUE(log.has(1, "[CImVoiceManagerMsg::OnImVoiceStartReq] 300 is in black/block list."));
  EXPECT_TRUE(log.has(1, "[CImVoiceManagerMsg::OnImVoiceStartReq] 555 is in black/block list."));
  EXPECT_TRUE(log.has(1, "[CImVoiceManagerMsg::OnImVoiceStartReqWithKey] 555 is in black/block list."));
}

TEST_F(VoiceManagerTest, AnOnlineCallerIsTrackedBeforeTheHostHearsHim) {
  struct Case {
    uint32_t status;
    uint32_t hidden;
    bool keyed;
    bool tracked;
  };
  // Status 1 is tracked for both request kinds. Status 2 is tracked only for a plain request whose
  // caller is in the hide list, so the keyed case with the same inputs stays untracked.
  const Case cases[] = {
      {1, 0, false, true},
      {2, 0, false, false},
      {2, kCaller, false, true},
      {2, kCaller, true, false},
      {1, 0, true, true},
  };
  for (const Case& c : cases) {
    TmpStatusTracker::Release();
    // Only the second field of the online state changes between cases.
    buddies.SetBuddyOnlineStatus({{kCaller, BuddyOnlineState{0, c.status}}});
    hide.hidden = c.hidden;
    seen.events.clear();
    if (c.keyed) {
      TextPairPacket keyed;
      keyed.first = 7;
      keyed.second = kCaller;
      keyed.text = "sdp";
      keyed.key = "key";
      FromPeer(kCaller, voice_uri::kStartReqWithKey, keyed);
      EXPECT_EQ(seen.events, (std::vector<std::string>{"keyreq 7 300 sdp key"}));
      // Read after delivery, because the recorder samples the tracker only for plain requests.
      EXPECT_EQ(TmpStatusTracker::GetInstance()->isTracked(kCaller), c.tracked);
    } else {
      FromPeer(kCaller, voice_uri::kStartReq, Request(kCaller));
      EXPECT_EQ(seen.events, (std::vector<std::string>{"req 7 300 sdp"}));
      EXPECT_EQ(seen.trackedAtRequest, c.tracked);
    }
  }
}

TEST_F(VoiceManagerTest, AnswersAndEndsReachTheHostAsTheyCame) {
  ImVoiceStartRes res;
  res.data = "ok";
  res.answer = 2;
  res.uid = kCaller;
  FromPeer(kCaller, voice_uri::kStartRes, res);
  // An older peer's end stops after the first value; one cut inside the
  // second value reads 0 too.
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // Data, uid and the first value only: the body an older peer sends.
  pk << std::string("bye") << kCaller << uint32_t{5};
  const std::string older(pk.data(), pk.size());
  PCS_ForwardToPeer forwarded = protocol::testing::ForwardedFrom(kCaller, kOwn, ++seq, voice_uri::kExit, res);
  // The second body has two stray bytes, fewer than a whole uint32, so its second value still
  // reads 0.
  for (const std::string& body : {older, older + std::string("\x01\x02", 2)}) {
    forwarded.seqId = ++seq;
    forwarded.body = body;
    protocol::testing::Deliver(dispatcher, PCS_ForwardToPeer::kUri, forwarded);
  }
  EXPECT_EQ(seen.events, (std::vector<std::string>{"res ok 2 300", "exit 300 bye 5 0", "exit 300 bye 5 0"}));
}

TEST_F(VoiceManagerTest, AResetAskedForWhileObserversHearOneIsIgnored) {
  int resets = 0;
  seen.onReset = [&] {
    ++resets;
    // This nested reset arrives while observers are hearing one, so it is dropped and no "reset 9"
    // line appears.
    voice.ReSet(9);
  };
  voice.SetMyUid(kOwn);
  voice.ReSet(1);
  voice.ReSet(1);
  voice.onChannelAllocated("pay", 3);
  // Two, one for each outer ReSet(1); a repeated value is still delivered.
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"uid 100", "reset 1", "reset 1", "channel pay 3"}));
}

}  // namespace
}  // namespace protocol::im
