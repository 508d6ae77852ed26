// The single-channel transmission on the manual clock, without a peer: the
// path codes, the outcome of a data phase with and without a connection, the
// no-data watch, progress and the reports, the time-outs that move a
// connection to a relay or end it, the keep-alive, and the relay logins'
// checks.

#include "p2p/single_channel/p2p_transmission.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "engine/win_timer_registry.h"
#include "p2p/common/peer_presence.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/stat_shot_packet.h"
#include "p2p/net/udt_connection.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// One record per OnTransmitProgress call, with its arguments in callback order, so a test can read
// the nth progress report.
struct Progress {
  uint32_t elapsed;
  uint64_t bytes;
  uint64_t rate;
  bool finished;
};

// Records every status and progress callback in arrival order, so tests can compare the exact
// sequence of states rather than only the last one.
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

// Fixture that runs each transmission on the manual clock. The constructor switches the clock
// before creating the timer registry, so a timer armed later fires only when a test calls
// hostloop::Advance. The destructor works in reverse order: it destroys the transmission while the
// registry still exists, then restores the real clock.
class P2PTransmissionTest : public ::testing::Test {
 protected:
  P2PTransmissionTest() {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
  }
  ~P2PTransmissionTest() override {
    t.reset();  // closes the sockets handed to it
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // Builds a fresh transmission and replaces the previous one, which destroys it and closes its
  // sockets, so any reference returned by an earlier call no longer refers to a live transmission.
  // The description makes uid 2 the peer, while SetOwnUid makes 1 the local user. Every report is
  // checked for the StatShotPacket uri and copied into sent. Every imlbs request is logged with
  // its uri, pconn flag and manual-clock time. The log is cleared at the end so that requests made
  // during setup are not counted.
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
    P2PTransmission::RelayServices relay;
    // The bridge callback gets no uri, so GetBridge::kUri is recorded for it, which lets tests
    // tell bridge requests from linkd ones in a single list.
    relay.getBridge = [this](const std::string&, uint32_t, bool pconn) {
      imlbs.push_back({GetBridge::kUri, pconn, hostloop::MonotonicMs()});
    };
    // Requests to the IM server are logged with the pconn flag read from the GetP2PLinkd route, so
    // tests can tell prepared-connection requests from normal ones.
    relay.toImServer = [this](uint32_t uri, const sox::Marshallable& packet) {
      imlbs.push_back({uri, static_cast<const GetP2PLinkd&>(packet).route.pconn, hostloop::MonotonicMs()});
    };
    relay.account = [](int) { return std::string("acct"); };
    relay.carrier = [] { return 1u; };
    t->SetRelayServices(std::move(relay));
    imlbs.clear();
    return *t;
  }

  // A bound socket; the transmission it is handed to closes it.
  UDTConnection* Socket() {
    auto* conn = new UDTConnection(0);
    // PickLocalPort offers candidate ports to the lambda until Create accepts one; a result of 0
    // means no port could be bound.
    const uint16_t bound = PickLocalPort([&](uint16_t p) { return conn->Create(p, 0, 1, 1, 2, 0); });
    EXPECT_NE(bound, 0);
    return conn;
  }

  // Searches every report sent since the last clear, not just the newest, because one phase can
  // send several reports.
  bool Sent(uint32_t code) const {
    for (const StatShotReport& r : sent) {
      if (r.code == code) return true;
    }
    return false;
  }

  // One logged imlbs request; at is the manual-clock time in ms, so tests can check when a request
  // left relative to the start.
  struct ImlbsRequest {
    uint32_t uri;
    bool pconn;
    uint64_t at;
  };
  RecordingSink sink;
  std::vector<ImlbsRequest> imlbs;
  std::unique_ptr<P2PTransmission> t;
  std::vector<StatShotReport> sent;
  std::vector<uint32_t> finishedCodes;
};

// One transmission is reused for all cases, and only the four context fields change between them,
// so GetDescription must work out pathCode from the current normal context on each call. For
// example, method 1 gives 12 when bridgeOverTcp is 1 with udtState 255, and 11 when udtState is 2
// without it. Method 7 falls outside the mapped methods and gives 255.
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
  P2PTransmission& s = Make(true);
  for (const Case& c : cases) {
    s.normal().method = c.method;
    s.normal().udtState = c.udtState;
    s.normal().bridgeOverTcp = c.bridgeTcp;
    s.normal().linkdOverTcp = c.linkdTcp;
    EXPECT_EQ(s.GetDescription().pathCode, c.code) << c.method << "/" << c.udtState;
  }
}

// With func 0, each linkd UDP method is stored as its bridge counterpart. With func 2, the method
// is kept as set.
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

// Runs with no connection and with two at once. In both cases StartProgress fails straight away:
// it reports kStateFailed and sends one report with code 6, category 3, role 1 for this receiving
// side and the peer's uid 2 as sender. sent and the sink persist across Make, so they are cleared
// on each pass.
TEST_F(P2PTransmissionTest, ADataPhaseWithoutASingleConnectionFailsWithAConnectTimeoutReport) {
  for (int conns : {0, 2}) {
    sent.clear();
    sink.states.clear();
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

// One UDT socket is enough for a current connection, so StartProgress reports ready. Advancing to
// 500 ms before the limit and then the last 500 ms shows the no-data watch fires exactly at the
// limit: 15000 ms for the sender and 90000 ms for the receiver. It then stops progress, reports a
// network error and sends report code 7.
TEST_F(P2PTransmissionTest, NoDataForFifteenSecondsGivesNetworkErrorOnTheSenderNinetyOnTheReceiver) {
  for (bool sender : {true, false}) {
    sent.clear();
    sink.states.clear();
    P2PTransmission& s = Make(sender);
    s.normal().udtCtl = Socket();
    s.StartProgress();
    ASSERT_EQ(sink.states, std::vector<uint32_t>{kStateReady});
    const uint64_t limit = sender ? 15000 : 90000;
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

// 1000 bytes counted within the first 500 ms interval are reported as a rate of 2000, twice the
// interval's bytes. Feedback code 36 stores its value, here 300, as the resume base. Feedback code
// 0 finishes the transfer: progress stops, kStateFinish is reported, the finished notice gets path
// code 21 (the table's value for udtState 2 with method 2), a last progress record is flagged
// finished, and the phase becomes 7.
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
  s.OnStrandFeedback(0, 0, u"", "");
  EXPECT_FALSE(s.progressRunning());
  EXPECT_EQ(sink.states, (std::vector<uint32_t>{kStateReady, kStateFinish}));
  EXPECT_EQ(finishedCodes, std::vector<uint32_t>{21});
  ASSERT_EQ(sink.progress.size(), 2u);
  EXPECT_TRUE(sink.progress[1].finished);
  EXPECT_EQ(sink.progress[1].rate, 50u);  // the unfinished interval's bytes
  EXPECT_EQ(s.normal().phase, 7u);
}

// Works without a data phase. Codes 1 and 33 are reported unchanged with a file-system error
// state, while 40 is reported as 34 with a driver error state. Each sends one report of category 5
// that carries the feedback text as given.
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

TEST_F(P2PTransmissionTest, APreparedConnectionMovesToTheBridgeAt5sTheLinkdAt15sAndFailsAt25s) {
  P2PTransmission& s = Make(true);
  s.StartPrconnect();
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerPConnSetup));  // the 30 s limit
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerPConnDirect));
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerPConnPublicRetry));
  // The start time lets the test check that the first bridge request left exactly 5000 ms in, not
  // merely after 5 s.
  const uint64_t start = hostloop::MonotonicMs();
  // At 4999 ms nothing has moved. One more ms switches the prepared context to phase 10, stops the
  // direct and public-retry timers, and asks imlbs for a bridge with pconn set.
  hostloop::Advance(4999);
  EXPECT_NE(s.prepare().phase, 10u);
  EXPECT_TRUE(imlbs.empty());
  hostloop::Advance(1);
  EXPECT_EQ(s.prepare().phase, 10u);
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerPConnDirect));
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerPConnPublicRetry));
  // The bridge is asked for at once and every second until it answers.
  ASSERT_FALSE(imlbs.empty());
  EXPECT_EQ(imlbs[0].uri, GetBridge::kUri);
  EXPECT_TRUE(imlbs[0].pconn);
  EXPECT_EQ(imlbs[0].at - start, 5000u);
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerPConnBridgeImlbs));
  // At 15 s the context is in phase 20: bridge requests stop and a linkd request with pconn set
  // has gone out, still with no status reported.
  hostloop::Advance(10000);
  EXPECT_EQ(s.prepare().phase, 20u);
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerPConnBridgeImlbs));
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerPConnLinkdImlbs));
  ASSERT_EQ(imlbs.back().uri, GetP2PLinkd::kUri);
  EXPECT_TRUE(imlbs.back().pconn);
  EXPECT_TRUE(sink.states.empty());
  // At 25 s the prepared connection is reported not ready, and every timer kind from
  // kTimerPConnSetup up to kTimerKinds is stopped, which assumes the prepared-connection kinds
  // form that contiguous range.
  hostloop::Advance(10000);
  EXPECT_EQ(sink.states, std::vector<uint32_t>{kStatePconnNotReady});
  for (uint32_t kind = P2PTransmission::kTimerPConnSetup; kind < P2PTransmission::kTimerKinds; ++kind) {
    EXPECT_FALSE(s.TimerRunning(kind)) << kind;
  }
  EXPECT_FALSE(s.prepareReady());
}

TEST_F(P2PTransmissionTest, ThePreparedConnectionIsGivenUpAt30sAndRefusedOnceTheNormalOneStarted) {
  P2PTransmission& s = Make(true);
  s.StartPrconnect();
  hostloop::Advance(30000);
  // The linkd time-out at 25 s released the context: the 30 s limit never
  // reports a second time.
  EXPECT_EQ(sink.states, std::vector<uint32_t>{kStatePconnNotReady});
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerPConnSetup));
  // The normal connection starts: a later prepare request is refused.
  P2PTransmission& r = Make(true);
  r.StartConnect(0);
  EXPECT_TRUE(r.TimerRunning(P2PTransmission::kTimerConnectTimeout));
  EXPECT_TRUE(r.TimerRunning(P2PTransmission::kTimerDirectTimeout));
  r.StartPrconnect();
  EXPECT_FALSE(r.TimerRunning(P2PTransmission::kTimerPConnDirect));
  // The receiver never prepares.
  P2PTransmission& q = Make(false);
  q.StartPrconnect();
  EXPECT_FALSE(q.TimerRunning(P2PTransmission::kTimerPConnDirect));
  q.StartConnect(0);
  EXPECT_TRUE(q.TimerRunning(P2PTransmission::kTimerConnectTimeout));
  EXPECT_FALSE(q.TimerRunning(P2PTransmission::kTimerDirectTimeout));  // no 5 s direct time-out on the receiver
}

// Returns the same status for any uid and keeps one watcher slot. removeWatcher clears the slot
// only for the watcher it holds, so a stale removal cannot drop another watcher.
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

// The mark is set only by change kind 3 for the peer's uid "2" while presence returns status 2.
// Status 1, another uid or change kind 1 leave it at 0. After the transmission is destroyed it is
// no longer registered as a watcher.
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
  t.reset();
  EXPECT_EQ(presence.watcher, nullptr);
}

// Both methods fall back to a bridge. The first request leaves at exactly 5000 ms and a second by
// 7000 ms. At 14999 ms nothing has been reported, and at 15000 ms the sender fails with report
// code 6. Make clears imlbs on each pass, but the states and reports have to be cleared by hand.
TEST_F(P2PTransmissionTest, TheDirectPathGivesWayToARelayAt5sAndTheSenderFailsAt15sTheReceiverAt90s) {
  struct Case {
    uint32_t method;
    uint32_t relayUri;
  } cases[] = {{kMethodNotRetrans, GetBridge::kUri}, {kMethodXan, GetBridge::kUri}};
  for (const Case& c : cases) {
    P2PTransmission& s = Make(true);
    s.SetRetransmitMethod(c.method);
    s.StartConnect(0);
    hostloop::Advance(4999);
    EXPECT_TRUE(imlbs.empty());
    hostloop::Advance(1);
    ASSERT_EQ(imlbs.size(), 1u);
    EXPECT_EQ(imlbs[0].uri, c.relayUri);
    EXPECT_FALSE(imlbs[0].pconn);
    EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerDirectTimeout));
    EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerBridgeImlbs));
    EXPECT_EQ(s.normal().phase, 10u);
    hostloop::Advance(2000);
    EXPECT_EQ(imlbs.size(), 2u);  // asked again
    hostloop::Advance(7999);
    EXPECT_TRUE(sink.states.empty());
    hostloop::Advance(1);
    EXPECT_EQ(sink.states, std::vector<uint32_t>{kStateFailed});
    ASSERT_TRUE(Sent(6));
    sink.states.clear();
    sent.clear();
  }
  // The receiver sends no imlbs request at all and fails only when the 90000 ms limit is reached.
  P2PTransmission& r = Make(false);
  r.StartConnect(1);
  hostloop::Advance(89999);
  EXPECT_TRUE(sink.states.empty());
  EXPECT_TRUE(imlbs.empty());  // the receiver waits for the sender
  hostloop::Advance(1);
  EXPECT_EQ(sink.states, std::vector<uint32_t>{kStateFailed});
}

TEST_F(P2PTransmissionTest, ALinkdRetransmitAsksImlbsForALinkdAtOnce) {
  P2PTransmission& s = Make(true);
  // With func 2 the linkd method is kept, so StartConnect skips the direct attempt and asks for a
  // linkd at once in phase 20. A bridge TCP method likewise asks for a bridge at once.
  s.func = 2;
  s.SetRetransmitMethod(kMethodLinkdUdp2);
  s.StartConnect(0);
  ASSERT_EQ(imlbs.size(), 1u);
  EXPECT_EQ(imlbs[0].uri, GetP2PLinkd::kUri);
  EXPECT_EQ(s.normal().phase, 20u);
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerLinkdImlbs));
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerDirectTimeout));  // no direct attempt
  P2PTransmission& b = Make(true);
  b.SetRetransmitMethod(kMethodBridgeTcp2);
  b.StartConnect(0);
  ASSERT_EQ(imlbs.size(), 1u);
  EXPECT_EQ(imlbs[0].uri, GetBridge::kUri);
  EXPECT_TRUE(b.TimerRunning(P2PTransmission::kTimerBridgeImlbs));
}

// The receiver logs in only to a bridge imlbs names too.
TEST_F(P2PTransmissionTest, TheReceiverLogsInOnlyToABridgeImlbsNames) {
  // The peer's bridge offer alone only triggers a request to imlbs. The imlbs answer ends the
  // bridge requests, and a TCP control connection is opened and a login sent only when its ctlIp
  // matches the offered 127.0.0.9.
  for (bool known : {false, true}) {
    P2PTransmission& r = Make(false);
    r.StartConnect(1);
    TransmitViaBridge via;
    via.ctlIp = "127.0.0.9";
    via.ports = {9};
    via.transport = 1;
    r.OnTransmitViaBridge(via);
    // Not yet named: imlbs is asked, nothing is logged in to.
    ASSERT_EQ(imlbs.size(), 1u);
    EXPECT_EQ(imlbs[0].uri, GetBridge::kUri);
    EXPECT_EQ(r.normal().tcpCtl, nullptr);
    GetBridgeRes answer;
    answer.transferId = "{sx-guid}";
    answer.ctlIp = known ? "127.0.0.9" : "127.0.0.8";
    answer.ports = {9};
    r.OnGetBridge(answer);
    EXPECT_FALSE(r.TimerRunning(P2PTransmission::kTimerBridgeImlbs));
    EXPECT_EQ(r.normal().tcpCtl != nullptr, known) << known;
    EXPECT_EQ(r.normal().bridgeTcpLoginSent, known);
  }
}

// The prepared context is set up by hand as a bridge connection in phase 12 with a UDT socket. A
// pconn accept then marks it ready, arms the keep-alive send and check timers, and stops the 30 s
// setup limit.
TEST_F(P2PTransmissionTest, ThePreparedConnectionBreaksAfterFifteenSecondsWithoutKeepAlive) {
  P2PTransmission& s = Make(true);
  s.StartPrconnect();
  // The prepared connection stands through a UDP relay.
  ConnContext& c = s.prepare();
  c.method = ConnContext::kBridge;
  c.phase = 12;
  c.udtCtl = Socket();
  c.targetIp = "127.0.0.1";
  c.targetPort = 9;
  TransmitAccept accept;
  accept.transferId = "{sx-guid}";
  accept.pconn = true;
  s.OnTransmitAccept(accept, nullptr);
  ASSERT_TRUE(s.prepareReady());
  EXPECT_EQ(sink.states, std::vector<uint32_t>{kStatePconnReady});
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerKeepAlive));
  EXPECT_TRUE(s.TimerRunning(P2PTransmission::kTimerKeepAliveCheck));
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerPConnSetup));
  // An answer at 10 s keeps it 15 s longer.
  hostloop::Advance(10000);
  PConnKeepAliveRes pong;
  s.OnPConnKeepAliveRes(pong, nullptr);
  hostloop::Advance(15000);
  EXPECT_TRUE(s.prepareReady());
  hostloop::Advance(1000);
  EXPECT_FALSE(s.prepareReady());
  EXPECT_EQ(sink.states, (std::vector<uint32_t>{kStatePconnReady, kStatePconnNotReady}));
  ASSERT_TRUE(Sent(22));
  EXPECT_EQ(sent.back().text, "Send pconn hb timeout");
  EXPECT_EQ(s.prepare().udtCtl, nullptr);
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerKeepAlive));
  EXPECT_FALSE(s.TimerRunning(P2PTransmission::kTimerKeepAliveCheck));
}

TEST_F(P2PTransmissionTest, ThePublicAddressIsAskedOfTheUdpLinkOfKindThreeToo) {
  // A socket stands in for the UDP link of kind 3; the front server's address
  // is one nothing listens on.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  P2PTransmission& s = Make(true);
  s.SetFrontAddress([port](std::string& ip, std::vector<uint16_t>& ports) {
    ip = "127.0.0.2";
    ports = {port};
  });
  s.SetSlaveAddress([] { return std::string("127.0.0.1"); });
  s.StartConnect(0);
  // The sends leave once the host loop has run the socket's events.
  auto receive = [fd](int ms) {
    char buf[2048];
    for (int waited = 0; waited < ms; waited += 20) {
      const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n >= 8) {
        return uint32_t(uint8_t(buf[4])) | uint32_t(uint8_t(buf[5])) << 8 | uint32_t(uint8_t(buf[6])) << 16 |
               uint32_t(uint8_t(buf[7])) << 24;
      }
      hostloop::RunUntil([] { return false; }, 20);
    }
    return uint32_t{0};
  };
  // Three public-address requests must each arrive within 10 s, and then none within the next 300
  // ms.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(receive(10000), GetPublicAddr::kUri) << i;
  EXPECT_EQ(receive(300), 0u);  // three times, until the next second
  close(fd);
}

// A carrier whose address is empty or "0.0.0.0", or whose port the list
// lacks, takes no part: its connections close and nothing is sent there.
TEST_F(P2PTransmissionTest, ARelayCarrierWithoutAnAddressOrAPortGetsNoLogin) {
  struct Case {
    const char* ctl;
    std::vector<uint16_t> ports;
  } cases[] = {{"127.0.0.1", {}}, {"0.0.0.0", {9, 9}}, {"", {9, 9}}};
  for (const Case& c : cases) {
    P2PTransmission& s = Make(true);
    GetBridgeRes answer;
    answer.transferId = "{sx-guid}";
    answer.ctlIp = c.ctl;
    answer.ports = c.ports;
    answer.transport = 0;
    s.OnGetBridge(answer);
    EXPECT_EQ(s.normal().phase, 11u) << c.ctl;
    EXPECT_EQ(s.normal().udtCtl, nullptr) << c.ctl;
    EXPECT_EQ(s.normal().udtCnc, nullptr) << c.ctl;
    EXPECT_EQ(s.normal().tcpCtl, nullptr) << c.ctl;
    EXPECT_EQ(s.normal().tcpCnc, nullptr) << c.ctl;
    // A second answer is dropped.
    answer.ctlIp = "127.0.0.1";
    answer.ports = {9, 9};
    s.OnGetBridge(answer);
    EXPECT_EQ(s.normal().tcpCtl, nullptr) << c.ctl;
  }
}

}  // namespace
}  // namespace protocol::p2p
