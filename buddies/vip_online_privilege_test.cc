// The online privilege: the shown status, the four sets from answers and peer
// notices (taken only from the user they are about), and the be-hide cache
// file, which belongs to one user.
#include "buddies/vip_online_privilege.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "buddies/buddy_list_test_fixture.h"
#include "engine/common_fun.h"
#include "engine/limits.h"
#include "login/group_status_listener.h"

namespace protocol::im::testing {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakeServiceRoute;
using Set = std::set<uint32_t>;

// Keeps every group status notification from RefreshStatus, in order, as (uid, status).
struct GroupStats final : GroupStatusListener {
  void NotifyUserStatus(uint32_t uid, int32_t status) override { heard.emplace_back(uid, status); }
  std::vector<std::pair<uint32_t, int32_t>> heard;
};

// sets gets one entry per set answer that reaches the watchers, and lists gets one per list
// answer.
struct PrivilegeRecorder final : IVipOnlinePrivilegeWatcher {
  void onOnlinePrivilegeSet(const uint32_t& bid, const uint32_t& op, const uint32_t& result) override {
    sets.push_back({bid, op, result});
  }
  void onOnlinePrivilegeList(const Set& hideTo, const Set& unhideTo, const uint32_t& max) override {
    lists.push_back({hideTo, unhideTo, max});
  }
  struct Answer {
    uint32_t bid, op, result;
    bool operator==(const Answer&) const = default;
  };
  struct List {
    Set hideTo, unhideTo;
    uint32_t max;
  };
  std::vector<Answer> sets;
  std::vector<List> lists;
};

// Connects the privilege object to a fake route with uid kOwnUid, the fixture's buddy list, the
// group recorder and the watcher recorder. The buddy list is pointed back at the privilege, so
// list.getShownStatus reflects the sets. Registering the form table lets deliver() reach the
// handlers.
class OnlinePrivilegeTest : public BuddyListTest {
 protected:
  OnlinePrivilegeTest() {
    route.uid = kOwnUid;
    privilege.SetRoute(&route);
    privilege.SetBuddyList(&list);
    privilege.SetGroupUserStats(&groups);
    privilege.addWatcher(&heard);
    list.SetOnlinePrivilege(&privilege);
    dispatcher.addForms(CVipOnlinePrivilege::GetFormTable(), &privilege);
  }
  // Packs (uid, bid, op) the way a notice body is expected; cutting one byte off makes it too
  // short for onAppPeerMsg.
  static std::string Notice(uint32_t uid, uint32_t bid, uint32_t op) {
    Uint32TripleRecord r;
    r.first = uid;
    r.second = bid;
    r.third = op;
    return sox::PacketToString(r);
  }
  // body is taken by value because onAppPeerMsg takes non-const references.
  void peer(uint32_t from, std::string body) {
    uint32_t uri = CVipOnlinePrivilege::kNotifyUri;
    bool save = false;
    privilege.onAppPeerMsg(from, uri, body, save);
  }

  FakeServiceRoute route;
  GroupStats groups;
  PrivilegeRecorder heard;
  CVipOnlinePrivilege privilege;
};

TEST_F(OnlinePrivilegeTest, ShownStatusFollowsTheBeHideAndBeUnhideSets) {
  PCS_GetOnlinePrivilegeRes res;
  res.beHide = {10, 30};
  res.beUnhide = {20, 30};
  deliver(PCS_GetOnlinePrivilegeRes::kUri, res);
  struct Case {
    uint32_t uid, status, shown;
  };
  // Each case is (uid, incoming status, expected shown status). Uid 10 is only in be-hide, 20 only
  // in be-unhide, 30 in both and 40 in neither. For example, 30 online (0) shows as 1, while 10
  // offline (2) stays 2.
  const Case cases[] = {
      {10, 2, 2}, {10, 0, 1}, {10, 1, 1}, {20, 1, 0}, {20, 0, 0}, {30, 1, 0}, {30, 0, 1}, {40, 1, 1}, {40, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(privilege.GetShownStatus(c.uid, c.status), c.shown) << c.uid << " " << c.status;
  }
}

TEST_F(OnlinePrivilegeTest, TheListAnswerReplacesTheSetsAndShowsTheUsersAnew) {
  prepareSmallList();
  // Buddy 5 starts online, so putting it in be-hide turns its shown status to 1 and fires exactly
  // one tree event.
  list.SetBuddyOnlineStatus({{5, {0, 0}}});
  tree.events.clear();
  PCS_GetOnlinePrivilegeRes res;
  res.beHide = {5};
  res.hideTo = {6};
  res.unhideTo = {7};
  res.max = 50;
  deliver(PCS_GetOnlinePrivilegeRes::kUri, res);
  // Watchers get hideTo, unhideTo and max; the be-hide sets are not passed on.
  ASSERT_EQ(heard.lists.size(), 1u);
  EXPECT_EQ(heard.lists[0].hideTo, Set{6});
  EXPECT_EQ(heard.lists[0].max, 50u);
  EXPECT_EQ(list.getShownStatus(u"5_@U"), 1u);
  EXPECT_EQ(tree.events, std::vector<std::string>{"changed 5_@U 2_@F 3"});
  EXPECT_EQ(groups.heard, (std::vector<std::pair<uint32_t, int32_t>>{{5, 1}}));
  EXPECT_TRUE(cap.has(1, "[CVipOnlinePrivilege::saveCacheFile] save be-hide list ok. size:1"));
  EXPECT_TRUE(cap.has(1, "[CVipOnlinePrivilege::onGetOnlinePirvilege] beHide:1, beUnHide:0, hideTo:1, unHideTo:1, max:50"));

  // A deleted buddy in both own sets: two requests, op 2 then op 3.
  res.unhideTo = {6};
  deliver(PCS_GetOnlinePrivilegeRes::kUri, res);
  // Cleared so that only the requests from ClearPrivilegesFor are counted. Uid 6 is now in both
  // hideTo_ and unhideTo_.
  route.sent.clear();
  privilege.ClearPrivilegesFor(6);
  ASSERT_EQ(route.sent.size(), 2u);
  EXPECT_EQ(route.sent[0].serviceId, CVipOnlinePrivilege::kSetService);
  EXPECT_EQ(route.sent[0].uri, CVipOnlinePrivilege::kSetUri);
  EXPECT_EQ(Decode<Uint32TripleRecord>(route.sent[0].body).third, 2u);
  EXPECT_EQ(Decode<Uint32TripleRecord>(route.sent[1].body).third, 3u);
}

TEST_F(OnlinePrivilegeTest, SetAnswersChangeTheOwnSetsOnlyOnSuccess) {
  // The get request carries an empty body.
  privilege.getOnlinePrivilege();
  ASSERT_EQ(route.sent.size(), 1u);
  EXPECT_EQ(route.sent[0].serviceId, CVipOnlinePrivilege::kGetService);
  EXPECT_EQ(route.sent[0].uri, CVipOnlinePrivilege::kGetUri);
  EXPECT_EQ(route.sent[0].body, "");

  PCS_SetOnlinePrivilegeRes res;
  res.uid = kOwnUid;
  res.bid = 8;
  res.op = 0;
  // result defaults to 0, so this op 0 answer succeeds and puts 8 into hideTo.
  deliver(PCS_SetOnlinePrivilegeRes::kUri, res);
  EXPECT_EQ(privilege.hideTo(), Set{8});
  res.op = 1;
  res.result = 5;  // refused: no change, still saved and told
  cap.clear();
  deliver(PCS_SetOnlinePrivilegeRes::kUri, res);
  EXPECT_TRUE(privilege.unhideTo().empty());
  EXPECT_TRUE(cap.has(1, "[CVipOnlinePrivilege::saveCacheFile] save be-hide list ok. size:0"));
  // Op 4 is unknown, and with result 0 it is logged as invalid and stops before the watchers.
  // heard.sets therefore keeps only the first two answers.
  res.op = 4;
  res.result = 0;
  deliver(PCS_SetOnlinePrivilegeRes::kUri, res);
  EXPECT_TRUE(cap.has(3, "[CVipOnlinePrivilege::onSetOnlinePriRes] invalid uid:10001 bid:8 op:4 res:0"));
  EXPECT_EQ(heard.sets, (std::vector<PrivilegeRecorder::Answer>{{8, 0, 0}, {8, 1, 5}}));
}

TEST_F(OnlinePrivilegeTest, PeerNoticesAreTakenOnlyFromTheUserTheyAreAbout) {
  prepareSmallList();
  list.SetBuddyOnlineStatus({{5, {0, 0}}});
  tree.events.clear();
  // Sender 4242 claims to speak for uid 5 and fails the sender check. The next body is 11 bytes,
  // one short of a full notice.
  peer(4242, Notice(5, kOwnUid, 0));          // someone else speaks for 5
  peer(5, Notice(5, kOwnUid, 0).substr(0, 11));  // short
  EXPECT_TRUE(privilege.beHide().empty());
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:1525 from:4242 not accepted from this sender, dropped"));
  EXPECT_TRUE(cap.has(3, "[CVipOnlinePrivilege::onAppPeerMsg] from:5 short body:11, dropped"));

  // The matching sender with op 0 puts 5 into be-hide, and its shown status turns hidden.
  peer(5, Notice(5, kOwnUid, 0));
  EXPECT_EQ(privilege.beHide(), Set{5});
  EXPECT_EQ(list.getShownStatus(u"5_@U"), 1u);
  EXPECT_EQ(tree.events, std::vector<std::string>{"changed 5_@U 2_@F 3"});
  EXPECT_TRUE(cap.has(1, "[CVipOnlinePrivilege::onBeSetOnlinePriNotify] uid:5 bid:10001 op:0"));
  // Op 9 is rejected by Apply, and op 2 then removes 5 from be-hide again.
  peer(5, Notice(5, kOwnUid, 9));
  EXPECT_TRUE(cap.has(3, "[CVipOnlinePrivilege::onBeSetOnlinePriNotify] invalid uid:5 bid:10001 op:9"));
  peer(5, Notice(5, kOwnUid, 2));
  EXPECT_TRUE(privilege.beHide().empty());
  // Also as a packet from the server.
  deliverBytes(CVipOnlinePrivilege::kNotifyUri, Notice(6, kOwnUid, 1));
  // The server packet went through the form table, not onAppPeerMsg, so no sender check applied.
  // Its op 1 put 6 into be-unhide.
  EXPECT_EQ(privilege.beUnhide(), Set{6});
}

TEST_F(OnlinePrivilegeTest, TheCacheFileHoldsOneUsersBeHideSet) {
  PCS_GetOnlinePrivilegeRes res;
  res.beHide = {3, 4};
  res.beUnhide = {5};
  res.hideTo = {6};
  res.unhideTo = {7};
  res.max = 9;
  // Saving this answer writes be-hide {3, 4} to kOwnUid's file.
  deliver(PCS_GetOnlinePrivilegeRes::kUri, res);

  // Another user logs in: nothing of the first one acts for him.
  route.uid = kOwnUid + 1;
  // For the other uid no set is read, all four sets are cleared, and no unpack error is logged.
  privilege.loadCacheFile();
  EXPECT_TRUE(privilege.beHide().empty());
  EXPECT_TRUE(privilege.beUnhide().empty());
  EXPECT_TRUE(privilege.hideTo().empty());
  EXPECT_TRUE(privilege.unhideTo().empty());
  EXPECT_FALSE(cap.has(3, "[CVipOnlinePrivilege::loadCacheFile] unpack err: unmarshal_container: not enough data"));

  route.uid = kOwnUid;
  // Back on kOwnUid only be-hide returns, because the other three sets are never written to the
  // file.
  privilege.loadCacheFile();
  EXPECT_EQ(privilege.beHide(), (Set{3, 4}));
  EXPECT_TRUE(privilege.IsInBeHideList(3));
  EXPECT_TRUE(privilege.beUnhide().empty());
  EXPECT_TRUE(cap.has(1, "[CVipOnlinePrivilege::loadCacheFile] get be-hide list ok. size:2"));

  // A count larger than the data: nothing is kept.
  const std::string damaged("\x05\0\0\0\x03\0\0\0", 8);
  // This file fails to unpack, so beHide_ ends empty and exactly one unpack error is logged.
  ASSERT_TRUE(CCommonFun::SaveBinFile(CCommonFun::GetUserFilePath(kOwnUid, CVipOnlinePrivilege::kFileName), damaged));
  privilege.loadCacheFile();
  EXPECT_TRUE(privilege.beHide().empty());
  EXPECT_EQ(cap.countContaining("[CVipOnlinePrivilege::loadCacheFile] unpack err:"), 1u);

  // A whole set larger than the file's bound is not read.
  const uint32_t count = kMaxOnlinePrivilegeFileBytes / 4;
  std::string huge(reinterpret_cast<const char*>(&count), 4);
  for (uint32_t uid = 1; uid <= count; ++uid) huge.append(reinterpret_cast<const char*>(&uid), 4);
  ASSERT_TRUE(CCommonFun::SaveBinFile(CCommonFun::GetUserFilePath(kOwnUid, CVipOnlinePrivilege::kFileName), huge));
  privilege.loadCacheFile();
  EXPECT_TRUE(privilege.beHide().empty());
  EXPECT_EQ(cap.countContaining("is larger than 1048576 bytes, not read"), 1u);
}

// A cache file that was not read is kept aside whole when the next answer
// writes the file; one that was read is written over.
TEST_F(OnlinePrivilegeTest, ACacheFileThatWasNotReadIsKeptAsideWhenTheNextAnswerIsSaved) {
  // aside is the cache file name with ".damaged" appended.
  const std::filesystem::path file(CCommonFun::GetUserFilePath(kOwnUid, CVipOnlinePrivilege::kFileName));
  const std::filesystem::path aside = file.string() + ".damaged";
  const uint32_t count = kMaxOnlinePrivilegeFileBytes / 4;
  std::string huge(reinterpret_cast<const char*>(&count), 4);
  for (uint32_t uid = 1; uid <= count; ++uid) huge.append(reinterpret_cast<const char*>(&uid), 4);
  struct Case {
    const char* name;
    std::string bytes;
    bool keptAside;
  };
  // Two cases cannot be read, one failing to unpack and one over the bound. The third is readable
  // and is simply written over.
  const Case cases[] = {
      {"count larger than the data", std::string("\x05\0\0\0\x03\0\0\0", 8), true},
      {"larger than the bound", huge, true},
      {"read", std::string("\x01\0\0\0\x03\0\0\0", 8), false},
  };
  PCS_GetOnlinePrivilegeRes res;
  res.beHide = {8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so each case sees only its own aside copy.
    std::filesystem::remove(aside);
    ASSERT_TRUE(CCommonFun::SaveBinFile(file.u16string(), c.bytes));
    privilege.loadCacheFile();
    deliver(PCS_GetOnlinePrivilegeRes::kUri, res);
    std::string saved;
    ASSERT_TRUE(CCommonFun::LoadBinFile(file.u16string(), saved, SIZE_MAX));
    // Whatever was loaded, the saved file holds only the answer's be-hide set {8}.
    EXPECT_EQ(saved, std::string("\x01\0\0\0\x08\0\0\0", 8));
    std::string kept;
    // LoadBinFile succeeds only where an aside copy exists, and that copy must be the original
    // bytes unchanged.
    EXPECT_EQ(CCommonFun::LoadBinFile(aside.u16string(), kept, SIZE_MAX), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(kept, c.bytes);
    }
  }
}

}  // namespace
}  // namespace protocol::im::testing
