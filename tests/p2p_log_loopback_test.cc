// The P2P log through the whole module: a login through the load balancer
// opens "p2p.<account>.log" beside the module log, and the server's statistics
// query for the P2P log reads that file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/module_log.h"
#include "engine/packet.h"
#include "engine/text_convert.h"
#include "login/statistics_packets.h"
#include "module/im_module_imp.h"
#include "p2p/common/p2p_log.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/login_rig.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;

TEST(P2PLogLoopback, ALoginOpensTheP2PLogOfTheAccount) {
  // A folder of its own: other tests of the same account write their P2P log
  // lines into the shared one at the same time.
  TempDataDir data;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  SetLbsLoopbackEnv(lbs);
  protocol::p2p::P2PLog::Close();
  logintest::RecordingHost host;
  auto module = std::make_unique<protocol::ImModuleImp>();
  module->setProtocolMgr(&host);
  module->init();
  module->getImLogin()->login(100001, "token", "key", "p2paccount", 1, nullptr);
  module->getImLogin()->login2();
  ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
  const auto [current, backup] = protocol::p2p::P2PLog::GetFilePaths();
  const std::filesystem::path path(current);
  EXPECT_EQ(path.parent_path(), std::filesystem::path(protocol::WStringToString(ModuleLog::GetLogDir())).parent_path());
  EXPECT_EQ(path.filename().string().rfind("p2p.", 0), 0u);
  EXPECT_EQ(backup, current.substr(0, current.size() - 4) + ".old.log");
  const std::string before = ModuleLog::TimeText();
  protocol::p2p::P2PLog::Write(protocol::p2p::kP2PInfo, "[P2PLogLoopback]written after login");
  std::ifstream in(current);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("p2p log opened: "), std::string::npos);
  EXPECT_NE(text.str().find(":info  - [P2PLogLoopback]written after login"), std::string::npos);

  std::mutex lock;
  std::vector<protocol::PCS_QueryStatisticsRes> answers;
  front.script().on(protocol::PCS_QueryStatisticsRes::kUri, [&](testserver::Session&, const testserver::Arrival& packet) {
    const auto view = testserver::ReadPacket(packet.bytes);
    protocol::PCS_QueryStatisticsRes answer;
    if (!view || !sox::StringToPacket(view->body, answer)) return;
    std::lock_guard<std::mutex> guard(lock);
    answers.push_back(answer);
  });
  protocol::PCS_QueryStatistics query;
  query.tag = "p2p-window";
  query.fromTime = before.substr(4, 15);  // "Mon DD HH:MM:SS"
  query.maxLines = 1000;
  query.answerByTcp = 1;
  query.logKind = protocol::PCS_QueryStatistics::kP2PLog;
  ASSERT_TRUE(front.sendToUser(100001, testserver::MakePacket(query.kUri, sox::PacketToString(query))));
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> guard(lock);
    return !answers.empty();
  }));
  EXPECT_EQ(answers[0].tag, "p2p-window");
  EXPECT_EQ(answers[0].logKind, protocol::PCS_QueryStatistics::kP2PLog);
  EXPECT_NE(answers[0].data.find(":info  - [P2PLogLoopback]written after login"), std::string::npos);
  module.reset();
  protocol::p2p::P2PLog::Close();
}

// The size rule holds in a long-lived process: a session that writes past
// 2,048,000 bytes moves the file to its backup as it goes, and a file that
// reached the limit between two logins of the same account is moved at the
// second login, though the log never closed. Never more than the limit plus
// a line in the current file, one backup.
TEST(P2PLogLoopback, TheSizeRuleHoldsWhileASessionRunsAndAtEveryLogin) {
  using protocol::p2p::P2PLog;
  TempDataDir data;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  SetLbsLoopbackEnv(lbs);
  P2PLog::Close();
  logintest::RecordingHost host;
  auto module = std::make_unique<protocol::ImModuleImp>();
  module->setProtocolMgr(&host);
  module->init();
  auto loginOnce = [&] {
    module->getImLogin()->login(100001, "token", "key", "p2psizerule", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
  };
  loginOnce();
  const auto [current, backup] = P2PLog::GetFilePaths();
  ASSERT_FALSE(current.empty());
  // Start from nothing: earlier runs may have left files behind.
  module->getImLogin()->logout();
  P2PLog::Close();
  std::filesystem::remove(current);
  std::filesystem::remove(backup);
  loginOnce();
  auto size = [](const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? uintmax_t{0} : n;
  };

  const std::string filler(1000, 'x');
  uintmax_t largest = 0;
  for (int line = 0; line < 2100; ++line) {
    P2PLog::Write(protocol::p2p::kP2PInfo, "[P2PLogLoopback]%d %s", line, filler.c_str());
    largest = std::max(largest, size(current));
  }
  EXPECT_LT(largest, P2PLog::kRotateBytes + 2 * filler.size());
  EXPECT_GE(size(backup), P2PLog::kRotateBytes);
  EXPECT_LT(size(current), P2PLog::kRotateBytes);
  {
    std::ifstream in(current);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("p2p log opened: ", 0), 0u);
    EXPECT_NE(text.str().find("[P2PLogLoopback]2099 "), std::string::npos);
  }

  // Between two logins the file reaches the limit (another writer of the
  // same folder, or an earlier process): the next login moves it.
  module->getImLogin()->logout();
  {
    std::ofstream grow(current, std::ios::app);
    grow << std::string(P2PLog::kRotateBytes, 'y') << "\n";
  }
  loginOnce();
  EXPECT_LT(size(current), 4096u);
  EXPECT_GT(size(backup), P2PLog::kRotateBytes);
  P2PLog::Write(protocol::p2p::kP2PInfo, "[P2PLogLoopback]after the second login");
  {
    std::ifstream in(current);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[P2PLogLoopback]after the second login"), std::string::npos);
  }
  module.reset();
  P2PLog::Close();
  std::filesystem::remove(current);
  std::filesystem::remove(backup);
}

}  // namespace
