// Recent contacts: the order and cap of the list, the keys it shows, and its
// file: loaded at login, carried over once from the legacy file, saved once
// after 30 s and at shutdown, and only ever for the user it belongs to.
#include "buddies/recent_conn_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/common_fun.h"
#include "engine/limits.h"
#include "engine/node_key.h"
#include "platform/app_data_dir.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im::testing {
namespace {

using Events = std::vector<std::string>;
constexpr uint32_t kUid = 10001;
constexpr uint32_t kOtherUid = 10002;

std::string ReadFile(uint32_t uid) {
  std::string bytes;
  CCommonFun::LoadBinFile(CCommonFun::GetUserFilePath(uid, RecentConnList::kFileName), bytes, SIZE_MAX);
  return bytes;
}
void WriteFile(uint32_t uid, const std::string& text) {
  ASSERT_TRUE(CCommonFun::SaveBinFile(CCommonFun::GetUserFilePath(uid, RecentConnList::kFileName), text));
}
std::filesystem::path LegacyPath(uint32_t uid) {
  return commonlib::ufile::GetUserAppDataDir() / (std::to_string(uid) + "_rc.dat");
}
void WriteLegacy(uint32_t uid, const std::string& bytes) {
  ASSERT_TRUE(CCommonFun::SaveBinFile(LegacyPath(uid).u16string(), bytes));
}
std::string LegacyRecord(uint8_t type, uint32_t id) {
  std::string r(1, static_cast<char>(type));
  r.append(reinterpret_cast<const char*>(&id), 4);
  return r;
}
std::filesystem::path DamagedPath(uint32_t uid) {
  return std::filesystem::path(CCommonFun::GetUserFilePath(uid, RecentConnList::kFileName)).string() + ".damaged";
}
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string Count(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

class RecentConnListTest : public ::testing::Test {
 protected:
  RecentConnListTest() {
    recent.SetUid(kUid);
    recent.addWatcher(&tree);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const TreeItem& item : recent.getTreeData()) out.push_back(Utf8(item.first) + "<" + Utf8(item.second));
    return out;
  }

  ManualClockFirst clock;
  TempDataDir data;
  LogCapture cap;
  TreeRecorder tree;
  RecentConnList recent{nullptr};
};

TEST_F(RecentConnListTest, InsertionsKeepTheNewestLastWithoutDuplicatesAndAtMost200) {
  recent.sync();
  tree.events.clear();
  recent.addRecentBuddy(5);
  recent.addRecentFolder(0x80000001u, 0x80000000u);
  recent.addRecentBuddy(6);
  EXPECT_EQ(keys(), (std::vector<std::string>{"5_@U<", "-2147483648_@F<-2147483647_@G", "6_@U<"}));
  tree.events.clear();
  recent.addRecentBuddy(6);  // already the newest
  EXPECT_TRUE(tree.events.empty());
  recent.addRecentBuddy(5);
  EXPECT_EQ(tree.events, (Events{"removed 5_@U ", "added 5_@U "}));

  // The folder is found by its key whatever its group.
  recent.removeRecentByKey(u"-2147483648_@F");
  recent.removeRecentByKey(u"6_@G");
  EXPECT_EQ(keys(), (std::vector<std::string>{"6_@U<", "5_@U<"}));

  for (uint32_t uid = 100; uid < 300; ++uid) recent.addRecentBuddy(uid);
  EXPECT_EQ(recent.entries().size(), 200u);
  EXPECT_EQ(recent.entries().front().id, 100u);
  EXPECT_EQ(tree.events.back(), "removed 5_@U ");

  // At 200 the oldest goes without a callback; position 0 is the newest.
  tree.events.clear();
  uint32_t position = 0;
  recent.addRecentByKey(u"12_@F", position);
  EXPECT_EQ(tree.events, Events{"added 12_@F "});
  EXPECT_EQ(recent.entries().front().id, 101u);
  EXPECT_EQ(recent.entries().back().fid, 12u);
  position = 1000;
  recent.addRecentByKey(u"7_@U", position);
  EXPECT_EQ(recent.entries().front().id, 7u);
  recent.delAllRecConnBuddy();
  EXPECT_TRUE(recent.entries().empty());
  EXPECT_EQ(tree.events.back(), "refresh");
}

TEST_F(RecentConnListTest, TheListIsSavedOnceAfter30SecondsAndAtShutdownAndReadBack) {
  recent.sync();
  EXPECT_TRUE(cap.has(3, "[RecentConnList::sync] load failed"));
  recent.addRecentBuddy(5);
  uint32_t position = 0;
  recent.addRecentByKey(u"12_@F", position);
  hostloop::Advance(29999);
  EXPECT_EQ(ReadFile(kUid), "");
  hostloop::Advance(1);
  EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":5},{"type":1,"gid":0,"fid":12}])");

  // Once only: later changes wait for shutdown.
  recent.addRecentFolder(0xFFFFFFFEu, 3000000000u);
  hostloop::Advance(60000);
  EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":5},{"type":1,"gid":0,"fid":12}])");
  recent.shutdown();
  EXPECT_TRUE(recent.entries().empty());
  EXPECT_EQ(ReadFile(kUid),
            R"([{"type":0,"uid":5},{"type":1,"gid":0,"fid":12},{"type":1,"gid":4294967294,"fid":3000000000}])");

  RecentConnList again(nullptr);
  again.SetUid(kUid);
  again.sync();
  EXPECT_TRUE(cap.has(1, "[RecentConnList::sync] loaded json list"));
  ASSERT_EQ(again.entries().size(), 3u);
  EXPECT_EQ(again.entries()[2].id, 0xFFFFFFFEu);
  EXPECT_EQ(again.entries()[2].fid, 3000000000u);
}

// Group removals as the group information reports them: what leaves the list
// (and the file, at once) and what stays.
TEST_F(RecentConnListTest, FoldersAndGroupsTheUserIsNoLongerInLeave) {
  // A legacy entry knows no group: folder 30 is group 30's top level.
  WriteLegacy(kUid, Count(2) + LegacyRecord(0, 5) + LegacyRecord(1, 30));
  recent.sync();
  const struct {
    const char* name;
    std::vector<FQID> records;
    uint32_t reason;
    std::vector<std::string> after;
  } cases[] = {
      {"another member left a folder", {{40, 41, 77}}, 11, {"5_@U<", "30_@F<", "31_@F<30_@G", "41_@F<40_@G"}},
      {"another member left a group", {{40, 41, 77}, {40, 40, 77}}, 9, {"5_@U<", "30_@F<", "31_@F<30_@G", "41_@F<40_@G"}},
      {"the user moved from the top level into a folder", {{40, 40, kUid}}, 26,
       {"5_@U<", "30_@F<", "31_@F<30_@G", "41_@F<40_@G"}},
      {"the user left a folder", {{40, 41, 0}}, 10, {"5_@U<", "30_@F<", "31_@F<30_@G"}},
      {"a group was dismissed", {{30, 31, 0}, {30, 0, 0}}, 5, {"5_@U<"}},
  };
  recent.addRecentFolder(30, 31);
  recent.addRecentFolder(40, 41);
  for (const auto& c : cases) {
    uint32_t reason = c.reason;
    recent.OnGInfoRemove(c.records, reason);
    EXPECT_EQ(keys(), c.after) << c.name;
  }
  EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":5}])");
  EXPECT_FALSE(recent.dirty());
}

TEST_F(RecentConnListTest, TheLegacyFileIsCarriedOverOnceAndLeftAloneWhenItIsBad) {
  WriteLegacy(kUid, Count(2) + LegacyRecord(0, 5) + LegacyRecord(1, 9));
  recent.sync();
  EXPECT_EQ(keys(), (std::vector<std::string>{"5_@U<", "9_@F<"}));
  EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":5},{"type":1,"gid":0,"fid":9}])");
  EXPECT_FALSE(std::filesystem::exists(LegacyPath(kUid)));

  recent.SetUid(kOtherUid);
  WriteLegacy(kOtherUid, Count(2) + LegacyRecord(0, 5) + LegacyRecord(2, 9));
  recent.sync();
  EXPECT_TRUE(recent.entries().empty());
  EXPECT_TRUE(std::filesystem::exists(LegacyPath(kOtherUid)));
  EXPECT_EQ(ReadFile(kOtherUid), "");
}

// An entry that does not read (missing field, value of the wrong kind, not an
// object) is skipped and the rest is the list; the file is never deleted for
// it. A file that does not parse counts as damaged: the legacy file is tried
// instead, and the damaged file is kept aside when the new one is written.
TEST_F(RecentConnListTest, DamagedEntriesAreSkippedAndADamagedFileIsKeptAside) {
  WriteFile(kUid, R"([{"type":2},{"type":0,"uid":7},{"type":0,"uid":-1}])");
  recent.sync();
  ASSERT_EQ(recent.entries().size(), 2u);
  EXPECT_EQ(recent.entries()[1].id, 0xFFFFFFFFu);

  const std::string damaged =
      R"([{"type":0,"uid":7},{"type":1,"fid":3},{"type":0,"uid":"seven"},{"uid":9},)"
      R"({"type":"one","fid":1,"gid":1},12,{"type":0},{"type":1,"gid":4,"fid":5}])";
  WriteFile(kUid, damaged);
  WriteLegacy(kUid, Count(1) + LegacyRecord(0, 8));
  recent.sync();
  EXPECT_EQ(keys(), (std::vector<std::string>{"7_@U<", "5_@F<4_@G"}));
  EXPECT_TRUE(cap.has(1, "!!! Failure!!! Fail in json_spirit::find_value CONTACT_TYPE_FOLDER gid"));
  EXPECT_TRUE(cap.has(1, "!!! Failure!!! Fail in json_spirit::find_value CONTACT_TYPE_BUDDY uid"));
  EXPECT_TRUE(cap.has(1, "!!! Failure!!! Fail in json_spirit::find_value type"));
  EXPECT_EQ(cap.countContaining("[CRecentContactList::UnserializeFromJson] entry skipped:"), 2u);
  EXPECT_EQ(ReadFile(kUid), damaged);
  EXPECT_TRUE(std::filesystem::exists(LegacyPath(kUid)));

  // Carried over from the legacy file: the file that did not parse goes aside first.
  WriteFile(kUid, "{not json");
  recent.sync();
  EXPECT_EQ(keys(), std::vector<std::string>{"8_@U<"});
  EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":8}])");
  EXPECT_EQ(Slurp(DamagedPath(kUid)), "{not json");
}

// Quitting after a login that could not read the file: a file the list was
// not read from is kept aside whole before the new one is written; one it was
// read from is saved over, with the entries that read.
TEST_F(RecentConnListTest, NothingOfAFileThatWasNotReadIsLostAtQuit) {
  // Two million entries were once found in such a file: anything past the
  // bound is not read at all.
  std::string huge = "[";
  for (uint32_t uid = 1; huge.size() <= kMaxRecentContactFileBytes; ++uid) {
    huge += R"({"type":0,"uid":)" + std::to_string(uid) + "},";
  }
  huge.back() = ']';
  std::string garbage(4096, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    std::string file;
    std::string saved;  // after the login and one added buddy
    bool keptAside;
  };
  const Case cases[] = {
      {"oversized", huge, R"([{"type":0,"uid":42}])", true},
      {"garbage", garbage, R"([{"type":0,"uid":42}])", true},
      {"wrong-typed entries", R"([{"type":0,"uid":5},{"type":0,"uid":"x"},{"type":"0","uid":6},{"type":1,"gid":2,"fid":3}])",
       R"([{"type":0,"uid":5},{"type":1,"gid":2,"fid":3},{"type":0,"uid":42}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(DamagedPath(kUid));
    cap.clear();
    WriteFile(kUid, c.file);
    recent.SetUid(kUid);
    recent.sync();
    recent.addRecentBuddy(42);
    recent.shutdown();
    EXPECT_EQ(ReadFile(kUid), c.saved);
    if (c.keptAside) {
      EXPECT_EQ(Slurp(DamagedPath(kUid)), c.file);
      EXPECT_EQ(cap.countContaining("kept aside as " + DamagedPath(kUid).string()), 1u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(DamagedPath(kUid)));
    }
    recent.SetUid(0);
  }
}

TEST_F(RecentConnListTest, AListIsOnlyEverWrittenForTheUserItWasLoadedFor) {
  WriteFile(kOtherUid, R"([{"type":0,"uid":42}])");
  // A login of the other user that failed before his list was loaded, then a
  // reset: his file stays as it was.
  recent.SetUid(kUid);
  recent.sync();
  recent.addRecentBuddy(5);
  recent.shutdown();
  recent.SetUid(kOtherUid);
  recent.addRecentBuddy(6);
  recent.shutdown();
  EXPECT_EQ(ReadFile(kOtherUid), R"([{"type":0,"uid":42}])");
  EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":5}])");

  // A relogin after a lost link: what was added since the load survives it.
  recent.SetUid(kUid);
  recent.sync();
  recent.addRecentBuddy(7);
  recent.sync();
  EXPECT_EQ(keys(), (std::vector<std::string>{"5_@U<", "7_@U<"}));
}

TEST_F(RecentConnListTest, WhatTheUserAddedIsSavedForHimWhenTheListIsDestroyedOrChangesHands) {
  WriteFile(kOtherUid, R"([{"type":0,"uid":42}])");
  struct Case {
    const char* name;
    bool release;  // the list is destroyed; else the uid changes
  };
  for (const Case& c : {Case{"release", true}, Case{"uid change", false}}) {
    SCOPED_TRACE(c.name);
    WriteFile(kUid, R"([{"type":0,"uid":5}])");
    TreeRecorder shown;
    auto list = std::make_unique<RecentConnList>(nullptr);
    list->addWatcher(&shown);
    list->SetUid(kUid);
    list->sync();
    list->addRecentBuddy(7);
    // Well before the 30 s save.
    hostloop::Advance(1000);
    if (c.release) {
      list.reset();
    } else {
      list->SetUid(kOtherUid);
      EXPECT_TRUE(list->entries().empty());
      EXPECT_EQ(shown.events.back(), "refresh");
      // The other user's additions before his own load are not his list.
      list->addRecentBuddy(8);
      list->shutdown();
    }
    EXPECT_EQ(ReadFile(kUid), R"([{"type":0,"uid":5},{"type":0,"uid":7}])");
    EXPECT_EQ(ReadFile(kOtherUid), R"([{"type":0,"uid":42}])");
  }

  // A list that was saved and did not change is not written again.
  RecentConnList clean(nullptr);
  clean.SetUid(kUid);
  clean.sync();
  std::filesystem::remove(std::filesystem::path(CCommonFun::GetUserFilePath(kUid, RecentConnList::kFileName)));
  clean.SetUid(kOtherUid);
  EXPECT_EQ(ReadFile(kUid), "");
}

}  // namespace
}  // namespace protocol::im::testing
