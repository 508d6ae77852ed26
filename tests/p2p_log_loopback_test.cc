// The P2P log through the whole module: a login through the load balancer
// opens "p2p.<account>.log" beside the module log, and the statistics query
// sees its paths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/module_log.h"
#include "engine/p2p_log_files.h"
#include "engine/text_convert.h"
#include "module/im_module_imp.h"
#include "p2p/common/p2p_log.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/login_rig.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"

namespace {

using linktest::Until;

TEST(P2PLogLoopback, ALoginOpensTheP2PLogOfTheAccount) {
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
  const auto [current, backup] = protocol::P2PLogFiles::Get();
  const std::filesystem::path path(current);
  EXPECT_EQ(path.parent_path(), std::filesystem::path(protocol::WStringToString(ModuleLog::GetLogDir())).parent_path());
  EXPECT_EQ(path.filename().string().rfind("p2p.", 0), 0u);
  EXPECT_EQ(backup, current.substr(0, current.size() - 4) + ".old.log");
  protocol::p2p::P2PLog::Write(protocol::p2p::kP2PInfo, "[P2PLogLoopback]written after login");
  std::ifstream in(current);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("p2p log opened: "), std::string::npos);
  EXPECT_NE(text.str().find(":info  - [P2PLogLoopback]written after login"), std::string::npos);
  module.reset();
  protocol::p2p::P2PLog::Close();
}

}  // namespace
