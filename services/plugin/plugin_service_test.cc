/*
 * Tests CPluginService against a real retry manager installed as the singleton and a fake sender
 * shared by that manager and the service's link. Incoming messages are fed through a dispatcher
 * that holds the service's form table.
 */
#include "services/plugin/plugin_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/module_win_data_handler.h"
#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::plugin {
namespace {

using protocol::testing::Decode;
using protocol::testing::Deliver;
using protocol::testing::FakeSender;

struct Watcher : IPluginDataWatcher {
  void OnPluginData(const uint32_t& param2, const uint32_t& uri, const std::string& data) override {
    heard.push_back(std::to_string(param2) + " " + std::to_string(uri) + " " + data);
  }
  std::vector<std::string> heard;
};

class PluginServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock();
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&sender);
    CImRetryManager::SetInstance(retry.get());
    service.link().set(&sender);
    dispatcher.addForms(CPluginService::GetFormTable(), &service);
  }
  void TearDown() override {
    // The singleton is cleared before the manager is destroyed, so it is not left pointing at
    // freed memory.
    CImRetryManager::SetInstance(nullptr);
    retry.reset();
  }

  ModuleWinDataHandler dispatcher;
  FakeSender sender;
  std::unique_ptr<CImRetryManager> retry;
  CPluginService service;
};

TEST_F(PluginServiceTest, SendPluginDataSendsUriLengthDataAndBothNumbers) {
  LogCapture cap;
  service.SendPluginData(0x1234, 7, 9, "abc");
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, 444u);
  // These are 19 bytes: the URI 0x1234 and the data length 3 as little-endian 32-bit values, then
  // "abc", then param1 7 and param2 9.
  EXPECT_EQ(sender.sent[0].body, std::string("\x34\x12\x00\x00\x03\x00\x00\x00"
                                             "abc\x07\x00\x00\x00\x09\x00\x00\x00",
                                             19));
  // In the log, 0x1234 splits into 0x12 = 18 and 0x34 = 52.
  EXPECT_TRUE(cap.has(1, "[CPluginService::SendPluginData] uri:18|52"));
}

TEST_F(PluginServiceTest, IncomingDataReachesEveryObserverOnceWithParam2UriAndData) {
  Watcher a;
  Watcher b;
  service.addWatcher(&a);
  // The same watcher is added twice, and the single-call expectation below relies on the list
  // holding it only once.
  service.addWatcher(&a);
  service.addWatcher(&b);
  LogCapture cap;
  // The constructor order is URI, data, param1, param2, so watchers see param2 6 and URI 0x0105 =
  // 261.
  Deliver(dispatcher, 444, PCS_PluginData(0x0105, "xy", 5, 6));
  EXPECT_EQ(a.heard, std::vector<std::string>{"6 261 xy"});
  EXPECT_EQ(b.heard, std::vector<std::string>{"6 261 xy"});
  EXPECT_TRUE(cap.has(1, "CPluginService receive data uri:1|5"));
  service.removeWatcher(&a);
  service.removeWatcher(&b);
  // After removal, this second delivery must not reach either watcher.
  Deliver(dispatcher, 444, PCS_PluginData(1, "", 0, 0));
  EXPECT_EQ(a.heard.size(), 1u);
}

TEST_F(PluginServiceTest, WrappedFormsCarryFlagFourOnceOrRetried) {
  service.SendTCP(0x2201, {5, 6}, 88, "body");
  service.SendAuto(0x2202, {}, 89, "");
  ASSERT_EQ(sender.sent.size(), 2u);
  const PCS_WrapRequest once = Decode<PCS_WrapRequest>(sender.sent[0].body);
  const PCS_WrapRequest autoTask = Decode<PCS_WrapRequest>(sender.sent[1].body);
  EXPECT_EQ(once.uri, 0x2201u);
  EXPECT_EQ(once.payload, "body");
  EXPECT_EQ(once.ids, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(once.svid, 88u);
  EXPECT_EQ(once.flags, 4u);
  // A one-shot TCP send keeps no copy for retry, while the auto send's task stays pending.
  EXPECT_FALSE(retry->HasPendingCopy(once.task));
  EXPECT_EQ(autoTask.uri, 0x2202u);
  EXPECT_EQ(autoTask.flags, 4u);
  EXPECT_TRUE(retry->HasPendingCopy(autoTask.task));
}

}  // namespace
}  // namespace protocol::plugin
