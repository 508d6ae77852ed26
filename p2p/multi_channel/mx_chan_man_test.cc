// The channel set's rules on the manual clock, without a peer: which path a
// ghosted channel restarts at, which ready channels become main, the no-data
// and keep-alive watches and the connect time-out.

#include "p2p/multi_channel/mx_chan_man.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <memory>
#include <vector>

#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "engine/win_timer_registry.h"
#include "p2p/common/p2p_log.h"
#include "p2p/net/forged_records_test_support.h"
#include "p2p/net/stat_shot_packet.h"
#include "p2p/net/udt_connection.h"
#include "p2p/tasks/p2p_transmit_task_man.h"
#include "platform/host_loop.h"
#include "tests/support/wait.h"

namespace protocol::p2p {
namespace {

// Stands in for the file-transfer service: each call the set makes is recorded in the public
// vectors below, so a test can check what the set asked for, sent or reported without a peer or a
// server.
class FakeOwner final : public MxChanOwner {
 public:
  // Takes ownership of each deferred set, so a set handed over here lives until the fake owner
  // itself is destroyed.
  void DeferMxChanMan(CMxChanMan* chan) override { deferred.emplace_back(chan); }
  CP2PTransmitTaskMan& MxTaskMan() override { return tasks; }
  void HandleMxTransmitStatus(const std::string& guid, uint32_t state, uint16_t) override {
    states.push_back({guid, state});
  }
  void MxReportTransferFinished(const std::string& guid, const std::u16string&) override { finished.push_back(guid); }
  void SetTransmitFileErrorNoteName(uint32_t, uint8_t, const std::string&, const std::u16string&) override {}
  void MainHandleMxChanTaskRetransmit(uint32_t, const std::string& guid, uint8_t, uint8_t) override {
    retransmits.push_back(guid);
  }
  // The set first handles its own stat shot through the reference, and the report is copied into
  // `reports` only afterwards, so tests see the fields the set filled in.
  void OnStatShot(StatShotReport& report, uint32_t, uint16_t chan) override {
    if (set) set->HandleMxStatShot(report, chan);
    reports.push_back(report);
  }
  // Only TransmitMessage envelopes are kept, and only their inner uri; any other packet to the
  // peer is dropped unrecorded.
  void SendToPeer(uint32_t, uint32_t uri, const sox::Marshallable& packet) override {
    if (uri != TransmitMessage::kUri) return;
    sentInner.push_back(static_cast<const TransmitMessage&>(packet).innerUri);
  }
  void SendToImServer(uint32_t uri, const sox::Marshallable&) override { toServer.push_back(uri); }
  bool SendReport(uint32_t uri, const sox::Marshallable&) override {
    toServer.push_back(uri);
    return true;
  }
  // Only the channel that asked is recorded, which is enough to tell that a channel moved on to
  // the bridge path.
  void GetBridgeByLbs(const std::string&, uint32_t, bool, uint32_t, uint16_t chan, bool) override {
    bridgeAsks.push_back(chan);
  }
  const std::string& RelayAccount(int) const override { return account; }
  uint32_t Carrier() const override { return carrier; }
  // Clears both outputs, so the set sees an empty front port list and `DoGetPublicAddr` returns
  // before it sends any request.
  void GetFrontAddress(std::string& ip, std::vector<uint16_t>& ports) override {
    ip.clear();
    ports.clear();
  }

  // Non-owning; `Make` points it at the current set so stat shots can be routed back into it.
  CMxChanMan* set = nullptr;
  std::string account = "acct";
  uint32_t carrier = 1;
  CP2PTransmitTaskMan tasks;
  std::vector<std::unique_ptr<CMxChanMan>> deferred;
  std::vector<std::pair<std::string, uint32_t>> states;
  std::vector<std::string> finished;
  std::vector<std::string> retransmits;
  std::vector<StatShotReport> reports;
  std::vector<uint32_t> sentInner;
  std::vector<uint32_t> toServer;
  std::vector<uint16_t> bridgeAsks;
};

class MxChanManTest : public ::testing::Test {
 protected:
  // Every test runs on the manual clock, so time passes only through `hostloop::Advance`, and with
  // a fresh timer registry.
  MxChanManTest() {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
  }
  ~MxChanManTest() override {
    // The set is destroyed before the registry, so its teardown still finds the registry it
    // registered its timers with.
    set.reset();
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  // Own uid 1, peer 2, option on; calling it again replaces and destroys the previous set, so
  // earlier references to it are not used afterwards.
  CMxChanMan& Make(uint8_t role) {
    set = std::make_unique<CMxChanMan>(1, 2, role, true);
    set->SetOwner(&owner);
    owner.set = set.get();
    return *set;
  }
  // A ready channel in `mode` at `phase`, as a path leaves it.
  void Ready(uint16_t n, int32_t mode, int32_t phase, uint8_t main) {
    CXChanMainContext& c = set->chan(n);
    c.mode = mode;
    c.phase = phase;
    c.ready = 1;
    c.isMain = main;
  }
  bool Reported(uint32_t code) const {
    for (const StatShotReport& r : owner.reports) {
      if (r.code == code) return true;
    }
    return false;
  }

  FakeOwner owner;
  std::unique_ptr<CMxChanMan> set;
};

TEST_F(MxChanManTest, TheExpectedModeFollowsTheReadyPaths) {
  struct Case {
    std::vector<int32_t> readyPhases;
    uint32_t current;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 255, 0},            // nothing ready: the direct path
      {{7}, 255, 1},           // a direct path works: a bridge
      {{7, 17}, 255, 5},       // direct and bridge: a linkd
      {{7, 17, 28}, 255, 255}, // all three: the direct path again
      {{}, 0, 1},              // the XAN time-out never asks for the direct path again
      {{7, 17}, 5, 255},
  };
  for (const Case& c : cases) {
    CMxChanMan& s = Make(1);
    // Each case gets a fresh set, and its ready phases go to channels 0, 1 and 2 in order, all as
    // WAN; for example {7, 17} makes channels 0 and 1 ready and leaves channel 2 idle.
    for (size_t i = 0; i < c.readyPhases.size(); ++i) Ready(static_cast<uint16_t>(i), kModeWan, c.readyPhases[i], 0);
    EXPECT_EQ(s.GetXChanExpectedMode(c.current), c.expected) << "ready " << c.readyPhases.size();
  }
}

TEST_F(MxChanManTest, ALanPathBeatsEveryOtherAndADirectPathBeatsARelay) {
  // Two relay channels become main; a WAN channel then displaces the first
  // relay main, which is ghosted and restarted.
  CMxChanMan& s = Make(1);
  Ready(1, kModeBridge, kPhaseBridgeReady, 0);
  // Both relay channels become main in turn, because nothing better is ready yet.
  s.ChanReady2Transmit(1, CMxChanMan::kNoRescue);
  Ready(2, kModeLinkd, kPhaseLinkdReady, 0);
  s.ChanReady2Transmit(2, CMxChanMan::kNoRescue);
  EXPECT_TRUE(s.chan(1).isMain);
  EXPECT_TRUE(s.chan(2).isMain);
  Ready(0, kModeWan, kPhaseXanReady, 0);
  s.ChanReady2Transmit(0, CMxChanMan::kNoRescue);
  EXPECT_TRUE(s.chan(0).isMain);
  EXPECT_FALSE(s.chan(1).isMain);
  EXPECT_FALSE(s.chan(1).ready);  // ghosted
  EXPECT_TRUE(s.chan(2).isMain);

  // While a LAN channel is main, any other ready channel stays a slave.
  CMxChanMan& t = Make(1);
  Ready(0, kModeLan, kPhaseXanReady, 0);
  t.ChanReady2Transmit(0, CMxChanMan::kNoRescue);
  Ready(1, kModeWan, kPhaseXanReady, 0);
  t.ChanReady2Transmit(1, CMxChanMan::kNoRescue);
  EXPECT_TRUE(t.chan(0).isMain);
  EXPECT_FALSE(t.chan(1).isMain);
  EXPECT_EQ(t.GetLanState(), CMxChanMan::kLanWorking);

  // A receiver's channels are all main.
  CMxChanMan& r = Make(0);
  EXPECT_TRUE(r.chan(0).isMain && r.chan(1).isMain && r.chan(2).isMain);
  EXPECT_EQ(r.GetLanState(), CMxChanMan::kLanNotWorking);
}

// Declared here so the tests above can read log files; defined further down.
std::string P2PLogText(const std::u16string& name);

TEST_F(MxChanManTest, TheNoDataWatchGhostsAfterFifteenSecondsNotAtThem) {
  CMxChanMan& s = Make(1);
  Ready(0, kModeWan, kPhaseXanReady, 1);
  // Silence is measured from this tick.
  s.chan(0).lastDataTick = hostloop::MonotonicMs();
  // Warnings on even whole seconds of silence only.
  std::filesystem::remove(std::filesystem::path(WStringToString(ModuleLog::GetLogDir())) / "p2p.mxnodata.log");
  P2PLog::Open(u"mxnodata");
  // The clock totals run 1000, 2000, 2999 and 3000 ms, so the watch runs at 1 s, 2 s, just under 3
  // s and 3 s of silence, and only the 2 s warning may appear.
  for (uint64_t step : {1000, 1000, 999, 1}) {
    hostloop::Advance(step);
    s.ChanNodataTimeout(0);
  }
  P2PLog::Close();
  const std::string text = P2PLogText(u"mxnodata");
  EXPECT_EQ(text.find("nodata warning......(1s)"), std::string::npos);
  EXPECT_NE(text.find("nodata warning......(2s)"), std::string::npos);
  EXPECT_EQ(text.find("nodata warning......(3s)"), std::string::npos);
  // Resetting the tick makes the ghosting check count from zero again: exactly 15000 ms keeps the
  // channel, and 15001 ms goes past the limit.
  s.chan(0).lastDataTick = hostloop::MonotonicMs();
  hostloop::Advance(15000);
  s.ChanNodataTimeout(0);
  EXPECT_TRUE(s.chan(0).ready);
  hostloop::Advance(1);
  s.ChanNodataTimeout(0);
  EXPECT_FALSE(s.chan(0).ready);
  EXPECT_EQ(s.chan(0).phase, kPhaseXanStart);  // restarted at the direct path
  // The channel was WAN, so ghosting it adds nothing to the LAN no-data count.
  EXPECT_EQ(s.chan(0).lanNodataCount, 0u);
}

TEST_F(MxChanManTest, ASilentLanChannelIsRescuedByAReadySlaveAndCountedWhenGhosted) {
  CMxChanMan& s = Make(1);
  Ready(0, kModeLan, kPhaseXanReady, 1);
  Ready(1, kModeBridge, kPhaseBridgeReady, 0);
  s.chan(0).lastDataTick = hostloop::MonotonicMs();
  // At 4999 ms the silent LAN main is still trusted; at 5000 ms, the LAN rescue limit, the ready
  // bridge slave is promoted to main.
  hostloop::Advance(4999);
  s.ChanNodataTimeout(0);
  EXPECT_FALSE(s.chan(1).isMain);
  hostloop::Advance(1);
  s.ChanNodataTimeout(0);
  EXPECT_TRUE(s.chan(1).isMain);  // SOS LAN CHAN
  // The clock now totals 15001 ms of silence, past the ghost limit, so the LAN channel is ghosted
  // and its LAN no-data count becomes 1.
  hostloop::Advance(10001);
  s.ChanNodataTimeout(0);
  EXPECT_EQ(s.chan(0).lanNodataCount, 1u);
}

TEST_F(MxChanManTest, KeepAliveSilenceGhostsTheChannelAndTellsThePeer) {
  CMxChanMan& s = Make(1);
  Ready(1, kModeWan, kPhaseXanReady, 0);
  // Keep-alive silence is counted from here: the check at 15000 ms keeps the channel, and the one
  // at 15001 ms ghosts it.
  s.chan(1).lastKeepAliveTick = hostloop::MonotonicMs();
  hostloop::Advance(15000);
  s.DoPConnKeepAliveCheck(1);
  EXPECT_TRUE(s.chan(1).ready);
  hostloop::Advance(1);
  s.DoPConnKeepAliveCheck(1);
  EXPECT_FALSE(s.chan(1).ready);
  EXPECT_TRUE(Reported(22));
  // The owner records only inner uris, so this shows the broken notice went to the peer inside a
  // TransmitMessage envelope.
  EXPECT_EQ(owner.sentInner, std::vector<uint32_t>{PConnKeepAliveBroken::kUri});
}

TEST_F(MxChanManTest, AChannelNotReadyIn25SecondsIsGhostedWithReportSix) {
  CMxChanMan& s = Make(1);
  // Starting from point 0 installs both the overall connect time-out and the XAN time-out.
  s.StartChanMainProcessFromPoint(0, 0);
  EXPECT_TRUE(s.chan(0).TimerRunning(kTimerConnectTimeout));
  EXPECT_TRUE(s.chan(0).TimerRunning(kTimerXanTimeout));
  // The manual clock fires due timers as it advances: at 8000 ms the XAN time-out has moved the
  // channel on to a bridge, and at 25000 ms in total the connect time-out fires.
  hostloop::Advance(8000);
  // The XAN time-out moved the channel to a bridge.
  EXPECT_FALSE(owner.bridgeAsks.empty());
  EXPECT_TRUE(s.chan(0).TimerRunning(kTimerBridgeTimeout));
  EXPECT_FALSE(Reported(6));
  hostloop::Advance(17000);
  EXPECT_TRUE(Reported(6));
  EXPECT_EQ(owner.reports.back().text, "connect timeout");
  // Restarted, with a new connect time-out.
  EXPECT_TRUE(s.chan(0).TimerRunning(kTimerConnectTimeout));
}

TEST_F(MxChanManTest, EnvelopesCarryOnlySignallingAndFeedbackComesOnlyFromOurConnections) {
  // A receiver set, so the keep-alive test below does not depend on the sender's main/slave
  // choice.
  CMxChanMan& s = Make(0);
  // A keep-alive wrapped with a data sequence id is refused.
  PConnKeepAlive alive;
  alive.chan = 1;
  TransmitData data;
  data.seqId = 7;
  data.innerUri = PConnKeepAlive::kUri;
  data.innerBody = sox::PacketToString(alive);
  s.OnTransmitData(data, nullptr);
  EXPECT_EQ(s.chan(1).lastKeepAliveTick, 0u);
  data.seqId = kNoSeqId;
  s.OnTransmitData(data, nullptr);
  EXPECT_NE(s.chan(1).lastKeepAliveTick, 0u);

  // A finished transfer and progress, forged by a peer or a relay.
  StrandConnFeedback feedback;
  feedback.code = 0;
  feedback.chan = 0;
  feedback.transferId = "T";
  // Each forged body is offered twice, once as an IM-server message and once inside a data
  // envelope; neither way may finish a task or change its state.
  for (const auto& [uri, body] : {std::pair{kStrandConnFeedbackUri, p2ptest::ForgedFeedbackBody(feedback)},
                                  std::pair{kTransmitProgressUri, p2ptest::ForgedProgressBody("T", 4096)}}) {
    s.OnTransmitMessage(uri, body, nullptr);
    data.innerUri = uri;
    data.innerBody = body;
    s.OnTransmitData(data, nullptr);
  }
  EXPECT_TRUE(owner.finished.empty());
  EXPECT_TRUE(owner.states.empty());

  // What one of our connections hands over counts, for channels 0 to 2 only.
  auto* conn = new UDTConnection(0);
  // Channel 3 is outside the three channels, so this feedback is dropped.
  feedback.chan = 3;
  s.OnFeedbackRecord(feedback, *conn);
  EXPECT_TRUE(owner.finished.empty());
  feedback.chan = 0;
  s.OnFeedbackRecord(feedback, *conn);
  EXPECT_EQ(owner.finished, std::vector<std::string>{"T"});
  ASSERT_EQ(owner.states.size(), 1u);
  EXPECT_EQ(owner.states[0].second, 2u);
  // After the close, one host-loop dispatch runs the work it left pending before the fixture tears
  // down.
  conn->Close();
  hostloop::Dispatch();
}

TEST_F(MxChanManTest, AnIoErrorIsTheTasksOnlyWhenTheOtherChannelsAgree) {
  CMxChanMan& s = Make(1);
  // Channel 0 is the main channel and channel 1 the only other ready one, so an error on channel 0
  // alone does not yet end the task.
  Ready(0, kModeWan, kPhaseXanReady, 1);
  Ready(1, kModeBridge, kPhaseBridgeReady, 0);
  EXPECT_FALSE(s.WasDeathTransmitioerror("K", 0, 10));  // one other channel ready: check again
  EXPECT_FALSE(s.WasDeathTransmitioerror("K", 0, 10));  // the same key again
  EXPECT_TRUE(s.WasDeathTransmitioerror("K", 1, 10));   // seen on another channel
  // A receiver set: the first report of the key counts and a repeat of it on the same channel does
  // not.
  CMxChanMan& r = Make(0);
  EXPECT_TRUE(r.WasDeathTransmitioerror("K", 0, 10));
  EXPECT_FALSE(r.WasDeathTransmitioerror("K", 0, 10));
}


// Reads the whole log file named after `name`; if the file cannot be opened the text comes back
// empty.
std::string P2PLogText(const std::u16string& name) {
  const std::filesystem::path path =
      std::filesystem::path(WStringToString(ModuleLog::GetLogDir())) / ("p2p." + WStringToString(name) + ".log");
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(MxChanManTest, BridgeLoginsGoFirstToTheCarrierOfThisUser) {
  // Each carrier gets its own log file, so the order of the login lines can be compared per
  // carrier.
  for (uint32_t carrier : {1u, 2u}) {
    const std::u16string name = carrier == 1 ? u"mxcarrier1" : u"mxcarrier2";
    std::filesystem::remove(std::filesystem::path(WStringToString(ModuleLog::GetLogDir())) /
                            ("p2p." + WStringToString(name) + ".log"));
    P2PLog::Open(name);
    owner.carrier = carrier;
    CMxChanMan& s = Make(1);
    GetBridgeRes answer;
    answer.transferId = kMxChan;
    answer.ctlIp = "127.0.0.1";
    answer.cncIp = "127.0.0.2";
    // Both UDP logins go to the first port, and TCP uses 41001 for CTL and 41002 for CNC, as the
    // four searched lines show.
    answer.ports = {41001, 41002};
    answer.transport = 0;
    answer.route.peerUid = 2;
    answer.route.chan = 1;
    answer.route.sender = true;
    s.OnGetBridge(answer);
    P2PLog::Close();
    const std::string text = P2PLogText(name);
    const size_t udpCtl = text.find("Bridge login:(UDP,CTL,(127.0.0.1:41001))");
    const size_t udpCnc = text.find("Bridge login:(UDP,CNC,(127.0.0.2:41001))");
    const size_t tcpCtl = text.find("bridge login:(TCP,CTL,(127.0.0.1:41001))");
    const size_t tcpCnc = text.find("bridge login:(TCP,CNC,(127.0.0.2:41002))");
    ASSERT_NE(udpCtl, std::string::npos) << carrier;
    ASSERT_NE(udpCnc, std::string::npos) << carrier;
    ASSERT_NE(tcpCtl, std::string::npos) << carrier;
    ASSERT_NE(tcpCnc, std::string::npos) << carrier;
    // A CNC login is logged before the CTL one only when this user's carrier is 2 (CNC), for UDP
    // and for TCP alike.
    EXPECT_EQ(udpCnc < udpCtl, carrier == 2);
    EXPECT_EQ(tcpCnc < tcpCtl, carrier == 2);
    EXPECT_TRUE(s.chan(1).TimerRunning(kTimerBridgeUdpLogin));
  }
}

TEST_F(MxChanManTest, AShortPortListSendsNoLoginToTheMissingPort) {
  CMxChanMan& s = Make(1);
  GetBridgeRes answer;
  answer.ctlIp = "127.0.0.1";
  answer.cncIp = "127.0.0.1";
  // With only one port the CNC TCP connection is closed again, while the CTL one is kept.
  answer.ports = {41001};  // no CNC port
  answer.route.chan = 1;
  s.OnGetBridge(answer);
  EXPECT_NE(s.chan(1).tcpCtlConn, nullptr);
  EXPECT_EQ(s.chan(1).tcpCncConn, nullptr);  // "Invalid target": closed
}

TEST_F(MxChanManTest, ReleasedConnectionsWaitForStrandThenClose) {
  CMxChanMan& s = Make(0);
  PrepareTransmit req;
  req.transferId = "mxchan-x";
  req.chan = 0;
  req.localIps = {"127.0.0.1"};
  // On a receiver, `OnPrepareTransmit` runs `StartXanProcess`, which creates the UDT control
  // connection checked below; with the fake's empty front ports no public-address request is sent.
  s.OnTransmitMessage(PrepareTransmit::kUri, sox::PacketToString(req), nullptr);
  ASSERT_NE(s.chan(0).udtCtlConn, nullptr);
  P2PConnection* socket = s.chan(0).udtCtlConn;
  // Releasing the channel's content hands its connections to the summons set instead of closing
  // them at once.
  s.chan(0).ReleaseChanContent();
  EXPECT_EQ(s.chan(0).udtCtlConn, nullptr);
  ASSERT_EQ(s.chan(0).summonConns.count(socket), 1u);
  // Strand answers the summons with 128 on the connection.
  ASSERT_TRUE(testwait::Until([&] { return s.chan(0).summonConns.empty(); }));
}

TEST_F(MxChanManTest, ChannelReportsCarryTheChannelAndGoToTheServer) {
  CMxChanMan& s = Make(1);
  Ready(0, kModeWan, kPhaseXanReady, 1);
  // Connect time is measured from this tick, so 1234 ms pass before the channel becomes ready.
  s.SetConnectStartTick(hostloop::MonotonicMs());
  hostloop::Advance(1234);
  s.ChanReady2Transmit(0, CMxChanMan::kNoRescue);
  ASSERT_FALSE(owner.reports.empty());
  const StatShotReport& r = owner.reports.front();
  EXPECT_EQ(r.code, 24u);
  EXPECT_EQ(r.text, "Actual connect time");
  EXPECT_EQ(r.connectElapsed, 1234u);
  EXPECT_EQ(r.receiverUid, 2u);
  EXPECT_EQ(r.pathState, CMxChanMan::kLanNotWorking);
  EXPECT_EQ(r.pathCodes, std::vector<uint32_t>{2});
  EXPECT_EQ(std::count(owner.toServer.begin(), owner.toServer.end(), StatShotPacket::kUri), 1);
  // Once per start.
  Ready(1, kModeWan, kPhaseXanReady, 0);
  s.ChanReady2Transmit(1, CMxChanMan::kNoRescue);
  EXPECT_EQ(owner.reports.size(), 1u);
}

TEST(StatShotPacketTest, AShortRecordReadsWithTheOlderWritersDefaults) {
  StatShotPacket full;
  full.report.key = "k";
  full.report.myIps = {"10.0.0.1"};
  full.report.pathCodes = {2, 21};
  full.report.phase = 7;
  const std::string bytes = sox::PacketToString(full);
  StatShotPacket again;
  ASSERT_TRUE(sox::StringToPacket(bytes, again));
  EXPECT_EQ(sox::PacketToString(again), bytes);
  // Cut after the peers' address lists (version onwards missing).
  // version, bridgeKind, state, "N/A" twice, three counters, two flags, phase, two path codes.
  const size_t tail = 4 + 4 + 4 + 5 + 5 + 4 + 4 + 4 + 1 + 1 + 4 + 12;
  StatShotPacket shortRecord;
  ASSERT_TRUE(sox::StringToPacket(std::string_view(bytes).substr(0, bytes.size() - tail), shortRecord));
  // The missing fields read back as the older writer's defaults: version 0, bridge kind 1, state
  // and phase 255, and no path codes, while the address list read before the cut is kept.
  EXPECT_EQ(shortRecord.report.version, 0u);
  EXPECT_EQ(shortRecord.report.bridgeKind, 1u);
  EXPECT_EQ(shortRecord.report.state, 255u);
  EXPECT_EQ(shortRecord.report.phase, 255u);
  EXPECT_TRUE(shortRecord.report.pathCodes.empty());
  EXPECT_EQ(shortRecord.report.myIps, std::vector<std::string>{"10.0.0.1"});
}

}  // namespace
}  // namespace protocol::p2p
