// Two chatcore-host children, each a real module instance with its own data
// folder, logged in to the test servers of this process: offers, incoming
// offers, refusals and acceptances reach the other side.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

class P2PHostChildrenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    file = data.path() / "offered file.bin";
    std::ofstream(file) << std::string(70000, 'z');
    alice = Start(100201, "alice");
    bob = Start(100202, "bob");
    ASSERT_TRUE(alice->waitFor("waited code=25"));
    ASSERT_TRUE(bob->waitFor("waited code=25"));
  }

  std::unique_ptr<HostChild> Start(uint32_t uid, const std::string& name) {
    const fs::path dir = data.path() / name;
    fs::create_directories(dir / "in");
    std::map<std::string, std::string> env = {
        {"CHATCORE_DATA_DIR", dir.string()},
        {"CHATCORE_LBS_HOSTS", ""},
        {"CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1"},
        {"CHATCORE_LBS_CNC_ADDRESSES", "127.0.0.1"},
        {"CHATCORE_LBS_TCP_PORTS", std::to_string(lbs.tcpPort())},
        {"CHATCORE_LBS_UDP_PORT", std::to_string(lbs.udpPort())},
    };
    auto child = std::make_unique<HostChild>((fs::path(CHATCORE_BIN_DIR) / "chatcore-host").string(), env);
    const std::string id = std::to_string(uid);
    child->send("setuid " + id);
    child->send("login " + id + " " + name + "-token " + name + "-key " + name + " 1");
    child->send("wait 25 20");
    return child;
  }

  // Alice offers the file; the GUID both sides print.
  std::string Offer() {
    alice->send("sendfile 100202 " + file.string());
    auto offer = alice->waitFor("p2p-offer guid=(\\S+)");
    EXPECT_TRUE(offer);
    return offer ? (*offer)[1] : std::string();
  }

  testserver::FrontServer front;
  testserver::LbsServer lbs;
  TempDataDir data;
  fs::path file;
  std::unique_ptr<HostChild> alice;
  std::unique_ptr<HostChild> bob;
};

TEST_F(P2PHostChildrenTest, OfferRefusalAndAcceptanceReachTheOtherHost) {
  const std::string first = Offer();
  ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + first +
                           " peer=100201 kind=0 size=70000 resume=0 held=0 path=\\S*offered%20file\\.bin"))
      << Joined(bob->lines());
  bob->send("refuse " + first);
  ASSERT_TRUE(alice->waitFor("p2p-response guid=" + first + " answer=1"));

  const std::string second = Offer();
  ASSERT_NE(second, first);
  ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + second + " .*"));
  bob->send("accept " + second + " " + (data.path() / "bob" / "in").string());
  ASSERT_TRUE(alice->waitFor("p2p-response guid=" + second + " answer=0"));
  // A GUID bob never saw cannot be accepted.
  bob->send("accept NOT-A-GUID /tmp");
  EXPECT_TRUE(bob->waitFor("error no offer NOT-A-GUID to accept"));
}

TEST_F(P2PHostChildrenTest, AutoAcceptAnswersInsideTheIncomingCallback) {
  bob->send("autoaccept " + (data.path() / "bob" / "in").string());
  const std::string guid = Offer();
  ASSERT_TRUE(bob->waitFor("p2p-incoming guid=" + guid + " .*"));
  ASSERT_TRUE(alice->waitFor("p2p-response guid=" + guid + " answer=0"));
  alice->send("cancel " + guid);
  EXPECT_TRUE(bob->waitFor("p2p-state guid=" + guid + " state=6 name=Cancel"));
}

}  // namespace
