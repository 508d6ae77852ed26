// The road of a login over real loopback sockets: the login controller and the
// load-balancer login against the test load balancer and IM link server, with
// the manual clock for the long timers.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "engine/packet_header.h"
#include "tests/support/bytes.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"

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

constexpr uint32_t kUid = 100001;

// Runs the loop for a while of real time, for checks that nothing happens.
void Settle(int ms = 200) {
  hostloop::RunUntil([] { return false; }, ms);
}

std::vector<uint32_t> Uris(const std::vector<Arrival>& arrivals) {
  std::vector<uint32_t> uris;
  for (const Arrival& a : arrivals) uris.push_back(a.uri);
  return uris;
}

std::string Body(const Arrival& a) { return a.bytes.substr(protocol::kPacketHeaderSize); }

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() { hostloop::UseManualClock(); }
  ~LoginTest() override {
    rig.reset();
    hostloop::UseRealClock();
  }

  void make(const std::function<void(LbsSettings&)>& adjust = [](LbsSettings&) {}) {
    rig = std::make_unique<LoginRig>(adjust);
  }
  imLogin& login() { return *rig->login; }
  logintest::RecordingWatcher& watcher() { return rig->watcher; }
  bool online() { return Until([&] { return login().isLoggedIn(); }); }
  // Starts a login and waits until the user is online.
  void loginOnline(uint32_t uid = kUid) {
    rig->start(uid);
    ASSERT_TRUE(online());
  }
  size_t lbsRequests() { return rig->lbs.requests().size(); }

  LogCapture cap;
  std::unique_ptr<LoginRig> rig;
};

TEST_F(LoginTest, LoginThroughTheLoadBalancerGoesOnlineAndLogoutEndsTheSession) {
  make();
  rig->start(kUid, "tok", "k", "acct", 3);
  ASSERT_TRUE(online());
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 25}));
  EXPECT_EQ(watcher().statuses, (std::vector<uint32_t>{3}));
  ASSERT_TRUE(Until([&] { return watcher().times.size() == 1; }));
  EXPECT_NEAR(static_cast<double>(watcher().times[0]), static_cast<double>(std::time(nullptr)), 5.0);

  std::vector<Arrival> got = rig->front.script().arrivals();
  ASSERT_EQ(Uris(got), (std::vector<uint32_t>{68119, 1559, 2839, 2848}));
  // The wrapped login: inner URI, the login bytes, the uid, service 36, first
  // send over TCP, its task number, no flags.
  const uint32_t task = rig->retry.GetNextTask() - 1;
  const std::string loginBytes = Bytes("A1 86 01 00  03 00 74 6F 6B  01 00 6B  04 00 61 63 63 74  03 00  01 00");
  WireWriter wrap;
  wrap.u32(4631).varstr32(loginBytes).u32(1).u32(kUid).u32(36).u8(0).u8(0).u32(task).u32(0);
  EXPECT_EQ(Hex(Body(got[0])), Hex(wrap.bytes()));
  EXPECT_EQ(Body(got[1]), "");
  EXPECT_EQ(Body(got[2]).size(), 2u + 16u);
  EXPECT_EQ(Body(got[2]).substr(0, 2), Bytes("10 00"));
  EXPECT_EQ(Body(got[3]).size(), 4u);
  EXPECT_EQ(rig->host.count(protocol::ImIdMsg::kType), 1u);
  EXPECT_EQ(rig->host.posted.at(0).value, FrontServer::kImidBase + kUid);

  login().logout();
  EXPECT_EQ(watcher().codeList(), (std::vector<uint32_t>{34, 30, 34, 30, 25, 24, 26}));
  EXPECT_FALSE(login().isLoggedIn());
  ASSERT_TRUE(Until([&] { return rig->front.script().peerEnds() == 1; }));
  Settle();
  EXPECT_EQ(rig->front.script().arrivals().size(), 4u);
  EXPECT_EQ(login().state(), imLogin::kLoggedOut);
}

}  // namespace
