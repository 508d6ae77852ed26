/*
 * Drives CMsgSecure with a fake route, a fake sender behind a real retry manager, and a dispatcher
 * holding its form table. The tests check what each request puts on the wire, what it logs, and
 * how each answer reaches the watcher. SecureRecorder turns every watcher call into a string, so
 * the order of answers can be compared in one vector.
 */
#include "chat/msg_secure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakeSender;
using protocol::testing::FakeServiceRoute;

constexpr uint32_t kOwn = 100;

class SecureRecorder final : public MsgSecureWatcher {
 public:
  void onMsgSecureConfig(const uint32_t& config) override { events.push_back("config " + std::to_string(config)); }
  void onBindMobileCheck(const bool& bound) override { events.push_back(bound ? "bound yes" : "bound no"); }
  void onVerifyCodeGet(const uint32_t& task, const uint32_t& ret) override {
    events.push_back("get " + std::to_string(task) + " " + std::to_string(ret));
  }
  void onVerifyCodeSet(const uint32_t& task, const uint32_t& ret) override {
    events.push_back("set " + std::to_string(task) + " " + std::to_string(ret));
  }
  void onMsgSecureConfigSet(const bool& result) override { events.push_back(result ? "configset yes" : "configset no"); }
  std::vector<std::string> events;
};

class MsgSecureTest : public ::testing::Test {
 protected:
  // The retry manager must be installed as the singleton before GetMsgSecureConfig runs, since
  // that method looks it up through Instance().
  void SetUp() override {
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    CImRetryManager::SetInstance(retry.get());
    route.uid = kOwn;
    // SetRoute avoids the need for a login controller; ownUid then reads uid 100 from the fake
    // route.
    secure.SetRoute(&route);
    secure.addWatcher(&seen);
    // Registering the form table lets Deliver reach the handlers.
    dispatcher.addForms(CMsgSecure::GetFormTable(), &secure);
  }
  void TearDown() override {
    // The singleton is cleared before the manager is destroyed, so no lookup finds a freed object.
    CImRetryManager::SetInstance(nullptr);
    retry.reset();
    WinTimerRegistry::Destroy();
  }

  FakeSender tcp;
  std::unique_ptr<CImRetryManager> retry;
  FakeServiceRoute route;
  WinDataHandler dispatcher;
  SecureRecorder seen;
  CMsgSecure secure;
};

TEST_F(MsgSecureTest, TheConfigurationIsAskedThroughTheRetryManagerTheRestInTheEnvelope) {
  secure.GetMsgSecureConfig();
  ASSERT_EQ(tcp.sent.size(), 1u);
  // The retry manager sends the configuration request on the fake sender, wrapped in a
  // PCS_WrapRequest, not through the route.
  const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(tcp.sent[0].body);
  EXPECT_EQ(wrap.uri, secure_uri::kGetConfig);
  EXPECT_EQ(wrap.svid, 250u);
  EXPECT_EQ(wrap.ids, (std::vector<uint32_t>{kOwn}));
  EXPECT_TRUE(wrap.payload.empty());

  secure.CheckBindMobile();
  ASSERT_EQ(route.sent.size(), 1u);
  EXPECT_EQ(route.sent[0].uri, secure_uri::kCheckBind);
  EXPECT_EQ(route.sent[0].uid, kOwn);
  EXPECT_EQ(route.sent[0].serviceId, 250u);
  // StringPacket() is pinned to these two bytes.
  EXPECT_EQ(Hex(route.sent[0].body), "00 00");
}

TEST_F(MsgSecureTest, VerifyCodesGoToTheSmallerUidAndTheirReasonIsCut) {
  LogCapture log;
  struct Case {
    uint32_t reason;
    uint32_t limit;
    uint8_t sentReason;
    uint32_t uid;
    const char* word;
  };
  // {7, 0} shows both rules: reason 7 is cut to 2, and the limit 0 wins over uid 100.
  const Case cases[] = {
      {0, 0xFFFFFFFF, 0, kOwn, "GETMSG"}, {1, 50, 1, 50, "OPEN"}, {7, 0, 2, 0, "CLOSE"}, {2, kOwn, 2, kOwn, "CLOSE"}};
  for (const Case& c : cases) {
    route.sent.clear();
    secure.SetVerifyCode(4, c.reason, "secret-code", c.limit);
    ASSERT_EQ(route.sent.size(), 1u);
    EXPECT_EQ(route.sent[0].uid, c.uid);
    const MsgSecureCodeReq req = Decode<MsgSecureCodeReq>(route.sent[0].body);
    EXPECT_EQ(req.reason, c.sentReason);
    EXPECT_EQ(req.code, "secret-code");
    EXPECT_EQ(req.taskId, 4u);
    // The logged word follows the cut reason, not the one passed in.
    EXPECT_TRUE(log.has(1, std::string("[CMsgSecure::SetVerifyCode] reason(") + c.word + ") taskID(4)"));
  }
  route.sent.clear();
  secure.GetVerifyCode(3, 0);
  secure.GetVerifyCode(3, 0xFFFFFFFF);
  ASSERT_EQ(route.sent.size(), 2u);
  EXPECT_EQ(route.sent[0].uid, 0u);
  EXPECT_EQ(route.sent[1].uid, kOwn);
  // The body of UintStringPacket(3, "") is pinned to these six bytes.
  EXPECT_EQ(Hex(route.sent[0].body), "03 00 00 00 00 00");
  EXPECT_EQ(log.countContaining("secret-code"), 0u);
}

TEST_F(MsgSecureTest, OpeningSendsCloseFlagZeroAndTheCodeStaysOutOfTheLog) {
  LogCapture log;
  secure.SetMsgSecureConfig(1, "c0de");
  secure.SetMsgSecureConfig(0, "c0de");
  ASSERT_EQ(route.sent.size(), 2u);
  EXPECT_EQ(route.sent[0].uri, secure_uri::kSetConfig);
  EXPECT_EQ(Decode<MsgSecureConfigReq>(route.sent[0].body).closeFlag, 0);
  EXPECT_EQ(Decode<MsgSecureConfigReq>(route.sent[1].body).closeFlag, 1);
  EXPECT_TRUE(log.has(1, "[CMsgSecure::SetMsgSecureConfig] OPEN"));
  EXPECT_TRUE(log.has(1, "[CMsgSecure::SetMsgSecureConfig] CLOSE"));
  EXPECT_EQ(log.countContaining("c0de"), 0u);
}

TEST_F(MsgSecureTest, EachAnswerReachesItsSlotBeforeItsLogLine) {
  LogCapture log;
  // 99 marks that the probe has not run yet, so only its first call records a count.
  size_t linesAtCall = 99;
  struct Probe final : MsgSecureWatcher {
    std::function<void()> hook;
    void onMsgSecureConfigSet(const bool&) override { hook(); }
  } probe;
  probe.hook = [&] {
    // Counts the configSet log lines at the moment the watcher is called.
    if (linesAtCall == 99) linesAtCall = log.countContaining("configSet");
  };
  secure.addWatcher(&probe);
  protocol::testing::Deliver(dispatcher, secure_uri::kConfigRes, Bytes("2A 00 00 00"));
  // Any nonzero byte reads as bound, so 05 gives bound yes.
  protocol::testing::Deliver(dispatcher, secure_uri::kCheckBindRes, Bytes("05"));
  // The return value comes first and the task id second, while the recorder prints the task first,
  // hence get 9 1.
  protocol::testing::Deliver(dispatcher, secure_uri::kGetVerifyRes, Bytes("01 00 00 00 09 00 00 00"));
  MsgSecureCodeRes set;
  set.code = "x";
  set.returnValue = 3;
  set.taskId = 8;
  protocol::testing::Deliver(dispatcher, secure_uri::kSetVerifyRes, set);
  // The second byte is result: 02 reads as true, 00 as false.
  protocol::testing::Deliver(dispatcher, secure_uri::kSetConfigRes, Bytes("00 02"));
  protocol::testing::Deliver(dispatcher, secure_uri::kSetConfigRes, Bytes("00 00"));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"config 42", "bound yes", "get 9 1", "set 8 3", "configset yes",
                                                   "configset no"}));
  // No configSet line existed at the first call, so the watcher ran before the handler logged.
  EXPECT_EQ(linesAtCall, 0u);
  EXPECT_TRUE(log.has(1, "[CMsgSecure::OnVerifyCodeGetRes] taskID(9), returnValue(1)"));
  EXPECT_TRUE(log.has(1, "[CMsgSecure::OnBindMobileCheckRes] mobile bind(YES)"));
  // probe dies with this test body while secure lives on in the fixture, so the probe is taken out
  // first.
  secure.removeWatcher(&probe);
}

}  // namespace
}  // namespace protocol::im
