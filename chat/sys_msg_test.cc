/*
 * Tests sysMsg through both of its entry points. The parameterized fixture delivers each server
 * message either through the WinDataHandler dispatcher or straight to onAppPeerMsg with sender 0.
 * It wires fake routes with own uid 100, a real forwarder registered on the same dispatcher, and a
 * recorder that turns each watcher call into one string. Expectations then compare ordered event
 * lists and the acknowledged ids. A second suite uses only the app-peer entry, to check messages
 * from users and through the forwarder.
 */
#include "chat/sys_msg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/text_convert.h"
#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/login_test_fakes.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakePeerRoutes;

constexpr uint32_t kOwn = 100;
constexpr uint32_t kUser = 300;

// Each event is the callback's name followed by its arguments joined by spaces, with UTF-16 text
// turned back into UTF-8.
class SysRecorder final : public SysMsgWatcher {
 public:
  void onSysNotice(const uint32_t& type, const std::u16string& third, const std::u16string& fourth,
                   const std::u16string& title, const std::u16string& text) override {
    events.push_back("notice " + std::to_string(type) + " " + U(third) + " " + U(fourth) + " " + U(title) + " " +
                     U(text));
  }
  void onSysRecord(const std::u16string& guid, const uint32_t& seqId, const uint32_t& sid, const std::u16string& first,
                   const std::u16string& second, const uint32_t& value) override {
    events.push_back("record " + U(guid) + " " + std::to_string(seqId) + " " + std::to_string(sid) + " " + U(first) +
                     " " + U(second) + " " + std::to_string(value));
  }
  void onSnsInvite(const std::string& invitation, const uint32_t& from) override {
    events.push_back("invite " + invitation + " " + std::to_string(from));
  }
  void onPopMessage(const uint32_t& type, const std::u16string& text) override {
    events.push_back("pop " + std::to_string(type) + " " + U(text));
  }
  void onVipLoginSysMsg(const std::u16string& text, const uint32_t& type) override {
    events.push_back("vip " + U(text) + " " + std::to_string(type));
  }
  void onSysMsgV1(const std::u16string& text) override { events.push_back("v1 " + U(text)); }

  std::vector<std::string> events;

 private:
  static std::string U(const std::u16string& text) { return WStringToString(text); }
};

SysMsgNotice Notice(uint32_t type, const std::string& text) {
  SysMsgNotice n;
  n.title = "T";
  n.text = text;
  n.third = "3";
  n.fourth = "4";
  n.type = type;
  return n;
}

// quiet is the second field: when it is nonzero, the message is acknowledged but not shown.
UintPairStringPacket V1(uint32_t id, uint32_t quiet, const std::string& text) {
  UintPairStringPacket p;
  p.first = id;
  p.second = quiet;
  p.text = text;
  return p;
}

// How a message reaches the service.
enum class Door { kDispatcher, kAppPeer };

std::string DoorName(const ::testing::TestParamInfo<Door>& info) {
  return info.param == Door::kDispatcher ? "Dispatcher" : "AppPeer";
}

class SysMsgTest : public ::testing::TestWithParam<Door> {
 protected:
  void SetUp() override {
    // The clock and timer registry are set up before the forwarder is created. TearDown releases
    // the forwarder before destroying the registry.
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    routes.uid = kOwn;
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    sys.SetRoutes(&routes);
    sys.SetForwardToPeer(forwarder.get());
    sys.addWatcher(&seen);
    // The forwarder's forms are registered too, so PCS_ForwardToPeer packets are unwrapped and
    // reach sysMsg's handlers.
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(sysMsg::GetFormTable(), &sys);
  }
  void TearDown() override {
    forwarder.reset();
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // From the server, by the door of the test's parameter.
  void FromServer(uint32_t uri, const sox::Marshallable& body) { Through(GetParam(), 0, uri, body); }
  // The dispatcher entry ignores from. The app-peer entry marshals the body itself and ignores the
  // save flag.
  void Through(Door door, uint32_t from, uint32_t uri, const sox::Marshallable& body) {
    if (door == Door::kDispatcher) return protocol::testing::Deliver(dispatcher, uri, body);
    std::string bytes = sox::PacketToString(body);
    bool save = false;
    sys.onAppPeerMsg(from, uri, bytes, save);
  }
  // Collects acknowledged ids in send order and checks that each acknowledgement names the own
  // uid.
  std::vector<uint32_t> AckedIds() const {
    std::vector<uint32_t> ids;
    for (const auto& sent : routes.sent) {
      if (sent.uri != sys_uri::kV1Ack) continue;
      const Uint32PairRecord ack = Decode<Uint32PairRecord>(sent.body);
      EXPECT_EQ(ack.second, kOwn);
      ids.push_back(ack.first);
    }
    return ids;
  }

  FakePeerRoutes routes;
  WinDataHandler dispatcher;
  std::unique_ptr<CImForwardToPeer> forwarder;
  SysRecorder seen;
  sysMsg sys;
};

// Trace: the test message is acknowledged as id 0 but not shown. Five is shown and acknowledged,
// and its repeat is dropped without an acknowledgement. "zero" is shown twice and never
// acknowledged. Seven is quiet, so it is only acknowledged. That leaves id 5 as the one remembered
// id.
TEST_P(SysMsgTest, NumberedMessagesAreShownOnceAndAcknowledged) {
  FromServer(sys_uri::kV1, V1(0, 0, "SYS-TEST"));
  FromServer(sys_uri::kV1, V1(5, 0, "five"));
  FromServer(sys_uri::kV1, V1(5, 0, "five again"));
  FromServer(sys_uri::kV1, V1(0, 0, "zero"));
  FromServer(sys_uri::kV1, V1(0, 0, "zero"));
  FromServer(sys_uri::kV1, V1(7, 1, "quiet"));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"v1 five", "v1 zero", "v1 zero"}));
  EXPECT_EQ(AckedIds(), (std::vector<uint32_t>{0, 5, 7}));
  EXPECT_EQ(sys.seenCount(), 1u) << "neither the test, the quiet nor an id of 0 is remembered";
  ASSERT_FALSE(routes.sent.empty());
  // routes.sent[1] is the acknowledgement for id 5, and its exact bytes are pinned.
  EXPECT_EQ(Hex(protocol::testing::ReceivedPacket(sys_uri::kV1Ack, routes.sent[1].body)),
            "12 00 00 00 1A 65 00 00 C8 00 05 00 00 00 64 00 00 00");
}

// Ids 1 to 1001 fill the cache of 1000 and evict id 1. Id 2 is still remembered and is dropped,
// while id 1 shows again. After the clear, id 2 is expected to show.
TEST_P(SysMsgTest, TheThousandAndFirstIdEvictsTheFirst) {
  for (uint32_t id = 1; id <= 1001; ++id) FromServer(sys_uri::kV1, V1(id, 0, "m"));
  EXPECT_EQ(sys.seenCount(), 1000u);
  seen.events.clear();
  FromServer(sys_uri::kV1, V1(2, 0, "m"));
  FromServer(sys_uri::kV1, V1(1, 0, "back"));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"v1 back"}));
  sys.ClearSeenMessages();
  FromServer(sys_uri::kV1, V1(2, 0, "again"));
  EXPECT_EQ(seen.events.back(), "v1 again");
}

// Type 99 is below the pop threshold, so it reaches onSysNotice; type 100 is a pop-up. The
// invitation's raw bytes, including the \x01, pass through unconverted.
TEST_P(SysMsgTest, NoticesGoToTheirSlotByType) {
  FromServer(sys_uri::kNotice, Notice(99, "plain"));
  FromServer(sys_uri::kNotice, Notice(100, "pop"));
  SysMsgRecord record;
  record.value = 1;
  record.seqId = 2;
  record.sid = 3;
  record.guid = "g";
  record.first = "a";
  record.second = "b";
  FromServer(sys_uri::kRecord, record);
  FromServer(sys_uri::kSnsInvite, UintStringPacket(0, "inv\x01"));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"notice 99 3 4 T plain", "pop 100 pop", "record g 2 3 a b 1",
                                                   std::string("invite inv\x01 0")}));
}

// Runs every SysMsgTest case once per entry point, named by DoorName.
INSTANTIATE_TEST_SUITE_P(BothDoors, SysMsgTest, ::testing::Values(Door::kDispatcher, Door::kAppPeer), DoorName);

using SysMsgPeerTest = SysMsgTest;

// From user 300, the V1, the record and the type-5 notice are each dropped and logged, which makes
// three log lines. The type-101 notice and the invitation pass, and the invitation carries 300.
// From the own uid the V1 counts as server and is acknowledged. The unknown uri 4601 is ignored
// without a log line.
TEST_P(SysMsgPeerTest, UsersReachOnlyPopMessagesAndInvitations) {
  LogCapture log;
  Through(Door::kAppPeer, kUser, sys_uri::kV1, V1(9, 0, "fake"));
  Through(Door::kAppPeer, kUser, sys_uri::kRecord, SysMsgRecord());
  Through(Door::kAppPeer, kUser, sys_uri::kNotice, Notice(5, "fake notice"));
  Through(Door::kAppPeer, kUser, sys_uri::kNotice, Notice(101, "hello"));
  Through(Door::kAppPeer, kUser, sys_uri::kSnsInvite, UintStringPacket(0, "join"));
  Through(Door::kAppPeer, kOwn, sys_uri::kV1, V1(9, 0, "own client"));
  Through(Door::kAppPeer, kUser, 4601, V1(9, 0, "other"));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"pop 101 hello", "invite join 300", "v1 own client"}));
  EXPECT_EQ(AckedIds(), (std::vector<uint32_t>{9}));
  EXPECT_EQ(log.countContaining("from user 300 is the server's, dropped"), 3u);
  EXPECT_TRUE(log.has(3, "[sysMsg::onAppPeerMsg] uri:25626 from user 300 is the server's, dropped"));
}

// Both notices come from user 300 through the forwarder. Type 5 is refused by onGetSysMsg, and
// only 101 shows. Each forward gets the next sequence number.
TEST_P(SysMsgPeerTest, AForwardedNoticeMustBeAPopMessage) {
  LogCapture log;
  uint32_t seq = 0;
  for (uint32_t type : {5u, 101u}) {
    protocol::testing::Deliver(dispatcher, PCS_ForwardToPeer::kUri,
                               protocol::testing::ForwardedFrom(kUser, kOwn, ++seq, sys_uri::kNotice,
                                                                Notice(type, "t" + std::to_string(type))));
  }
  EXPECT_EQ(seen.events, (std::vector<std::string>{"pop 101 t101"}));
  EXPECT_TRUE(log.has(3, "[sysMsg::onGetSysMsg] type:5 forwarded by user 300 is no pop message, dropped"));
}

// The pop-up leaves as exactly one PCS_ForwardToPeer to the user, carrying the notice uri and
// service 36. The marshalled notice body for empty text is pinned byte for byte.
TEST_P(SysMsgPeerTest, APopMessageLeavesThroughTheForwarder) {
  sys.sendPopMessageNotify(kUser, u"");
  std::vector<PCS_ForwardToPeer> sent;
  for (const auto& s : routes.sent) {
    if (s.uri == PCS_ForwardToPeer::kUri) sent.push_back(Decode<PCS_ForwardToPeer>(s.body));
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, kUser);
  EXPECT_EQ(sent[0].uri, sys_uri::kNotice);
  EXPECT_EQ(sent[0].svid, 36u);
  EXPECT_EQ(Hex(sent[0].body), "00 00 00 00 00 00 65 00 00");
}

// This suite is instantiated with the app-peer entry only, since its cases choose their entry
// themselves.
INSTANTIATE_TEST_SUITE_P(AppPeer, SysMsgPeerTest, ::testing::Values(Door::kAppPeer), DoorName);

}  // namespace
}  // namespace protocol::im
