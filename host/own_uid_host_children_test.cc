// A host that only logs in, with no `setuid` first (as the README's by-hand
// recipe does): `login` tells the module the own uid itself, so the services
// never name the user 0, to peers or in the data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/host_child.h"
#include "tests/support/lbs_env.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/standalone_servers.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;
using hostchild::Joined;
using Servers = testserver::StandaloneServers;

// The users/<uid> folders the module made below `dir`.
std::vector<std::string> UserFolders(const fs::path& dir) {
  std::vector<std::string> uids;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_directory() && entry.path().parent_path().filename() == "users") {
      uids.push_back(entry.path().filename().string());
    }
  }
  return uids;
}

TEST(OwnUidHostChildrenTest, ALoginAloneNamesTheUserByHisUidToPeersAndOnDisk) {
  Servers servers;
  TempDataDir data;
  const fs::path aliceDir = data.path() / "alice";
  const fs::path bobDir = data.path() / "bob";
  fs::create_directories(aliceDir);
  fs::create_directories(bobDir);
  std::map<std::string, std::string> env = LbsLoopbackVars(servers.lbs);
  env["CHATCORE_DATA_DIR"] = aliceDir.string();
  auto alice = std::make_unique<HostChild>(hostchild::HostProgram(), env);
  alice->send("login 100001 alice-token alice-key alice 1");
  alice->send("wait 25 60");
  auto bob = hostchild::StartLoggedIn(hostchild::HostProgram(), bobDir, servers.lbs, Servers::kBob, "bob");
  ASSERT_TRUE(alice->waitFor("waited code=25", 60)) << Joined(alice->lines());
  ASSERT_TRUE(bob->waitFor("waited code=25", 60)) << Joined(bob->lines());

  alice->send("mcnick alice");
  alice->send("mccreate 7 100002:bob 100003:carol");
  const auto created = alice->waitFor("createmulchatres key=7 result=0 chat=(\\S+) .*");
  ASSERT_TRUE(created) << Joined(alice->lines());
  const std::string chat = (*created)[1];
  ASSERT_TRUE(bob->waitFor("invitedtomulchat chat=" + chat + " inviter=100001:alice .*")) << Joined(bob->lines());
  alice->send("mcsay " + chat + " 1 11 hello bob");
  ASSERT_TRUE(bob->waitFor("mulchatmessage chat=" + chat + " sender=100001:alice .* text=hello bob"))
      << Joined(bob->lines());
  // A member of uid 0 would show as `0:NICK` in a member list.
  const std::regex uidZero(".*[=,]0:.*");
  for (const std::string& line : bob->lines()) {
    if (line.rfind("mulchatdissolved", 0) == 0) continue;  // `remaining=0:` says none is left
    EXPECT_FALSE(std::regex_match(line, uidZero)) << line;
  }

  alice->send("quit");
  ASSERT_TRUE(alice->waitFor("released")) << Joined(alice->lines());
  alice.reset();
  const std::vector<std::string> folders = UserFolders(aliceDir);
  EXPECT_EQ(folders, std::vector<std::string>{"100001"}) << "user folders: " << Joined(folders);
}

}  // namespace
