/*
 * Tests CImGeneralApp with a retry manager whose sender is a FakeSender, so each request is read
 * back as a PCS_WrapRequest and its payload decoded. Answers and pushes are delivered by uri to a
 * Watcher that records what it hears.
 */
#include "services/app/im_general_app.h"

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

namespace protocol::app {
namespace {

using protocol::testing::Decode;
using protocol::testing::Deliver;
using protocol::testing::FakeSender;

// Only appId and the two blocks vary; the other fields are fixed at 11 and 22 so the equality
// checks cover them too.
AppDataRecord Record(uint16_t appId, std::string first, std::string second) {
  AppDataRecord r;
  r.appId = appId;
  r.first = 11;
  r.firstData = std::move(first);
  r.second = 22;
  r.secondData = std::move(second);
  return r;
}

struct Watcher : IGeneralAppWatcher {
  void onAppDataRes(const AppDataRecord& record) override { server.push_back(record); }
  void onUserAppData(uint32_t uid, const AppDataRecord& record) override { users.emplace_back(uid, record); }
  std::vector<AppDataRecord> server;
  std::vector<std::pair<uint32_t, AppDataRecord>> users;
};

class GeneralAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock();
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&sender);
    CImRetryManager::SetInstance(retry.get());
    app.SetMyUid(100001);
    app.addWatcher(&watcher);
    dispatcher.addForms(CImGeneralApp::GetFormTable(), &app);
  }
  void TearDown() override {
    CImRetryManager::SetInstance(nullptr);
    retry.reset();
  }

  ModuleWinDataHandler dispatcher;
  FakeSender sender;
  std::unique_ptr<CImRetryManager> retry;
  CImGeneralApp app;
  Watcher watcher;
};

TEST_F(GeneralAppTest, DataForTheServerAndForAUserGoWrappedToService59WithBlocksPast64KiB) {
  // 70000 bytes is past 64 KiB, so the block length is not held to 16 bits, and the record decodes
  // back equal.
  const AppDataRecord big = Record(3, std::string(70000, 'a'), "b");
  app.SendDataToSrv(big);
  app.SendDataToImSrv(100002, Record(4, "x", ""));
  ASSERT_EQ(sender.sent.size(), 2u);
  const PCS_WrapRequest toSrv = Decode<PCS_WrapRequest>(sender.sent[0].body);
  EXPECT_EQ(toSrv.uri, 315u);
  EXPECT_EQ(toSrv.svid, 59u);
  // The server request is wrapped under the own uid set in SetUp, the user request under the
  // target uid 100002.
  EXPECT_EQ(toSrv.ids, std::vector<uint32_t>{100001});
  const AppDataToSrv srv = Decode<AppDataToSrv>(toSrv.payload);
  EXPECT_EQ(srv.record, big);
  EXPECT_TRUE(srv.extra.empty());
  const PCS_WrapRequest toUser = Decode<PCS_WrapRequest>(sender.sent[1].body);
  EXPECT_EQ(toUser.uri, 827u);
  EXPECT_EQ(toUser.ids, std::vector<uint32_t>{100002});
  const AppDataForUser user = Decode<AppDataForUser>(toUser.payload);
  EXPECT_EQ(user.uid, 100002u);
  EXPECT_EQ(user.record, Record(4, "x", ""));
  // The retried one is kept, the other not.
  EXPECT_FALSE(retry->HasPendingCopy(toSrv.task));
  EXPECT_TRUE(retry->HasPendingCopy(toUser.task));
}

TEST_F(GeneralAppTest, AnswersAndPushesReachTheirSlots) {
  AppDataSrvRes res;
  res.result = 200;
  res.record = Record(1, "r", "s");
  // The result 200 and the extra entry never reach the watcher, which records only the record.
  res.extra = {{1, "ignored"}};
  Deliver(dispatcher, 571, res);
  AppDataForUser forUser;
  forUser.uid = 7;
  forUser.record = Record(2, "u", "");
  Deliver(dispatcher, 1083, forUser);
  forUser.uid = 8;
  // Uris 1083 and 1851 both end in onUserAppData, and the watcher sees uids 7 and 8 in delivery
  // order.
  Deliver(dispatcher, 1851, forUser);
  EXPECT_EQ(watcher.server, std::vector<AppDataRecord>{Record(1, "r", "s")});
  ASSERT_EQ(watcher.users.size(), 2u);
  EXPECT_EQ(watcher.users[0].first, 7u);
  EXPECT_EQ(watcher.users[1].first, 8u);
  EXPECT_EQ(watcher.users[1].second, Record(2, "u", ""));
}

}  // namespace
}  // namespace protocol::app
