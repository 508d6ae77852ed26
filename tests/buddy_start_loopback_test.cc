// The whole module after a login, on the manual clock: nothing is called by
// hand. The login start worker sends its burst, the paced and batched
// requests reach the server at their delays, the presence answer and the
// server's status notifications reach the host's tree observer, and a second
// login runs it all again.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/buddy_list.h"
#include "chatcore/get_im_id.h"
#include "chatcore/work_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/buddy_list_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"

namespace {

using linktest::Until;
using protocol::im::testing::TreeRecorder;
using Uris = std::vector<uint32_t>;

constexpr uint32_t kUser = 100001;
constexpr uint32_t kBuddy = 100002;
constexpr uint32_t kQuiet = 5;  // a buddy who stays offline
constexpr uint32_t kWrap = 68119;
constexpr uint32_t kBuddyCache = 68631;

struct LogoutHeard final : protocol::IWorkLoginWatcher {
  void onLogout(bool& loggedOut) override { heard.push_back(loggedOut); }
  std::vector<bool> heard;
};

struct ImIdsHeard final : protocol::IGetImIdWatcher {
  void OnImIdInfo(const std::map<uint32_t, uint32_t>& imIds) override { heard.push_back(imIds); }
  std::vector<std::map<uint32_t, uint32_t>> heard;
};

// What reached the server, by URI; a request to the buddy cache service or
// through the retry manager by the URI it carries.
Uris RequestUris(testserver::Script& script) {
  Uris uris;
  for (const testserver::Arrival& a : script.arrivals()) {
    std::optional<testserver::PacketView> view = testserver::ReadPacket(a.bytes);
    if (!view) continue;
    uint32_t uri = a.uri;
    std::string_view body = view->body;
    testserver::WrapView wrap;
    if (uri == kWrap) {
      wrap = testserver::ReadWrap(body);
      uri = wrap.uri;
      body = wrap.payload;
    }
    if (uri == kBuddyCache) uri = testserver::ReadCacheRequest(body).uri;
    uris.push_back(uri);
  }
  return uris;
}

size_t Count(const Uris& uris, uint32_t uri) { return std::count(uris.begin(), uris.end(), uri); }

bool Has(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

class BuddyStartLoopbackTest : public ::testing::Test {
 protected:
  BuddyStartLoopbackTest() {
    hostloop::UseManualClock();
    testserver::Roster roster;
    roster.folders = {{2, "Friends"}};
    roster.buddies = {{kBuddy, 2}, {kQuiet, 2}};
    roster.remarks = {{kQuiet, "quiet one"}};
    rosters.setRoster(kUser, roster);
    front.setPresence(kBuddy, 1);  // online elsewhere before the user logs in
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    module.setProtocolMgr(&host);
    module.init();
    protocol::OwnUidMsg own;
    own.uid = kUser;
    own.flag = 1;
    module.handleMessage(&own);
    buddyList = module.getBuddyList();
    buddyList->addWatcher(&tree);
    module.getWorkLogin()->addWatcher(&logouts);
    module.getGetImId()->addWatcher(&imIds);
  }
  ~BuddyStartLoopbackTest() override {
    buddyList->removeWatcher(&tree);
    module.getWorkLogin()->removeWatcher(&logouts);
    module.getGetImId()->removeWatcher(&imIds);
  }

  void logIn() {
    module.getImLogin()->login(kUser, "token", "key", "account", 1, nullptr);
    module.getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module.getImLogin()->isLoggedIn(); }));
  }
  // Moves the clock and waits until `uri` has reached the server `count` times.
  bool advanceUntil(uint64_t ms, uint32_t uri, size_t count = 1) {
    strandtest::AdvanceSettled(ms);
    return Until([&] { return Count(RequestUris(front.script()), uri) >= count; });
  }
  Uris since(size_t from) {
    Uris all = RequestUris(front.script());
    return Uris(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  TempDataDir data;
  LogCapture cap;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::BuddyListServices services{front};
  testserver::BuddyRosterServices rosters{front};
  LbsLoopbackEnv lbsEnv{lbs};
  testhost::NullHost host;
  TreeRecorder tree;
  LogoutHeard logouts;
  ImIdsHeard imIds;
  protocol::ImModuleImp module;
  protocol::IBuddyListHost* buddyList = nullptr;
};

TEST_F(BuddyStartLoopbackTest, ALoginBringsTheBuddyListToLife) {
  logIn();
  // The start burst, in its order.
  ASSERT_TRUE(Until([&] { return Count(RequestUris(front.script()), 4127) == 1; }));
  Uris burst;
  for (uint32_t uri : RequestUris(front.script())) {
    if (uri == 3363 || uri == 1315 || uri == 22557 || uri == 13597 || uri == 4127) burst.push_back(uri);
  }
  EXPECT_EQ(burst, (Uris{3363, 1315, 22557, 13597, 4127}));
  EXPECT_EQ(buddyList->getShownStatus(u"100002_@U"), 2u);
  // The server's list of the user, with its folder.
  const protocol::TreeItems expected = {{u"2_@F", u""}, {u"5_@U", u"2_@F"}, {u"100002_@U", u"2_@F"}};
  EXPECT_EQ(buddyList->getTreeData(), expected);
  EXPECT_EQ(buddyList->getName(u"2_@F"), u"Friends");

  // One second: presence, buddy IM ids and user information.
  size_t seen = RequestUris(front.script()).size();
  ASSERT_TRUE(advanceUntil(1000, 26397));
  Uris paced = since(seen);
  EXPECT_EQ(Count(paced, 1828), 1u);
  EXPECT_EQ(Count(paced, 51741), 1u);
  EXPECT_EQ(Count(paced, 26653), 0u);
  ASSERT_TRUE(Until([&] { return buddyList->getShownStatus(u"100002_@U") == 1; }));
  EXPECT_TRUE(Has(tree.events, "batch 6 5_@U 100002_@U"));
  EXPECT_EQ(buddyList->getShownStatus(u"5_@U"), 2u);
  ASSERT_TRUE(Until([&] { return buddyList->getBuddyImIdText(u"100002_@U") == u"80100002"; }));
  EXPECT_EQ(buddyList->getBuddyImIdText(u"5_@U"), u"80000005");

  // Two seconds: remarks, head photos, VIP data.
  seen = RequestUris(front.script()).size();
  ASSERT_TRUE(advanceUntil(1000, 3875));
  EXPECT_EQ(Count(since(seen), 1828), 0u);
  ASSERT_TRUE(Until([&] { return buddyList->getBuddyRemark(u"5_@U") == u"quiet one"; }));
  // Six and seven seconds: channels, then games.
  seen = RequestUris(front.script()).size();
  ASSERT_TRUE(advanceUntil(4000, 10531));
  EXPECT_EQ(Count(since(seen), 803), 0u);
  ASSERT_TRUE(advanceUntil(1000, 803));

  // A status change the server pushes now reaches the tree at once.
  ASSERT_TRUE(services.pushStatus(kUser, kQuiet, 1, 0));
  ASSERT_TRUE(Until([&] { return Has(tree.events, "changed 5_@U 2_@F 3"); }));
  EXPECT_EQ(buddyList->getShownStatus(u"5_@U"), 1u);
  front.setPresence(kBuddy, 2);
  ASSERT_TRUE(Until([&] { return buddyList->getShownStatus(u"100002_@U") == 2; }));

  // The host's IM-id requests are answered by the server, then by the cache.
  module.getGetImId()->GetImIdInfo({kBuddy, 42});
  ASSERT_TRUE(Until([&] { return !imIds.heard.empty(); }));
  EXPECT_EQ(imIds.heard[0], (std::map<uint32_t, uint32_t>{{42, 80000042}, {kBuddy, 80100002}}));
  module.getGetImId()->GetImIdInfo({42});
  EXPECT_EQ(imIds.heard.size(), 2u);
}

TEST_F(BuddyStartLoopbackTest, ALogoutTellsTheHostAndASecondLoginRunsTheStartAgain) {
  logIn();
  ASSERT_TRUE(advanceUntil(1000, 1828));
  ASSERT_TRUE(Until([&] { return buddyList->getShownStatus(u"100002_@U") == 1; }));
  module.getImLogin()->logout();
  EXPECT_EQ(logouts.heard, std::vector<bool>{true});

  front.setPresence(kBuddy, 3);
  logIn();
  ASSERT_TRUE(Until([&] { return Count(RequestUris(front.script()), 4127) == 2; }));
  EXPECT_EQ(Count(RequestUris(front.script()), 3363), 2u);
  ASSERT_TRUE(advanceUntil(1000, 1828, 2));
  ASSERT_TRUE(Until([&] { return buddyList->getShownStatus(u"100002_@U") == 3; }));
}

}  // namespace
