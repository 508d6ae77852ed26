// What the host shows about users, through the whole module after a login:
// user information from the cache or the server (the simple answer zipped),
// head photos of a user and a group with the same id, and the online
// privilege, whose peer notices count only from the user they are about.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/buddy_list.h"
#include "chatcore/error_listener.h"
#include "chatcore/module_msg.h"
#include "chatcore/head_photo.h"
#include "chatcore/uinfo.h"
#include "chatcore/vip_online_privilege.h"
#include "chatcore/work_other.h"
#include "chatcore/recent_conn_list.h"
#include "engine/common_fun.h"
#include "engine/node_key.h"
#include "module/im_module_imp.h"
#include "platform/app_data_dir.h"
#include "platform/host_loop.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/live_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/buddy_info_server.h"
#include "testserver/buddy_list_server.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using protocol::im::testing::TreeRecorder;
using protocol::im::testing::Utf8;

constexpr uint32_t kUser = 100001;
constexpr uint32_t kBuddy = 100002;
constexpr uint32_t kStranger = 100003;

struct InfoHeard final : protocol::IUInfoWatcher {
  void OnSimpleImUInfo(const std::vector<const protocol::UserSimpleInfo*>& infos) override {
    std::string line;
    for (const auto* i : infos) line += " " + std::to_string(i->uid) + ":" + Utf8(i->nick);
    simple.push_back(line);
  }
  void OnDetailImUInfo(const std::vector<const protocol::UserDetailInfo*>& infos) override {
    std::string line;
    for (const auto* i : infos) line += " " + std::to_string(i->uid) + ":" + Utf8(i->nick) + ":" + Utf8(i->text1);
    detail.push_back(line);
  }
  std::vector<std::string> simple;
  std::vector<std::string> detail;
};

struct PhotosHeard final : protocol::IHeadPhotoWatcher {
  void OnHeadPhotoInfo(const std::vector<const protocol::HeadPhotoInfo*>& infos) override {
    std::string line;
    for (const auto* i : infos) {
      line += " " + std::to_string(i->id) + ":" + std::to_string(i->photoIndex) + ":" + Utf8(i->customPath);
    }
    heard.push_back(line);
  }
  std::vector<std::string> heard;
};

struct PrivilegeHeard final : protocol::IVipOnlinePrivilegeWatcher {
  void onOnlinePrivilegeSet(const uint32_t& bid, const uint32_t& op, const uint32_t& result) override {
    sets.push_back(std::to_string(bid) + " " + std::to_string(op) + " " + std::to_string(result));
  }
  void onOnlinePrivilegeList(const std::set<uint32_t>& hideTo, const std::set<uint32_t>&, const uint32_t&) override {
    lists.push_back(hideTo);
  }
  std::vector<std::string> sets;
  std::vector<std::set<uint32_t>> lists;
};

struct OthersHeard final : protocol::IWorkOtherWatcher {
  void onUserInfo(const std::u16string& key, const protocol::OtherUserInfo& info) override {
    infos.push_back(Utf8(key) + " " + Utf8(info.nick) + " " + std::to_string(info.status));
  }
  void onUserStatus(const std::u16string&, uint32_t&) override {}
  void onUserPhoto(const std::u16string&, uint32_t&) override {}
  void onUserNick(const std::u16string& key, const std::u16string& nick) override {
    nicks.push_back(Utf8(key) + " " + Utf8(nick));
  }
  void onUserText(const std::u16string&, const std::u16string&) override {}
  std::vector<std::string> infos;
  std::vector<std::string> nicks;
};

std::string Notice(uint32_t uid, uint32_t bid, uint32_t op) {
  testserver::WireWriter w;
  w.u32(uid).u32(bid).u32(op);
  return w.bytes();
}

class BuddyInfoLoopbackTest : public ::testing::Test {
 protected:
  BuddyInfoLoopbackTest() {
    hostloop::UseManualClock();
    testserver::Roster roster;
    roster.folders = {{2, "Friends"}};
    roster.buddies = {{kBuddy, 2}};
    rosters.setRoster(kUser, roster);
    front.setPresence(kBuddy, 0);
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    start();
  }
  // The module goes first; then the server's threads stop, before the services they call into go.
  ~BuddyInfoLoopbackTest() override {
    module->getBuddyList()->removeWatcher(&tree);
    module.reset();
    front.stop();
    // The tests after these in the same process run on the real clock.
    hostloop::UseRealClock();
  }

  void start() {
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    ownUid(kUser, 1);
    module->getBuddyList()->addWatcher(&tree);
  }
  // The host's reset, then the module goes and a new one starts.
  void restart() {
    ownUid(kUser, 0);
    module->getBuddyList()->removeWatcher(&tree);
    module.reset();
    start();
  }
  void ownUid(uint32_t uid, uint8_t flag) {
    protocol::OwnUidMsg own;
    own.uid = uid;
    own.flag = flag;
    module->handleMessage(&own);
  }

  void logIn() {
    module->getImLogin()->login(kUser, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
  }

  TempDataDir data;
  LogCapture cap;
  std::unique_ptr<testserver::FrontServer> frontOwner = std::make_unique<testserver::FrontServer>();
  testserver::FrontServer& front = *frontOwner;
  testserver::LbsServer lbs;
  testserver::BuddyListServices services{front};
  testserver::BuddyRosterServices rosters{front};
  testserver::BuddyInfoServices info{front};
  LbsLoopbackEnv lbsEnv{lbs};
  testhost::NullHost host;
  TreeRecorder tree;
  std::unique_ptr<protocol::ImModuleImp> module;
};

TEST_F(BuddyInfoLoopbackTest, UserInformationComesFromTheServerThenFromTheCache) {
  protocol::IUInfoHost* uinfo = module->getUInfo();
  ASSERT_NE(uinfo, nullptr);
  InfoHeard heard;
  uinfo->addWatcher(&heard);
  info.setUserInfo(kBuddy, {"buddy", 1, {1, 2, 3, 4, 5}, "my sign", ""});
  info.setUserInfo(kStranger, {"stranger", 0, {}, "", ""});
  logIn();

  uinfo->GetSimpleImUInfo({kBuddy, kStranger});
  ASSERT_TRUE(Until([&] { return !heard.simple.empty(); }));
  EXPECT_EQ(heard.simple[0], " 100002:buddy 100003:stranger");
  EXPECT_TRUE(cap.has(1, "[CImUInfo::OnGetSimpleImUInfoRes] uid:100001 ok"));
  uinfo->GetSimpleImUInfo({kStranger});
  EXPECT_EQ(heard.simple.back(), " 100003:stranger");  // inside the call
  EXPECT_EQ(info.simpleAsks().size(), 1u);

  uinfo->GetDetailImUInfo({kBuddy});
  ASSERT_TRUE(Until([&] { return !heard.detail.empty(); }));
  EXPECT_EQ(heard.detail[0], " 100002:buddy:my sign");
  uinfo->GetDetailImUInfo({kBuddy});
  EXPECT_EQ(heard.detail.size(), 2u);
  EXPECT_EQ(info.detailAsks().size(), 1u);

  // The server tells of a new nick: the cached entry and the host follow.
  info.setUserInfo(kStranger, {"renamed", 0, {}, "", ""});
  ASSERT_TRUE(info.pushUserInfo(kUser, kStranger));
  ASSERT_TRUE(Until([&] { return heard.simple.back() == " 100003:renamed"; }));
  uinfo->removeWatcher(&heard);
}

TEST_F(BuddyInfoLoopbackTest, AUserAndAGroupWithTheSameIdShowTheirOwnPhotos) {
  protocol::IHeadPhotoHost* photos = module->getHeadPhoto();
  ASSERT_NE(photos, nullptr);
  PhotosHeard heard;
  photos->addWatcher(&heard);
  info.setUserPhoto(77, 3, "face.png");
  info.setGroupPhoto(77, 9);
  logIn();

  photos->GetImHeadPhotoInfo({77});
  ASSERT_TRUE(Until([&] { return heard.heard.size() == 1; }));
  photos->GetGrpHeadPhotoInfo({77});
  ASSERT_TRUE(Until([&] { return heard.heard.size() == 2; }));
  EXPECT_EQ(heard.heard, (std::vector<std::string>{" 77:3:face.png", " 77:9:"}));
  const size_t asked = info.photoAsks();
  photos->GetImHeadPhotoInfo({77});
  photos->GetGrpHeadPhotoInfo({77});
  EXPECT_EQ(heard.heard.size(), 4u);
  EXPECT_EQ(heard.heard[2], " 77:3:face.png");
  EXPECT_EQ(heard.heard[3], " 77:9:");
  EXPECT_EQ(info.photoAsks(), asked);
  photos->removeWatcher(&heard);
}

TEST_F(BuddyInfoLoopbackTest, ABuddyWhoHidesIsShownOfflineOnlyWhenHeSaysSo) {
  protocol::IVipOnlinePrivilegeHost* privilege = module->getVipOnlinePrivilege();
  ASSERT_NE(privilege, nullptr);
  PrivilegeHeard heard;
  privilege->addWatcher(&heard);
  protocol::IBuddyListHost* buddies = module->getBuddyList();
  testserver::PrivilegeRow mine;
  mine.hideTo = {kStranger};
  info.setPrivileges(kUser, mine);
  logIn();
  // The paced requests: presence first, the privilege lists last.
  strandtest::UntilWithClock([&] { return !heard.lists.empty(); }, 12000, 1000);
  ASSERT_EQ(heard.lists.size(), 1u);
  EXPECT_EQ(heard.lists[0], std::set<uint32_t>{kStranger});
  ASSERT_TRUE(Until([&] { return buddies->getShownStatus(u"100002_@U") == 0; }));

  // Somebody else cannot hide the buddy; the buddy himself can.
  info.sendPeer(kUser, kStranger, testserver::BuddyInfoServices::kUriPrivilegeNotify, Notice(kBuddy, kUser, 0));
  info.sendPeer(kUser, kBuddy, testserver::BuddyInfoServices::kUriPrivilegeNotify, Notice(kBuddy, kUser, 0));
  ASSERT_TRUE(Until([&] { return buddies->getShownStatus(u"100002_@U") == 1; }));
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:1525 from:100003 not accepted from this sender, dropped"));

  // The user's own setting goes to the server and comes back answered.
  privilege->setOnlinePrivilege(kBuddy, 1);
  ASSERT_TRUE(Until([&] { return !heard.sets.empty(); }));
  EXPECT_EQ(heard.sets[0], "100002 1 0");
  privilege->removeWatcher(&heard);
}

// The one presence answer of the login is lost: the buddy list asks again
// after a few seconds, so the buddy does not stay offline for the session.
TEST_F(BuddyInfoLoopbackTest, ALostPresenceAnswerCostsSecondsNotTheSession) {
  protocol::IBuddyListHost* buddies = module->getBuddyList();
  rosters.dropPresenceAnswers(1);
  logIn();
  auto advanceUntil = [&](uint64_t ms, const std::function<bool()>& done) {
    return strandtest::UntilWithClock(done, ms);
  };
  // The paced request a second or so after the login.
  ASSERT_TRUE(advanceUntil(5000, [&] { return rosters.presenceAsks() == 1; }));
  const uint64_t retry = protocol::im::BuddyList::kPresenceRetryMs;
  strandtest::AdvanceSettled(retry - 1000);
  strandtest::Settle();
  EXPECT_EQ(rosters.presenceAsks(), 1u);
  EXPECT_EQ(buddies->getShownStatus(u"100002_@U"), 2u);
  ASSERT_TRUE(advanceUntil(2000, [&] { return buddies->getShownStatus(u"100002_@U") == 0; }));
  EXPECT_EQ(rosters.presenceAsks(), 2u);
  // Answered: nothing is asked again.
  strandtest::AdvanceSettled(3 * retry);
  strandtest::Settle();
  EXPECT_EQ(rosters.presenceAsks(), 2u);
}

TEST_F(BuddyInfoLoopbackTest, RecentContactsAreCarriedOverOnceAndSurviveARestart) {
  // The legacy file of the user: buddy 5, folder 9.
  std::string legacy("\x02\0\0\0\0\x05\0\0\0\x01\x09\0\0\0", 14);
  const std::filesystem::path legacyPath = commonlib::ufile::GetUserAppDataDir() / "100001_rc.dat";
  ASSERT_TRUE(protocol::CCommonFun::SaveBinFile(legacyPath.u16string(), legacy));
  logIn();
  protocol::IRecentConnListHost* recent = module->getRecentConnList();
  ASSERT_NE(recent, nullptr);
  const protocol::TreeItems migrated = {{u"5_@U", u""}, {u"9_@F", u""}};
  ASSERT_TRUE(Until([&] { return recent->getTreeData() == migrated; }));
  EXPECT_FALSE(std::filesystem::exists(legacyPath));
  uint32_t newest = 0;
  recent->addRecentByKey(u"100002_@U", newest);

  restart();
  logIn();
  recent = module->getRecentConnList();
  const protocol::TreeItems kept = {{u"5_@U", u""}, {u"9_@F", u""}, {u"100002_@U", u""}};
  ASSERT_TRUE(Until([&] { return recent->getTreeData() == kept; }));
  EXPECT_TRUE(cap.has(1, "[RecentConnList::sync] loaded json list"));
}

struct ErrorsHeard final : protocol::IErrorListener {
  void onError(uint32_t kind, uint32_t code) override { heard.emplace_back(kind, code); }
  std::vector<std::pair<uint32_t, uint32_t>> heard;
};

// A data folder where nothing can be made (under a regular file, which fails
// even for root): the host hears it once, at the first login, with the path
// and the reason, and the user is online and works in memory all the same.
TEST_F(BuddyInfoLoopbackTest, AnUnusableDataFolderIsToldOnceAndTheUserWorksInMemory) {
  std::ofstream(data.path() / "plain") << "a file";
  const std::filesystem::path folder = data.path() / "plain" / "data";
  ScopedEnv unusable("CHATCORE_DATA_DIR", folder.c_str());
  protocol::IModuleErrorListenerList* errors = module->getErrorListeners();
  ASSERT_NE(errors, nullptr);
  ErrorsHeard heard;
  errors->add(&heard);
  std::string path;
  std::string reason;
  EXPECT_FALSE(errors->lastError(protocol::kModuleErrorDataFolder, path, reason));

  logIn();
  const std::vector<std::pair<uint32_t, uint32_t>> once = {{protocol::kModuleErrorDataFolder, ENOTDIR}};
  EXPECT_EQ(heard.heard, once);
  ASSERT_TRUE(errors->lastError(protocol::kModuleErrorDataFolder, path, reason));
  EXPECT_EQ(path, folder.string());
  EXPECT_EQ(reason, "Not a directory");
  // The buddy list came from the server and is shown.
  ASSERT_TRUE(Until([&] {
    const protocol::TreeItems items = module->getBuddyList()->getTreeData();
    return std::any_of(items.begin(), items.end(), [](const auto& item) { return item.first == u"100002_@U"; });
  }));
  protocol::IRecentConnListHost* recent = module->getRecentConnList();
  uint32_t newest = 0;
  recent->addRecentByKey(u"100002_@U", newest);
  EXPECT_EQ(recent->getTreeData(), (protocol::TreeItems{{u"100002_@U", u""}}));

  module->getImLogin()->logout();
  logIn();
  EXPECT_EQ(heard.heard, once);
  EXPECT_FALSE(std::filesystem::exists(folder));
  errors->remove(&heard);
}

TEST_F(BuddyInfoLoopbackTest, ANonBuddyIsShownFromTheCacheForHalfAnHourAndEvictedPast30Users) {
  protocol::IWorkOtherHost* others = module->getWorkOther();
  ASSERT_NE(others, nullptr);
  OthersHeard heard;
  others->addWatcher(&heard);
  info.setUserInfo(kStranger, {"stranger", 0, {}, "", ""});
  front.setPresence(kStranger, 0);
  logIn();

  others->Ansy_GetUserInfo(u"100003_@U", false);
  ASSERT_TRUE(Until([&] { return heard.infos.size() == 1; }));
  EXPECT_EQ(heard.infos[0], "100003_@U stranger 0");
  front.setPresence(kStranger, 1);
  others->Ansy_GetUserInfo(u"100003_@U", false);
  EXPECT_EQ(heard.infos.size(), 2u);  // inside the call, from the cache
  EXPECT_EQ(heard.infos[1], "100003_@U stranger 0");
  EXPECT_EQ(info.otherAsks().size(), 1u);
  EXPECT_EQ(others->GetUserStatus(kStranger), 0u);

  // Half an hour later (the server answering its pings) the server is asked again.
  ASSERT_TRUE(linktest::AdvanceWithLiveLink(static_cast<protocol::im::imLogin&>(*module->getImLogin()), 1801 * 1000));
  others->Ansy_GetUserInfo(u"100003_@U", false);
  ASSERT_TRUE(Until([&] { return heard.infos.size() == 3; }));
  EXPECT_EQ(heard.infos[2], "100003_@U stranger 1");

  // A nick change the server pushes reaches the observers of this service.
  info.setUserInfo(kStranger, {"renamed", 0, {}, "", ""});
  ASSERT_TRUE(info.pushUserInfo(kUser, kStranger));
  ASSERT_TRUE(Until([&] { return !heard.nicks.empty(); }));
  EXPECT_EQ(heard.nicks[0], "100003_@U renamed");

  // 30 more users fetched in the same second make 31; the next second's
  // answer evicts that whole second.
  for (uint32_t uid = 200; uid < 230; ++uid) others->Ansy_GetUserInfo(protocol::MakeBuddyKey(uid), false);
  ASSERT_TRUE(Until([&] { return heard.infos.size() == 33; }));
  others->Ansy_GetUserInfo(u"229_@U", false);
  EXPECT_EQ(heard.infos.size(), 34u);  // still cached
  strandtest::AdvanceSettled(1000);
  others->Ansy_GetUserInfo(u"300_@U", false);
  ASSERT_TRUE(Until([&] { return heard.infos.size() == 35; }));
  const size_t asked = info.otherAsks().size();
  others->Ansy_GetUserInfo(u"229_@U", false);
  ASSERT_TRUE(Until([&] { return info.otherAsks().size() == asked + 1; }));
  EXPECT_EQ(others->GetUserStatus(kStranger), 2u);  // evicted with them
  others->removeWatcher(&heard);
}

TEST_F(BuddyInfoLoopbackTest, TheOwnProfileGoesToTheServerAtLoginAndOnEveryChange) {
  // The server hands the block to whoever has the user as a buddy; here the
  // user's own host stands in for a buddy's, which shows the new nick.
  info.setAudience(kUser, {kUser});
  info.setUserInfo(kUser, {"alice", 0, {}, "", ""});
  InfoHeard heard;
  module->getUInfo()->addWatcher(&heard);
  protocol::ProfileMsg profile;
  profile.text0 = "alice";
  profile.stamp = kUser;
  module->handleMessage(&profile);
  logIn();
  ASSERT_TRUE(Until([&] { return !info.broadcasts().empty(); }));
  EXPECT_EQ(info.broadcasts()[0], 12317u);  // the buddy-info block
  EXPECT_EQ(info.cacheRecords(), 0u);       // not at the first refresh
  module->getUInfo()->GetSimpleImUInfo({kUser});
  ASSERT_TRUE(Until([&] { return !heard.simple.empty(); }));

  // A minute on, the change is not applied locally: only the server's push shows it.
  ASSERT_TRUE(linktest::AdvanceWithLiveLink(static_cast<protocol::im::imLogin&>(*module->getImLogin()), 61000));
  profile.text0 = "alice2";
  module->handleMessage(&profile);
  ASSERT_TRUE(Until([&] { return info.broadcasts().size() == 2 && info.cacheRecords() == 1; }));
  ASSERT_TRUE(Until([&] { return heard.simple.back() == " 100001:alice2"; }));
  // The broadcast asks the group list; in no group, nothing goes to groups.
  EXPECT_TRUE(cap.has(1, "[CGroupList::GetGroupList] uid(100001) joins 0 groups."));
  EXPECT_EQ(cap.countContaining("after BroadcastPacket to GChat"), 0u);
  module->getUInfo()->removeWatcher(&heard);
}

}  // namespace
