// Two chatcore-host children, each a real module instance, call each other
// through the test servers of this process: the call is negotiated through
// the server and its frames go over the path the punch library found, or
// through the p2plinkd relay imlbs names.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <filesystem>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/p2p_relay.h"
#include "testserver/stun_server.h"
#include "testserver/video_shot_keeper.h"
#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;
using hostchild::Joined;

class VideoHostChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    linkd.setSameSid(linkdSameSid);
    testserver::ServeLinkdLists(front.script(), linkd);
    alice = Start(100201, "alice", aliceEnv);
    bob = Start(100202, "bob", bobEnv);
    ASSERT_TRUE(alice->waitFor("waited code=25", 60)) << Joined(alice->lines());
    ASSERT_TRUE(bob->waitFor("waited code=25", 60)) << Joined(bob->lines());
  }
  void TearDown() override {
    alice.reset();
    bob.reset();
    linkd.stop();
  }

  std::unique_ptr<HostChild> Start(uint32_t uid, const std::string& name,
                                   const std::map<std::string, std::string>& extra = {}) {
    const fs::path dir = data.path() / name;
    fs::create_directories(dir);
    return hostchild::StartLoggedIn(hostchild::HostProgram(), dir, lbs, uid, name, extra);
  }

  // Alice calls bob; the GUID both print.
  std::string Call() {
    alice->send("video 100202");
    auto call = alice->waitFor("video-call guid=(\\S+)");
    EXPECT_TRUE(call);
    const std::string guid = call ? (*call)[1] : std::string();
    EXPECT_TRUE(bob->waitFor("video-request guid=" + guid + " peer=100201")) << Joined(bob->lines());
    return guid;
  }

  // Whether imlbs names one linkd sid to both sides (set before SetUp).
  bool linkdSameSid = true;
  // What the children's environments add (set before SetUp).
  std::map<std::string, std::string> aliceEnv;
  std::map<std::string, std::string> bobEnv;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::P2PRelay linkd{testserver::P2PRelay::Kind::kLinkd};
  TempDataDir data;
  std::unique_ptr<HostChild> alice;
  std::unique_ptr<HostChild> bob;
};

TEST_F(VideoHostChildrenTest, AnAcceptedCallCarriesFramesOfEverySizeThroughTheLinkd) {
  const std::string guid = Call();
  bob->send("vaccept " + guid);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("video-action guid=" + guid + " code=3", 60)) << Joined(host->lines());
  }
  for (const char* size : {"1024", "1025", "2048", "100000"}) {
    alice->send(std::string("vframe ") + size + " 1");
    auto sent = alice->waitFor(std::string("video-sent bytes=") + size + " crc=(\\S+)");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(bob->waitFor(std::string("video-frame peer=100201 bytes=") + size + " crc=" + (*sent)[1], 30))
        << Joined(bob->lines());
  }
  alice->send("vcamera " + guid + " 2");
  EXPECT_TRUE(bob->waitFor("video-camera guid=" + guid + " action=2"));
  alice->send("vcancel " + guid);
  EXPECT_TRUE(bob->waitFor("video-state guid=" + guid + " state=6 detail=0"));
}

// Both children ask the test server's STUN port for their outside address;
// the shipped punch library finds a pair between them.
class VideoPunchHostChildrenTest : public VideoHostChildrenTest {
 protected:
  VideoPunchHostChildrenTest() {
    aliceEnv = {{"CHATCORE_STUN_SERVERS", "127.0.0.1:" + std::to_string(stun.port())}};
    bobEnv = aliceEnv;
  }
  // Loads the punch library in `hosts`.
  static void LoadPunch(std::initializer_list<HostChild*> hosts) {
    for (HostChild* host : hosts) {
      host->send("punch");
      ASSERT_TRUE(host->waitFor("^punch$"));
    }
  }
  testserver::StunServer stun;
  testserver::VideoShotKeeper shots{front.script()};
};

TEST_F(VideoPunchHostChildrenTest, ACallPunchesAndCarriesFramesOfEverySizeWithoutTheLinkd) {
  LoadPunch({alice.get(), bob.get()});
  const std::string guid = Call();
  const auto accepted = std::chrono::steady_clock::now();
  bob->send("vaccept " + guid);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("video-action guid=" + guid + " code=3", 60)) << Joined(host->lines());
    // 12: the handshake completed on the punched connection.
    EXPECT_TRUE(host->waitFor("video-state guid=" + guid + " state=12 detail=2")) << Joined(host->lines());
  }
  std::printf("punched call ready %lld ms after the accept\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - accepted)
                                         .count()));
  for (const char* size : {"1", "1024", "1025", "2048", "100000"}) {
    alice->send(std::string("vframe ") + size + " 1");
    auto sent = alice->waitFor(std::string("video-sent bytes=") + size + " crc=(\\S+)");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(bob->waitFor(std::string("video-frame peer=100201 bytes=") + size + " crc=" + (*sent)[1], 30))
        << Joined(bob->lines());
  }
  bob->send("vframe 100000 0");
  auto back = bob->waitFor("video-sent bytes=100000 crc=(\\S+)");
  ASSERT_TRUE(back);
  ASSERT_TRUE(alice->waitFor("video-frame peer=100202 bytes=100000 crc=" + (*back)[1], 30)) << Joined(alice->lines());
  EXPECT_EQ(linkd.udpLogins(), 0u);
  EXPECT_FALSE(shots.has(guid, "vpunchfailure"));
  EXPECT_GT(stun.answered(), 0u);
  alice->send("vcancel " + guid);
  EXPECT_TRUE(bob->waitFor("video-state guid=" + guid + " state=6 detail=0"));
  alice.reset();
  bob.reset();
  // Two addresses of one machine: the callee took the pair as a LAN path.
  EXPECT_NE(hostchild::P2PLogText(data.path() / "bob").find("Connecting to UDT server(LAN"), std::string::npos);
}

TEST_F(VideoPunchHostChildrenTest, ACallWhosePeerNeverAnswersThePunchFallsToTheLinkdInItsSetUpTime) {
  LoadPunch({alice.get()});  // bob has no punch library: alice's offer goes nowhere
  const std::string guid = Call();
  const auto accepted = std::chrono::steady_clock::now();
  bob->send("vaccept " + guid);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("video-action guid=" + guid + " code=3", 60)) << Joined(host->lines());
    // 13: the handshake completed through the relay.
    EXPECT_TRUE(host->waitFor("video-state guid=" + guid + " state=13 detail=2")) << Joined(host->lines());
  }
  std::printf("relayed call ready %lld ms after the accept\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - accepted)
                                         .count()));
  EXPECT_GT(linkd.udpLogins(), 0u);
  EXPECT_TRUE(shots.has(guid, "vpunchfailure"));
  // The punch gave up before the set-up time-out, which never fired.
  EXPECT_FALSE(shots.has(guid, "vconntimeout"));
  alice->send("vframe 100000 1");
  auto sent = alice->waitFor("video-sent bytes=100000 crc=(\\S+)");
  ASSERT_TRUE(sent);
  EXPECT_TRUE(bob->waitFor("video-frame peer=100201 bytes=100000 crc=" + (*sent)[1], 30)) << Joined(bob->lines());
}

// The relays as the test server ships them: imlbs names the two sides of a
// call sids of two linkd servers, so the caller has its linkd create the
// forwarding context before it reaches the callee.
class VideoTwoLinkdsHostChildrenTest : public VideoPunchHostChildrenTest {
 protected:
  VideoTwoLinkdsHostChildrenTest() { linkdSameSid = false; }
};

TEST_F(VideoTwoLinkdsHostChildrenTest, ACallWhosePeerNeverAnswersThePunchStartsTheCameraThroughTheForwardingContext) {
  LoadPunch({alice.get()});  // bob has no punch library: alice's offer goes nowhere
  const std::string guid = Call();
  bob->send("vaccept " + guid);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("video-action guid=" + guid + " code=3", 60)) << Joined(host->lines());
    EXPECT_TRUE(host->waitFor("video-state guid=" + guid + " state=13 detail=2")) << Joined(host->lines());
  }
  EXPECT_TRUE(shots.has(guid, "vpunchfailure"));
  alice->send("vframe 100000 1");
  auto sent = alice->waitFor("video-sent bytes=100000 crc=(\\S+)");
  ASSERT_TRUE(sent);
  EXPECT_TRUE(bob->waitFor("video-frame peer=100201 bytes=100000 crc=" + (*sent)[1], 30)) << Joined(bob->lines());
  alice.reset();
  bob.reset();
  EXPECT_EQ(hostchild::P2PLogText(data.path() / "alice").find("Receiver login with same linkd"), std::string::npos);
}

TEST_F(VideoHostChildrenTest, ARefusalReachesTheCaller) {
  const std::string guid = Call();
  bob->send("vrefuse " + guid);
  EXPECT_TRUE(alice->waitFor("video-action guid=" + guid + " code=1")) << Joined(alice->lines());
}

}  // namespace
