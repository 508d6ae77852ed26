/*
 * Feeds single answer and broadcast packets to the manager inside GInfo and checks two things: the
 * lines its watchers and the host list report, and the state the store keeps afterwards. The
 * fixture attaches one recorder to GInfo, to the manager and to the host list before it fills
 * group 7. The first test expects nothing heard after a dropped join, so the direct store calls
 * report no lines. SetOfflineAction switches replay mode, in which handlers tell the host list but
 * leave the store alone. The last test reads ImPng packets on their own, without the fixture.
 */
#include "groups/ginfo_manager.h"

#include <gtest/gtest.h>

#include "engine/packet.h"
#include "groups/ginfo.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/ginfo_watcher_list.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

// Own uid given to GInfo::SetOwner; every "100" in the expected lines below is this user.
constexpr uint32_t kOwn = 100;
using Strings = std::vector<std::string>;

// The manager inside GInfo, with the host list and one observer on each
// list. Group 7: top level {own (owner), 21}, folder 12 {own, 22}, folder 13
// {23} (not joined).
class ManagerTest : public ::testing::Test {
 protected:
  // Watchers are attached before the store is filled here, unlike the lists fixture, yet no line
  // results. Only group 7's top level gives the own user the owner role; in folder 12 he is a
  // plain member.
  ManagerTest() {
    ginfo.SetOwner(kOwn);
    ginfo.addWatcher(&seen);
    m().addWatcher(&seen);
    m().SetHostList(&hosts);
    hosts.addWatcher(&seen);
    for (uint32_t fid : {7u, 12u, 13u}) m().AddFolder(7, fid);
    m().AddMemberWithRole(7, kOwn, CGInfoStore::kOwner);
    m().AddMember(7, 21);
    m().AddMember(12, kOwn);
    m().AddMember(12, 22);
    m().AddMember(13, 23);
  }
  // Replay mode is set through a free function, so it outlives the fixture; switching it off stops
  // a failed test from leaving later tests in replay.
  ~ManagerTest() override { SetOfflineAction(false); }

  CGInfoManager& m() { return *ginfo.manager(); }
  // Moving out leaves the vector in a valid but unspecified state, so the clear is what makes the
  // next call start from nothing.
  Strings Heard() {
    Strings out = std::move(seen.lines);
    seen.lines.clear();
    return out;
  }

  GInfo ginfo;
  CGInfoWatcherList hosts;
  GInfoRecorder seen;
};

// Builds the common answer; code 200 is the success value these tests use, and other codes change
// what is reported.
PCS_GInfoRes Res(uint32_t gid, uint32_t fid, uint32_t requester, uint32_t code = 200) {
  PCS_GInfoRes res;
  res.gid = gid;
  res.fid = fid;
  res.requester = requester;
  res.resCode = code;
  return res;
}

// The own join is reported with fid 0 when fid equals gid: "joinres 200 8 0 0 3" comes from Res(8,
// 8, kOwn). An asked join is reported, yet HasGroup(8) stays false, so the report alone does not
// create the group. The second broadcast for uid 50 finds him already in, logs at level 1 and
// reports nothing.
TEST_F(ManagerTest, JoinsOfTheOwnUserAndOfOthers) {
  // An own join nobody asked for: dropped.
  m().OnJoinGroupNotify(Res(8, 8, kOwn));
  EXPECT_TRUE(Heard().empty());
  // The own join asked for, to a group the store lacks: reported, the store
  // untouched.
  m().NoteAsked(8);
  m().OnJoinGroupNotify(Res(8, 8, kOwn));
  EXPECT_EQ(Heard(), (Strings{"joinres 200 8 0 0 3", "ginfoadd 16 8/0/0"}));
  EXPECT_FALSE(m().HasGroup(8));
  // Another user joining a group the store lacks: nothing.
  m().OnJoinGroupNotify(Res(8, 8, 50));
  EXPECT_TRUE(Heard().empty());
  // Another user joining a known group, twice.
  m().OnJoinGroupBroc(Res(7, 7, 50));
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 17 7/7/50", "memberadd 7 7 50 50"}));
  EXPECT_TRUE(m().IsMember(7, 50));
  LogCapture log;
  m().OnJoinGroupBroc(Res(7, 7, 50));
  EXPECT_TRUE(Heard().empty());
  EXPECT_TRUE(
      log.has(1, "[protocol::ginfo::CGInfoManager::__AddUserToGroup] Already in (GID=7,AdderUID=50,NewUID=50)"));
  // The own broadcast is left to the answer.
  m().OnJoinGroupBroc(Res(9, 9, kOwn));
  EXPECT_TRUE(Heard().empty());
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::CGInfoManager::OnJoinGroupBroc] Response (Self=100,Sender=100)"));
  // A local refusal changes nothing.
  m().OnJoinGroupNotify(Res(7, 7, kOwn, 10102));
  EXPECT_EQ(Heard(), Strings{"joinres 10102 7 0 0 3"});
}

// With move set, the user leaves the top level even though the add itself is skipped. The second
// answer is the own request, so its result line comes first, followed by the store add and the
// host line.
TEST_F(ManagerTest, FolderAdditionsMoveTheUserOutOfTheTopLevel) {
  PCS_AddUserToFolderRes res;
  res.gid = 7;
  res.fid = 12;
  res.requester = 21;
  res.uid = kOwn;
  res.move = true;
  res.type = 1;
  // Already in folder 12: the add is skipped, the move still runs.
  m().OnAddUserToFolderNotify(res);
  EXPECT_EQ(Heard(), (Strings{"joinres 200 7 12 21 1", "ginforemove 26 7/7/100"}));
  EXPECT_FALSE(m().IsMember(7, kOwn));
  res.uid = 21;
  res.requester = kOwn;
  res.move = false;
  m().OnAddUserToFolderNotify(res);
  EXPECT_EQ(Heard(), (Strings{"addusertofolderres 200 7 12 21", "ginfoadd 27 7/12/21", "memberadd 7 12 100 21"}));
}

// In replay the result and host lines still come but IsMember stays false; the same packet as a
// broadcast outside replay also stores uid 50 and reports it with code 21.
TEST_F(ManagerTest, AcceptedInvitationsAndTheirReplay) {
  PCS_AcceptInvitationRes res;
  res.gid = 7;
  res.requester = 50;
  res.inviter = kOwn;
  res.inviteFid = 7;
  res.type = 0;
  SetOfflineAction(true);
  m().OnAcceptedInvitationToGroupNotify(res);
  EXPECT_EQ(Heard(), (Strings{"acceptedinvitationres 200 7 7 50 0", "memberadd 7 7 100 50"}));
  EXPECT_FALSE(m().IsMember(7, 50));
  SetOfflineAction(false);
  m().OnAcceptedInvitationToGroupBroc(res);
  EXPECT_EQ(Heard(), (Strings{"acceptedinvitationres 200 7 7 50 0", "ginfoadd 21 7/7/50", "memberadd 7 7 100 50"}));
  EXPECT_TRUE(m().IsMember(7, 50));
}

// Three cases are dropped: a type 0 invitation from someone not a buddy (logged at level 3), a
// folder invitation to a group the store lacks, and an invitation addressed to another uid. Only
// the last two requests get through: a folder of known group 7 gives an inviterequest line, and
// type 4 gives an inviterequestex line. The double space in both lines is an empty field.
TEST_F(ManagerTest, InvitationsToTheOwnUserAreFiltered) {
  PCS_InviteUserReq req;
  req.gid = 8;
  req.fid = 8;
  req.invitee = kOwn;
  req.inviter = 50;
  req.msg = "come";
  req.type = 0;
  LogCapture log;
  // Not a buddy (there is no buddy list here).
  m().OnInviteUserToGroupRequestNotify(req);
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::CGInfoManager::OnInviteUserToGroupRequestNotify] 50 is not my buddy!"));
  // A folder of a group the store lacks.
  req.type = 1;
  req.fid = 80;
  m().OnInviteUserToGroupRequestNotify(req);
  // Someone else's invitation.
  req.invitee = 51;
  m().OnInviteUserToGroupRequestNotify(req);
  EXPECT_TRUE(Heard().empty());
  // A folder of a known group, and type 4 to a group the user is not in.
  req.invitee = kOwn;
  req.gid = 7;
  req.fid = 13;
  m().OnInviteUserToGroupRequestNotify(req);
  req.gid = 8;
  req.fid = 8;
  req.type = 4;
  m().OnInviteUserToGroupRequestNotify(req);
  EXPECT_EQ(Heard(), (Strings{"inviterequest 7 13 50 come  0 1", "inviterequestex 8 8 50 come  0 4"}));
}

// Each NoteCreateAsked lets one answer through; two calls let both the refusal and the success be
// reported. The refusal reports only its result. The success creates group 11 with the own user as
// owner. The own new folder is stored joined, with the own uid as its member.
TEST_F(ManagerTest, NewGroupsAndFolders) {
  PCS_NewGroupRes group;
  group.gid = 11;
  group.resCode = 200;
  // No creation on its way: nothing.
  m().OnNewGroupNotify(group);
  EXPECT_TRUE(Heard().empty());
  m().NoteCreateAsked();
  m().NoteCreateAsked();
  group.resCode = 10118;
  m().OnNewGroupNotify(group);
  EXPECT_EQ(Heard(), Strings{"newgroupres 10118 11"});
  group.resCode = 200;
  m().OnNewGroupNotify(group);
  EXPECT_EQ(Heard(), (Strings{"newgroupres 200 11", "ginfoadd 2 11/0/0"}));
  EXPECT_EQ(m().GetGroupOwner(11, 0), kOwn);

  PCS_NewGroupFolderRes folder;
  folder.gid = 11;
  folder.fid = 111;
  folder.requester = kOwn;
  m().OnNewGroupFolderNotify(folder);
  EXPECT_EQ(Heard(), (Strings{"newgroupfolderres 200 11 111 11", "ginfoadd 3 11/111/0", "ginfoadd 26 11/111/100",
                              "memberadd 11 111 100 100"}));
  EXPECT_TRUE(m().IsJoined(111));
}

// The deleted folder's members are added back to the top level (code 6) before the folder itself
// is removed, so no member is left without a place.
TEST_F(ManagerTest, DeletedFoldersReturnTheirMembersToTheTopLevel) {
  PCS_DelGroupFolderRes res;
  res.gid = 7;
  res.fid = 12;
  res.requester = 21;
  res.members = {22, kOwn};
  res.name = "f";
  m().OnDelGroupFolderBroc(res);
  EXPECT_EQ(Heard(), (Strings{"folderdeleted 7 12 f 21", "ginfoadd 6 7/7/22,7/7/100", "ginforemove 6 7/12/0"}));
  EXPECT_EQ(m().GetFolderSet(7)->count(12), 0u);
  EXPECT_EQ(m().GetFolderState(12), nullptr);
  EXPECT_TRUE(m().IsMember(7, 22));
}

// Code 10102 for a folder quit changes nothing, and folder 12 stays joined. When fid equals the
// gid, the quit is reported with fid 0 and removes the whole group: each folder, then the group
// record 7/0/0.
TEST_F(ManagerTest, QuitsOfTheWholeGroupAnswered10102AreASuccess) {
  PCS_QuitGroupOrFolderRes res;
  res.gid = 7;
  res.fid = 12;
  res.requester = kOwn;
  res.resCode = 10102;
  m().OnQuitGroupOrFolderNotify(res);
  EXPECT_EQ(Heard(), Strings{"quitgrouporfolderres 10102 7 12"});
  EXPECT_TRUE(m().IsJoined(12));
  res.fid = 7;
  m().OnQuitGroupOrFolderNotify(res);
  EXPECT_EQ(Heard(), (Strings{"quitgrouporfolderres 10102 7 0", "memberquit 7 0 100 100",
                              "ginforemove 8 7/7/0,7/12/0,7/13/0,7/0/0"}));
  EXPECT_FALSE(m().HasGroup(7));
}

// A whole-group quit by another user (fid 0) removes him from every folder that holds him, folder
// 12 before the top level.
TEST_F(ManagerTest, AnotherUserLeavingIsToldToTheOwner) {
  PCS_QuitGroupOrFolderRes res;
  res.gid = 7;
  res.fid = 0;
  res.requester = 22;
  m().OnQuitGroupOrFolderBroc(res);
  EXPECT_EQ(Heard(), (Strings{"memberquit 7 0 22 22", "ginforemove 9 7/12/22,7/7/22"}));
  EXPECT_FALSE(m().IsMemberOfAnyFolder(7, 22));
}

// When the own uid is among those kicked, only the host line and the whole-group removal come. The
// other kicked uids get no lines of their own, and folder member sets such as 12's are gone.
TEST_F(ManagerTest, KickingTheOwnUserOutOfTheGroupEndsTheLoop) {
  PCS_KickGrpOrFldMemberRes res;
  res.gid = 7;
  res.fid = 0;
  res.requester = 50;
  res.kicked = {21, kOwn, 22};
  res.name = "g";
  m().OnKickGrpOrFldMemberNotify(res);
  EXPECT_EQ(Heard(), (Strings{"memberkicked 7 0 g 50 100", "ginforemove 12 7/7/0,7/12/0,7/13/0,7/0/0"}));
  EXPECT_FALSE(m().HasGroup(7));
  EXPECT_EQ(m().GetMemberSet(12), nullptr);
}

// The own kick with fid 7 is reported with fid 0. In the second answer the own user is kicked from
// folder 12 and listed in moved: the folder goes as a whole (7/12/0) and he is added back to the
// top level. The empty name gives the double space.
TEST_F(ManagerTest, KickingOthersOutOfTheGroupAndTheOwnUserOutOfAFolder) {
  PCS_KickGrpOrFldMemberRes res;
  res.gid = 7;
  res.fid = 7;
  res.requester = kOwn;
  res.kicked = {21, 22};
  m().OnKickGrpOrFldMemberNotify(res);
  EXPECT_EQ(Heard(), (Strings{"kickgrporfldmemberres 200 7 0 21,22 -", "ginforemove 13 7/7/21,7/12/22,7/7/22"}));

  res.fid = 12;
  res.requester = 50;
  res.kicked = {kOwn, 23};
  res.moved = {kOwn};
  m().OnKickGrpOrFldMemberNotify(res);
  EXPECT_EQ(Heard(), (Strings{"memberkicked 7 12  50 100", "ginforemove 14 7/12/0", "ginfoadd 14 7/7/100"}));
  EXPECT_EQ(m().GetMemberSet(12), nullptr);
}

// A dismissal of group 8, which the store lacks, still reports to the result and host lists. In
// replay, group 7 survives the broadcast; outside replay, every folder and then the group record
// are removed.
TEST_F(ManagerTest, DismissalsDuringReplayReachOnlyTheHost) {
  PCS_DismissGroupRes res;
  res.gid = 8;
  res.requester = kOwn;
  m().OnDismissGroupNotify(res);
  EXPECT_EQ(Heard(), (Strings{"dismissgroupres 200 8 -", "groupdismissed 8  100"}));
  EXPECT_EQ(m().GetFolderSet(8), nullptr);
  res.gid = 7;
  res.requester = 21;
  SetOfflineAction(true);
  m().OnDismissGroupBroc(res);
  EXPECT_EQ(Heard(), Strings{"groupdismissed 7  21"});
  EXPECT_TRUE(m().HasGroup(7));
  SetOfflineAction(false);
  m().OnDismissGroupBroc(res);
  EXPECT_EQ(Heard(), (Strings{"groupdismissed 7  21", "ginforemove 5 7/7/0,7/12/0,7/13/0,7/0/0"}));
  EXPECT_FALSE(m().HasGroup(7));
}

// The seen recorder is removed so that only the two ordered watchers log. The join of uid 50
// reaches them in the order they were added, a then b. The dismissal's removal reaches them the
// other way round, giving a, b, b, a.
TEST_F(ManagerTest, RemovalsReachObserversInReverseSlotOrder) {
  struct Order final : IGInfoWatcher {
    Order(std::vector<char>& log, char name) : log(log), name(name) {}
    void OnGInfoAdd(const std::vector<FQID>&, uint32_t&) override { log.push_back(name); }
    void OnGInfoRemove(const std::vector<FQID>&, uint32_t&) override { log.push_back(name); }
    std::vector<char>& log;
    char name;
  };
  std::vector<char> log;
  Order first(log, 'a');
  Order second(log, 'b');
  m().removeWatcher(&seen);
  m().addWatcher(&first);
  m().addWatcher(&second);
  m().OnJoinGroupNotify(Res(7, 7, 50));
  PCS_DismissGroupRes res;
  res.gid = 7;
  res.requester = 21;
  m().OnDismissGroupNotify(res);
  EXPECT_EQ(log, (std::vector<char>{'a', 'b', 'b', 'a'}));
}

// m_uMaxValue at the end: absent or cut short, it reads as 16; the maximum
// starts at 20 and never goes down.
TEST_F(ManagerTest, VerifyCodeMaximumOnlyGrows) {
  // Traced in order: 16 leaves the starting 20, 30 raises it to 30, and 25 does not lower it.
  EXPECT_EQ(ginfo.GetVerifyCodeMaxValue(), 20u);
  for (auto [max, expected] : {std::pair{16u, 20u}, {30u, 30u}, {25u, 30u}}) {
    PCS_GVerifyCodeRes res;
    res.m_uMaxValue = max;
    m().OnVerifyCodeNotify(res);
    EXPECT_EQ(ginfo.GetVerifyCodeMaxValue(), expected);
  }
  PCS_GVerifyCodeRes full;
  full.m_uMaxValue = 99;
  const std::string bytes = sox::PacketToString(full);
  // Both the packet cut by 4 bytes and the one cut by 2 must read successfully and yield 16, so a
  // partly present field counts as absent.
  for (size_t cut : {4u, 2u}) {
    PCS_GVerifyCodeRes res;
    ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, bytes.size() - cut), res)) << cut;
    EXPECT_EQ(res.m_uMaxValue, 16u) << cut;
  }
  PCS_JoinGroupWithVerifyCodeRes join;
  const std::string joinBytes = sox::PacketToString(join);
  ASSERT_TRUE(sox::StringToPacket(joinBytes.substr(0, joinBytes.size() - 4), join));
  EXPECT_EQ(join.m_uMaxValue, 16u);
  // Each of the three OnVerifyCodeNotify calls reports one verifycoderes line, with all fields 0
  // in these default packets.
  EXPECT_EQ(Heard(), (Strings{"verifycoderes 0 0 0 0 0 0", "verifycoderes 0 0 0 0 0 0", "verifycoderes 0 0 0 0 0 0"}));
}

// An empty image packs as a four-byte zero length. Each bad input must fail to read and must also
// drop the old "old" content, leaving size 0 and a null data pointer.
TEST(ImPng, EmptyIsFourZeroBytesAndShortImagesAllocateNothing) {
  ImPng empty;
  EXPECT_EQ(Hex(sox::PacketToString(empty)), "00 00 00 00");
  const std::pair<std::string, const char*> bad[] = {
      {std::string("\x05\x00\x00\x00\x01\x02", 6), "short"},
      {std::string("\xFF\xFF\xFF\xFF", 4), "huge"},
      {std::string("\x01\x00\x10\x00", 4), "above the limit"},
  };
  for (const auto& [bytes, what] : bad) {
    ImPng image;
    image.assign("old");
    EXPECT_FALSE(sox::StringToPacket(bytes, image)) << what;
    EXPECT_EQ(image.size(), 0u) << what;
    EXPECT_EQ(image.data(), nullptr) << what;
  }
  ImPng image;
  // A length of 2 followed by exactly two bytes reads back as those two bytes.
  ASSERT_TRUE(sox::StringToPacket(std::string("\x02\x00\x00\x00\x89P", 6), image));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), image.size()), "\x89P");
}

}  // namespace
}  // namespace protocol::ginfo
