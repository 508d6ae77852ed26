// The manager's handlers of copies, moves, roles, lists, member lists, bans
// and imports: what each list hears and what the store keeps.

#include <gtest/gtest.h>

#include <set>

#include "engine/limits.h"
#include "groups/codec.h"
#include "groups/ginfo.h"
#include "groups/ginfo_list_packets.h"
#include "groups/ginfo_role_ban_recorder.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/ginfo_watcher_list.h"
#include "login/req_timeout.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

// Own uid given to GInfo::SetOwner; every "100" in the expected lines below is this user.
constexpr uint32_t kOwn = 100;
using Strings = std::vector<std::string>;

// Group 7: top level {own (owner), 21, 25 (group administrator)}, folder 12
// {own, 22 (folder administrator)}, folder 13 {23} (not joined).
class ManagerListsTest : public ::testing::Test {
 protected:
  // All store setup, including the folder list answer for group 7, runs before any watcher is
  // attached, so whatever it reports is never recorded and each test starts with Heard() empty.
  ManagerListsTest() {
    ginfo.SetOwner(kOwn);
    for (uint32_t fid : {7u, 12u, 13u}) m().AddFolder(7, fid);
    m().AddMemberWithRole(7, kOwn, CGInfoStore::kOwner);
    m().AddMember(7, 21);
    m().AddMemberWithRole(7, 25, CGInfoStore::kGroupAdmin);
    m().AddMember(12, kOwn);
    m().AddMemberWithRole(12, 22, CGInfoStore::kFolderAdmin);
    m().AddMember(13, 23);
    m().OnGetGroupFolderListNotify(UintAndListPacket(7, {7, 12, 13}));
    ginfo.addWatcher(&seen);
    m().addWatcher(&seen);
    // The host list gets its own watcher link to seen, so host lines such as memberadd or the copy
    // results land in the same list as the store's ginfoadd and ginforemove lines, in the order
    // they happen.
    m().SetHostList(&hosts);
    m().reqTimeout().set(&monitor);
    hosts.addWatcher(&seen);
    // Role and ban lines go to the second recorder, so their order relative to store and host
    // lines is not kept.
    ginfo.roleView()->addWatcher(&others);
    ginfo.GetBanWatcherHub()->addWatcher(&others);
  }
  // Replay mode is set through a free function, so it outlives the fixture; switching it off stops
  // one test's replay from reaching the next.
  ~ManagerListsTest() override { SetOfflineAction(false); }

  CGInfoManager& m() { return *ginfo.manager(); }
  // Drains seen first and then others, so in every expected list the role and ban lines come after
  // the store and host lines, whatever order they happened in. A moved-from vector is valid but
  // unspecified, hence the clears.
  Strings Heard() {
    Strings out = std::move(seen.lines);
    seen.lines.clear();
    for (auto& line : others.lines) out.push_back(std::move(line));
    others.lines.clear();
    return out;
  }

  GInfo ginfo;
  CGInfoWatcherList hosts;
  GInfoRecorder seen;
  RoleBanRecorder others;
  imreqtimeout::CIMReqTimeout monitor;
};

// Builds a copy or move answer; code 200 is the success value, while 10100 below gives only the
// result line.
PCS_CopyMoveGrpFolderMembersRes CopyMove(uint32_t gid, uint32_t from, uint32_t to, UidSet uids, uint32_t requester,
                                         uint32_t code = 200) {
  PCS_CopyMoveGrpFolderMembersRes res;
  res.gid = gid;
  res.from = from;
  res.to = to;
  res.uids = std::move(uids);
  res.requester = requester;
  res.resCode = code;
  return res;
}

PCS_GInfoResUid ResUid(uint32_t gid, uint32_t fid, uint32_t requester, uint32_t uid, uint32_t code = 200) {
  PCS_GInfoResUid res;
  res.gid = gid;
  res.fid = fid;
  res.requester = requester;
  res.resCode = code;
  res.uid = uid;
  return res;
}

// Counting rows as well as collecting the set catches a duplicate row: a repeated uri would give
// 60 rows but still the same 59-element set.
TEST(ManagerTable, HoldsTheFiftyNineAnswersOnce) {
  const std::set<uint32_t> expected = {
      256582, 257094, 258118, 257606, 8262,  8774,  8518,  10310, 14406, 14150, 14662, 11846, 12358, 9030,  9286,
      31046,  9798,   2630,   10822,  268870, 13382, 13894, 17990, 19270, 16198, 16966, 15942, 16454, 51782, 52294,
      55559,  55110,  15174,  40774,  40518,  28742, 326,   33862, 34374, 35398, 35910, 40006, 36422, 37446, 37958,
      294470, 38982,  39494,  26950,  283206, 283718, 4422, 3910,  29510, 3398,  28998, 1548,  1036,  55622};
  std::set<uint32_t> uris;
  size_t rows = 0;
  for (const auto& row : CGInfoManager::GetFormTable().rows()) {
    uris.insert(row.uri);
    ++rows;
  }
  EXPECT_EQ(rows, 59u);
  EXPECT_EQ(uris, expected);
}

// Group 8 is not in the store, yet the host still hears the broadcast, with uids printed in
// ascending order (9,3 becomes 3,9). The own copy into folder 13 has the own uid among its uids,
// so 13 becomes joined. The refused copy reports only its result and leaves the store as it was.
TEST_F(ManagerListsTest, CopiesTellTheHostEvenForAnUnknownGroup) {
  m().OnCopyGrpFolderMembersBroc(CopyMove(8, 80, 81, {9, 3}, 50));
  EXPECT_EQ(Heard(), Strings{"memberadd 8 81 50 3,9"});
  m().OnCopyGrpFolderMembersNotify(CopyMove(7, 12, 13, {22, kOwn}, kOwn));
  EXPECT_EQ(Heard(), (Strings{"copygrpfoldermembersres 200 7 12 13 22,100", "memberadd 7 13 100 22,100",
                              "ginfoadd 22 7/13/22,7/13/100"}));
  EXPECT_TRUE(m().IsJoined(13));
  m().OnCopyGrpFolderMembersNotify(CopyMove(7, 12, 13, {22}, kOwn, 10100));
  EXPECT_EQ(Heard(), Strings{"copygrpfoldermembersres 10100 7 12 13 22"});
}

TEST_F(ManagerListsTest, MovesOfTheOwnUserAndOfOthers) {
  // Another user moves the own user out of folder 12: the old folder goes as a whole.
  m().OnMoveGrpFolderMembersBroc(CopyMove(7, 12, 13, {kOwn, 22}, 25));
  // The first line names the source folder and the second the destination. The removal is 7/12/0,
  // the folder record itself, because the own user left folder 12.
  EXPECT_EQ(Heard(), (Strings{"membersmovedout 7 12 25 100", "movedme 7 12 13 25 100",
                              "ginfoadd 24 7/13/22,7/13/100", "ginforemove 24 7/12/0"}));
  // Out of the top level: no removal. The owner manages every folder he is in.
  m().OnMoveGrpFolderMembersBroc(CopyMove(7, 7, 12, {21}, 25));
  EXPECT_EQ(Heard(), (Strings{"membersmovedout 7 7 25 21", "ginfoadd 25 7/12/21"}));
  m().OnMoveGrpFolderMembersBroc(CopyMove(7, 13, 12, {23}, 25));
  EXPECT_EQ(Heard(), (Strings{"membersmovedout 7 13 25 23", "ginfoadd 25 7/12/23", "ginforemove 25 7/13/23"}));
  // A member who neither manages nor joined the folder hears nothing of it.
  m().AddFolder(7, 14);
  m().AddMember(14, 26);
  // Handing ownership to uid 21 takes away the own user's power to manage every folder. Heard()
  // then drops the transfer lines, so the next check sees only the move.
  m().OnTransferGroupOwnerNotify(ResUid(7, 7, kOwn, 21));
  Heard();
  m().OnMoveGrpFolderMembersBroc(CopyMove(7, 14, 13, {26}, 25));
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 25 7/13/26", "ginforemove 25 7/14/26"}));
  // During replay the host hears it, the store stays.
  SetOfflineAction(true);
  m().OnMoveGrpFolderMembersBroc(CopyMove(7, 12, 13, {21}, 25));
  EXPECT_EQ(Heard(), Strings{"membersmovedout 7 12 25 21"});
  // The move from folder 12 to 13 in replay leaves uid 21 in 12.
  EXPECT_TRUE(m().IsMember(12, 21));
}

TEST_F(ManagerListsTest, AMoveOutOfAManagedJoinedFolderReachesTheHost) {
  // The own user is already a member of folder 12; the folder administrator role makes it both
  // managed and joined, so the host hears the move out of it.
  m().AddRole(12, kOwn, CGInfoStore::kFolderAdmin);
  m().OnMoveGrpFolderMembersBroc(CopyMove(7, 12, 13, {22}, 25));
  EXPECT_EQ(Heard(), (Strings{"membersmovedout 7 12 25 22", "ginfoadd 25 7/13/22", "ginforemove 25 7/12/22"}));
}

TEST_F(ManagerListsTest, OwnerAndAdministratorChanges) {
  m().OnTransferGroupOwnerNotify(ResUid(7, 7, kOwn, 21));
  const Strings heard = Heard();
  // Only the prefixes of the two role-list lines are compared. Group-level role events carry fid 0
  // and end with the role: 0 for the owner here, 2 for a folder administrator and 1 for a group
  // administrator below.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0], "transfergroupownerres 200 7 21");
  EXPECT_EQ(heard[1], "rolegranted 7 0 100 21 0");
  EXPECT_EQ(heard[2].rfind("ginforoleremove 7/", 0), 0u) << heard[2];
  EXPECT_EQ(heard[3].rfind("ginforoleadd ", 0), 0u) << heard[3];
  EXPECT_EQ(ginfo.roleView()->GetOwner(7), 21u);

  // A folder administrator role for the owner changes nothing in the store.
  m().OnAddGrpOrFldAdminBroc(ResUid(7, 12, 25, 21));
  // The role list is still told, but with an empty list ("-"), because the store keeps uid 21's
  // owner role.
  EXPECT_EQ(Heard(), (Strings{"rolegranted 7 12 25 21 2", "ginforoleadd -"}));
  EXPECT_EQ(m().GetRole(7, 12, 21), CGInfoStore::kOwner);

  // Revoking a group administrator: fid 0 and role 1.
  m().OnRevokeGrpOrFldAdminBroc(ResUid(7, 7, 21, 25));
  EXPECT_EQ(Heard(), (Strings{"rolerevoked 7 0 21 25 1", "ginforoleremove 7/0/25"}));
  // The owner's role is refused by the store: the role list hears nothing.
  m().OnRevokeGrpOrFldAdminBroc(ResUid(7, 7, 25, 21));
  EXPECT_EQ(Heard(), Strings{"rolerevoked 7 0 25 21 1"});
  // A refused own request reaches only the result list, fid 0 for the group.
  m().OnAddGrpOrFldAdminNotify(ResUid(7, 7, kOwn, 23, 10100));
  EXPECT_EQ(Heard(), Strings{"addadminres 10100 7 0 23"});
}

TEST_F(ManagerListsTest, TheFolderListWithRolesReplacesEachListedGroup) {
  PCS_GroupFolderListWithMyRole res;
  // Folder 12 is listed with 0 and ends up not joined; folder 13, left out of the list, is
  // dropped. Roles keyed by 99, which is no folder of a listed group, are logged at level 2 and
  // not stored.
  res.folders = {{7, {{7, 1}, {12, 0}}}};
  res.roles = {{7, {{kOwn, 0}}}, {99, {{kOwn, 2}}}, {12, {{22, 1}}}};
  LogCapture log;
  m().OnGetGroupFolderListWithMyRoleNotify(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 0 7/7/0,7/12/0"});
  EXPECT_EQ(m().folders().at(7), (CGInfoStore::FolderSet{7, 12}));
  EXPECT_EQ(m().GetFolderState(13), nullptr);
  EXPECT_FALSE(m().IsJoined(12));
  EXPECT_TRUE(log.has(2, "[protocol::ginfo::CGInfoManager::OnGetGroupFolderListWithMyRoleNotify] Invalid Folder ID "
                         "(FID=99)"));
  EXPECT_EQ(m().GetRoleMap(99), nullptr);
  res.resCode = 500;
  m().OnGetGroupFolderListWithMyRoleNotify(res);
  // A failed answer reaches only the result list, with "-" for each empty part, and the store
  // keeps what the first answer set.
  EXPECT_EQ(Heard(), Strings{"getgroupfolderlistwithmyroleres 500 - -"});
}

TEST_F(ManagerListsTest, JoinedAndManagedFolderMapsAndGroupsLeft) {
  PCS_GroupFolderMapRes res;
  res.folders = {{7, {13}}};
  // Code 28 reports the joined folder. The same map given as a role answer then silently makes the
  // own user folder administrator of 13.
  m().OnGetMyJoinedFoldersNotify(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 28 7/13/0"});
  EXPECT_TRUE(m().IsJoined(13));
  m().OnGetMyRoleInFoldersNotify(res);
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(m().GetRole(7, 13, kOwn), CGInfoStore::kFolderAdmin);

  m().AddFolder(4, 4);
  m().AddFolder(9, 9);
  m().AddFolder(9, 91);
  UidListPacket notIn;
  notIn.uids = {4, 9};
  // Each listed gid is removed as a whole, one line per group: every folder first, then the group
  // record gid/0/0.
  m().OnUserNotIn(notIn);
  EXPECT_EQ(Heard(), (Strings{"ginforemove 29 4/4/0,4/0/0", "ginforemove 29 9/9/0,9/91/0,9/0/0"}));
  EXPECT_FALSE(m().HasGroup(9));
}

TEST_F(ManagerListsTest, MemberListsByKey) {
  PCS_GrpFolderMemberList res;
  res.gid = 7;
  // In this form key 0 stands for the group's top level, so uids 5 and 6 become 7/7/5 and 7/7/6.
  // The empty list for 13 leaves uid 23 in place.
  res.members[0].uids = {5, 6};
  res.members[13].uids = {};
  m().OnSyncGrpFolderMemberListNotify(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 1 7/7/5,7/7/6"});
  EXPECT_TRUE(m().IsMember(7, 5));
  EXPECT_TRUE(m().IsMember(13, 23));

  // Keyed by the gid: the group's members and roles go, nothing is added.
  res.members.clear();
  res.members[7].uids = {21, 30};
  m().OnSyncGrpFolderMemberListNotify2(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 1 7/0/21,7/0/30"});
  EXPECT_TRUE(m().GetMemberSet(7)->empty());
  EXPECT_EQ(m().GetRoleMap(7), nullptr);

  // Roles: an existing role stays, the record carries the new one.
  res.members.clear();
  // The list replaces folder 12's members, so the own user, no longer listed, is dropped. Roles
  // keyed by the gid are recorded with fid 0 (7/0/25/1), and those keyed by a folder with that
  // folder (7/12/22/1).
  res.members[12].uids = {22, 40};
  res.roles = {{12, {{22, 1}}}, {7, {{25, 1}}}};
  m().OnSyncGrpFolderMemberListNotify(res);
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 1 7/12/22,7/12/40", "ginforoleadd 7/0/25/1,7/12/22/1"}));
  EXPECT_EQ(m().GetMemberSet(12)->count(kOwn), 0u);
}

TEST_F(ManagerListsTest, EachListSetsTheTimeLimitByItsLength) {
  // A list of 100 uids sets limit 5000 and one of 101 sets 60000, so the bound sits between these
  // two lengths. The key built from own uid 100, gid 7 and fid 13 is opened beforehand and must be
  // closed by the list.
  for (const auto& [count, limit] : {std::pair<uint32_t, uint32_t>{100, 5000}, {101, 60000}}) {
    PCS_GrpFolderMemberList res;
    res.gid = 7;
    for (uint32_t uid = 1000; uid < 1000 + count; ++uid) res.members[13].uids.push_back(uid);
    const std::string key = "[KPI-GrpMemberInfo]UID-100,GID-7,FID-13:GMemList";
    monitor.SetTimeout(6, key, 60000);
    m().OnSyncGrpFolderMemberListNotify(res);
    EXPECT_EQ(monitor.GetLimit(6), limit) << count;
    EXPECT_FALSE(monitor.HasKey(6, key));
    EXPECT_EQ(m().GetMemberSet(13)->size(), count);
  }
}

TEST_F(ManagerListsTest, PackedListsBringNoRolesAndABrokenOneChangesNothing) {
  PCS_ZipGrpFolderMemberList res;
  res.gid = 7;
  // Packed lists carry decoded uids only, so folder 12 gets members but no role map.
  res.members[12].decoded = {22, 50};
  m().OnZipSyncGrpFolderMemberListNotify(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 1 7/12/22,7/12/50"});
  EXPECT_EQ(m().GetRoleMap(12), nullptr);

  // Codec id 3 decodes to nothing: the folder keeps its members, its key closes with 0.
  std::string broken("\x02\x00\x00\x00\x03\x00\x81\x81", 8);
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // Hand-built packet: gid 7, one list, keyed by folder 13, a 16-bit zero, then the payload. The
  // reader accepts it but leaves decoded empty, and the manager then stores and reports nothing.
  pk << uint32_t{7} << uint32_t{1} << uint32_t{13} << uint16_t{0};
  pk.push_varstr32(broken);
  PCS_ZipGrpFolderMemberList read;
  ASSERT_TRUE(sox::StringToPacket(std::string(pk.data(), pk.size()), read));
  EXPECT_TRUE(read.members.at(13).decoded.empty());
  const std::string key = "[KPI-GrpMemberInfo]UID-100,GID-7,FID-13:GMemList";
  monitor.SetTimeout(6, key, 60000);
  LogCapture log;
  m().OnZipSyncGrpFolderMemberListNotify(read);
  EXPECT_TRUE(Heard().empty());
  EXPECT_TRUE(m().IsMember(13, 23));
  EXPECT_FALSE(monitor.HasKey(6, key));
  // The key is closed with an expected count of 0, logged at level 1.
  EXPECT_TRUE(log.has(1, "[CIMReqTimeout::SetResCount] type:6, key:" + key + ", expcount:0"));
}

// Past the bound, the uids of one answer are cut with one warning: over all
// its lists, plain or packed (where the packet reader already stops).
TEST_F(ManagerListsTest, MemberListsAreCutAtTheBound) {
  // The two folders hold kMaxMemberListUids - 10 plus 12 uids, 2 above the bound. Folder 12 stays
  // whole, folder 13 keeps only its first 10 (5 to 14), and the warning says 2 were cut.
  std::vector<uint32_t> uids(kMaxMemberListUids - 10);
  for (uint32_t i = 0; i < uids.size(); ++i) uids[i] = 1000 + i;
  const std::vector<uint32_t> more = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string cutLine = "Member lists above 1048576 uids: 2 cut (GID=7)";
  m().removeWatcher(&seen);  // a million records make no useful line
  for (bool packed : {false, true}) {
    LogCapture log;
    if (packed) {
      // Uids 1000 on: the first gap 999, then gaps of 0, one byte each.
      std::string dense = Codec::EncodeVBytes({1000});
      const uint32_t count = static_cast<uint32_t>(uids.size());
      // The first four bytes of the encoded string hold the count, so they are overwritten with
      // the full length before the one-byte gaps are appended.
      dense.replace(0, 4, reinterpret_cast<const char*>(&count), 4);
      dense.append(uids.size() - 1, '\x80');
      sox::PackBuffer buffer;
      sox::Pack pk(buffer);
      pk << uint32_t{7} << uint32_t{2} << uint32_t{12} << uint16_t{0};
      pk.push_varstr32(dense);
      pk << uint32_t{13} << uint16_t{0};
      pk.push_varstr32(Codec::EncodeVBytes(std::set<uint32_t>(more.begin(), more.end())));
      PCS_ZipGrpFolderMemberList read;
      ASSERT_TRUE(sox::StringToPacket(std::string(pk.data(), pk.size()), read));
      // The reader already stops at the bound and keeps 10 of folder 13's 12 uids; the manager
      // must still log the cut line exactly once.
      EXPECT_EQ(read.members.at(13).decoded.size(), 10u);
      m().OnZipSyncGrpFolderMemberListNotify(read);
    } else {
      PCS_GrpFolderMemberList list;
      list.gid = 7;
      list.members[12].uids = uids;
      list.members[13].uids = more;
      m().OnSyncGrpFolderMemberListNotify(list);
    }
    EXPECT_EQ(m().GetMemberSet(12)->size(), uids.size()) << packed;
    EXPECT_EQ(*m().GetMemberSet(13), std::set<uint32_t>(more.begin(), more.begin() + 10)) << packed;
    EXPECT_EQ(log.count(3, "[protocol::ginfo::CGInfoManager::__ProcessGrpFolderMemberList] " + cutLine), 1u)
        << packed;
  }
  // Reattaches the recorder that was taken off for the million-uid lists.
  m().addWatcher(&seen);
}

// Answers in the form of maps by group keep only the user's groups and the
// ones asked about; an import answer for another group changes nothing.
TEST_F(ManagerListsTest, MapAnswersKeepOnlyTheGroupsOfTheUserOrAsked) {
  PCS_GroupFolderMapRes folders;
  folders.folders = {{7, {13}}, {77, {78}}};
  // Group 77 is neither held nor asked about, so its joined folder and role answers leave 78
  // unknown.
  m().OnGetMyJoinedFoldersNotify(folders);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 28 7/13/0"});
  EXPECT_EQ(m().GetFolderState(78), nullptr);
  m().OnGetMyRoleInFoldersNotify(folders);
  EXPECT_EQ(m().GetRoleMap(78), nullptr);

  PCS_GroupFolderListWithMyRole withRoles;
  withRoles.folders = {{77, {{78, 1}}}};
  withRoles.roles = {{77, {{50, 0}}}, {78, {{kOwn, 2}}}};
  m().OnGetGroupFolderListWithMyRoleNotify(withRoles);
  EXPECT_TRUE(Heard().empty());
  EXPECT_FALSE(m().HasGroup(77));
  EXPECT_EQ(m().GetRoleMap(77), nullptr);

  PCS_ImportFromChannelRes import;
  import.gid = 77;
  import.requester = kOwn;
  import.placements = {{78, {kOwn}}};
  // The own import into group 77 is ignored as well, and the group is not created.
  m().OnImportFromChannelNotify(import);
  EXPECT_TRUE(Heard().empty());
  EXPECT_FALSE(m().HasGroup(77));

  // Asked about, the same answer is applied.
  m().NoteAsked(77);
  m().OnGetGroupFolderListWithMyRoleNotify(withRoles);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 0 77/78/0"});
  // Roles keyed by the gid with role 0 make uid 50 the owner of group 77.
  EXPECT_EQ(m().GetGroupOwner(77, 0), 50u);
}

TEST_F(ManagerListsTest, MemberSumsReachTheResults) {
  Uint32TripleRecord sum;
  sum.first = 7;
  sum.second = 42;
  m().OnGetGrpMemberSumNotify(sum);
  // The gid and the sum go to the result list with code 200.
  EXPECT_EQ(Heard(), Strings{"getgrpmembersumres 200 7 42"});
}

PCS_AddGrpFldChatBanRes Ban(uint32_t gid, uint32_t fid, uint32_t requester, UidSet banned, UidSet refused,
                            uint32_t code = 200) {
  PCS_AddGrpFldChatBanRes res;
  res.head.gid = gid;
  res.head.fid = fid;
  res.head.requester = requester;
  res.head.resCode = code;
  res.banned = std::move(banned);
  res.refused = std::move(refused);
  // A fixed reason and a fixed UTF-8 text, so the chatbanned lines can be compared byte for byte.
  res.reason = 4;
  res.text = "\xc3\xa9t\xc3\xa9";
  return res;
}

TEST_F(ManagerListsTest, BanAnswersAndBroadcasts) {
  LogCapture log;
  m().OnAddGrpFldChatBanListNotify(Ban(7, 12, kOwn, {}, {8}));
  // An empty banned set prints as "-". The refused uids are logged at level 3 as count:uids, here
  // (1:8).
  EXPECT_EQ(Heard(), Strings{"addbanres 7 12 - 8"});
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::CGInfoManager::OnAddGrpFldChatBanListNotify]UID-100: Failed to ban "
                         "UIDs-(1:8)!"));
  // Reported whatever the result code.
  m().OnAddGrpFldChatBanListNotify(Ban(7, 12, kOwn, {22}, {}, 500));
  EXPECT_EQ(Heard(), (Strings{"addbanres 7 12 22 -", "banlistadd 7 12 100 22"}));

  // The own uid is among the banned, so the host hears chatbanned; the ban list is told of both
  // uids in ascending order.
  m().OnAddGrpFldChatBanListBroc(Ban(7, 12, 25, {kOwn, 22}, {}));
  EXPECT_EQ(Heard(), (Strings{"chatbanned 25 7 12 4 \xc3\xa9t\xc3\xa9", "banlistadd 7 12 25 22,100"}));
  SetOfflineAction(true);
  m().OnAddGrpFldChatBanListBroc(Ban(7, 12, 25, {kOwn}, {}));
  EXPECT_EQ(Heard(), Strings{"chatbanned 25 7 12 4 \xc3\xa9t\xc3\xa9"});
  SetOfflineAction(false);
  // A broadcast of the own user's ban is left to the answer and reports nothing.
  m().OnAddGrpFldChatBanListBroc(Ban(7, 12, kOwn, {22}, {}));
  EXPECT_TRUE(Heard().empty());
}

TEST_F(ManagerListsTest, UnbanAnswersAndBroadcasts) {
  PCS_DelGrpFldBanRes res;
  res.head = {};
  res.head.gid = 7;
  res.head.fid = 0;
  res.head.requester = 25;
  res.unbanned = {kOwn, 22};
  m().OnDelGrpFldChatBanListBroc(res);
  // fid 0 stays 0 in the host line, but the ban list gets the gid in its place (7 7).
  EXPECT_EQ(Heard(), (Strings{"chatunbanned 25 7 0", "banlistdel 7 7 25 22,100"}));
  res.head.requester = kOwn;
  m().OnDelGrpFldChatBanListBroc(res);
  EXPECT_TRUE(Heard().empty());
  res.head.resCode = 500;
  res.refused = {21};
  m().OnDelGrpFldChatBanListNotify(res);
  // The failed answer still lists the unbanned and the refused uids.
  EXPECT_EQ(Heard(), Strings{"delbanres 7 0 22,100 21"});
}

// fid equals the gid, so the import targets the top level; channel 5000 and total 3 are fixed, and
// succeeded defaults to all 3.
PCS_ImportFromChannelRes Import(uint32_t gid, uint32_t importer, SetsById placements, uint32_t succeeded = 3) {
  PCS_ImportFromChannelRes res;
  res.gid = gid;
  res.fid = gid;
  res.requester = importer;
  res.channel = 5000;
  res.total = 3;
  res.succeeded = succeeded;
  res.placements = std::move(placements);
  return res;
}

TEST_F(ManagerListsTest, TheOwnImportAnswer) {
  auto res = Import(7, kOwn, {{7, {1, 2}}, {14, {kOwn, 3}}});
  res.leaving = {21};
  m().OnImportFromChannelNotify(res);
  // Folder 14 holds the own uid, so it is added (3), becomes joined and reports the own uid (26);
  // the other uids of every folder follow in one line (27). Uid 21, listed as leaving, is removed
  // from the top level without a line.
  EXPECT_EQ(Heard(), (Strings{"importfromchannelres 200 7 5000 3 3", "ginfoadd 3 7/14/0", "ginfoadd 26 7/14/100",
                              "ginfoadd 27 7/7/1,7/7/2,7/14/3"}));
  EXPECT_TRUE(m().IsJoined(14));
  EXPECT_TRUE(m().IsMember(7, 1));
  EXPECT_FALSE(m().IsMember(7, 21));
  res.resCode = 10100;
  m().OnImportFromChannelNotify(res);
  EXPECT_EQ(Heard(), Strings{"importfromchannelres 10100 7 5000 3 3"});
  // The second form of the own import with nothing imported changes nothing.
  m().OnImportFromChannelBrocEx(Import(7, kOwn, {{15, {4}}}, 0));
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(m().GetFolderState(15), nullptr);
}

TEST_F(ManagerListsTest, ImportBroadcastsOfOthers) {
  // New to the group: only the group itself, no members stored.
  auto res = Import(8, 50, {{8, {kOwn, 3}}});
  res.newcomers = {kOwn, 3};
  m().OnImportFromChannelBroc(res);
  // The own user is new to group 8, so only the group record is added and no member set is stored.
  EXPECT_EQ(Heard(), (Strings{"importedme 8 8 5000 50 100", "ginfoadd 16 8/0/0"}));
  EXPECT_EQ(m().GetMemberSet(8), nullptr);

  // Placed in folder 14: it is joined, the own uid reported at once.
  m().OnImportFromChannelBroc(Import(7, 50, {{7, {4}}, {14, {kOwn, 3}}}));
  // importedme names folder 14, where the own uid was placed; other uids are reported with 27 and
  // the own uid with 26.
  EXPECT_EQ(Heard(), (Strings{"importedme 7 14 5000 50 100", "ginfoadd 3 7/14/0", "ginfoadd 27 7/7/4",
                              "ginfoadd 26 7/14/100", "ginfoadd 27 7/14/3"}));
  EXPECT_TRUE(m().IsJoined(14));

  // New to nothing.
  m().OnImportFromChannelBroc(Import(7, 50, {{15, {5}}}));
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 3 7/15/0", "ginfoadd 27 7/15/5"}));
  EXPECT_FALSE(m().IsJoined(15));

  // During replay only the host list hears.
  SetOfflineAction(true);
  m().OnImportFromChannelBroc(Import(7, 50, {{16, {kOwn}}}));
  EXPECT_EQ(Heard(), Strings{"importedme 7 16 5000 50 100"});
  // The import into folder 16 in replay stores nothing.
  EXPECT_EQ(m().GetFolderState(16), nullptr);
}

TEST_F(ManagerListsTest, TheSecondImportBroadcastForm) {
  // Own import, succeeded: every uid goes to the top level.
  m().OnImportFromChannelBrocEx(Import(7, kOwn, {{14, {3}}}));
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 3 7/14/0", "ginfoadd 26 7/14/3"}));
  // The own import reports folder 14 and its uid with 26, and also puts uid 3 into the top level.
  EXPECT_TRUE(m().IsMember(7, 3));
  // Another's import into a joined folder: members reported with 26.
  m().OnImportFromChannelBrocEx(Import(7, 50, {{12, {kOwn, 6}}}));
  // Folder 12 is joined, so all its members, the own uid included, are reported with 26.
  EXPECT_EQ(Heard(), (Strings{"importedme 7 12 5000 50 100", "ginfoadd 3 7/12/0", "ginfoadd 26 7/12/6,7/12/100"}));
  // New to nothing: the folder is not stored joined, the list is reported even when empty.
  m().OnImportFromChannelBrocEx(Import(7, 50, {{13, {9}}}));
  // Uid 9 is reported in no line and is not stored in folder 13, which is not joined.
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 3 7/13/0", "ginfoadd 27 -"}));
  EXPECT_FALSE(m().IsMember(13, 9));
  // A folder the own user had joined stays joined.
  m().OnImportFromChannelBrocEx(Import(7, 50, {{14, {8}}}));
  // Uid 8 is another user's import into folder 14, joined earlier in this test; it does not clear
  // that joined state.
  EXPECT_TRUE(m().IsJoined(14));
}

TEST_F(ManagerListsTest, ChannelQueriesPassStraightThrough) {
  Uint32MapPacket channels;
  channels.values = {{5000, 1}};
  m().OnGetMyChannelsNotify(channels);
  m().OnGetChannelIdsNotify(channels);
  PCS_GetImportChannelTimesRes times;
  times.times = {{5000, 2}};
  m().OnGetImportChannelTimesNotify(times);
  // Each of the three answers reaches its own result line unchanged, in call order.
  EXPECT_EQ(Heard(), (Strings{"getmychannelsres 5000:1", "getchannelidsres 5000:1", "getimportchanneltimesres 5000:2"}));
}

}  // namespace
}  // namespace protocol::ginfo
