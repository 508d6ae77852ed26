// Two chatcore-host children, each a real module instance, call each other
// through the test servers of this process: the call is negotiated through
// the server and its frames go through the p2plinkd relay imlbs names.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/p2p_relay.h"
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
    linkd.setSameSid(true);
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

// The punch library's test mode hands both sides a loopback UDP connection:
// the call never asks for a relay, and alice's library flips a byte of her
// first whole frame, which bob reports to the server.
class VideoPunchHostChildrenTest : public VideoHostChildrenTest {
 protected:
  VideoPunchHostChildrenTest() {
    aliceEnv = {{"PUNCHKIT_TEST_MODE", "2"}, {"PUNCHKIT_TEST_CORRUPT", "1"}};
    bobEnv = {{"PUNCHKIT_TEST_MODE", "2"}};
  }
  testserver::VideoShotKeeper shots{front.script()};
};

TEST_F(VideoPunchHostChildrenTest, ACallOnThePunchPathCarriesFramesAndReportsAChecksumError) {
  for (HostChild* host : {alice.get(), bob.get()}) {
    host->send("punch");  // loads the punch library
    ASSERT_TRUE(host->waitFor("^punch$"));
  }
  const std::string guid = Call();
  bob->send("vaccept " + guid);
  for (HostChild* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->waitFor("video-action guid=" + guid + " code=3", 20)) << Joined(host->lines());
    // 12: the handshake completed on the punch connection.
    EXPECT_TRUE(host->waitFor("video-state guid=" + guid + " state=12 detail=2")) << Joined(host->lines());
  }
  EXPECT_EQ(linkd.udpLogins(), 0u);

  alice->send("vframe 600 1");
  auto hasError = [&] {
    for (const testserver::VideoShot& shot : shots.shots()) {
      if (shot.name == "vframefnverrorM" && shot.guid == guid && shot.action == 12) return true;
    }
    return false;
  };
  ASSERT_TRUE(testwait::SpinUntil(hasError)) << Joined(bob->lines());
  // The fake's connection is plain UDP without retransmission: frames stay
  // well inside a socket buffer (the relay path carries the 100000-byte ones).
  for (const char* size : {"700", "1025", "20000"}) {
    alice->send(std::string("vframe ") + size + " 1");
    auto sent = alice->waitFor(std::string("video-sent bytes=") + size + " crc=(\\S+)");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(bob->waitFor(std::string("video-frame peer=100201 bytes=") + size + " crc=" + (*sent)[1], 30))
        << Joined(bob->lines());
  }
  alice->send("vcancel " + guid);
  EXPECT_TRUE(bob->waitFor("video-state guid=" + guid + " state=6 detail=0"));
}

TEST_F(VideoHostChildrenTest, ARefusalReachesTheCaller) {
  const std::string guid = Call();
  bob->send("vrefuse " + guid);
  EXPECT_TRUE(alice->waitFor("video-action guid=" + guid + " code=1")) << Joined(alice->lines());
}

}  // namespace
