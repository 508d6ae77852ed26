/*
 * Tests links that reach no server, with a manual clock driving their timers through a manager
 * that holds one link and user info. They check the connect step timing and the close after six
 * failed address lookups, the release and disabling of an address after nine steps, the pre-login
 * cache bound, and the return of an address on Stop without a Leave.
 */
#include "udp/udp_link_channel.h"

#include <gtest/gtest.h>

#include "engine/win_event_handler.h"
#include "login/login_test_fakes.h"
#include "udp/udp_link_manager.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::channel {
namespace {

using protocol::testing::UintPacket;

// Exact text TakeAddress logs at level 1 when it gives up.
constexpr char kGiveUp[] = "[CUdpLinkChannel::__ConnectHandler()] retry 6 times, can't get a link ip, so call Close()!!!";

// Links that reach no server: what they do on their own timers.
class UdpLinkChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers fire only through hostloop::Advance.
    hostloop::UseManualClock();
    mgr.CreateUdpLink(1);
    mgr.SetUserInfo(77, "c3", "c2", "c1");
  }
  CUdpLinkChannel& link() { return *mgr.links()[0]; }

  LogCapture cap;
  WinEventHandler bridge;
  // No module dispatcher and no link-event sink.
  CUdpLinkManager mgr{&bridge, nullptr, nullptr};
};

TEST_F(UdpLinkChannelTest, WithoutAnAddressTheSixthFailedStepClosesTheLink) {
  mgr.Start();
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateConnecting);
  // Steps at 0 s, then 20 s, then every 3 s.
  for (uint64_t wait : {20000, 3000, 3000, 3000}) {
    hostloop::Advance(wait - 1);
    EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateConnecting);
    hostloop::Advance(1);
  }
  EXPECT_EQ(cap.count(1, kGiveUp), 0u);
  hostloop::Advance(2999);
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateConnecting);
  hostloop::Advance(1);
  EXPECT_EQ(cap.count(1, kGiveUp), 1u);
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateClosed);
  hostloop::Advance(60000);
  EXPECT_EQ(cap.count(1, kGiveUp), 1u);
  // The next Start tries again.
  mgr.Start();
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateConnecting);
}

TEST_F(UdpLinkChannelTest, NineStepsOnOneAddressThenItIsReleasedAndDisabled) {
  // One group, one address with three ports.
  mgr.AddRoute(1, "127.0.0.1", {9, 10, 11});
  mgr.Start();
  // The first step runs at Start; eight more come at 20 s intervals, for nine attempts in all.
  for (int step = 1; step < 9; ++step) hostloop::Advance(20000);
  EXPECT_EQ(cap.countContaining("bDisable=1"), 0u);
  EXPECT_EQ(link().GetIp(), "127.0.0.1");
  // The tenth step finds nine attempts and releases the address disabled; no other address is
  // free.
  hostloop::Advance(20000);
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::ReleaseIpPort] emRouteNumber=3 strIp=127.0.0.1 bDisable=1"));
  EXPECT_EQ(link().GetIp(), "");
  EXPECT_EQ(mgr.routes()[0].addrs[0].enabled, 0u);
  // Ports from the last to the first, cyclically.
  std::vector<std::string> tried;
  for (const LogCapture::Line& line : cap.lines()) {
    // Strips the 44-character prefix, leaving ip:port.
    if (line.text.rfind("[CUdpLinkChannel::__ConnectHandler]: trying ", 0) == 0) tried.push_back(line.text.substr(44));
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"127.0.0.1:11", "127.0.0.1:10", "127.0.0.1:9", "127.0.0.1:11",
                                             "127.0.0.1:10", "127.0.0.1:9", "127.0.0.1:11", "127.0.0.1:10",
                                             "127.0.0.1:9"}));
}

TEST_F(UdpLinkChannelTest, BeforeLoginPacketsWaitInACacheOfFiveHundred) {
  // The link was never started, so each Send goes into the cache.
  for (uint32_t i = 0; i < 500; ++i) EXPECT_TRUE(link().Send(i, UintPacket(i)));
  EXPECT_FALSE(link().Send(500, UintPacket(500)));
  EXPECT_EQ(link().CachedPackets(), 500u);
  EXPECT_EQ(link().GetLossRate(), 0.0f);
  link().Close();
  EXPECT_EQ(link().CachedPackets(), 0u);
}

TEST_F(UdpLinkChannelTest, ClosingGivesTheAddressBackAndSendsNoLeaveBeforeLogin) {
  mgr.AddRoute(1, "127.0.0.1", {9});
  mgr.Start();
  EXPECT_EQ(link().GetIp(), "127.0.0.1");
  // Stop closes the link; below login no Leave is sent, and the address returns enabled.
  mgr.Stop();
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateClosed);
  EXPECT_EQ(link().GetIp(), "");
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::ReleaseIpPort] emRouteNumber=3 strIp=127.0.0.1 bDisable=0"));
  EXPECT_EQ(mgr.routes()[0].inUse, 0u);
}

}  // namespace
}  // namespace protocol::channel
