// One module, two users in turn: the first logs out, the host resets the
// module and hands it the second user's id, the second logs in. Nothing of the
// first user may show through: not his buddies, not his recent contacts, not
// his cached IM ids, and each user's file lands in his own folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "chatcore/buddy_list.h"
#include "chatcore/get_im_id.h"
#include "chatcore/module_msg.h"
#include "chatcore/recent_conn_list.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/null_host.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/buddy_list_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"

namespace {

using linktest::Until;

constexpr uint32_t kFirst = 100001;
constexpr uint32_t kFirstsBuddy = 100002;
constexpr uint32_t kSecond = 100003;
constexpr uint32_t kSecondsBuddy = 100004;

struct ImIdsHeard final : protocol::IGetImIdWatcher {
  void OnImIdInfo(const std::map<uint32_t, uint32_t>& imIds) override { heard.push_back(imIds); }
  std::vector<std::map<uint32_t, uint32_t>> heard;
};

std::vector<std::u16string> Keys(const protocol::TreeItems& items) {
  std::vector<std::u16string> keys;
  for (const protocol::TreeItem& item : items) keys.push_back(item.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ReloginLoopbackTest : public ::testing::Test {
 protected:
  ReloginLoopbackTest() {
    hostloop::UseManualClock();
    testserver::Roster first;
    first.folders = {{2, "Friends"}};
    first.buddies = {{kFirstsBuddy, 2}};
    rosters.setRoster(kFirst, first);
    testserver::Roster second;
    second.folders = {{3, "Work"}};
    second.buddies = {{kSecondsBuddy, 3}};
    rosters.setRoster(kSecond, second);
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    module.setProtocolMgr(&host);
    module.init();
    module.getGetImId()->addWatcher(&imIds);
  }
  ~ReloginLoopbackTest() override { module.getGetImId()->removeWatcher(&imIds); }

  // As a host does it: own id, then login.
  void logIn(uint32_t uid) {
    protocol::OwnUidMsg own;
    own.uid = uid;
    own.flag = 1;
    module.handleMessage(&own);
    module.getImLogin()->login(uid, "token", "key", "account", 1, nullptr);
    module.getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module.getImLogin()->isLoggedIn(); }));
  }
  // Logout, then the reset the host sends with it.
  void logOut() {
    protocol::LogoutMsg logout;
    logout.check = 0;  // 1 would keep a live login
    module.handleMessage(&logout);
    ASSERT_TRUE(Until([&] { return !module.getImLogin()->isLoggedIn(); }));
    protocol::OwnUidMsg reset;
    reset.flag = 0;
    module.handleMessage(&reset);
  }
  bool buddiesAre(const std::vector<std::u16string>& keys) {
    return Until([&] { return Keys(module.getBuddyList()->getTreeData()) == keys; });
  }
  std::filesystem::path recentFile(uint32_t uid) const {
    return data.path() / "users" / std::to_string(uid) / "RecentContact.json";
  }

  TempDataDir data;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::BuddyListServices services{front};
  testserver::BuddyRosterServices rosters{front};
  LbsLoopbackEnv lbsEnv{lbs};
  testhost::NullHost host;
  ImIdsHeard imIds;
  protocol::ImModuleImp module;
};

TEST_F(ReloginLoopbackTest, TheSecondUserSeesNothingOfTheFirst) {
  logIn(kFirst);
  ASSERT_TRUE(buddiesAre({u"100002_@U", u"2_@F"}));
  uint32_t newest = 0;
  module.getRecentConnList()->addRecentByKey(u"100002_@U", newest);
  EXPECT_EQ(Keys(module.getRecentConnList()->getTreeData()), std::vector<std::u16string>{u"100002_@U"});
  // An IM id the server answers is cached: the second ask is answered at once.
  module.getGetImId()->GetImIdInfo({42});
  ASSERT_TRUE(Until([&] { return imIds.heard.size() == 1; }));
  module.getGetImId()->GetImIdInfo({42});
  ASSERT_EQ(imIds.heard.size(), 2u);
  logOut();
  const std::string firstsFile = ReadFile(recentFile(kFirst));
  EXPECT_NE(firstsFile.find("100002"), std::string::npos) << firstsFile;

  logIn(kSecond);
  ASSERT_TRUE(buddiesAre({u"100004_@U", u"3_@F"}));
  EXPECT_TRUE(module.getRecentConnList()->getTreeData().empty());
  // The cache starts empty: the same ask goes to the server again.
  module.getGetImId()->GetImIdInfo({42});
  EXPECT_EQ(imIds.heard.size(), 2u);
  ASSERT_TRUE(Until([&] { return imIds.heard.size() == 3; }));
  module.getRecentConnList()->addRecentByKey(u"100004_@U", newest);
  EXPECT_EQ(Keys(module.getRecentConnList()->getTreeData()), std::vector<std::u16string>{u"100004_@U"});
  logOut();

  // Each user's recent contacts in his own folder, the first user's untouched.
  const std::string secondsFile = ReadFile(recentFile(kSecond));
  EXPECT_NE(secondsFile.find("100004"), std::string::npos) << secondsFile;
  EXPECT_EQ(secondsFile.find("100002"), std::string::npos) << secondsFile;
  EXPECT_EQ(ReadFile(recentFile(kFirst)), firstsFile);

  // And back: the first user gets his own list and recent contacts again.
  logIn(kFirst);
  ASSERT_TRUE(buddiesAre({u"100002_@U", u"2_@F"}));
  ASSERT_TRUE(Until([&] { return Keys(module.getRecentConnList()->getTreeData()) ==
                                 std::vector<std::u16string>{u"100002_@U"}; }));
}

}  // namespace
