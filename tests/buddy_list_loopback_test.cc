// The buddy list over loopback: a logged-in login controller (and a whole
// module) receives the prepared list from the link server, the host's tree
// observer sees it, and the list follows the server's notifications and the
// answers to its own requests. The login start worker and the presence
// service start what follows a login, as in the module.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_test_fixture.h"
#include "buddies/im_online.h"
#include "buddies/work_login.h"
#include "chatcore/buddy_list.h"
#include "module/im_module_imp.h"
#include "login/tmp_status_tracker.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/null_host.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/buddy_list_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"

namespace {

using linktest::Until;
using logintest::LoginRig;
using protocol::im::testing::TreeRecorder;
using protocol::im::testing::Utf8;
using Events = std::vector<std::string>;

constexpr uint32_t kUser = 100001;

bool Has(const Events& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

testserver::TestUser User() {
  testserver::TestUser user;
  user.uid = kUser;
  user.cred1 = "token";
  user.cred2 = "key";
  user.cred3 = "account";
  user.imid = 7777;
  user.buddies = {{5, 0}, {6, 0}};
  return user;
}

class BuddyListLoopbackTest : public ::testing::Test {
 protected:
  BuddyListLoopbackTest() {
    rig.front.addUser(User());
    list.set(rig.login.get());
    list.set(&rig.monitor);
    list.SetUid(kUser);
    rig.login->SetBuddyList(&list);
    rig.dispatcher.addForms(protocol::im::BuddyList::GetFormTable(), &list);
    list.addWatcher(&tree);
    online.SetBuddyList(&list);
    online.SetUid(kUser);
    list.SetImOnline(&online);
    rig.dispatcher.addForms(protocol::im::CImOnline::GetFormTable(), &online);
    worker.link().set(rig.login.get());
    rig.login->SetWorkLogin(&worker);
    rig.login->addWatcher(&worker);
  }
  ~BuddyListLoopbackTest() override {
    rig.login->removeWatcher(&worker);
    rig.login->SetWorkLogin(nullptr);
    rig.login->SetBuddyList(nullptr);
    protocol::im::TmpStatusTracker::Release();
  }

  void logIn() {
    rig.start(kUser);
    ASSERT_TRUE(Until([&] { return rig.login->isLoggedIn(); }));
  }

  TempDataDir data;
  LogCapture cap;
  LoginRig rig;
  testserver::BuddyListServices services{rig.front};
  testserver::BuddyRosterServices rosters{rig.front};
  protocol::im::BuddyList list;
  protocol::im::CImOnline online;
  protocol::im::CCDoWorkLogin worker{&list, nullptr, nullptr, nullptr, nullptr};
  TreeRecorder tree;
};

TEST_F(BuddyListLoopbackTest, PreparedListReachesTheTree) {
  logIn();
  EXPECT_EQ(tree.events, (Events{"photos", "reset", "refresh"}));
  const protocol::TreeItems expected = {{u"0_@F", u""}, {u"5_@U", u"0_@F"}, {u"6_@U", u"0_@F"}};
  EXPECT_EQ(list.getTreeData(), expected);
  EXPECT_EQ(Utf8(list.folders().at(0).name), "Buddies");
  EXPECT_TRUE(cap.has(1, "[BuddyList::PrepareBuddyRelation] folder order: 0"));
}

TEST_F(BuddyListLoopbackTest, NotificationsAndAnswersFromTheServerReachTheTree) {
  logIn();
  // The online states come in a batch, which the pacing asks for a second
  // after the login; single status changes flow from then on.
  ASSERT_TRUE(Until([&] { return list.onlineReady(); }));
  services.setGame(9, 33, "chess");
  services.setPhoto(9, 12);

  list.addFolder(u"Work");
  ASSERT_TRUE(Until([&] { return list.isFolder(u"10_@F"); }));
  EXPECT_EQ(Utf8(list.getName(u"10_@F")), "Work");

  ASSERT_TRUE(services.pushAddBuddy(kUser, 9, 10, "nine", 900));
  ASSERT_TRUE(Until([&] { return list.photoNumbers().count(9) == 1; }));
  std::u16string game;
  EXPECT_EQ(list.getBuddyGame(u"9_@U", game), 33u);
  EXPECT_EQ(Utf8(game), "chess");
  EXPECT_EQ(Utf8(list.getName(u"9_@U")), "nine");
  EXPECT_EQ(Utf8(list.getBuddyImIdText(u"9_@U")), "900");
  const Events expected = {"photos", "reset", "refresh", "batch 6 5_@U 6_@U", "added 10_@F ", "added 9_@U 10_@F", "changed 9_@U 10_@F 5",
                           "changed 9_@U 10_@F 4", "photo 9_@U 10_@F "};
  EXPECT_EQ(tree.events, expected);
  EXPECT_EQ(rig.front.script().count(2339), 1u);

  list.renameFolder(u"10_@F", u"Office");
  ASSERT_TRUE(Until([&] { return Utf8(list.getName(u"10_@F")) == "Office"; }));

  ASSERT_TRUE(services.pushStatus(kUser, 9, 0, 1));
  ASSERT_TRUE(Until([&] { return list.buddies().at(9).status == 0; }));
  EXPECT_EQ(tree.events.back(), "changed 9_@U 10_@F 3");
  EXPECT_EQ(list.getBuddyClientType(u"9_@U"), 1u);
}

// The assembled module: the login controller hands the prepared list to the
// module's buddy list, whose table the module registered.
TEST(BuddyListModuleLoopback, TheModulesBuddyListFollowsTheLogin) {
  TempDataDir data;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::BuddyListServices services(front);
  front.addUser(User());
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  LbsLoopbackEnv lbsEnv(lbs);
  TreeRecorder tree;
  testhost::NullHost host;
  {
    protocol::ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    protocol::OwnUidMsg own;
    own.uid = kUser;
    own.flag = 1;
    module.handleMessage(&own);
    protocol::IBuddyListHost* buddyList = module.getBuddyList();
    ASSERT_NE(buddyList, nullptr);
    buddyList->addWatcher(&tree);
    module.getImLogin()->login(kUser, "token", "key", "account", 1, nullptr);
    module.getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module.getImLogin()->isLoggedIn(); }));
    EXPECT_EQ(tree.events, (Events{"photos", "reset", "refresh"}));
    EXPECT_EQ(buddyList->getTreeData().size(), 3u);

    ASSERT_TRUE(services.pushAddBuddy(kUser, 9, 0, "nine", 900));
    ASSERT_TRUE(Until([&] { return Has(tree.events, "photo 9_@U 0_@F "); }));
    EXPECT_TRUE(Has(tree.events, "added 9_@U 0_@F"));
    EXPECT_TRUE(buddyList->isBuddyNode(u"9_@U"));

    // The status tracker reports to the module's buddy list.
    protocol::im::TmpStatusTracker::GetInstance()->touch(5);
    EXPECT_EQ(tree.events.back(), "changed 5_@U 0_@F 3");
    EXPECT_EQ(buddyList->getShownStatus(u"5_@U"), 0u);
    EXPECT_NE(dynamic_cast<protocol::IErrorListenerList*>(buddyList), nullptr);

    // Logout: the buddy list forgets the user, whose cache stays on disk.
    own.flag = 0;
    module.handleMessage(&own);
    EXPECT_TRUE(buddyList->getTreeData().empty());
    buddyList->removeWatcher(&tree);
  }
  std::string bytes;
  EXPECT_TRUE(
      protocol::CCommonFun::LoadBinFile(protocol::CCommonFun::GetUserFilePath(kUser, u"buddylist"), bytes, SIZE_MAX));
}

}  // namespace
