/*
 * Checks CGInfoStore and CGInfoRoleView through their public calls. The tests cover which
 * operations leave new empty map entries, how roles fall back from folder to group and compare by
 * rank, and how member removals and moves are reported. They also check that Reset and the offline
 * flag behave as documented. Most tests use a fixture store whose own uid is kMe. Table-driven
 * tests build a fresh store for each row so that counts never carry over.
 */
#include "groups/ginfo_store.h"

#include <gtest/gtest.h>

#include "groups/ginfo_role_view.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

constexpr uint32_t kMe = 100;
constexpr uint32_t kGid = 7;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() { store.SetMyUid(kMe); }
  CGInfoStore store;
};

// Which operations give a missing key an empty entry, and which leave the
// store as it was.
TEST_F(StoreTest, CreatesOnlyWhereItShould) {
  struct Case {
    const char* name;
    void (*op)(CGInfoStore&);
    size_t members, roles, folders, states;
  };
  // Each row gives the map sizes expected after its operation on an empty store. RemoveFolder and
  // RemoveMemberFromFolders leave an empty folder set for group 1. RemoveMember on the own uid
  // creates member, role and state entries while removing nothing. RevokeRole creates a role map.
  const Case cases[] = {
      {"queries", [](CGInfoStore& s) {
         // Every query goes through Find, so none of them may add an entry.
         s.IsJoined(1); s.IsMember(1, 2); s.HasGroup(1); s.GetFolderSet(1); s.GetRoleMap(1); s.GetFolderState(1);
         s.GetMemberSet(1); s.GetRole(1, 2, 3); s.IsOwnerOrAdmin(1, 2); s.IsFolderManager(1, 2, 3, false);
         s.GetGroupOwner(1, 2); s.IsMemberOfAnyFolder(1, 2); s.FindGroupOfFolder(1);
       }, 0, 0, 0, 0},
      {"AddFolder", [](CGInfoStore& s) { s.AddFolder(1, 2); }, 0, 0, 1, 0},
      {"AddMemberWithRole own", [](CGInfoStore& s) { s.AddMemberWithRole(1, kMe, 2); }, 1, 1, 0, 1},
      {"AddMember other", [](CGInfoStore& s) { s.AddMember(1, 5); }, 1, 0, 0, 0},
      {"AddMemberIfListed unlisted", [](CGInfoStore& s) { EXPECT_FALSE(s.AddMemberIfListed(1, kMe)); }, 0, 0, 0, 0},
      {"AddRole", [](CGInfoStore& s) { s.AddRole(1, 5, 1); }, 0, 1, 0, 0},
      {"RemoveFolder", [](CGInfoStore& s) { s.RemoveFolder(1, 2); }, 0, 0, 1, 0},
      {"RemoveMember own", [](CGInfoStore& s) { EXPECT_EQ(s.RemoveMember(1, kMe), 0u); }, 1, 1, 0, 1},
      {"RevokeRole", [](CGInfoStore& s) { EXPECT_FALSE(s.RevokeRole(1, 5)); }, 0, 1, 0, 0},
      {"RemoveMemberFromFolders", [](CGInfoStore& s) { std::vector<FQID> v; s.RemoveMemberFromFolders(1, 5, v); },
       0, 0, 1, 0},
      {"ListFolders", [](CGInfoStore& s) { std::vector<FQID> v; s.ListFolders(1, v); EXPECT_TRUE(v.empty()); },
       0, 0, 0, 0},
      {"FilterNonMembers", [](CGInfoStore& s) { CGInfoStore::UidSet out; EXPECT_FALSE(s.FilterNonMembers(1, {5}, out)); },
       0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CGInfoStore s;
    s.SetMyUid(kMe);
    c.op(s);
    EXPECT_EQ(s.members().size(), c.members) << c.name;
    EXPECT_EQ(s.roles().size(), c.roles) << c.name;
    EXPECT_EQ(s.folders().size(), c.folders) << c.name;
    EXPECT_EQ(s.states().size(), c.states) << c.name;
  }
}

TEST_F(StoreTest, GetRoleFallsBackToTheGroup) {
  store.AddFolder(kGid, 12);
  store.AddRole(kGid, 1, CGInfoStore::kOwner);
  store.AddRole(12, 2, CGInfoStore::kNoRole);
  store.AddRole(kGid, 2, CGInfoStore::kGroupAdmin);
  store.AddRole(12, 3, CGInfoStore::kFolderAdmin);
  store.AddRole(kGid, 3, CGInfoStore::kGroupAdmin);
  EXPECT_EQ(store.GetRole(kGid, 12, 1), 0u);   // owner without a folder entry
  // Folder 13 has no role map at all, so only the group entry is read.
  EXPECT_EQ(store.GetRole(kGid, 13, 1), 0u);
  EXPECT_EQ(store.GetRole(kGid, 12, 2), 1u);   // role 3 in the folder falls back
  EXPECT_EQ(store.GetRole(kGid, 12, 3), 2u);   // the folder role wins
  EXPECT_EQ(store.GetRole(kGid, 12, 4), 3u);
}

TEST_F(StoreTest, RevokeRoleKeepsTheOwner) {
  store.AddRole(kGid, 1, CGInfoStore::kOwner);
  store.AddRole(kGid, 2, CGInfoStore::kGroupAdmin);
  EXPECT_FALSE(store.RevokeRole(kGid, 1));
  EXPECT_EQ(store.GetRole(kGid, kGid, 1), 0u);
  EXPECT_TRUE(store.RevokeRole(kGid, 2));
  EXPECT_EQ(store.GetRole(kGid, kGid, 2), 3u);
}

TEST_F(StoreTest, RemoveMemberFromGroupReportsTheGroupOnce) {
  // The folder set lacks the gid: the group-level removal is still reported.
  store.AddFolder(kGid, 12);
  store.AddFolder(kGid, 13);
  store.AddMember(12, kMe);
  store.AddMember(13, 5);
  std::vector<FQID> removed;
  store.RemoveMemberFromGroup(kGid, kMe, removed);
  // Folder 13 lacks kMe and is skipped; {7, 7, 100} is appended after the folder records.
  EXPECT_EQ(removed, (std::vector<FQID>{{kGid, 12, kMe}, {kGid, kGid, kMe}}));
  EXPECT_FALSE(store.IsJoined(12));

  // With the gid among the folders and the user at the top level: once.
  store.AddFolder(kGid, kGid);
  store.AddMember(kGid, 5);
  removed.clear();
  store.RemoveMemberFromGroup(kGid, 5, removed);
  // The folders are now 7, 12 and 13 in that order, and 12 no longer holds uid 5; the {7, 7, 5}
  // from the folder pass suppresses the extra record.
  EXPECT_EQ(removed, (std::vector<FQID>{{kGid, kGid, 5}, {kGid, 13, 5}}));
}

TEST_F(StoreTest, MoveMembersIntoAFolderWithoutEntryLeavesNoTrace) {
  store.AddMember(12, 5);
  store.AddMember(12, kMe);
  store.AddRole(12, 5, CGInfoStore::kFolderAdmin);
  std::vector<uint32_t> moved;
  // Uid 6 was never in folder 12 but is still listed as moved.
  store.MoveMembers(kGid, 12, 13, {5, 6, kMe}, moved);
  EXPECT_EQ(moved, (std::vector<uint32_t>{5, 6, kMe}));
  EXPECT_TRUE(store.GetMemberSet(12)->empty());
  // Folder 13 had no member set before the move, so it ends with none.
  EXPECT_EQ(store.GetMemberSet(13), nullptr);
  // Leaving a folder drops uid 5's folder-admin role, which leaves an empty map entry.
  EXPECT_TRUE(store.GetRoleMap(12)->empty());
  EXPECT_TRUE(store.IsJoined(13));
  EXPECT_FALSE(store.IsJoined(12));
}

TEST_F(StoreTest, AdminGrantsSkipOwnersAndAdmins) {
  store.AddFolder(kGid, 12);
  store.AddRole(kGid, 1, CGInfoStore::kOwner);
  store.AddRole(12, 5, CGInfoStore::kFolderAdmin);
  std::vector<FQID> revoked;
  std::vector<RoleRecord> granted;
  // Uid 1 owns the group, so both grants are skipped.
  store.SetGroupAdmin(kGid, 1, revoked, granted);
  store.SetFolderAdmin(kGid, 12, 1, granted);
  EXPECT_TRUE(granted.empty());
  // Uid 5's folder role in 12 is revoked and reported before the group grant.
  store.SetGroupAdmin(kGid, 5, revoked, granted);
  EXPECT_EQ(revoked, (std::vector<FQID>{{kGid, 12, 5}}));
  EXPECT_EQ(granted, (std::vector<RoleRecord>{{kGid, 0, 5, 1}}));
  // Uid 5 is now a group administrator, so it gets no folder role and granted keeps one record.
  store.SetFolderAdmin(kGid, 12, 5, granted);
  EXPECT_EQ(granted.size(), 1u);
}

TEST_F(StoreTest, ResetKeepsTheOwnUid) {
  LogCapture log;
  store.AddFolder(kGid, kGid);
  store.AddMemberWithRole(kGid, kMe, CGInfoStore::kOwner);
  EXPECT_EQ(store.GetOwnedGroupCount(), 1u);
  store.Reset();
  EXPECT_TRUE(log.has(1, "Reset GInfo..."));
  EXPECT_EQ(store.GetOwnedGroupCount(), 0u);
  EXPECT_EQ(store.myUid(), kMe);
  store.AddFolder(kGid, kGid);
  // Only folder sets and roles are read for the count, so re-adding the folder and the owner role
  // is enough.
  store.AddRole(kGid, kMe, CGInfoStore::kOwner);
  EXPECT_EQ(store.GetOwnedGroupCount(), 1u);
}

TEST(OfflineAction, FlagIsModuleWide) {
  // The flag is a single module-wide variable, so this test expects it off at the start and turns
  // it off again at the end.
  EXPECT_FALSE(IsOfflineAction());
  SetOfflineAction(true);
  EXPECT_TRUE(IsOfflineAction());
  SetOfflineAction(false);
  EXPECT_FALSE(IsOfflineAction());
}

// Rows: A's role; columns: B's role; 4 stands for "any other value".
TEST(RoleView, CompareRolesOverEveryRank) {
  // Rank maps 4 to 3, so rows and columns 3 and 4 compare as equal.
  const int expected[5][5] = {
      {0, 1, 1, 1, 1},
      {-1, 0, 1, 1, 1},
      {-1, -1, 0, 1, 1},
      {-1, -1, -1, 0, 0},
      {-1, -1, -1, 0, 0},
  };
  for (uint32_t a = 0; a < 5; ++a) {
    for (uint32_t b = 0; b < 5; ++b) {
      // A new store is built for each pair, since AddRole never overwrites an existing role.
      CGInfoStore store;
      store.SetMyUid(kMe);
      store.AddRole(kGid, 1, a);
      store.AddRole(kGid, 2, b);
      CGInfoRoleView view;
      view.SetManager(&store);
      // A fid of 0 is read as the gid, so only the group roles are compared.
      EXPECT_EQ(view.CompareRoles(kGid, 0, 1, 2), expected[a][b]) << a << " vs " << b;
    }
  }
}

TEST(RoleView, ZeroIsTheOwnUidAndNoManagerMeansNoRole) {
  CGInfoRoleView view;
  EXPECT_FALSE(view.IsOwner(kGid, 0));
  EXPECT_EQ(view.GetRole(kGid, 0, 0), 3u);
  EXPECT_EQ(view.GetOwner(kGid), 0u);
  CGInfoStore store;
  store.AddFolder(kGid, 12);
  store.AddRole(kGid, kMe, CGInfoStore::kOwner);
  store.AddRole(12, 5, CGInfoStore::kFolderAdmin);
  view.SetManager(&store);
  view.SetMyUid(kMe);
  EXPECT_TRUE(view.IsOwner(kGid, 0));
  EXPECT_EQ(view.GetOwner(kGid), kMe);
  // Uid 0 is kMe, the owner (rank 0), compared with uid 5, a folder administrator (rank 2), so A
  // outranks B.
  EXPECT_EQ(view.CompareRoles(kGid, 12, 0, 5), 1);
  EXPECT_EQ(view.CompareRoles(kGid, 12, 5, 0), -1);
  EXPECT_TRUE(view.IsFolderManager(kGid, 12, 5));
  // kMe has no role in folder 12, but as the group's owner it still counts as a manager.
  EXPECT_TRUE(view.IsFolderManager(kGid, 12, 0));
}

}  // namespace
}  // namespace protocol::ginfo
