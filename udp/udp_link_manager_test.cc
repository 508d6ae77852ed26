/*
 * Drives CUdpLinkManager with no handlers attached, through its address pool (AddRoute, the Take
 * helper, ReleaseIpPort, SetCurrentTcp) and through the links it creates. Each test gets a fresh
 * fixture and so a fresh manager and pool. The checked log lines and the route numbers 3 and 4
 * come from the manager itself.
 */
#include "udp/udp_link_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "login/login_test_fakes.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::channel {
namespace {

using protocol::testing::UintPacket;

class UdpLinkManagerTest : public ::testing::Test {
 protected:
  // The host loop's clock moves only when a test moves it.
  void SetUp() override { hostloop::UseManualClock(); }

  // Takes an address for `route` as a link would.
  std::string Take(uint32_t route) {
    std::string ip;
    std::vector<uint16_t> ports;
    // Asks the pool exactly as a link would; the ports that come back are dropped.
    mgr.GetNotUsedIpPort(route, ip, ports);
    return ip;
  }

  // All three handlers are null, so these tests stay on pool and link bookkeeping.
  CUdpLinkManager mgr{nullptr, nullptr, nullptr};
};

TEST_F(UdpLinkManagerTest, CreatesAtMostTwoLinksWithRoutesThreeAndFour) {
  LogCapture cap;
  // Five is capped to kMaxLinks, 2, and the routes are 3 + index: 3 and 4. Fresh links hold no
  // address and none is logged in.
  mgr.CreateUdpLink(5);
  ASSERT_EQ(mgr.links().size(), 2u);
  EXPECT_EQ(mgr.links()[0]->GetRouteNumber(), 3u);
  EXPECT_EQ(mgr.links()[1]->GetRouteNumber(), 4u);
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::CreateUdpLink] route count : 2 "));
  EXPECT_EQ(mgr.GetLinkIp(3), "");
  EXPECT_FALSE(mgr.HasLoggedInLink());
  EXPECT_FALSE(mgr.SendOnLoggedInLink(1, UintPacket(1)));
}

TEST_F(UdpLinkManagerTest, AddingAnAddressAgainKeepsOneWithTheLatestPortsAndEnablesIt) {
  mgr.AddRoute(7, "10.0.0.1", {1, 2});
  // An empty ip and an empty port list are both ignored, so group 7 keeps only 10.0.0.1.
  mgr.AddRoute(7, "", {1});
  mgr.AddRoute(7, "10.0.0.9", {});
  ASSERT_EQ(Take(3), "10.0.0.1");
  mgr.ReleaseIpPort(3, "10.0.0.1", true);
  // After the disabling release no enabled address is left, so Take yields "".
  EXPECT_EQ(Take(3), "");
  // Re-adding the known ip updates the single entry in place: it is enabled again and takes the
  // ports {5}.
  mgr.AddRoute(7, "10.0.0.1", {5});
  ASSERT_EQ(mgr.routes().size(), 1u);
  ASSERT_EQ(mgr.routes()[0].addrs.size(), 1u);
  EXPECT_EQ(mgr.routes()[0].addrs[0].enabled, 1u);
  EXPECT_EQ(mgr.routes()[0].addrs[0].ports, std::vector<uint16_t>{5});
  EXPECT_EQ(Take(3), "10.0.0.1");
}

TEST_F(UdpLinkManagerTest, TheTcpGroupIsNeverHandedToAUdpLink) {
  LogCapture cap;
  mgr.AddRoute(1, "10.0.0.1", {22});
  mgr.SetCurrentTcp(1, "10.0.0.1", {22});
  // Group 1 is the TCP link's, so it is skipped until FreeCurrentTcp.
  EXPECT_EQ(Take(3), "");
  mgr.FreeCurrentTcp();
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::SetCurrentTcp] uGroupId=1 strIp=10.0.0.1 "));
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::FreeCurrentTcp]  uGroupId=1 strIp=10.0.0.1 "));
  EXPECT_EQ(Take(3), "10.0.0.1");
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::GetNotUsedIpPort] uGroupId=1 emRouteNumber=3 strIp=10.0.0.1"));
}

TEST_F(UdpLinkManagerTest, TwoLinksNeverShareAGroup) {
  // The pool shuffles its groups, so the test repeats to cover different orders.
  for (int round = 0; round < 20; ++round) {
    CUdpLinkManager pool(nullptr, nullptr, nullptr);
    pool.AddRoute(1, "10.0.1.1", {1});
    pool.AddRoute(1, "10.0.1.2", {1});
    pool.AddRoute(2, "10.0.2.1", {1});
    std::string a, b, c;
    std::vector<uint16_t> ports;
    pool.GetNotUsedIpPort(3, a, ports);
    pool.GetNotUsedIpPort(4, b, ports);
    pool.GetNotUsedIpPort(5, c, ports);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // The first 7 characters, "10.0.1." or "10.0.2.", name the group, so the two addresses must
    // differ there.
    EXPECT_NE(a.substr(0, 7), b.substr(0, 7));
    // Both groups are held, so route 5 finds none free.
    EXPECT_EQ(c, "");
    std::map<uint32_t, std::vector<std::string>> used;
    pool.GetUdpUsedInfo(used);
    EXPECT_EQ(used.size(), 2u);
  }
}

TEST_F(UdpLinkManagerTest, ADisablingReleaseFreesTheGroupForItsOtherAddresses) {
  LogCapture cap;
  mgr.AddRoute(1, "10.0.0.1", {1});
  mgr.AddRoute(1, "10.0.0.2", {1});
  ASSERT_EQ(Take(3), "10.0.0.1");
  mgr.ReleaseIpPort(3, "10.0.0.1", true);
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::ReleaseIpPort] emRouteNumber=3 strIp=10.0.0.1 bDisable=1"));
  EXPECT_EQ(Take(3), "10.0.0.2");
  mgr.ReleaseIpPort(3, "10.0.0.2", false);
  EXPECT_EQ(Take(4), "10.0.0.2");
  std::map<uint32_t, std::vector<std::string>> used;
  mgr.GetUdpUsedInfo(used);
  EXPECT_EQ(used[1], std::vector<std::string>{"10.0.0.2"});
  mgr.FreeLinkInfo();
  mgr.GetUdpUsedInfo(used);
  EXPECT_TRUE(used.empty());
}

TEST_F(UdpLinkManagerTest, BestLinkTiesGoToTheEarlierLinkWhichCachesUntilLogin) {
  mgr.CreateUdpLink(2);
  // Neither link has a loss figure yet, so the tie goes to link 0. It is not logged in, so it
  // caches both packets.
  mgr.SendOnBestLink(9, UintPacket(1));
  mgr.SendOnBestLink(9, UintPacket(2));
  EXPECT_EQ(mgr.links()[0]->CachedPackets(), 2u);
  EXPECT_EQ(mgr.links()[1]->CachedPackets(), 0u);
  mgr.ClearCachePacket();
  EXPECT_EQ(mgr.links()[0]->CachedPackets(), 0u);
}

}  // namespace
}  // namespace protocol::channel
