// Two chatcore-host children on the single-channel transport (the front
// server lowers every offer's protocol level) with the front server's UDP
// side silent: the direct path gets nowhere, so the transfer goes through the
// p2pbridge imlbs names after 5 s, and the user's retransmission picks the
// TCP bridge (method 3) or the p2plinkd (method 5).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/p2p_relay.h"
#include "testserver/public_addr_answerer.h"
#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using hostchild::AutoAccept;
using hostchild::Contents;
using hostchild::HostChild;
using hostchild::Joined;
using hostchild::WriteRandom;

class P2PSxRelayHostChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front.setP2PLevel(2);
    frontUdp.setSilent(true);
    testserver::ServeBridgeLists(front.script(), bridge);
    testserver::ServeLinkdLists(front.script(), linkd);
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    alice = Start(100201, "alice");
    bob = Start(100202, "bob");
    ASSERT_TRUE(alice->waitFor("waited code=25", 60)) << Joined(alice->lines());
    ASSERT_TRUE(bob->waitFor("waited code=25", 60)) << Joined(bob->lines());
    ASSERT_TRUE(AutoAccept(*bob, data.path() / "bob" / "in"));
  }
  void TearDown() override {
    alice.reset();
    bob.reset();
    frontUdp.stop();
  }

  std::unique_ptr<HostChild> Start(uint32_t uid, const std::string& name) {
    const fs::path dir = data.path() / name;
    fs::create_directories(dir / "in");
    return hostchild::StartLoggedIn(hostchild::HostProgram(), dir, lbs, uid, name);
  }

  // Alice offers `file`, bob accepts on his own; with a method the offer is
  // retransmitted by it at once. Both sides must see it finish on `code`.
  void Run(const fs::path& file, const std::string& method, const std::string& code) {
    alice->send("sendfile 100202 " + file.string());
    auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
    ASSERT_TRUE(offer);
    const std::string guid = (*offer)[1];
    ASSERT_TRUE(alice->waitFor("p2p-response guid=" + guid + " answer=0"));
    if (!method.empty()) alice->send("retransmit " + guid + " " + method);
    for (HostChild* host : {alice.get(), bob.get()}) {
      ASSERT_TRUE(host->waitFor("p2p-finished guid=" + guid + " pathcode=" + code + " path=\\S+", 90))
          << Joined(host->lines());
      ASSERT_TRUE(host->waitFor("p2p-state guid=" + guid + " state=2 name=Finish", 30)) << Joined(host->lines());
      // Done: the host removes it, and bob's single-channel place frees for the next one.
      ASSERT_TRUE(host->waitFor("p2p-removed guid=" + guid + " state=2")) << Joined(host->lines());
    }
    EXPECT_EQ(Contents(data.path() / "bob" / "in" / file.filename()), Contents(file));
  }

  testserver::FrontServer front;
  testserver::PublicAddrAnswerer frontUdp{front.port()};
  testserver::P2PRelay bridge;
  testserver::P2PRelay linkd{testserver::P2PRelay::Kind::kLinkd};
  testserver::LbsServer lbs;
  TempDataDir data;
  std::unique_ptr<HostChild> alice;
  std::unique_ptr<HostChild> bob;
};

TEST_F(P2PSxRelayHostChildrenTest, ASilentDirectPathEscalatesToTheBridge) {
  bridge.setTcpSilent(true);  // the UDP login decides
  const fs::path file = data.path() / "escalated.bin";
  WriteRandom(file, 1u << 20, 71);
  Run(file, "", "11");
}

TEST_F(P2PSxRelayHostChildrenTest, RetransmitThreeRunsOverTheTcpBridgeFiveOverTheLinkd) {
  linkd.setTcpSilent(true);
  const fs::path big = data.path() / "five-tcp-bridge.bin";
  WriteRandom(big, 5u << 20, 72);
  Run(big, "3", "12");
  EXPECT_EQ(bridge.udpLogins(), 0u);
  const fs::path other = data.path() / "five-linkd.bin";
  WriteRandom(other, 5u << 20, 73);
  Run(other, "5", "31");
}

}  // namespace
