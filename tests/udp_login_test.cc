// The login with its UDP link over loopback: the load balancer names the
// link server (group 1) and the UDP link server (group 2); the front link
// takes group 1, the UDP link of route 3 takes group 2, exchanges its key,
// logs in and goes online, and the controller hears it. Long timers run on
// the manual clock.

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "udp/udp_packets.h"
#include "testserver/udp_link_server.h"
#include "tests/support/login_fixture.h"
#include "tests/support/strand_settle.h"

namespace {

using linktest::Until;
using logintest::kUid;
using protocol::channel::CUdpLinkChannel;
using protocol::channel::UdpRouteAddr;
using protocol::channel::UdpRouteGroup;
using testserver::LinkServer;
using testserver::UdpLinkServer;
using testserver::WireReader;

constexpr uint32_t kFrontGroup = 1;
constexpr uint32_t kUdpGroup = 2;
constexpr uint32_t kRoute = 3;

class UdpLoginTest : public logintest::LoginFixture {
 protected:
  void SetUp() override {
    make();
    udp.setOnlineListener([this](uint32_t uid, uint32_t route) {
      std::lock_guard<std::mutex> guard(lock);
      told.emplace_back(uid, route);
    });
    rig->lbs.setServers({front(), udpServer()});
  }

  LinkServer front() { return {"127.0.0.1", kFrontGroup, {rig->front.port()}}; }
  LinkServer udpServer() { return {"127.0.0.1", kUdpGroup, {udp.port()}}; }
  CUdpLinkChannel& link() { return *rig->udpLinks->links().at(0); }
  std::vector<std::pair<uint32_t, uint32_t>> onlineTold() {
    std::lock_guard<std::mutex> guard(lock);
    return told;
  }
  const UdpRouteGroup* group(uint32_t id) {
    for (const UdpRouteGroup& g : rig->udpLinks->routes()) {
      if (g.uGroupId == id) return &g;
    }
    return nullptr;
  }
  // The controller heard route 3 online, first or after the front link.
  bool heardRouteOnline() {
    return cap.has(1, "ImLogin: Notify UI Refresh after front 3 login.") ||
           cap.has(1, "ImLogin: change status on front:3 ok. i'm logined already.");
  }
  // Logged in and online over both links.
  void loginOverBothLinks() {
    rig->start(kUid, "tok", "k", "acct");
    ASSERT_TRUE(online());
    ASSERT_TRUE(Until([&] { return link().GetState() == CUdpLinkChannel::kStateOnline && heardRouteOnline(); }));
    ASSERT_TRUE(Until([&] { return rig->front.onlineUsers().count(kUid) == 1; }));
  }

  std::mutex lock;
  std::vector<std::pair<uint32_t, uint32_t>> told;
  UdpLinkServer udp;  // last: its thread, which tells the listener, stops first
};

TEST_F(UdpLoginTest, UdpLinkTakesTheOtherGroupAndGoesOnlineBesideTheFrontLink) {
  ASSERT_NO_FATAL_FAILURE(loginOverBothLinks());
  logintest::Settle();
  EXPECT_EQ(watcher().count(25), 1u);

  // The front link took group 1, the UDP link of route 3 group 2.
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::SetCurrentTcp] uGroupId=1 strIp=127.0.0.1 "));
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::GetNotUsedIpPort] uGroupId=2 emRouteNumber=3 strIp=127.0.0.1"));
  ASSERT_NE(group(kFrontGroup), nullptr);
  ASSERT_NE(group(kUdpGroup), nullptr);
  EXPECT_EQ(group(kFrontGroup)->inUse, 0u);
  EXPECT_EQ(group(kUdpGroup)->inUse, 1u);
  EXPECT_EQ(group(kUdpGroup)->addrs.at(0).emRouteNumber, kRoute);
  EXPECT_EQ(rig->udpLinks->GetLinkIp(kRoute), "127.0.0.1");
  EXPECT_TRUE(login().IsChannelReady(protocol::im::imLogin::kChannelUdpLinks));

  // One key exchange with a good token, then the login and the online request
  // of route 3 in router packets.
  EXPECT_EQ(udp.keyExchanges(), 1u);
  EXPECT_EQ(udp.badTokens(), 0u);
  const std::vector<UdpLinkServer::Inner> inner = udp.inner();
  ASSERT_GE(inner.size(), 2u);
  EXPECT_EQ(inner[0].uri, protocol::channel::PCS_UdpLoginV2::uri);
  WireReader loginBody(inner[0].body);
  EXPECT_EQ(loginBody.u32(), kRoute);
  EXPECT_EQ(loginBody.u32(), kUid);
  EXPECT_EQ(loginBody.varstr(), "tok");
  EXPECT_EQ(inner[1].uri, protocol::channel::PCS_UdpOnlineV2::uri);
  EXPECT_EQ(onlineTold(), (std::vector<std::pair<uint32_t, uint32_t>>{{kUid, kRoute}}));

  // Logout closes the link, which leaves first and gives its address back.
  login().logout();
  ASSERT_TRUE(Until([&] { return udp.innerCount(protocol::channel::PCS_UdpLeave::uri) == 1; }));
  // The server forgets the link that left.
  EXPECT_TRUE(Until([&] { return udp.sessions().empty() && !udp.onlineSessionOf(kUid); }));
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateClosed);
  EXPECT_EQ(rig->udpLinks->GetLinkIp(kRoute), "");
  EXPECT_TRUE(rig->udpLinks->routes().empty());
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::FreeCurrentTcp]  uGroupId=1 strIp=127.0.0.1 "));
}

// A UDP link that logged in before the prepared list is brought online with
// it: the controller only logs its login in state 1.
TEST_F(UdpLoginTest, UdpLinkLoggedInBeforeThePreparedListGoesOnlineWithIt) {
  rig->front.setLoginReply(testserver::FrontServer::LoginReply::kSilent);
  rig->start(kUid);
  ASSERT_TRUE(Until([&] { return link().IsLoggedIn(); }));
  EXPECT_TRUE(cap.has(1, "ImLogin: i has not get prepare list. st:1"));
  logintest::Settle();
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateLoggedIn);
  EXPECT_EQ(udp.innerCount(protocol::channel::PCS_UdpOnlineV2::uri), 0u);

  // The login is asked again after 45 s, this time answered.
  rig->front.setLoginReply(testserver::FrontServer::LoginReply::kAccept);
  strandtest::AdvanceSettled(45000);
  ASSERT_TRUE(online());
  ASSERT_TRUE(Until([&] { return link().GetState() == CUdpLinkChannel::kStateOnline && heardRouteOnline(); }));
  EXPECT_EQ(udp.keyExchanges(), 1u);
  EXPECT_EQ(onlineTold(), (std::vector<std::pair<uint32_t, uint32_t>>{{kUid, kRoute}}));
}

// A lost front link frees its group; the UDP link stays online and makes the
// next login online again without a new key exchange. The load balancer then
// names group 2 first, which the UDP link holds, so the front link skips it.
TEST_F(UdpLoginTest, LostFrontLinkFreesItsGroupWhileTheUdpLinkStaysOnline) {
  ASSERT_NO_FATAL_FAILURE(loginOverBothLinks());
  rig->lbs.setServers({udpServer(), front()});
  rig->front.closeUser(kUid);
  ASSERT_TRUE(Until([&] { return cap.has(1, "ImLogin: tcp channel closed from err. uid = 100001."); }));
  EXPECT_TRUE(cap.has(1, "[CUdpLinkManager::FreeCurrentTcp]  uGroupId=1 strIp=127.0.0.1 "));
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateOnline);

  strandtest::AdvanceSettled(login().getReloginInterval() * 1000 + 100);
  ASSERT_TRUE(Until([&] { return watcher().count(25) == 2; }));
  EXPECT_EQ(cap.count(1, "[CUdpLinkManager::SetCurrentTcp] uGroupId=1 strIp=127.0.0.1 "), 2u);
  EXPECT_EQ(cap.count(1, "[CUdpLinkManager::SetCurrentTcp] uGroupId=2 strIp=127.0.0.1 "), 0u);
  EXPECT_EQ(rig->front.logins().size(), 2u);
  EXPECT_EQ(udp.keyExchanges(), 1u);
  EXPECT_EQ(udp.innerCount(protocol::channel::PCS_UdpLeave::uri), 0u);
  EXPECT_EQ(link().GetState(), CUdpLinkChannel::kStateOnline);
}

}  // namespace
