// The group list, owners and members' states through the whole module after
// a login, against the group server on loopback with the manual clock: the
// list comes with the login's resync (its TCP copy), the prefetched folders
// only while the observers hear of it, then the aliases; receive modes fall
// back when refused; owners and states are answered and filtered.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/group_list.h"
#include "chatcore/group_owner.h"
#include "chatcore/group_user_stats.h"
#include "chatcore/module_msg.h"
#include "groups/group_list.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "login/tmp_status_tracker.h"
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
#include "testserver/group_server.h"
#include "testserver/lbs_server.h"

namespace {

using linktest::Until;
using protocol::im::testing::Utf8;

// kLonely is in none of the three groups, so his list comes back empty.
constexpr uint32_t kUser = 100001;
constexpr uint32_t kBuddy = 100002;
constexpr uint32_t kStranger = 100003;
constexpr uint32_t kLonely = 100009;

using FolderMap = std::map<uint32_t, std::set<uint32_t>>;

// onGetGroupList also copies the list's prefetched joined and managed folders at that moment,
// because the test later finds the list holding none of them.
struct ListHeard final : protocol::IGroupListWatcher {
  void onGetGroupList(std::set<uint32_t>& gids) override {
    lists.push_back(gids);
    if (list) {
      prefetchedJoined.push_back(list->prefetchedAdminFolders().joined);
      prefetchedManaged.push_back(list->prefetchedAdminFolders().managed);
    }
  }
  void onGroupListReserved() override {}
  void onGroupAddFailed(uint32_t, uint32_t) override {}
  // Aliases come as UTF-16 and are kept as UTF-8, so tests compare plain strings.
  void onGroupAliases(std::map<uint32_t, std::u16string>& all) override {
    std::map<uint32_t, std::string> line;
    for (const auto& [gid, alias] : all) line[gid] = Utf8(alias);
    aliases.push_back(line);
  }
  void onSetGroupAlias(uint32_t gid, uint32_t success) override { aliasSets.push_back({gid, success}); }
  void onSetMsgRecvMode(uint32_t& gid, uint32_t& fid, uint32_t& mode, bool& success) override {
    modeSets.push_back(std::to_string(gid) + "/" + std::to_string(fid) + "/" + std::to_string(mode) + "/" +
                       (success ? "ok" : "failed"));
  }
  protocol::glist::CGroupList* list = nullptr;
  std::vector<std::set<uint32_t>> lists;
  std::vector<FolderMap> prefetchedJoined;
  std::vector<FolderMap> prefetchedManaged;
  std::vector<std::map<uint32_t, std::string>> aliases;
  std::vector<std::pair<uint32_t, uint32_t>> aliasSets;
  std::vector<std::string> modeSets;
};

struct OwnersHeard final : protocol::IGOwnerWatcher {
  void onGroupOwnerReserved() override {}
  void onGroupOwner(uint32_t& gid, uint32_t& owner) override { owners.push_back({gid, owner}); }
  std::vector<std::pair<uint32_t, uint32_t>> owners;
};

// stats keeps whole maps answered to GetGUserStats; changes keeps single pushes as
// "uid/extra/status".
struct StatsHeard final : protocol::IGUserStatsWatcher {
  void onGroupUserStatsReserved() override {}
  void onGroupUserStats(std::map<uint32_t, protocol::UserStatus>& all) override { stats.push_back(all); }
  void onGroupUserStatus(uint32_t& uid, uint32_t& extra, uint32_t& status) override {
    changes.push_back(std::to_string(uid) + "/" + std::to_string(extra) + "/" + std::to_string(status));
  }
  std::vector<std::map<uint32_t, protocol::UserStatus>> stats;
  std::vector<std::string> changes;
};

class GroupLoopbackTest : public ::testing::Test {
 protected:
  GroupLoopbackTest() {
    // The manual clock is switched on before the module is made below, so the module's timers
    // follow AdvanceSettled.
    hostloop::UseManualClock();
    testserver::TestGroup home;
    home.gid = 5;
    home.owner = kUser;
    home.members = {kUser, kBuddy};
    // A owns group 5, so folder 52, which only B joined, still counts among his managed folders;
    // in club 7 he administers folder 71.
    home.folders = {{51, {kUser}}, {52, {kBuddy}}};
    groups.setGroup(home);
    testserver::TestGroup club;
    club.gid = 7;
    club.owner = kBuddy;
    club.members = {kUser, kBuddy};
    club.folders = {{71, {kUser}}};
    club.folderAdmins = {{71, {kUser}}};
    groups.setGroup(club);
    // A is not in group 9, so its alias "not mine" must not appear among A's aliases.
    testserver::TestGroup other;
    other.gid = 9;
    other.owner = kStranger;
    other.members = {kStranger};
    groups.setGroup(other);
    groups.setAlias(kUser, 5, "Home");
    groups.setAlias(kUser, 9, "not mine");
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    module = std::make_unique<protocol::ImModuleImp>();
    // The host is set before init.
    module->setProtocolMgr(&host);
    module->init();
    // The concrete CGroupList is needed for prefetchedAdminFolders and GetGroupList.
    list = dynamic_cast<protocol::glist::CGroupList*>(module->getGroupList());
    heard.list = list;
    module->getGroupList()->addWatcher(&heard);
    module->getGOwner()->addWatcher(&owners);
    module->getGUserStats()->addWatcher(&stats);
  }
  ~GroupLoopbackTest() override {
    module->getGroupList()->removeWatcher(&heard);
    module->getGOwner()->removeWatcher(&owners);
    module->getGUserStats()->removeWatcher(&stats);
    // The module is destroyed before the front server stops.
    module.reset();
    front.stop();
  }

  void logIn(uint32_t uid) {
    // The own uid is handed to the module before login is called.
    protocol::OwnUidMsg own;
    own.uid = uid;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(uid, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
  }
  // The login asks again every 3 s; its third request goes over TCP too.
  void awaitGroupList() {
    for (int tick = 0; tick < 3; ++tick) strandtest::AdvanceSettled(3000);
    ASSERT_TRUE(Until([&] { return !heard.lists.empty(); }));
  }

  TempDataDir data;
  LogCapture cap;
  // Declared before front, which refers into it, and before the services, which take front by
  // reference.
  std::unique_ptr<testserver::FrontServer> frontOwner = std::make_unique<testserver::FrontServer>();
  testserver::FrontServer& front = *frontOwner;
  testserver::LbsServer lbs;
  testserver::BuddyListServices services{front};
  testserver::BuddyRosterServices rosters{front};
  testserver::GroupServices groups{front};
  LbsLoopbackEnv lbsEnv{lbs};
  testhost::NullHost host;
  ListHeard heard;
  OwnersHeard owners;
  StatsHeard stats;
  std::unique_ptr<protocol::ImModuleImp> module;
  protocol::glist::CGroupList* list = nullptr;
};

TEST_F(GroupLoopbackTest, TheListArrivesWithItsFoldersThenTheAliases) {
  logIn(kUser);
  awaitGroupList();
  // One list only, without group 9.
  ASSERT_EQ(heard.lists, (std::vector<std::set<uint32_t>>{{5, 7}}));
  EXPECT_EQ(heard.prefetchedJoined[0], (FolderMap{{5, {51}}, {7, {71}}}));
  EXPECT_EQ(heard.prefetchedManaged[0], (FolderMap{{5, {51, 52}}, {7, {71}}}));
  // Once the callback is over, the list holds no prefetched folders.
  EXPECT_TRUE(list->prefetchedAdminFolders().joined.empty());
  EXPECT_TRUE(list->prefetchedAdminFolders().managed.empty());
  ASSERT_TRUE(Until([&] { return !heard.aliases.empty(); }));
  // Group 7 comes with an empty alias, and group 9's alias is dropped.
  EXPECT_EQ(heard.aliases[0], (std::map<uint32_t, std::string>{{5, "Home"}, {7, ""}}));
  EXPECT_TRUE(cap.has(1, "[CGroupList::onSyncMListRes]UID-100001:Got Group List(5,7,)."));

  // The own profile's broadcast reads the same list.
  std::set<uint32_t> gids;
  list->GetGroupList(gids);
  EXPECT_EQ(gids, (std::set<uint32_t>{5, 7}));

  // A second list in the same login is refused.
  ASSERT_TRUE(groups.sendGroupList(kUser));
  // The refusal is logged, and no second list reaches the observers.
  ASSERT_TRUE(Until([&] { return cap.has(4, "[CGroupList::onSyncMListRes] Unexpected group list"); }));
  EXPECT_EQ(heard.lists.size(), 1u);

  module->getGroupList()->DoSetGroupAlias(7, u"Club");
  ASSERT_TRUE(Until([&] { return !heard.aliasSets.empty(); }));
  EXPECT_EQ(heard.aliasSets[0], std::make_pair(7u, 1u));
  // Setting an alias also sends a fresh alias map to the observers.
  EXPECT_EQ(heard.aliases.back().at(7), "Club");
}

TEST_F(GroupLoopbackTest, ARefusedModeFallsBackToTheDefault) {
  logIn(kUser);
  awaitGroupList();
  protocol::MsgRecvModeMap modes;
  module->getGroupList()->DoGetMsgReceiveMode(modes);
  ASSERT_EQ(modes.size(), 2u);
  // At first, each group has one entry, keyed by its own id as folder, with mode 1.
  EXPECT_EQ(modes[5].begin()->fid, 5u);
  EXPECT_EQ(modes[5].begin()->mode, 1u);

  groups.refuseModes(true);
  module->getGroupList()->DoSetMsgReceiveMode(5, 51, 3);
  // The first report comes from the call itself, before the server's refusal arrives.
  EXPECT_EQ(heard.modeSets, (std::vector<std::string>{"5/51/3/ok"}));
  ASSERT_TRUE(Until([&] { return heard.modeSets.size() == 2; }));
  EXPECT_EQ(heard.modeSets[1], "5/51/3/failed");
  module->getGroupList()->DoGetMsgReceiveMode(modes);
  // After the refusal, folder 51 is listed with mode 1, the same as the group default.
  ASSERT_EQ(modes[5].size(), 2u);
  EXPECT_EQ(modes[5].rbegin()->fid, 51u);
  EXPECT_EQ(modes[5].rbegin()->mode, 1u);
}

TEST_F(GroupLoopbackTest, AnEmptyListClosesTheOtherListsKeys) {
  logIn(kLonely);
  awaitGroupList();
  EXPECT_EQ(heard.lists, (std::vector<std::set<uint32_t>>{{}}));
  auto* monitor = protocol::imreqtimeout::CIMReqTimeout::Instance();
  const std::string prefix = "[KPI-GrpBaseInfo]UID-" + std::to_string(kLonely);
  // None of the four request keys stays open for the lonely user.
  for (const char* suffix : {":GList", ":FList", ":GSimProps", ":FSimProps"}) {
    EXPECT_FALSE(monitor->HasKey(2, prefix + suffix)) << suffix;
  }
  // With no groups, no alias sync is started.
  EXPECT_EQ(cap.countContaining("[CGroupList::SyncGroupAlias]"), 0u);
}

TEST_F(GroupLoopbackTest, OwnersComeInGroupOrder) {
  logIn(kUser);
  // Asked in the order 9, 5, 7, answered in the order 5, 7, 9; group 9 is answered although A is
  // not in it.
  module->getGOwner()->BatchGetGrpOwner({9, 5, 7});
  ASSERT_TRUE(Until([&] { return owners.owners.size() == 3; }));
  EXPECT_EQ(owners.owners, (std::vector<std::pair<uint32_t, uint32_t>>{{5, kUser}, {7, kBuddy}, {9, kStranger}}));
}

TEST_F(GroupLoopbackTest, StatesAreFilteredAndPushed) {
  logIn(kUser);
  // A member's login is pushed to the others of his groups.
  front.setPresence(kBuddy, 0);
  ASSERT_TRUE(Until([&] { return stats.changes.size() == 1; }));
  EXPECT_EQ(stats.changes[0], "100002/0/0");
  // The tracker's own report of a user new to it.
  protocol::im::TmpStatusTracker::GetInstance()->touch(kStranger);
  // The push is delivered within touch, so the size is checked without waiting; its extra is
  // 4294967295, the largest uint32.
  ASSERT_EQ(stats.changes.size(), 2u);
  EXPECT_EQ(stats.changes[1], "100003/4294967295/0");
  module->getGUserStats()->GetGUserStats({kStranger, kBuddy, kLonely});
  ASSERT_TRUE(Until([&] { return !stats.stats.empty(); }));
  // kLonely, who never logged in, gets status 2, the same status B's logout is pushed with below.
  const std::map<uint32_t, protocol::UserStatus> expected{{kBuddy, {0, 0}}, {kStranger, {0, 0}}, {kLonely, {0, 2}}};
  EXPECT_EQ(stats.stats[0], expected);

  // A member's logout is pushed without its last word: extra 0.
  groups.omitStatusExtra(true);
  front.setPresence(kBuddy, testserver::FrontServer::kOffline);
  ASSERT_TRUE(Until([&] { return stats.changes.size() == 3; }));
  EXPECT_EQ(stats.changes[2], "100002/0/2");
}

}  // namespace
