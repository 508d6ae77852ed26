// The road of a login over real loopback sockets: the login controller and the
// load-balancer login against the test load balancer and IM link server, with
// the manual clock for the long timers.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <cerrno>

#include "engine/error_listener_list.h"
#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "engine/setting_notes.h"
#include "tests/support/bytes.h"
#include "tests/support/login_fixture.h"
#include "tests/support/strand_settle.h"
#include "tests/support/wait.h"
#include "testserver/im_wire.h"
#include "testserver/udp_link_server.h"

namespace {

using linktest::ClosedPort;
using linktest::Until;
using logintest::LoginRig;
using protocol::im::imLogin;
using protocol::im::LbsSettings;
using testserver::Arrival;
using testserver::FrontServer;
using testserver::LbsServer;
using testserver::MakePacket;
using testserver::WireWriter;

using logintest::Body;
using logintest::kUid;
using logintest::Settle;

// Uris of the arrivals, kept in arrival order.
std::vector<uint32_t> Uris(const std::vector<Arrival>& arrivals) {
  std::vector<uint32_t> uris;
  for (const Arrival& a : arrivals) uris.push_back(a.uri);
  return uris;
}

class LoginTest : public logintest::LoginFixture {};

TEST_F(LoginTest, LoginThroughTheLoadBalancerGoesOnlineAndLogoutEndsTheSession) {
  make();
  rig->start(kUid, "tok", "k", "acct", 3);
  ASSERT_TRUE(online());
  // Nothing is told after 25: the status and the server time come through their own watcher lists.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 25}));
  EXPECT_EQ(watcher().statuses, (std::vector<uint32_t>{3}));
  ASSERT_TRUE(Until([&] { return watcher().times.size() == 1; }));
  // The server time reported lies within 5 s of the local clock.
  EXPECT_NEAR(static_cast<double>(watcher().times[0]), static_cast<double>(std::time(nullptr)), 5.0);

  std::vector<Arrival> got = rig->front.script().arrivals();
  // Four arrivals, in order: the wrapped login, the online request, the session key and one more
  // request.
  ASSERT_EQ(Uris(got), (std::vector<uint32_t>{68119, 1559, 2839, 2848}));
  // The wrapped login: inner URI, the login bytes, the uid, service 36, first
  // send over TCP, its task number, no flags.
  const uint32_t task = rig->retry.GetNextTask() - 1;
  const std::string loginBytes = Bytes("A1 86 01 00  03 00 74 6F 6B  01 00 6B  04 00 61 63 63 74  03 00  01 00");
  WireWriter wrap;
  wrap.u32(4631).varstr32(loginBytes).u32(1).u32(kUid).u32(36).u8(0).u8(0).u32(task).u32(0);
  EXPECT_EQ(Hex(Body(got[0])), Hex(wrap.bytes()));
  EXPECT_EQ(Body(got[1]), "");
  // The key body is a two-byte length followed by 16 key bytes.
  EXPECT_EQ(Body(got[2]).size(), 2u + 16u);
  EXPECT_EQ(Body(got[2]).substr(0, 2), Bytes("10 00"));
  EXPECT_EQ(Body(got[3]).size(), 4u);
  EXPECT_EQ(rig->host.count(protocol::ImIdMsg::kType), 1u);
  // The first posted message is the ImIdMsg, whose value is the server's imid base plus the uid.
  EXPECT_EQ(rig->host.posted.at(0).value, FrontServer::kImidBase + kUid);

  login().logout();
  // Logout adds 24 and then 26 to the codes.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 25, 24, 26}));
  EXPECT_FALSE(login().isLoggedIn());
  ASSERT_TRUE(Until([&] { return rig->front.script().peerEnds() == 1; }));
  Settle();
  // The server recorded no arrival after logout, still four.
  EXPECT_EQ(rig->front.script().arrivals().size(), 4u);
  EXPECT_EQ(login().state(), imLogin::kLoggedOut);
}

TEST_F(LoginTest, CredentialsAndTheSessionKeyNeverReachTheLog) {
  make();
  rig->start(kUid, "SECRETTOKEN", "SECRETKEY", "SECRETACCOUNT", 1);
  ASSERT_TRUE(online());
  ASSERT_TRUE(Until([&] { return logintest::ArrivalsOf(rig->front.script(), 2839).size() == 1; }));
  // The key is read from the 2839 body past its two-byte length so it can be searched for in the
  // log.
  const std::string key = Body(logintest::ArrivalsOf(rig->front.script(), 2839)[0]).substr(2);
  login().logout();
  // Every captured line is checked, including those written during logout.
  for (const LogCapture::Line& line : cap.lines()) {
    EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
  }
}

// Without the TCP online answer, the UDP link of route 3 going online makes
// the user online: the load balancer named its server in a second group.
TEST_F(LoginTest, UdpLinkOfRouteThreeOnlineMakesTheUserOnline) {
  make();
  testserver::UdpLinkServer udp;
  // The second entry points at the UDP link server, in group 2 as the test comment says.
  rig->lbs.setServers({{"127.0.0.1", 1, {rig->front.port()}}, {"127.0.0.1", 2, {udp.port()}}});
  rig->front.setOnlineReply(false);
  rig->start(kUid);
  ASSERT_TRUE(online());
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 25}));
  EXPECT_TRUE(cap.has(1, "ImLogin: Notify UI Refresh after front 3 login."));
  // No status is told, because the TCP online answer never came.
  EXPECT_TRUE(watcher().statuses.empty());
  EXPECT_TRUE(login().IsChannelReady(imLogin::kChannelUdpLinks));
  EXPECT_EQ(login().UdpLinkAddress(), "127.0.0.1");
  ASSERT_TRUE(Until([&] { return watcher().times.size() == 1; }));
  // The front server lists no online user: online came only through the UDP link.
  EXPECT_EQ(rig->front.onlineUsers().size(), 0u);
}

TEST_F(LoginTest, RefusedPreparedListGives28AndALoginAgainAfterTheBackOff) {
  make();
  rig->front.setLoginReply(FrontServer::LoginReply::kRefuse);
  rig->start(kUid);
  ASSERT_TRUE(Until([&] { return watcher().count(28) == 1; }));
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 28}));
  // After 28 the controller stays in kLoggingIn, waiting for its back-off.
  EXPECT_EQ(login().state(), imLogin::kLoggingIn);
  ASSERT_TRUE(Until([&] { return rig->front.script().peerEnds() == 1; }));

  const size_t rounds = lbsRoundsDone();
  rig->front.setLoginReply(FrontServer::LoginReply::kAccept);
  Settle();
  // Accepting now changes nothing before the back-off runs out: still five codes.
  EXPECT_EQ(watcher().codes.size(), 5u);
  // The relogin interval is in seconds, so it is scaled to ms, with 100 ms of margin.
  strandtest::AdvanceSettled(login().getReloginInterval() * 1000 + 100);
  ASSERT_TRUE(online());
  // The servers the load balancer named in its other answers are still queued.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 28, 34, 30, 34, 30, 25}));
  // No new load-balancer round: the relogin used servers already queued.
  EXPECT_EQ(lbsRoundsDone(), rounds);
  EXPECT_TRUE(cap.has(1, "LoginLbs: still have imlinkd in queue."));
}

// The wait for the prepared list starts at 45 s and doubles up to 180 s; each
// expiry starts the whole login again.
TEST_F(LoginTest, SilentServerGetsTheLoginAgainAfter45_90_180_180Seconds) {
  make();
  rig->front.setLoginReply(FrontServer::LoginReply::kSilent);
  rig->start(kUid);
  ASSERT_TRUE(Until([&] { return rig->front.logins().size() == 1; }));
  size_t logins = 1;
  for (uint64_t wait : {45000, 90000, 180000, 180000}) {
    // 500 ms before each expiry no new login has come; the final 500 ms brings exactly one.
    strandtest::AdvanceSettled(wait - 500);
    Settle();
    EXPECT_EQ(rig->front.logins().size(), logins) << "before " << wait << " ms";
    strandtest::AdvanceSettled(500);
    ASSERT_TRUE(Until([&] { return rig->front.logins().size() == logins + 1; })) << "at " << wait << " ms";
    ++logins;
  }
  // Four expiries leave a retry factor of 4, and silence is never told as a refusal, so no 28.
  EXPECT_EQ(login().retryFactor(), 4u);
  EXPECT_EQ(watcher().count(28), 0u);
}

TEST_F(LoginTest, LostFrontLinkIsHandledOnceAndTheBackOffStartsANewLoadBalancerRound) {
  make();
  loginOnline();
  const size_t rounds = lbsRoundsDone();
  const size_t codes = watcher().codes.size();
  rig->front.closeUser(kUid);
  ASSERT_TRUE(Until([&] { return cap.has(1, "ImLogin: tcp channel closed from err. uid = 100001."); }));
  // The loss itself tells no code.
  EXPECT_EQ(watcher().codes.size(), codes);

  // While the link is down, sends are refused and change nothing.
  for (uint32_t status : {4, 5, 6}) login().changeStatus(status);
  protocol::RequestPacket ping(791, protocol::EmptyPacket());
  EXPECT_FALSE(login().send(ping));
  EXPECT_EQ(cap.count(1, "ImLogin: tcp channel closed from err. uid = 100001."), 1u);
  EXPECT_EQ(login().GetLevel(), 1);
  // No load-balancer round starts until the back-off runs out.
  EXPECT_EQ(lbsRoundsDone(), rounds);

  strandtest::AdvanceSettled(login().getReloginInterval() * 1000 + 100);
  ASSERT_TRUE(Until([&] { return watcher().count(25) == 2; }));
  // A relogin after a loss tells 34 but not 30.
  const std::vector<uint32_t> all = watcher().codeList();
  // Only the codes told after the snapshot are compared.
  const std::vector<uint32_t> after(all.begin() + static_cast<ptrdiff_t>(codes), all.end());
  EXPECT_EQ(after, (std::vector<uint32_t>{34, 34, 25}));
  // The relogin after a loss starts one new load-balancer round.
  EXPECT_EQ(lbsRoundsDone(), rounds + 1);
}

// A server that hangs with its connection open (its kernel still
// acknowledging) is taken for lost when a whole keep-alive period after a
// ping brought nothing: the host hears the relogin (34) about a minute after
// the freeze, and the user is online again once the server answers. A server
// that answers its pings keeps the link however long it lasts.
TEST_F(LoginTest, HungServerIsTakenForLostWithinAMinuteAndAnAnsweringOneIsKept) {
  make();
  loginOnline();
  const std::string lost = "ImLogin: front link answered nothing in 30000 ms. uid = 100001.";
  for (size_t tick = 1; tick <= 10; ++tick) {
    // Each keep-alive period sends one ping, uri 791, and its answer sets the link's last activity
    // to the current time.
    strandtest::AdvanceSettled(imLogin::kKeepAliveMs);
    ASSERT_TRUE(Until([&] { return logintest::ArrivalsOf(rig->front.script(), 791).size() == tick; }));
    ASSERT_TRUE(Until([&] { return login().frontLink().lastActivity() == hostloop::timeGetTime(); })) << tick;
  }
  EXPECT_TRUE(login().isLoggedIn());
  EXPECT_FALSE(cap.has(1, lost));

  const size_t codes = watcher().codes.size();
  rig->front.freeze(true);
  const uint64_t frozenAt = hostloop::MonotonicMs();
  // One period after the freeze a ping is out but unanswered, which is not yet a loss.
  strandtest::AdvanceSettled(imLogin::kKeepAliveMs);
  EXPECT_FALSE(cap.has(1, lost));
  // A second period with nothing back is the 30000 ms the log reports, and the link is taken for
  // lost.
  strandtest::AdvanceSettled(imLogin::kKeepAliveMs);
  EXPECT_TRUE(cap.has(1, lost));
  EXPECT_EQ(cap.count(1, "ImLogin: tcp channel closed from err. uid = 100001."), 1u);
  strandtest::AdvanceSettled(login().getReloginInterval() * 1000 + 100);
  ASSERT_GT(watcher().codes.size(), codes);
  EXPECT_EQ(watcher().codes[codes].code, 34u);
  // The 34 comes within 70 s of the freeze.
  EXPECT_LE(watcher().codes[codes].atMs - frozenAt, 70000u);
  EXPECT_FALSE(login().isLoggedIn());

  rig->front.freeze(false);
  ASSERT_TRUE(Until([&] { return watcher().count(25) == 2; }));
  // Once the server answers again the user is online, and the loss was logged only once.
  EXPECT_EQ(cap.count(1, lost), 1u);
}

TEST_F(LoginTest, KickPostsMessage2003AndChangesNothingElse) {
  make();
  loginOnline();
  ASSERT_TRUE(rig->front.kick(kUid));
  ASSERT_TRUE(Until([&] { return rig->host.count(protocol::KickedMsg::kType) == 1; }));
  const logintest::RecordingHost::Posted& kicked = rig->host.posted.back();
  // The kick is posted on channel 1 with value 1, and the login state is left as it was.
  EXPECT_EQ(kicked.channel, 1u);
  EXPECT_EQ(kicked.value, 1u);
  EXPECT_TRUE(cap.has(1, "ImLogin: i'm kicked. uid:100001."));
  EXPECT_TRUE(login().isLoggedIn());
}

TEST_F(LoginTest, EnterpriseListMovesTheNextLoginToTheListedServer) {
  make();
  loginOnline();
  FrontServer other;
  const size_t rounds = lbsRoundsDone();
  // Uri 67607 carries an enterprise list naming only the other server.
  rig->front.sendToUser(kUid, MakePacket(67607, testserver::MakeEnterpriseList({{"127.0.0.1", 2, {other.port()}}})));
  ASSERT_TRUE(Until([&] { return cap.has(1, "LoginLbs: re-login as enterprise ok."); }));
  // The loss is handled at once, without waiting for a send to find it.
  EXPECT_TRUE(cap.has(1, "ImLogin: tcp channel closed from err. uid = 100001."));
  ASSERT_TRUE(Until([&] { return rig->front.script().peerEnds() == 1; }));
  strandtest::AdvanceSettled(login().getReloginInterval() * 1000 + 100);
  ASSERT_TRUE(Until([&] { return other.onlineUsers().count(kUid) == 1 && login().isLoggedIn(); }));
  EXPECT_EQ(other.logins().size(), 1u);
  // Each server saw one login, and no load-balancer round was needed.
  EXPECT_EQ(rig->front.logins().size(), 1u);
  EXPECT_EQ(lbsRoundsDone(), rounds);
}

TEST_F(LoginTest, SilentLoadBalancerGives30After30Seconds) {
  make();
  rig->lbs.setTcpReply(LbsServer::Reply::kSilent);
  rig->lbs.setUdpReply(LbsServer::Reply::kSilent);
  rig->start(kUid);
  // Two TCP sides and four datagrams.
  ASSERT_TRUE(Until([&] { return lbsRequests() == 6; }));
  // At 29.9 s only the first 30 has been told; the last 100 ms brings the second, exactly 30000 ms
  // after the first.
  strandtest::AdvanceSettled(29900);
  Settle();
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30}));
  strandtest::AdvanceSettled(100);
  ASSERT_TRUE(Until([&] { return watcher().count(30) == 2; }));
  EXPECT_EQ(watcher().codes[2].atMs - watcher().codes[1].atMs, 30000u);
  // The expiry sends the six requests again.
  EXPECT_TRUE(Until([&] { return lbsRequests() == 12; }));
  EXPECT_TRUE(cap.has(1, "LoginLbs: time arrive imlbs-stat:1."));
}

TEST_F(LoginTest, NoLoadBalancerGives30EveryFiveSeconds) {
  make([](LbsSettings& s) {
    // ClosedPort gives a port nothing listens on, so each TCP side is refused at once.
    s.tcpPorts = {ClosedPort()};
    s.udpPort = ClosedPort();
  });
  rig->start(kUid);
  for (size_t round = 1; round <= 3; ++round) {
    // Both TCP sides are refused at once; UDP waits its five seconds.
    ASSERT_TRUE(Until([&] { return cap.count(1, "LoginLbs: tcp-cnc channnel closed.") == round; }));
    ASSERT_TRUE(Until([&] { return cap.count(1, "LoginLbs: tcp-ctl channel closed.") == round; }));
    strandtest::AdvanceSettled(5000);
    ASSERT_TRUE(Until([&] { return watcher().count(30) == round + 1; }));
    // Each further 30 comes 5000 ms after the one before.
    EXPECT_EQ(watcher().codes.back().atMs - watcher().codes[watcher().codes.size() - 2].atMs, 5000u);
  }
  // No 29: the channels opened and were refused, unlike the case with no channel at all.
  EXPECT_EQ(watcher().count(29), 0u);
}

// Records each module error as a (kind, code) pair, in the order heard.
struct ModuleErrorsHeard final : protocol::IErrorListener {
  void onError(uint32_t kind, uint32_t code) override { heard.emplace_back(kind, code); }
  size_t count(uint32_t kind) const {
    return static_cast<size_t>(
        std::count_if(heard.begin(), heard.end(), [&](const auto& h) { return h.first == kind; }));
  }
  std::vector<std::pair<uint32_t, uint32_t>> heard;
};

// The login keeps trying every five seconds, but the host hears once per
// login that no server can be reached, with what was tried; a new login is
// told again.
TEST_F(LoginTest, NoLoadBalancerIsToldToTheModuleErrorListenersOncePerLogin) {
  const uint16_t tcp = ClosedPort();
  const uint16_t udp = ClosedPort();
  make([&](LbsSettings& s) {
    s.tcpPorts = {tcp};
    s.udpPort = udp;
  });
  protocol::ModuleErrorListenerList errors;
  ModuleErrorsHeard heard;
  errors.add(&heard);
  login().SetModuleErrors(&errors);
  // Both TCP sides are refused at once; UDP waits its five seconds.
  const std::string ctlClosed = "LoginLbs: tcp-ctl channel closed.";
  const std::string cncClosed = "LoginLbs: tcp-cnc channnel closed.";
  size_t ctl = 0;
  size_t cnc = 0;
  auto refused = [&] {
    // Waits until both close counts pass the last seen values, then stores the new counts for the
    // next call.
    const bool both = Until([&] { return cap.count(1, ctlClosed) > ctl && cap.count(1, cncClosed) > cnc; });
    ctl = cap.count(1, ctlClosed);
    cnc = cap.count(1, cncClosed);
    return both;
  };
  for (size_t logins = 1; logins <= 2; ++logins) {
    rig->start(kUid);
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(refused());
      strandtest::AdvanceSettled(5000);
      // The count stays equal to the number of logins, however many rounds fail.
      ASSERT_TRUE(Until([&] { return heard.count(protocol::kModuleErrorNoServer) == logins; }));
    }
    // A further refusal after the three rounds still adds no report.
    ASSERT_TRUE(refused());
    EXPECT_EQ(heard.count(protocol::kModuleErrorNoServer), logins);
    login().logout();
  }
  // The last report carries ETIMEDOUT as its code.
  EXPECT_EQ(heard.heard.back(), (std::pair<uint32_t, uint32_t>{protocol::kModuleErrorNoServer, ETIMEDOUT}));
  std::string path;
  std::string reason;
  ASSERT_TRUE(errors.lastError(protocol::kModuleErrorNoServer, path, reason));
  // The path lists the two TCP hosts and their port, then four UDP hosts and the UDP port.
  EXPECT_EQ(path, "tcp 127.0.0.1 127.0.0.1 ports " + std::to_string(tcp) +
                      "; udp 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1 port " + std::to_string(udp));
  EXPECT_EQ(reason, "no load-balancing server could be reached; the login goes on trying");
  // The listener list is a local, so the controller is detached from it.
  login().SetModuleErrors(nullptr);
}

// A setting the module dropped is told at the next login code, once.
TEST_F(LoginTest, ADroppedSettingIsToldOnceAtTheNextLoginCode) {
  make();
  protocol::ModuleErrorListenerList errors;
  ModuleErrorsHeard heard;
  errors.add(&heard);
  login().SetModuleErrors(&errors);
  // The setting is noted before any login; the two logins that follow tell it once in all.
  protocol::NoteBadSetting("CHATCORE_TEST_SETTING", "abc is not a port from 1 to 65535, dropped");
  loginOnline();
  login().logout();
  loginOnline();
  EXPECT_EQ(heard.count(protocol::kModuleErrorSetting), 1u);
  std::string path;
  std::string reason;
  ASSERT_TRUE(errors.lastError(protocol::kModuleErrorSetting, path, reason));
  EXPECT_EQ(reason, "abc is not a port from 1 to 65535, dropped");
  login().SetModuleErrors(nullptr);
}

TEST_F(LoginTest, NoChannelAtAllGives29AndTheBackOffStartsAgainWith30) {
  make([](LbsSettings& s) {
    s.ctlAddresses.clear();
    s.cncAddresses.clear();
  });
  rig->start(kUid);
  // With no address on either side, 29 is told within start(), with no wait.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 29}));
  EXPECT_TRUE(cap.has(4, "LoginLbs: open Tcp-CTL in  faild."));
  EXPECT_TRUE(cap.has(4, "LoginLbs: open Tcp-CNC in  faild."));
  EXPECT_TRUE(cap.has(4, "LoginLbs: open imlbs Udp faild."));
  strandtest::AdvanceSettled(rig->lbsLogin->getReloginInterval() * 1000 + 100);
  // Each back-off expiry tells 30 and then 29 again.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 29, 30, 29}));
  EXPECT_FALSE(rig->lbsLogin->useDns());
}

TEST_F(LoginTest, OnlineRequestRepeatsEveryMinuteUntilAnsweredThenTheLinkIsKeptAlive) {
  make();
  rig->front.setOnlineReply(false);
  rig->start(kUid);
  ASSERT_TRUE(Until([&] { return logintest::ArrivalsOf(rig->front.script(), 1559).size() == 1; }));
  EXPECT_FALSE(login().isLoggedIn());
  // At 59 s only the first online request has gone; at 60 s the second one goes and is answered.
  strandtest::AdvanceSettled(59000);
  Settle();
  EXPECT_EQ(logintest::ArrivalsOf(rig->front.script(), 1559).size(), 1u);
  rig->front.setOnlineReply(true);
  strandtest::AdvanceSettled(1000);
  ASSERT_TRUE(online());
  EXPECT_TRUE(cap.has(1, "ImLogin: ======Start relogin imonline====="));
  EXPECT_EQ(logintest::ArrivalsOf(rig->front.script(), 1559).size(), 2u);

  // Answered: no more online requests, a ping every 30 s instead.
  for (size_t tick = 1; tick <= 2; ++tick) {
    strandtest::AdvanceSettled(imLogin::kKeepAliveMs);
    ASSERT_TRUE(Until([&] { return logintest::ArrivalsOf(rig->front.script(), 791).size() == tick; }));
    ASSERT_TRUE(Until([&] { return login().frontLink().lastActivity() == hostloop::timeGetTime(); }));
  }
  Settle();
  EXPECT_EQ(logintest::ArrivalsOf(rig->front.script(), 1559).size(), 2u);
  // Two keep-alive periods logged two pings, and no further online request went out.
  EXPECT_EQ(cap.count(1, "imlinkd ping"), 2u);
}

TEST_F(LoginTest, StatusChangeAndServerTime) {
  make();
  loginOnline();
  login().changeStatus(5);
  EXPECT_EQ(login().getStatus(), 5u);
  ASSERT_TRUE(Until([&] { return watcher().statuses.size() == 2; }));
  EXPECT_EQ(watcher().statuses.back(), 5u);
  // The status goes out under uri 535 as a two-byte value.
  EXPECT_EQ(Body(logintest::ArrivalsOf(rig->front.script(), 535).at(0)), Bytes("05 00"));

  // Half the round trip is taken off the server's time.
  const uint32_t now = static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000);
  WireWriter answer;
  answer.u32(now - 10).u32(2000000000);
  deliver(3104, answer.bytes());
  // The first field is the time the request left, 10 s ago, so half that round trip, 5 s, is taken
  // off the server's time.
  EXPECT_EQ(watcher().times.back(), 2000000000 - 5);
}

// Requests the host makes from its own code, outside a dispatch, leave when
// they are made: a host that makes several and then does not dispatch again
// has sent them all, in order.
TEST_F(LoginTest, RequestsMadeOutsideADispatchAllLeaveWithoutOne) {
  make();
  loginOnline();
  const size_t before = logintest::ArrivalsOf(rig->front.script(), 535).size();
  for (uint32_t status : {5u, 3u, 4u}) login().changeStatus(status);
  // Waits for all three status requests without another dispatch; on failure it reports how many
  // arrived.
  ASSERT_TRUE(testwait::SpinUntil([&] { return logintest::ArrivalsOf(rig->front.script(), 535).size() == before + 3; }))
      << logintest::ArrivalsOf(rig->front.script(), 535).size() - before << " of 3 arrived without a dispatch";
  const std::vector<Arrival> got = logintest::ArrivalsOf(rig->front.script(), 535);
  EXPECT_EQ(Body(got.at(before)), Bytes("05 00"));
  EXPECT_EQ(Body(got.at(before + 1)), Bytes("03 00"));
  EXPECT_EQ(Body(got.at(before + 2)), Bytes("04 00"));
}

TEST_F(LoginTest, UdpLinkReportsOnlyCountForRouteThreeAndAfterThePreparedList) {
  make();
  login().login(kUid, "t", "k", "a", 1, nullptr);
  uint32_t route3 = 3, route4 = 4;
  login().onUdpLinkLoggedIn(route4);
  // Route 4's reports are logged but change nothing; route 3 before the prepared list only logs
  // that no list has come.
  login().onUdpLinkLoggedIn(route3);
  login().onUdpLinkOnline(route4);
  EXPECT_TRUE(cap.has(1, "ImLogin: front channel 4 connect ok."));
  EXPECT_TRUE(cap.has(1, "ImLogin: i has not get prepare list. st:0"));
  EXPECT_TRUE(cap.has(1, "ImLogin: change status on front 4 ok."));
  EXPECT_TRUE(watcher().codes.empty());
  login().logout();
  // A link login reported after logout is only logged.
  login().onUdpLinkLoggedIn(route3);
  EXPECT_TRUE(cap.has(1, "ImLogin: er ... i has logout, but still be notify login."));
  login().logout();
  EXPECT_TRUE(cap.has(1, "ImLogin: im has logouted."));
  // The first logout tells 24 and 26; the second tells only 26.
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{24, 26, 26}));
}

}  // namespace
