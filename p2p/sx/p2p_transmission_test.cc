// The single-channel data phase on the manual clock, without a peer: the
// path codes, the outcome of a data phase with and without a connection, the
// no-data watch, progress and the reports.

#include "p2p/sx/p2p_transmission.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/win_timer_registry.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/stat_shot_packet.h"
#include "p2p/net/udt_connection.h"
#include "p2p/tasks/transmit_task_owner.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// One OnTransmitProgress call, kept so a test can check each call's bytes, rate and finished flag
// separately.
struct Progress {
  uint32_t elapsed;
  uint64_t bytes;
  uint64_t rate;
  bool finished;
};

// Records every state and every progress report in arrival order. Tests compare whole vectors, so
// an extra or a missing report fails them.
class RecordingSink final : public TransmitStatusSink {
 public:
  void OnTransmitStatus(const TransferDescription&, uint32_t& state) override { states.push_back(state); }
  void OnTransmitProgress(const TransferDescription&, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                          bool finished) override {
    progress.push_back({elapsed, bytes, rate, finished});
  }
  std::vector<uint32_t> states;
  std::vector<Progress> progress;
};

class P2PTransmissionTest : public ::testing::Test {
 protected:
  // The manual clock is set before the timer registry exists, so timers the transmission installs
  // fire only when hostloop::Advance is called. The destructor undoes these steps in reverse
  // order.
  P2PTransmissionTest() {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
  }
  ~P2PTransmissionTest() override {
    // The transmission is destroyed while the timer registry still exists and before the real
    // clock returns.
    t.reset();  // closes the sockets handed to it
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // Each call replaces the transmission held in t, so a reference returned earlier stops being
  // valid. The peer is uid 2 and the own uid is 1. Every report goes into sent, and any uri other
  // than StatShotPacket::kUri fails the test. Finished notices collect their path codes.
  P2PTransmission& Make(bool sender) {
    TransferDescription desc;
    desc.guid = "{sx-guid}";
    desc.uid = 2;
    desc.sender = sender;
    desc.path = u"/tmp/none";
    desc.size = 10;
    t = std::make_unique<P2PTransmission>();
    t->Attach(&sink, desc);
    t->SetOwnUid(1);
    t->SetReportSender([this](uint32_t uri, const sox::Marshallable& packet) {
      EXPECT_EQ(uri, StatShotPacket::kUri);
      sent.push_back(static_cast<const StatShotPacket&>(packet).report);
      return true;
    });
    t->SetFinishedNotice([this](const TransferDescription&, uint32_t pathCode) { finishedCodes.push_back(pathCode); });
    return *t;
  }

  // A bound socket; the transmission it is handed to closes it.
  UDTConnection* Socket() {
    auto* conn = new UDTConnection(0);
    // The callback is tried on candidate ports until Create binds one. A result of 0 means none
    // bound.
    const uint16_t bound = PickLocalPort([&](uint16_t p) { return conn->Create(p, 0, 1, 1, 2, 0); });
    EXPECT_NE(bound, 0);
    return conn;
  }

  // Checks only that some report so far carried the code; neither order nor count is checked.
  bool Sent(uint32_t code) const {
    for (const StatShotReport& r : sent) {
      if (r.code == code) return true;
    }
    return false;
  }

  RecordingSink sink;
  std::unique_ptr<P2PTransmission> t;
  std::vector<StatShotReport> sent;
  std::vector<uint32_t> finishedCodes;
};

// Each row maps a method, the UDT state and the two TCP flags to a path code. For example, method
// 1 with udtState 255 and bridgeOverTcp 1 gives 12, while the same method with udtState 2 gives
// 11.
TEST_F(P2PTransmissionTest, ThePathCodeFollowsTheMethodAndTheCarrier) {
  struct Case {
    uint32_t method;
    uint32_t udtState;
    uint32_t bridgeTcp;
    uint32_t linkdTcp;
    uint32_t code;
  } cases[] = {
      {0, 2, 0, 0, 4},  {0, 255, 0, 0, 0}, {1, 255, 1, 0, 12}, {1, 2, 0, 0, 11}, {2, 2, 0, 0, 21},
      {2, 255, 0, 0, 2}, {3, 255, 0, 1, 32}, {3, 2, 0, 0, 31},  {7, 2, 1, 1, 255},
  };
  // A single transmission serves every row. Each row sets all four fields, so no value carries
  // over from the row before.
  P2PTransmission& s = Make(true);
  for (const Case& c : cases) {
    s.normal().method = c.method;
    s.normal().udtState = c.udtState;
    s.normal().bridgeOverTcp = c.bridgeTcp;
    s.normal().linkdOverTcp = c.linkdTcp;
    EXPECT_EQ(s.GetDescription().pathCode, c.code) << c.method << "/" << c.udtState;
  }
}

// With func 0, SetRetransmitMethod turns each linkd UDP method into its bridge twin; with func 2,
// the linkd method stays.
TEST_F(P2PTransmissionTest, ALinkdRetransmitBecomesItsBridgeTwinOnlyForAPeerOfLevelZero) {
  P2PTransmission& s = Make(true);
  s.func = 0;
  s.SetRetransmitMethod(kMethodLinkdUdp1);
  EXPECT_EQ(s.retransmitMethod(), kMethodBridgeUdp1);
  s.SetRetransmitMethod(kMethodLinkdUdp2);
  EXPECT_EQ(s.retransmitMethod(), kMethodBridgeUdp2);
  s.func = 2;
  s.SetRetransmitMethod(kMethodLinkdUdp1);
  EXPECT_EQ(s.retransmitMethod(), kMethodLinkdUdp1);
}

// Both zero connections and two connections at once leave no current connection. StartProgress
// then fails immediately with one Failed state and a single report: code 6, category 3, role 1.
// Because this side is the receiver, senderUid is the peer's uid 2.
TEST_F(P2PTransmissionTest, ADataPhaseWithoutASingleConnectionFailsWithAConnectTimeoutReport) {
  for (int conns : {0, 2}) {
    sent.clear();
    sink.states.clear();
    // Make releases the previous iteration's transmission along with the sockets it was given.
    P2PTransmission& s = Make(false);
    if (conns == 2) {
      s.normal().udtCtl = Socket();
      s.normal().tcpCtl = Socket();  // two at once: none is current
    }
    s.StartProgress();
    EXPECT_EQ(sink.states, std::vector<uint32_t>{kStateFailed}) << conns;
    ASSERT_EQ(sent.size(), 1u) << conns;
    EXPECT_EQ(sent[0].code, 6u);
    EXPECT_EQ(sent[0].category, 3u);
    EXPECT_EQ(sent[0].text, "connect timeout");
    EXPECT_EQ(sent[0].role, 1u);
    EXPECT_EQ(sent[0].senderUid, 2u);
    EXPECT_FALSE(s.progressRunning());
  }
}

// The no-data limit is 15000 ms on the sender and 90000 ms on the receiver. Half a second before
// the limit the data phase still runs, and at the limit it stops with NetworkError and report code
// 7.
TEST_F(P2PTransmissionTest, NoDataForFifteenSecondsGivesNetworkErrorOnTheSenderNinetyOnTheReceiver) {
  for (bool sender : {true, false}) {
    sent.clear();
    sink.states.clear();
    P2PTransmission& s = Make(sender);
    s.normal().udtCtl = Socket();
    s.StartProgress();
    ASSERT_EQ(sink.states, std::vector<uint32_t>{kStateReady});
    const uint64_t limit = sender ? 15000 : 90000;
    // For the sender this advances 14500 ms, then 500 ms more reaches exactly 15000.
    hostloop::Advance(limit - 500);
    EXPECT_TRUE(s.progressRunning());
    EXPECT_EQ(sink.states.size(), 1u);
    hostloop::Advance(500);
    EXPECT_FALSE(s.progressRunning()) << sender;
    EXPECT_EQ(sink.states, (std::vector<uint32_t>{kStateReady, kStateNetworkError}));
    ASSERT_TRUE(Sent(7));
    EXPECT_EQ(sent.back().text, "Nodata timeout");
    EXPECT_EQ(sent.back().pathState, 2u);  // the path code of a plain WAN path
  }
}

// A progress report comes every 500 ms, and its rate doubles the bytes of that half second: 1000
// bytes give a rate of 2000.
TEST_F(P2PTransmissionTest, ProgressReportsTwiceTheHalfSecondsBytesAndFinishStopsIt) {
  P2PTransmission& s = Make(true);
  s.normal().udtCtl = Socket();
  s.normal().udtState = 2;
  s.StartProgress();
  s.OnProgressBytes(1000);
  hostloop::Advance(500);
  ASSERT_EQ(sink.progress.size(), 1u);
  EXPECT_EQ(sink.progress[0].rate, 2000u);
  EXPECT_EQ(sink.progress[0].bytes, 1000u);
  EXPECT_FALSE(sink.progress[0].finished);
  s.OnStrandFeedback(36, 300, u"", "");  // bytes: resume base
  EXPECT_EQ(s.description().resumeBase, 300u);
  s.OnProgressBytes(50);
  // Feedback code 0 ends the transfer. It stops progress, reports Finish, sends a finished notice
  // with path code 21 and moves the normal context to phase 7.
  s.OnStrandFeedback(0, 0, u"", "");
  EXPECT_FALSE(s.progressRunning());
  EXPECT_EQ(sink.states, (std::vector<uint32_t>{kStateReady, kStateFinish}));
  EXPECT_EQ(finishedCodes, std::vector<uint32_t>{21});
  ASSERT_EQ(sink.progress.size(), 2u);
  // The closing progress report is flagged finished, and its rate is the 50 bytes since the last
  // tick, not doubled.
  EXPECT_TRUE(sink.progress[1].finished);
  EXPECT_EQ(sink.progress[1].rate, 50u);  // the unfinished interval's bytes
  EXPECT_EQ(s.normal().phase, 7u);
}

// File errors 1 and 33 are reported under their own code as FileSystemError, while 40 is reported
// as 34 with DriverError. Every one has category 5 and uses the feedback text as the report text.
TEST_F(P2PTransmissionTest, FileErrorsReportTheirCodeAndState) {
  struct Case {
    uint32_t code;
    uint32_t report;
    uint32_t state;
  } cases[] = {{1, 1, kStateFileSystemError}, {33, 33, kStateFileSystemError}, {40, 34, kStateDriverError}};
  for (const Case& c : cases) {
    sent.clear();
    sink.states.clear();
    P2PTransmission& s = Make(true);
    s.OnStrandFeedback(c.code, 0, u"", "disk says no");
    EXPECT_EQ(sink.states, std::vector<uint32_t>{c.state}) << c.code;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, c.report);
    EXPECT_EQ(sent[0].category, 5u);
    EXPECT_EQ(sent[0].text, "disk says no");
  }
}

// StartPrconnect starts timer kinds 10, 11 and 14. At 5000 ms the phase becomes 10 and kinds 11
// and 14 stop. At 15000 ms the phase becomes 20, and at 25000 ms PconnNotReady is reported.
TEST_F(P2PTransmissionTest, APreparedConnectionMovesToTheBridgeAt5sTheLinkdAt15sAndFailsAt25s) {
  P2PTransmission& s = Make(true);
  s.StartPrconnect();
  EXPECT_TRUE(s.TimerRunning(10));  // the 30 s limit
  EXPECT_TRUE(s.TimerRunning(11));
  EXPECT_TRUE(s.TimerRunning(14));
  // Advancing 4999 ms and then 1 ms pins the move to the bridge at exactly 5000 ms.
  hostloop::Advance(4999);
  EXPECT_NE(s.prepare().phase, 10u);
  hostloop::Advance(1);
  EXPECT_EQ(s.prepare().phase, 10u);
  EXPECT_FALSE(s.TimerRunning(11));
  EXPECT_FALSE(s.TimerRunning(14));
  hostloop::Advance(10000);
  EXPECT_EQ(s.prepare().phase, 20u);
  EXPECT_TRUE(sink.states.empty());
  hostloop::Advance(10000);
  EXPECT_EQ(sink.states, std::vector<uint32_t>{kStatePconnNotReady});
  // Checks every kind from 10 up to kTimerKinds - 1.
  for (uint32_t kind = 10; kind < P2PTransmission::kTimerKinds; ++kind) EXPECT_FALSE(s.TimerRunning(kind)) << kind;
  EXPECT_FALSE(s.prepareReady());
}

// s, r and q each come from their own Make call, and each call destroys the transmission before
// it.
TEST_F(P2PTransmissionTest, ThePreparedConnectionIsGivenUpAt30sAndRefusedOnceTheNormalOneStarted) {
  P2PTransmission& s = Make(true);
  s.StartPrconnect();
  hostloop::Advance(30000);
  // The linkd time-out at 25 s released the context: the 30 s limit never
  // reports a second time.
  EXPECT_EQ(sink.states, std::vector<uint32_t>{kStatePconnNotReady});
  EXPECT_FALSE(s.TimerRunning(10));
  // The normal connection starts: a later prepare request is refused.
  P2PTransmission& r = Make(true);
  // On the sender, StartConnect(0) starts kinds 3 and 2. A StartPrconnect after that starts no
  // kind 11.
  r.StartConnect(0);
  EXPECT_TRUE(r.TimerRunning(3));
  EXPECT_TRUE(r.TimerRunning(2));
  r.StartPrconnect();
  EXPECT_FALSE(r.TimerRunning(11));
  // The receiver never prepares.
  P2PTransmission& q = Make(false);
  q.StartPrconnect();
  EXPECT_FALSE(q.TimerRunning(11));
  q.StartConnect(0);
  EXPECT_TRUE(q.TimerRunning(3));
  EXPECT_FALSE(q.TimerRunning(2));  // no 5 s direct time-out on the receiver
}

// Returns the same status for any uid and holds one watcher. removeWatcher clears the watcher only
// when it matches, so a test can see the transmission unregister itself.
class FakePresence final : public PeerPresence {
 public:
  uint32_t GetBuddyStatus(uint32_t) override { return status; }
  void addWatcher(TreeDataWatcher* w) override { watcher = w; }
  void removeWatcher(TreeDataWatcher* w) override {
    if (watcher == w) watcher = nullptr;
  }
  uint32_t status = 1;
  TreeDataWatcher* watcher = nullptr;
};

// Only change kind 3 for uid "2" while its status is 2 sets the mark. Status 1, another uid, or
// another kind leaves the mark at 0.
TEST_F(P2PTransmissionTest, OnlyThePeerGoingOfflineMarksTheReports) {
  FakePresence presence;
  P2PTransmission& s = Make(true);
  s.SetPresence(&presence);
  ASSERT_EQ(presence.watcher, &s);
  s.onNodeChanged(u"2", u"", 3);  // status 1: online
  s.onNodeChanged(u"3", u"", 3);  // another user
  presence.status = 2;
  s.onNodeChanged(u"2", u"", 1);  // another change kind
  EXPECT_EQ(s.peerOfflineMark(), 0);
  s.onNodeChanged(u"2", u"", 3);
  EXPECT_EQ(s.peerOfflineMark(), 1);
  s.StartProgress();  // no connection: the report carries the mark
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().taskFlag4, 1);
  // Destroying the transmission unregisters it from the presence source.
  t.reset();
  EXPECT_EQ(presence.watcher, nullptr);
}

}  // namespace
}  // namespace protocol::p2p
