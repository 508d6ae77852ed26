/*
 * Tests the buddy list's two disk caches, "buddylist" and "headerlistrecord", through the
 * fixture's prepare and deliver helpers. Each test drives the list into a state and reads the file
 * bytes back, or writes chosen bytes and prepares again to see what is loaded. A buddy file that
 * does not read whole is dropped whole, while a head-photo file keeps the records read before the
 * damage. The owner tests check that files are written only for a uid whose list was prepared and
 * not reset since.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/common_fun.h"
#include "engine/limits.h"
#include "tests/support/bytes.h"

namespace protocol::im::testing {
namespace {

using Events = std::vector<std::string>;

class BuddyListCacheTest : public BuddyListTest {
 protected:
  // Reads with SIZE_MAX as the bound so a file of any size is read; a missing file fails the check
  // and the helper returns empty bytes.
  std::string readFile(const char16_t* name) {
    std::string bytes;
    EXPECT_TRUE(CCommonFun::LoadBinFile(CCommonFun::GetUserFilePath(kOwnUid, name), bytes, SIZE_MAX));
    return bytes;
  }
  // ASSERT_TRUE inside a helper ends only the helper on failure; the calling test goes on.
  void writeFile(const char16_t* name, const std::string& bytes) {
    ASSERT_TRUE(CCommonFun::SaveBinFile(CCommonFun::GetUserFilePath(kOwnUid, name), bytes));
  }
};

TEST_F(BuddyListCacheTest, BuddyFileHoldsRecordsWithStatusTwoThenFolders) {
  prepare({{5, 2}}, {{2, "F"}});
  // The status given to the buddy here does not reach the file: SaveBuddyCache writes kOffline for
  // every record, which is the 02 checked below.
  list.SetBuddyOnlineStatus({{5, {1, 1}}});
  PCS_GetRemarkListRes remarks;
  remarks.remarks[5] = "R";
  // Delivering the remark list triggers the save whose bytes are checked.
  deliver(buddy_uri::kRemarkList, remarks);
  EXPECT_EQ(Hex(readFile(u"buddylist")),
            "01 00 00 00 "                                    // one buddy
            "05 00 00 00 02 00 00 00 00 00 00 00 "           // uid, folder, nick ""
            "00 00 00 00 00 00 00 00 02 00 00 00 52 00 "     // number, text "", remark "R"
            "00 00 00 00 02 00 00 00 FF FF FF FF 00 00 00 00 "  // flag, status 2, stamp, IM id
            "01 00 00 00 02 00 00 00 02 00 00 00 46 00");    // one folder: 2 "F"
}

TEST_F(BuddyListCacheTest, ABuddyFileCutInsideItsFolderPartStillLoadsEveryBuddy) {
  prepare({{5, 2}}, {{2, "F"}});
  list.SetBuddyImIds({{5, 77}});
  std::string bytes = readFile(u"buddylist");
  // Three bytes off the end fall inside the last folder name, after every buddy record.
  bytes.resize(bytes.size() - 3);
  writeFile(u"buddylist", bytes);
  // Preparing again reads the cut file; the loader stops after the buddy records, so the cut
  // folder part neither fails the load nor logs.
  prepare({{5, 2}}, {{2, "F"}});
  EXPECT_EQ(list.buddies().at(5).imId, 77u);
  EXPECT_FALSE(cap.has(1, "[BuddyList::PrepareBuddyRelation] unpack fail!"));
}

TEST_F(BuddyListCacheTest, ADamagedBuddyFileIsDroppedAsAWhole) {
  prepare({{5, 2}, {6, 2}}, {{2, "F"}});
  list.SetBuddyImIds({{5, 77}, {6, 88}});
  const std::string good = readFile(u"buddylist");
  // With no remarks each record here is the 40-byte smallest record, so 4 + 40 + 20 ends 20 bytes
  // into the second buddy; the count case exceeds the file size divided by 40; the text case
  // replaces the first buddy's nick length, at offset 12 after count, uid and folder, with one
  // longer than the file.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the second buddy", good.substr(0, 4 + 40 + 20)},
      {"count beyond the file", Bytes("FF FF FF 7F") + good.substr(4)},
      {"text longer than the file", good.substr(0, 12) + Bytes("FF FF FF 00") + good.substr(16)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    writeFile(u"buddylist", c.bytes);
    cap.clear();
    // Every case must log the unpack failure and leave both IM ids at zero, so even the first
    // buddy, which was read whole, is dropped.
    prepare({{5, 2}, {6, 2}}, {{2, "F"}});
    EXPECT_TRUE(cap.has(1, "[BuddyList::PrepareBuddyRelation] unpack fail!")) << c.what;
    EXPECT_EQ(list.buddies().at(5).imId, 0u) << c.what;
    EXPECT_EQ(list.buddies().at(6).imId, 0u) << c.what;
  }

  // A file past its bound is not read, however well it would read.
  writeFile(u"buddylist", good + std::string(kMaxBuddyCacheFileBytes, '\0'));
  cap.clear();
  prepare({{5, 2}, {6, 2}}, {{2, "F"}});
  // The file is refused by its size bound, shown by exactly one log line, so its IM ids are never
  // loaded.
  EXPECT_EQ(cap.countContaining("is larger than 8388608 bytes, not read"), 1u);
  EXPECT_EQ(list.buddies().at(5).imId, 0u);
}

// Builds a head-photo update; in OnUpdateBuddyCurrent a non-zero number sets a numbered photo and
// zero sets a custom photo with the text.
PCS_UpdateBuddyCurrent Photo(uint32_t uid, uint32_t number, const std::string& text) {
  PCS_UpdateBuddyCurrent current;
  current.uid = uid;
  current.type = PCS_UpdateBuddyCurrent::kHeadPhoto;
  current.value = number;
  current.text = text;
  return current;
}

TEST_F(BuddyListCacheTest, HeadPhotosRoundTripWithNumbersFirst) {
  prepare({{5, 1}, {6, 1}}, {{1, "d"}});
  // Uid 6 gets an empty custom photo and uid 5 the custom photo "ab" before the numbered answer
  // arrives.
  deliver(buddy_uri::kUpdateBuddyCurrent, Photo(6, 0, ""));
  deliver(buddy_uri::kUpdateBuddyCurrent, Photo(5, 0, "ab"));
  PCS_GetBuddyHeadPhotoRes number;
  number.result = 200;
  number.uid = 5;
  number.number = 7;
  deliver(buddy_uri::kBuddyHeadPhotoRes, number);  // keeps 5's custom photo too
  // Expected: three records, numbered ones first, so uid 5 appears once with its number and once
  // with its custom text.
  EXPECT_EQ(Hex(readFile(u"headerlistrecord")),
            "03 00 00 00 "
            "05 00 00 00 00 00 07 00 00 00 "
            "05 00 00 00 02 00 61 62 00 00 00 00 "
            "06 00 00 00 00 00 00 00 00 00");

  // Events are cleared so that the first event after the reload can be checked.
  tree.events.clear();
  prepare({{5, 1}, {6, 1}}, {{1, "d"}});
  EXPECT_TRUE(cap.has(1, "protocol::CCommonFun::LoadBinFile success!"));
  EXPECT_EQ(list.photoNumbers().at(5), 7u);
  EXPECT_EQ(list.customPhotos().at(5), "ab");
  EXPECT_EQ(list.customPhotos().count(6), 1u);  // an empty custom photo is still a photo
  std::u16string text;
  // Uid 6 has only a custom photo, so its number is 0; uid 5 gives back the 7 read from the file.
  EXPECT_EQ(list.getBuddyHeadPhoto(u"6_@U", text), 0u);
  EXPECT_EQ(list.getBuddyHeadPhoto(u"5_@U", text), 7u);
  EXPECT_EQ(tree.events.front(), "photos");
}

// Unlike the buddy file, records before the damage survive: both files must yield uid 5 with
// number 7 and no custom photo.
TEST_F(BuddyListCacheTest, ADamagedHeadPhotoFileKeepsTheRecordsReadBeforeTheDamage) {
  // A record cut short after a whole one; then a count far beyond the file.
  for (const char* file : {"02 00 00 00 05 00 00 00 00 00 07 00 00 00 06 00 00 00",
                           "FF FF FF FF 05 00 00 00 00 00 07 00 00 00"}) {
    cap.clear();
    writeFile(u"headerlistrecord", Bytes(file));
    prepare({{5, 1}}, {{1, "d"}});
    EXPECT_TRUE(cap.has(4, "protocol::CCommonFun::LoadBinFile unpack exception!")) << file;
    EXPECT_EQ(list.photoNumbers(), (std::map<uint32_t, uint32_t>{{5, 7}})) << file;
    EXPECT_TRUE(list.customPhotos().empty()) << file;
  }
}

class BuddyListCacheOwnerTest : public BuddyListCacheTest {
 protected:
  static constexpr uint32_t kOtherUid = 20002;

  bool exists(uint32_t uid, const char16_t* name) const {
    return std::filesystem::exists(std::filesystem::path(CCommonFun::GetUserFilePath(uid, name)));
  }
  // A late head-photo answer and IM-id answer of the user who was logged in.
  void lateAnswers() {
    PCS_SyncHeadPhotoRes sync;
    sync.result = 200;
    sync.numbers.resize(1);
    sync.numbers[0].uid = 5;
    sync.numbers[0].number = 9;
    // The photo sync leads to a head-photo save and the IM ids to a buddy-file save, as the later
    // checks of both files show.
    deliver(buddy_uri::kSyncHeadPhotosRes, sync);
    list.SetBuddyImIds({{5, 1}});
  }
};

// The caches are written only between the preparation and the reset, for the
// uid that was prepared.
TEST_F(BuddyListCacheOwnerTest, ALateAnswerAfterAnotherUsersLoginWritesNoFileOfHis) {
  prepare({{5, 1}}, {{1, "d"}});
  // Switching the uid without preparing leaves no prepared list for it, so both saves are refused
  // with a log, and nothing goes to the previous user's files either.
  list.SetUid(kOtherUid);
  lateAnswers();
  EXPECT_FALSE(exists(kOtherUid, u"headerlistrecord"));
  EXPECT_FALSE(exists(kOtherUid, u"buddylist"));
  EXPECT_FALSE(exists(kOwnUid, u"headerlistrecord"));
  EXPECT_TRUE(cap.has(1, "[BuddyList] \"headerlistrecord\" not saved: no prepared list of uid:20002"));
  EXPECT_TRUE(cap.has(1, "[BuddyList] \"buddylist\" not saved: no prepared list of uid:20002"));

  // His own list makes his answers his again.
  prepare({{5, 1}}, {{1, "d"}});
  // After prepare under the new uid, the same answers write both of his files.
  lateAnswers();
  EXPECT_TRUE(exists(kOtherUid, u"headerlistrecord"));
  EXPECT_TRUE(exists(kOtherUid, u"buddylist"));
}

TEST_F(BuddyListCacheOwnerTest, ALateAnswerAfterResetWritesNothing) {
  prepare({{5, 1}}, {{1, "d"}});
  // reset ends the prepared state; setting the same uid again afterwards does not restore it.
  list.reset();
  lateAnswers();
  list.SetUid(kOwnUid);  // the same user sets his uid again before his next login
  lateAnswers();
  // Uid 0 is checked too, so the reset state writes under no uid at all.
  for (uint32_t uid : {0u, kOwnUid}) {
    EXPECT_FALSE(exists(uid, u"headerlistrecord")) << uid;
    EXPECT_FALSE(exists(uid, u"buddylist")) << uid;
  }
}

}  // namespace
}  // namespace protocol::im::testing
