// chatcore-host against the servers chatcore-testserver runs, as a person
// meets them: what the host asks about the demo users and their game and
// world comes back, and a contact the user made survives a quit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/standalone_servers.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;
using hostchild::Joined;

class StandaloneServersHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<HostChild> Start() {
    auto child = hostchild::StartLoggedIn(hostchild::HostProgram(), data.path(), servers.lbs,
                                          testserver::StandaloneServers::kAlice, "alice");
    EXPECT_TRUE(child->waitFor("waited code=25", 60)) << Joined(child->lines());
    return child;
  }

  // Quits and waits until the process is gone.
  static void Quit(std::unique_ptr<HostChild>& child) {
    child->send("quit");
    EXPECT_TRUE(child->waitFor("released", 60)) << Joined(child->lines());
    child.reset();
  }

  testserver::StandaloneServers servers;
  TempDataDir data;
};

TEST_F(StandaloneServersHostTest, AnswersWhatTheHostAsksAboutTheDemoUsersTheGameAndTheWorld) {
  auto alice = Start();
  struct Ask {
    const char* command;
    const char* line;
  };
  const Ask asks[] = {
      {"uinfo 100002", "uinfo uid=100002 nick=bob sign=gone fishing"},
      {"uinfo 100003", "uinfo uid=100003 nick=carol sign=back soon"},
      {"photo 100002", "photo uid=100002 index=2 custom="},
      {"photo 100001", "photo uid=100001 index=1 custom="},
      // Game type 0 is not installed on this machine.
      {"gameinfo", "gameplugin type=0 status=3"},
      {"gamebottom 2", "gamebottom key=2 text=2 buddies playing"},
      {"gameconfig 1", "gameconfig type=0 status=1"},
      {"qa worlds", "qaworld wid=1 name=Harbor"},
  };
  for (const Ask& ask : asks) {
    alice->send(ask.command);
    EXPECT_TRUE(alice->waitFor(ask.line, 60)) << ask.command << "\n" << Joined(alice->lines());
  }
  Quit(alice);
}

TEST_F(StandaloneServersHostTest, AContactMadeJustBeforeAQuitIsThereAtTheNextStart) {
  auto alice = Start();
  alice->send("chat 100002 1 hello bob");
  ASSERT_TRUE(alice->waitFor("chat peer=100002_@U seq=1", 60)) << Joined(alice->lines());
  Quit(alice);

  alice = Start();
  // The list is loaded with the buddy list after the login.
  bool listed = false;
  for (int i = 0; i < 60 && !listed; ++i) {
    alice->send("recent");
    listed = alice->waitFor("recent key=100002_@U kind=buddy", 1).has_value();
  }
  EXPECT_TRUE(listed) << Joined(alice->lines());
  Quit(alice);
}

}  // namespace
