// Group lists, member lists and roles through the whole module after a login
// (A), against the group servers on loopback with the manual clock; another
// member (B) acts as a plain wire client: he hands the group to A, moves
// him, bans him and imports a channel. The joined/managed-folder answer in
// two parts makes the retry ask only for the rest; the host's channel list
// reaches the result observers.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/ginfo.h"
#include "chatcore/module_msg.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "groups/ginfo.h"
#include "groups/ginfo_role_ban_recorder.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/group_list.h"
#include "login/im_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "tests/support/strand_settle.h"
#include "testserver/front_server.h"
#include "testserver/group_list_server.h"
#include "testserver/group_server.h"

namespace {

using grouptest::HearNext;
using grouptest::kUserA;
using grouptest::kUserB;
using linktest::Until;
using Strings = std::vector<std::string>;

constexpr uint32_t kClub = 30;
constexpr uint32_t kFolder = 31;
constexpr uint32_t kBig = 40;
constexpr uint32_t kBigFolder = 41;

class GroupListsLoopbackTest : public grouptest::GroupRig {
 protected:
  // Club 30 is B's: top level {A, B, 50}, folder 31 {A, 51} managed by 51.
  // Group 40 has A at its top level and 500 members in folder 41.
  GroupListsLoopbackTest() {
    testserver::TestGroup club;
    club.gid = kClub;
    club.owner = kUserB;
    club.members = {kUserA, kUserB, 50};
    club.folders[kFolder] = {kUserA, 51};
    club.folderAdmins[kFolder] = {51};
    groups.setGroup(club);
    testserver::TestGroup big;
    big.gid = kBig;
    big.owner = 60;
    big.members = {kUserA, 60};
    for (uint32_t uid = 1000; uid < 1500; ++uid) big.folders[kBigFolder].insert(uid * 3);
    groups.setGroup(big);
    makeModule(host);
    ginfo = dynamic_cast<protocol::ginfo::GInfo*>(module->getGInfo());
    ginfo->addWatcher(&seen);
    ginfo->GetManager()->addWatcher(&seen);
    module->getGInfoWatchers()->addWatcher(&seen);
    ginfo->GetRoleView()->addWatcher(&others);
    ginfo->GetBanWatcherHub()->addWatcher(&others);
  }
  ~GroupListsLoopbackTest() override {
    ginfo->removeWatcher(&seen);
    ginfo->GetManager()->removeWatcher(&seen);
    module->getGInfoWatchers()->removeWatcher(&seen);
    ginfo->GetRoleView()->removeWatcher(&others);
    ginfo->GetBanWatcherHub()->removeWatcher(&others);
    stop();
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loginA());
    ASSERT_NO_FATAL_FAILURE(loginB());
    seen.lines.clear();
    others.lines.clear();
  }

  // A asks for the club's folders and for the members of its top level and
  // folder, as a host does after login.
  void LoadClub() {
    ginfo->GetGrpFolderLists({kClub}, true);
    HearNext(seen.lines, {"ginfoadd 0 30/30/0,30/31/0"});
    ginfo->GetGrpFolderMemberList(kClub, 0, false);
    HearNext(seen.lines, {"ginfoadd 1 30/30/50,30/30/100001,30/30/100002"});
    HearNext(others.lines, {"ginforoleadd 30/0/100002/0"});
    ginfo->GetGrpFolderMemberList(kClub, kFolder, false);
    HearNext(seen.lines, {"ginfoadd 1 30/31/51,30/31/100001"});
    HearNext(others.lines, {"ginforoleadd 30/31/51/2"});
  }

  testserver::GroupListServices lists{front, groups};
  testhost::NullHost host;
  protocol::ginfo::GInfoRecorder seen;
  protocol::ginfo::RoleBanRecorder others;
  protocol::ginfo::GInfo* ginfo = nullptr;
};

TEST_F(GroupListsLoopbackTest, FolderAndMemberListsFillTheStore) {
  LoadClub();
  protocol::ginfo::CGInfoManager& store = *ginfo->manager();
  EXPECT_TRUE(store.IsMember(kClub, 50));
  EXPECT_TRUE(store.IsJoined(kFolder));
  EXPECT_EQ(ginfo->GetRoleView()->GetOwner(kClub), kUserB);
  EXPECT_TRUE(ginfo->GetRoleView()->IsFolderManager(kClub, kFolder, 51));

  // 500 members come packed, without roles.
  ginfo->GetGrpFolderMemberList(kBig, kBigFolder, false);
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  EXPECT_EQ(seen.lines[0].rfind("ginfoadd 1 40/41/3000,40/41/3003,", 0), 0u);
  seen.lines.clear();
  ASSERT_NE(store.GetMemberSet(kBigFolder), nullptr);
  EXPECT_EQ(store.GetMemberSet(kBigFolder)->size(), 500u);
  EXPECT_TRUE(store.IsMember(kBigFolder, 4497));
  EXPECT_TRUE(others.lines.empty());

  ginfo->GetGrpMemberSum(kClub);
  HearNext(seen.lines, {"getgrpmembersumres 200 30 4"});
}

TEST_F(GroupListsLoopbackTest, AnotherMembersChangesReachTheHost) {
  LoadClub();
  // B hands the club to A.
  peer->send(8006, testserver::WireWriter().u32(kClub).u32(kUserA).bytes());
  HearNext(seen.lines, {"rolegranted 30 0 100002 100001 0"});
  ASSERT_TRUE(Until([&] { return ginfo->GetRoleView()->GetOwner(kClub) == kUserA; }));
  ASSERT_TRUE(Until([&] { return peer->bodies(8262).size() == 1; }));

  // B moves A out of folder 31 to the top level.
  testserver::WireWriter move;
  move.u32(kClub).u32(kFolder).u32(kClub).u32(1).u32(kUserA);
  peer->send(12102, move.bytes());
  HearNext(seen.lines, {"membersmovedout 30 31 100002 100001", "movedme 30 31 30 100002 100001",
                    "ginfoadd 24 30/30/100001", "ginforemove 24 30/31/0"});

  // B bans A from chatting in the club.
  testserver::WireWriter ban;
  ban.u32(kClub).u32(kClub).u32(1).u32(kUserA).u32(4).varstr("spam").u32(0);
  peer->send(3142, ban.bytes());
  HearNext(seen.lines, {"chatbanned 100002 30 30 4 spam"});
  ASSERT_TRUE(Until([&] {
    return std::find(others.lines.begin(), others.lines.end(), "banlistadd 30 30 100002 100001") !=
           others.lines.end();
  }));

  // B imports a channel: user 60 joins the top level; both broadcasts arrive.
  testserver::ChannelImport import;
  import.placements[kClub] = {70};
  import.newcomers = {70};
  lists.setImport(5000, import);
  testserver::WireWriter request;
  request.u32(kClub).u8(0).u32(5000).u32(0).u32(0);
  peer->send(14918, request.bytes());
  HearNext(seen.lines, {"ginfoadd 27 30/30/70", "ginfoadd 27 30/30/70"});
  EXPECT_TRUE(ginfo->manager()->IsMember(kClub, 70));
}

TEST_F(GroupListsLoopbackTest, APartialAnswerMakesTheRetryAskOnlyForTheRest) {
  lists.answerNextInParts();
  ginfo->GetMyJoinedAdminFlds({kClub, kBig});
  HearNext(seen.lines, {"ginfoadd 28 30/31/0"});
  // The retry's copies ask for group 40 alone until it is answered.
  strandtest::UntilWithClock([&] { return !seen.lines.empty(); }, 20000, 1000);
  HearNext(seen.lines, {"ginfoadd 28 40/40/0"});
  const auto asks = lists.adminFolderAsks();
  ASSERT_GE(asks.size(), 2u);
  EXPECT_EQ(asks[0], (std::set<uint32_t>{kClub, kBig}));
  for (size_t i = 1; i < asks.size(); ++i) EXPECT_EQ(asks[i], std::set<uint32_t>{kBig});
}

TEST_F(GroupListsLoopbackTest, TheHostsChannelListReachesTheResults) {
  protocol::Uint32MapPacket channels;
  channels.values = {{5000, 7}};
  protocol::ChannelAnswerMsg answer;
  answer.code = 55559;
  answer.packet = sox::PacketToString(channels);
  module->handleMessage(&answer);
  HearNext(seen.lines, {"getmychannelsres 5000:7"});
  // The same answer from the network.
  front.sendToUser(kUserA, testserver::MakePacket(55559, answer.packet));
  HearNext(seen.lines, {"getmychannelsres 5000:7"});
}

}  // namespace
