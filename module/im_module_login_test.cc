// The module object with the login: the getters, the host messages 3000 to
// 3002 and the reset at logout reach the login controller.

#include <gtest/gtest.h>

#include "module/im_module_imp.h"
#include "engine/request_packet.h"
#include "login/im_login.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"

namespace {

using protocol::ImModuleImp;

class Codes final : public protocol::ImLoginWatcher {
 public:
  void onLoginCode(uint32_t code) override { codes.push_back(code); }
  void onStatusChanged(uint32_t&) override {}
  void onServerTime(int64_t&) override {}
  std::vector<uint32_t> codes;
};

class ModuleLoginTest : public ::testing::Test {
 protected:
  // Every test starts from an initialised module wired to a NullHost, and the host is set before
  // init, in the same order getModule in the exports uses.
  ModuleLoginTest() {
    module.setProtocolMgr(&host);
    module.init();
  }
  // Casts the getter's interface down to the concrete imLogin so tests can reach uid(), state()
  // and send(); this relies on the getter returning an imLogin.
  protocol::im::imLogin& login() { return static_cast<protocol::im::imLogin&>(*module.getImLogin()); }

  // Declared before module, so the host is built first and destroyed after the module that was
  // given its address.
  testhost::NullHost host;
  ImModuleImp module;
};

TEST_F(ModuleLoginTest, GettersAnswerTheLoginServices) {
  ASSERT_NE(module.getImLogin(), nullptr);
  ASSERT_NE(module.getImLbsLogin(), nullptr);
  ASSERT_NE(module.getReqTimeout(), nullptr);
  // A freshly initialised module reports a relogin interval of 0.
  EXPECT_EQ(module.getImLbsLogin()->getReloginInterval(), 0u);
  EXPECT_FALSE(module.getImLogin()->isLoggedIn());
}

TEST_F(ModuleLoginTest, HostMessagesReachTheController) {
  LogCapture cap;
  Codes codes;
  module.getImLogin()->addWatcher(&codes);
  protocol::StatusMsg status;
  status.value = 7;
  module.handleMessage(&status);
  EXPECT_EQ(module.getImLogin()->getStatus(), 7u);

  protocol::LoginMsg in;
  in.uid = 42;
  in.cred1 = "token";
  in.cred2 = "key";
  in.cred3 = "someone";
  // A login message only stores its fields: uid becomes 42, state stays kIdle, the earlier status
  // 7 survives, and no watcher gets a code.
  module.handleMessage(&in);
  // Stored, nothing connected.
  EXPECT_EQ(login().uid(), 42u);
  EXPECT_EQ(login().state(), protocol::im::imLogin::kIdle);
  EXPECT_EQ(login().getStatus(), 7u);
  EXPECT_TRUE(codes.codes.empty());

  protocol::LogoutMsg out;
  out.check = 1;
  // Logout with check 1 logs at level 1, moves the controller to kLoggedOut and sends exactly one
  // code, 24, to the watcher; the credential "token" must appear in no captured line.
  module.handleMessage(&out);
  EXPECT_TRUE(cap.has(1, "[imLogin::logoutImServer] has call, bCheck:1"));
  EXPECT_EQ(login().state(), protocol::im::imLogin::kLoggedOut);
  EXPECT_EQ(codes.codes, (std::vector<uint32_t>{24}));
  EXPECT_EQ(cap.countContaining("token"), 0u);
  // Detached here because codes is a local that dies before the fixture's module.
  module.getImLogin()->removeWatcher(&codes);
}

TEST_F(ModuleLoginTest, ResetLogsTheControllerOut) {
  // A default OwnUidMsg is the logout reset; afterwards the controller is kLoggedOut and refuses
  // to send a uri-791 packet.
  protocol::OwnUidMsg reset;
  module.handleMessage(&reset);
  EXPECT_EQ(login().state(), protocol::im::imLogin::kLoggedOut);
  protocol::RequestPacket packet(791, protocol::EmptyPacket());
  EXPECT_FALSE(login().send(packet));
}

}  // namespace
