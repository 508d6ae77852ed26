/*
 * Tests ImAppStatus with one FakeSender serving as the link and as the retry manager's sender, so
 * direct and wrapped requests land in one list. Answers are delivered by uri through a dispatcher
 * holding the status form table, and a RecordingStatusHandler for app 40 records each callback.
 */
#include "services/app/im_app_status.h"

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
#include "services/app/app_test_support.h"
#include "tests/support/log_capture.h"

namespace protocol::app {
namespace {

using protocol::testing::Decode;
using protocol::testing::Deliver;
using protocol::testing::FakeSender;
using testing::RecordingStatusHandler;
using Lines = std::vector<std::string>;

constexpr uint32_t kApp = 40;

class AppStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock();
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&sender);
    // RequestUserStatus looks the retry manager up as the global instance, so it is set here and
    // cleared in TearDown before the object is freed.
    CImRetryManager::SetInstance(retry.get());
    status.link().set(&sender);
    dispatcher.addForms(ImAppStatus::GetFormTable(), &status);
    status.RegisterHandler(&handler);
  }
  void TearDown() override {
    CImRetryManager::SetInstance(nullptr);
    retry.reset();
  }

  ModuleWinDataHandler dispatcher;
  FakeSender sender;
  std::unique_ptr<CImRetryManager> retry;
  ImAppStatus status;
  RecordingStatusHandler handler{kApp};
};

TEST_F(AppStatusTest, LoginAndLogoutGoOnTheLink) {
  status.LoginApp(&handler, 7);
  status.LogoutApp(&handler);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].uri, 10775u);
  // The body is app id 40 as a little-endian word (28 00 00 00) and then the status in two bytes;
  // logout sends 02 00, kNoStatus.
  EXPECT_EQ(sender.sent[0].body, std::string("\x28\x00\x00\x00\x07\x00", 6));
  EXPECT_EQ(sender.sent[1].uri, 11287u);
  EXPECT_EQ(sender.sent[1].body, std::string("\x28\x00\x00\x00\x02\x00", 6));
}

TEST_F(AppStatusTest, LoginAnswerSetsTheStatusUntilAChangeWhichAlwaysReportsTwo) {
  RecordingStatusHandler other(kApp + 1);
  EXPECT_EQ(status.GetAppStatus(&handler), 2u);
  Deliver(dispatcher, 11031, AppLoginPacket(kApp, 1));
  EXPECT_EQ(status.GetAppStatus(&handler), 1u);
  Deliver(dispatcher, 11031, AppLoginPacket(kApp, 3));
  EXPECT_EQ(status.GetAppStatus(&handler), 3u);
  LogCapture cap;
  // The change carries status 5, yet the handler hears 2 and the stored status is gone.
  Deliver(dispatcher, 11543, AppLoginPacket(kApp, 5));
  EXPECT_EQ(status.GetAppStatus(&handler), 2u);
  EXPECT_EQ(handler.calls, (Lines{"login 1", "login 3", "change 2"}));
  EXPECT_TRUE(cap.has(1, "App: change st:2 app:40 ok"));
  // An app without handlers still keeps its status.
  Deliver(dispatcher, 11031, AppLoginPacket(kApp + 1, 4));
  EXPECT_EQ(status.GetAppStatus(&other), 4u);
}

TEST_F(AppStatusTest, UsersStatusIsAskedWrappedAndAnsweredAsAMapWhereTheLaterRepeatWins) {
  status.RequestUserStatus(&handler, {5, 6});
  ASSERT_EQ(sender.sent.size(), 1u);
  const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(sender.sent[0].body);
  EXPECT_EQ(wrap.uri, 11556u);
  // svid 36 and the single id 0xFFFFFFFF are set on the wrap; the app id and asked uids sit in its
  // inner payload.
  EXPECT_EQ(wrap.svid, 36u);
  EXPECT_EQ(wrap.ids, std::vector<uint32_t>{0xFFFFFFFF});
  const UintAndListPacket asked = Decode<UintAndListPacket>(wrap.payload);
  EXPECT_EQ(asked.value, kApp);
  EXPECT_EQ(asked.list, (std::vector<uint32_t>{5, 6}));

  AppUsersStatusPacket res;
  res.appId = kApp;
  // Uid 5 appears twice, so the map keeps its later status 3.
  res.statuses = {{5, 1}, {6, 0}, {5, 3}};
  Deliver(dispatcher, 11812, res);
  res.statuses.clear();
  Deliver(dispatcher, 11812, res);
  EXPECT_EQ(handler.calls, (Lines{"users 5:3 6:0", "users"}));
}

}  // namespace
}  // namespace protocol::app
