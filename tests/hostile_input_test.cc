// What one hostile packet may cost the login over loopback: load-balancer
// answers out of turn or of absurd size, packets that are no load-balancer
// answer on its UDP link, and peer messages for someone else in a batch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/limits.h"
#include "tests/support/login_fixture.h"
#include "testserver/im_wire.h"

namespace {

using linktest::Until;
using logintest::ArrivalsOf;
using logintest::kUid;
using logintest::Settle;
using testserver::LbsServer;
using testserver::LinkServer;
using testserver::MakePacket;
using testserver::WireWriter;

constexpr uint32_t kLbsList = 28702;
constexpr uint32_t kAppPeerBatch = 4639;
constexpr uint32_t kAppPeer = 1316;
constexpr uint16_t kChannelUdp = 3;

std::string AppPeer(uint32_t from, uint32_t to, uint32_t uri, const std::string& body, bool save, uint32_t msgId) {
  WireWriter w;
  w.u32(from).u32(to).u32(uri).varstr(body).u8(save ? 1 : 0).u32(msgId).u32(0);
  return w.bytes();
}

// `n` link servers, each of a group of its own.
std::vector<LinkServer> ManyServers(uint32_t n) {
  std::vector<LinkServer> servers;
  servers.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    servers.push_back({"10." + std::to_string(i >> 16 & 0xff) + "." + std::to_string(i >> 8 & 0xff) + "." +
                           std::to_string(i & 0xff),
                       1000 + i,
                       {4001}});
  }
  return servers;
}

size_t RouteAddresses(const protocol::channel::CUdpLinkManager& links) {
  size_t n = 0;
  for (const auto& group : links.routes()) n += group.addrs.size();
  return n;
}

size_t PayloadsPosted(const logintest::RecordingHost& host) {
  size_t n = 0;
  for (const auto& p : host.posted) n += p.type == protocol::PayloadMsg::kType;
  return n;
}

class HostileInputTest : public logintest::LoginFixture {};

TEST_F(HostileInputTest, AHugeLoadBalancerAnswerIsCutToTheCapWithOneLine) {
  make();
  rig->lbs.setTcpReply(LbsServer::Reply::kSilent);
  rig->lbs.setUdpReply(LbsServer::Reply::kSilent);
  rig->start(kUid);
  ASSERT_EQ(rig->lbsLogin->lbsState(), protocol::im::CImLbsLogin::kWaiting);

  deliver(kLbsList, testserver::MakeLbsList(1, ManyServers(100000), kChannelUdp));
  EXPECT_TRUE(cap.has(2, "LoginLbs: answer names 100000 link servers, only the first 1024 taken"));
  EXPECT_EQ(rig->lbsLogin->lbsState(), protocol::im::CImLbsLogin::kListReceived);
  // One server went to the front link at once; the rest wait in the queue.
  EXPECT_EQ(rig->lbsLogin->queued(), protocol::kMaxLbsServers - 1);
  EXPECT_EQ(RouteAddresses(*rig->udpLinks), protocol::kMaxLbsServers);

  // Further answers never take the queue or the pool past the cap.
  deliver(kLbsList, testserver::MakeLbsList(1, ManyServers(5000), kChannelUdp));
  EXPECT_LE(rig->lbsLogin->queued(), protocol::kMaxLbsServers);
  EXPECT_EQ(RouteAddresses(*rig->udpLinks), protocol::kMaxLbsServers);
  EXPECT_EQ(cap.countContaining("LoginLbs: server queue full"), 1u);
}

TEST_F(HostileInputTest, ALoadBalancerAnswerNobodyWaitsForQueuesNothing) {
  make();
  deliver(kLbsList, testserver::MakeLbsList(1, ManyServers(3), kChannelUdp));
  EXPECT_TRUE(cap.has(1, "LoginLbs: res from imlbs but st is 0. drop"));
  EXPECT_EQ(rig->lbsLogin->queued(), 0u);
  EXPECT_TRUE(rig->udpLinks->routes().empty());

  deliver(67607, testserver::MakeEnterpriseList(ManyServers(3)));
  EXPECT_TRUE(cap.has(1, "LoginLbs: enterprise list but imlink status is 0. drop"));
  EXPECT_EQ(rig->lbsLogin->queued(), 0u);
  EXPECT_EQ(rig->lbsLogin->lbsState(), protocol::im::CImLbsLogin::kIdle);
}

TEST_F(HostileInputTest, TheLoadBalancersUdpLinkPassesOnlyItsAnswers) {
  make();
  // Only the UDP side answers, and puts a peer message for the user in front.
  rig->lbs.setTcpReply(LbsServer::Reply::kSilent);
  rig->lbs.setUdpPrelude({MakePacket(kAppPeer, AppPeer(7, kUid, 2340, "planted", false, 0))});
  loginOnline();
  Settle();
  EXPECT_EQ(PayloadsPosted(rig->host), 0u);
  EXPECT_TRUE(cap.has(2, "LoginLbs: udp packet of uri 5|36 is no load-balancer answer, dropped"));
  EXPECT_TRUE(cap.countContaining("Get imlk info back from UDP") > 0);
}

TEST_F(HostileInputTest, ABatchedPeerMessageForAnotherUserIsDroppedAndNotReceipted) {
  make();
  loginOnline();
  WireWriter batch;
  batch.u32(2).raw(AppPeer(7, kUid + 1, 2340, "theirs", true, 11)).raw(AppPeer(8, kUid, 2340, "mine", true, 12));
  rig->front.sendToUser(kUid, MakePacket(kAppPeerBatch, batch.bytes()));
  ASSERT_TRUE(Until([&] { return ArrivalsOf(rig->front.script(), 4383).size() == 1; }));
  Settle();
  ASSERT_EQ(PayloadsPosted(rig->host), 1u);
  for (const auto& p : rig->host.posted) {
    if (p.type != protocol::PayloadMsg::kType) continue;
    EXPECT_EQ(p.payload, "mine");
  }
  EXPECT_EQ(logintest::Body(ArrivalsOf(rig->front.script(), 4383)[0]),
            std::string("\x01\x00\x00\x00\x0c\x00\x00\x00", 8));
}

}  // namespace
