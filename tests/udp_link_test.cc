// The UDP links against the UDP link test server over loopback: key exchange,
// login, online, router packets both ways, pings and the best-link choice.
// Timers run on the manual clock; datagrams on real sockets.

#include <gtest/gtest.h>

#include "engine/form_table.h"
#include "engine/module_win_data_handler.h"
#include "engine/win_event_handler.h"
#include "udp/udp_link_manager.h"
#include "testserver/udp_link_server.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/strand_settle.h"

namespace {

using namespace protocol;
using namespace protocol::channel;
using linktest::Until;
using testserver::UdpLinkServer;
using testserver::WireReader;
using testserver::WireWriter;

// Only the user id the link logs in with: the login body carries it and every log line checked
// here prints it as uid:77.
constexpr uint32_t kUid = 77;
// Packed from two parts; the dropped-plain-packet log line prints it as "40|99", the two parts
// apart.
constexpr uint32_t kServiceUri = (40 << 8) | 99;

// Marshals exactly one uint32, so its wire body equals WireWriter().u32(v).bytes() and a router
// body built that way unmarshals straight into it.
struct Word : sox::Marshallable {
  explicit Word(uint32_t v = 0) : value(v) {}
  void marshal(sox::Pack& pk) const override { pk << value; }
  void unmarshal(const sox::Unpack& up) override { up >> value; }
  uint32_t value;
};

// A service of the module: its handler hears what the router packets carry.
class Service {
 public:
  void OnWord(Word& w) { got.push_back(w.value); }
  static const FormTable<Service>& GetFormTable() {
    using T = FormTable<Service>;
    // Built once, on the first call; its single row sends packets of kServiceUri to OnWord, and
    // SetUp binds the fixture's own Service to it through addForms.
    static const T table{T::row<fpt_fun_vc, &Service::OnWord>(kServiceUri)};
    return table;
  }
  std::vector<uint32_t> got;
};

// Keeps the route of each logged-in and online notice in arrival order, so tests can check both
// which routes were told and how many times.
class Watcher : public IUdpLinkWatcher {
 public:
  void onUdpLinkLoggedIn(uint32_t& route) override { loggedIn.push_back(route); }
  void onUdpLinkOnline(uint32_t& route) override { online.push_back(route); }
  std::vector<uint32_t> loggedIn;
  std::vector<uint32_t> online;
};

class UdpLinkTest : public ::testing::Test {
 protected:
  // The manual clock is switched on before any link exists, so link timers move only through
  // AdvanceSettled; TearDown puts the real clock back for later tests.
  void SetUp() override {
    hostloop::UseManualClock();
    dispatcher.addForms(Service::GetFormTable(), &service);
    mgr.addWatcher(&watcher);
  }
  void TearDown() override { hostloop::UseRealClock(); }

  // One link (made unless there is one) on `server`, logged in and online.
  void BringOnline(UdpLinkServer& server) {
    // Reuses a link the test already made, such as the one that queued Word(1) and Word(2) before
    // the login.
    if (mgr.links().empty()) mgr.CreateUdpLink(1);
    mgr.AddRoute(1, "127.0.0.1", {server.port()});
    mgr.SetUserInfo(kUid, "c3", "c2", "c1");
    mgr.Start();
    // An ASSERT in a helper returns only from the helper, so callers wrap BringOnline in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(Until([&] { return link(0).IsLoggedIn(); }));
    mgr.Online();
    ASSERT_TRUE(Until([&] { return link(0).GetState() == CUdpLinkChannel::kStateOnline; }));
  }
  CUdpLinkChannel& link(size_t i) { return *mgr.links()[i]; }
  uint32_t Session(UdpLinkServer& server) {
    // Returns 0 when the server holds no session, so the index never goes out of range; the EXPECT
    // still reports the wrong count.
    EXPECT_EQ(server.sessions().size(), 1u);
    return server.sessions().empty() ? 0 : server.sessions()[0];
  }
  size_t Lines(int level, const std::string& part) {
    size_t n = 0;
    // The bool adds 0 or 1 per line, counting captured lines at `level` whose text contains
    // `part`.
    for (const LogCapture::Line& l : cap.lines()) n += l.level == level && l.text.find(part) != std::string::npos;
    return n;
  }

  LogCapture cap;
  WinEventHandler bridge;
  ModuleWinDataHandler dispatcher;
  linktest::RecordingSink sink;
  Service service;
  Watcher watcher;
  // Declared after bridge, dispatcher and sink, so it is built after them and destroyed before
  // them while it still holds their addresses.
  CUdpLinkManager mgr{&bridge, &dispatcher, &sink};
};

TEST_F(UdpLinkTest, KeyExchangeLoginAndOnlineOnRouteThree) {
  UdpLinkServer server;
  // Packets sent before the login wait and then leave in order.
  mgr.CreateUdpLink(1);
  // Sent while no link is logged in: they sit in a queue, and inner[1] and inner[2] show them
  // leaving between the login and the online request.
  mgr.SendOnBestLink(kServiceUri, Word(1));
  mgr.SendOnBestLink(kServiceUri, Word(2));
  ASSERT_NO_FATAL_FAILURE(BringOnline(server));

  EXPECT_EQ(server.keyExchanges(), 1u);
  EXPECT_EQ(server.badTokens(), 0u);
  EXPECT_EQ(watcher.loggedIn, std::vector<uint32_t>{3});
  EXPECT_EQ(watcher.online, std::vector<uint32_t>{3});
  EXPECT_EQ(sink.count("connected"), 1u);
  EXPECT_TRUE(mgr.HasLoggedInLink());
  EXPECT_EQ(mgr.GetLinkIp(3), "127.0.0.1");
  EXPECT_TRUE(cap.has(1, "[CUdpLinkChannel::OnUdpLoginResV2]: uid:77 ResCode:200"));
  EXPECT_TRUE(cap.has(1, "[CUdpLinkChannel::OnUdpOnlineResV2]: uid:77 ResCode:200"));

  const std::vector<UdpLinkServer::Inner> inner = server.inner();
  ASSERT_GE(inner.size(), 4u);
  EXPECT_EQ(inner[0].uri, PCS_UdpLoginV2::uri);
  WireReader login(inner[0].body);
  // The login body holds the route, the uid, then the three strings in the reverse of their
  // SetUserInfo order, so "c1" comes first.
  EXPECT_EQ(login.u32(), 3u);
  EXPECT_EQ(login.u32(), kUid);
  EXPECT_EQ(login.varstr(), "c1");
  EXPECT_EQ(login.varstr(), "c2");
  EXPECT_EQ(login.varstr(), "c3");
  EXPECT_EQ(inner[1].uri, kServiceUri);
  EXPECT_EQ(inner[1].body, WireWriter().u32(1).bytes());
  EXPECT_EQ(inner[2].body, WireWriter().u32(2).bytes());
  // Rising sequence numbers show the queued packets left in the order they were sent.
  EXPECT_LT(inner[1].seq, inner[2].seq);
  EXPECT_EQ(inner[3].uri, PCS_UdpOnlineV2::uri);

  // Online again while online only repeats the notice.
  mgr.Online();
  // The watcher hears route 3 a second time, yet the server still counts a single online request.
  EXPECT_EQ(watcher.online, (std::vector<uint32_t>{3, 3}));
  EXPECT_EQ(server.innerCount(PCS_UdpOnlineV2::uri), 1u);
}

TEST_F(UdpLinkTest, RouterPacketsReachTheServicesAndStaleOrPlainOnesAreDropped) {
  UdpLinkServer server;
  ASSERT_NO_FATAL_FAILURE(BringOnline(server));
  const uint32_t session = Session(server);

  server.sendRouter(session, kServiceUri, WireWriter().u32(42).bytes());
  ASSERT_TRUE(Until([&] { return service.got.size() == 1; }));
  EXPECT_EQ(service.got[0], 42u);

  // The last argument gives the packet a wrong cookie; 0xBAD is 2989 in decimal, the number the
  // warning line prints before the packet is dropped.
  server.sendRouter(session, kServiceUri, WireWriter().u32(43).bytes(), 0xBAD);
  ASSERT_TRUE(Until([&] { return Lines(4, "un compair!!!") == 1; }));
  EXPECT_EQ(Lines(4, "vs packet cookie:2989 un compair!!!"), 1u);

  // A packet outside the router wrapper is dropped before it reaches any service handler.
  server.sendPlain(session, kServiceUri, WireWriter().u32(44).bytes());
  ASSERT_TRUE(Until([&] { return Lines(4, "[UdpLinkDispatcher::onData] plain packet uri:40|99 dropped") == 1; }));

  // A late second login answer changes nothing.
  server.sendRouter(session, PCS_UdpLoginResV2::uri, WireWriter().u32(0).u32(200).bytes());
  ASSERT_TRUE(Until([&] { return Lines(4, "[CUdpLinkChannel::OnUdpLoginResV2] uid:77 not expected in state 5") == 1; }));
  server.sendRouter(session, kServiceUri, WireWriter().u32(45).bytes());
  ASSERT_TRUE(Until([&] { return service.got.size() == 2; }));
  // 43 and 44 never reached the service, and 45 shows the link still delivers after the late login
  // answer.
  EXPECT_EQ(service.got, (std::vector<uint32_t>{42, 45}));
  EXPECT_EQ(watcher.loggedIn.size(), 1u);
  EXPECT_EQ(link(0).GetState(), CUdpLinkChannel::kStateOnline);
}

TEST_F(UdpLinkTest, RefusedLoginStartsOverAndSilenceRestartsAfterTwoMinutes) {
  UdpLinkServer server;
  // With the login refused the link starts over with a fresh key exchange, so two exchanges prove
  // at least one restart, and no logged-in notice is given.
  server.setLoginResult(403);
  server.setAnswerPings(false);
  mgr.CreateUdpLink(1);
  mgr.AddRoute(1, "127.0.0.1", {server.port()});
  mgr.SetUserInfo(kUid, "c3", "c2", "c1");
  mgr.Start();
  ASSERT_TRUE(Until([&] { return server.keyExchanges() >= 2; }));
  EXPECT_TRUE(watcher.loggedIn.empty());

  server.setLoginResult(200);
  ASSERT_TRUE(Until([&] { return link(0).IsLoggedIn(); }));
  mgr.Online();
  ASSERT_TRUE(Until([&] { return link(0).GetState() == CUdpLinkChannel::kStateOnline; }));
  const size_t exchanges = server.keyExchanges();
  // Unanswered pings leave it without activity: after 120 s the link leaves
  // and exchanges a key again, not before (not at 60 s either).
  for (int i = 0; i < 11; ++i) strandtest::AdvanceSettled(10000);
  EXPECT_EQ(link(0).GetState(), CUdpLinkChannel::kStateOnline);
  strandtest::Settle();  // nothing due yet
  EXPECT_EQ(server.keyExchanges(), exchanges);
  EXPECT_EQ(server.innerCount(PCS_UdpLeave::uri), 0u);
  // The twelfth step reaches 120 s: only now does the link send one leave and exchange a key once
  // more.
  strandtest::AdvanceSettled(10000);
  ASSERT_TRUE(Until([&] { return server.keyExchanges() == exchanges + 1; }));
  EXPECT_EQ(server.innerCount(PCS_UdpLeave::uri), 1u);
}

TEST_F(UdpLinkTest, PingsEveryTwentySecondsAndTheBestLinkHasTheLowerLoss) {
  UdpLinkServer answering;
  UdpLinkServer silent;
  silent.setAnswerPings(false);
  // Two links, each given its own server by AddRoute; their online notices may come in either
  // order, so the check sums the two route numbers.
  mgr.CreateUdpLink(2);
  mgr.AddRoute(1, "127.0.0.1", {answering.port()});
  mgr.AddRoute(2, "127.0.0.1", {silent.port()});
  mgr.SetUserInfo(kUid, "c3", "c2", "c1");
  mgr.Start();
  mgr.Online();
  ASSERT_TRUE(Until([&] { return watcher.online.size() == 2; }));
  EXPECT_EQ(watcher.online[0] + watcher.online[1], 7u);

  // At 20 s each link sends its first ping; only the answering server replies, giving exactly one
  // OnUdpPing log line.
  strandtest::AdvanceSettled(20000);
  ASSERT_TRUE(Until([&] { return answering.innerCount(PCS_UdpPing::uri) == 1 && silent.innerCount(PCS_UdpPing::uri) == 1; }));
  ASSERT_TRUE(Until([&] { return cap.count(1, "[CUdpLinkChannel::OnUdpPing]: uid:77") == 1; }));
  strandtest::AdvanceSettled(20000);
  ASSERT_TRUE(Until([&] { return silent.innerCount(PCS_UdpPing::uri) == 2; }));
  const float a = link(0).GetLossRate();
  const float b = link(1).GetLossRate();
  // Which link got which server is not fixed, so min and max are checked: after two unanswered
  // pings one rate is 1, the other 0.
  EXPECT_EQ(std::min(a, b), 0.0f);
  EXPECT_EQ(std::max(a, b), 1.0f);

  // The lower loss makes the answering link the best one, so only its server receives Word(9).
  mgr.SendOnBestLink(kServiceUri, Word(9));
  ASSERT_TRUE(Until([&] { return answering.innerCount(kServiceUri) == 1; }));
  EXPECT_EQ(silent.innerCount(kServiceUri), 0u);
}

// Each link keeps its own 180 s window: when it ends, both links start
// counting again, so early unanswered pings weigh on neither.
TEST_F(UdpLinkTest, TwoLinksPingingAtOnceRestartTheirWindowsTogether) {
  UdpLinkServer first;
  UdpLinkServer second;
  first.setAnswerPings(false);
  second.setAnswerPings(false);
  mgr.CreateUdpLink(2);
  mgr.AddRoute(1, "127.0.0.1", {first.port()});
  mgr.AddRoute(2, "127.0.0.1", {second.port()});
  mgr.SetUserInfo(kUid, "c3", "c2", "c1");
  mgr.Start();
  mgr.Online();
  ASSERT_TRUE(Until([&] { return watcher.online.size() == 2; }));

  // Pings every 20 s; the first goes unanswered (short of the 120 s liveness
  // limit), the rest are answered.
  size_t answered = 0;
  // Named second_ so it does not hide the server called second. Each step adds 20 s, so after step
  // second_ each server holds second_/20 pings, e.g. 5 at 100 s.
  for (int second_ = 20; second_ <= 240; second_ += 20) {
    // Switched on before the advance to 40 s, so only the ping sent at 20 s goes unanswered.
    if (second_ == 40) {
      first.setAnswerPings(true);
      second.setAnswerPings(true);
    }
    strandtest::AdvanceSettled(20000);
    const size_t pings = static_cast<size_t>(second_ / 20);
    ASSERT_TRUE(Until([&] {
      return first.innerCount(PCS_UdpPing::uri) == pings && second.innerCount(PCS_UdpPing::uri) == pings;
    }));
    if (second_ >= 40) {
      // From 40 s on each step brings two answered pings, one per link.
      answered += 2;
      ASSERT_TRUE(Until([&] { return cap.count(1, "[CUdpLinkChannel::OnUdpPing]: uid:77") == answered; }));
    }
    // At 180 s the unanswered ping from 20 s still counts against both links.
    if (second_ == 180) {
      EXPECT_GT(link(0).GetLossRate(), 0.0f);
      EXPECT_GT(link(1).GetLossRate(), 0.0f);
    }
  }
  // At 240 s both windows have counted again since 180 s and held only answered pings, so both
  // rates are 0.
  EXPECT_EQ(link(0).GetLossRate(), 0.0f);
  EXPECT_EQ(link(1).GetLossRate(), 0.0f);
}

}  // namespace
