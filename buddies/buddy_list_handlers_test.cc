/*
 * Drives the buddy list's answer handlers through the fixture's deliver helper, which feeds a
 * packet, and deliverBytes, which feeds raw bytes. Both go under a URI. Each test then checks the
 * list's state, the tree watcher's events, the calls recorded by peers, the sent URIs, the
 * captured log lines and the errors passed to an attached listener. Every test starts from the
 * list prepareSmallList builds, where no cache file exists yet. So buddyCacheExists shows whether
 * a handler saved the list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/common_fun.h"
#include "engine/zip.h"
#include "tests/support/bytes.h"

namespace protocol::im::testing {
namespace {

using Events = std::vector<std::string>;

// Keeps every (kind, code) pair handed to onError in arrival order, so a test can compare the
// whole sequence of reported errors in one expectation.
struct ErrorRecorder final : IErrorListener {
  void onError(uint32_t kind, uint32_t code) override { errors.emplace_back(kind, code); }
  std::vector<std::pair<uint32_t, uint32_t>> errors;
};

class BuddyListHandlerTest : public BuddyListTest {
 protected:
  // Builds the small list first and then registers the recorder with list through add, so handler
  // failures in each test body reach it.
  BuddyListHandlerTest() {
    prepareSmallList();
    list.add(&errors);
  }

  bool buddyCacheExists() const {
    // Looks for the file named buddylist under the own user's path; its existence is how the tests
    // tell whether a handler saved the list.
    return std::filesystem::exists(std::filesystem::path(CCommonFun::GetUserFilePath(kOwnUid, u"buddylist")));
  }
  void goOnline() {
    // Applies an empty presence answer, then drops the tree events this produced, so later
    // expectations see only the events of the step under test.
    list.SetBuddyOnlineStatus({});
    tree.events.clear();
  }

  ErrorRecorder errors;
};

// Fills every field of an info block in one call. Handlers move stamp, flag and text into the
// record's infoStamp, infoFlag and infoText, and number into infoNumber where they keep it.
BuddyInfoBlock Info(uint32_t uid, const std::string& nick, uint32_t number, const std::string& text, uint32_t stamp,
                    uint8_t flag) {
  BuddyInfoBlock info;
  info.uid = uid;
  info.nick = nick;
  info.number = number;
  info.text = text;
  info.stamp = stamp;
  info.flag = flag;
  return info;
}

// The add-folder answer carries the id and the name. The folder's key is the id followed by _@F,
// and the tree hears of it with an empty parent field, hence the trailing space.
TEST_F(BuddyListHandlerTest, AddedFolderIsStoredSavedAndShown) {
  EXPECT_FALSE(buddyCacheExists());
  deliver(buddy_uri::kAddFolderRes, UintStringPacket(3, "new"));
  EXPECT_EQ(Utf8(list.getName(u"3_@F")), "new");
  EXPECT_EQ(tree.events, Events{"added 3_@F "});
  EXPECT_TRUE(cap.has(1, "[BuddyList::onAddFolder] folder:3,ok"));
  EXPECT_TRUE(buddyCacheExists());
}

// The observer reads the name back inside onRemoved, so the expectation proves the folder is
// dropped only after observers are told. Buddy 5 still has folderId 2 afterwards: removing a
// folder does not move its buddies.
TEST_F(BuddyListHandlerTest, RemovedFolderIsStillNamedWhileObserversHearOfIt) {
  std::u16string nameDuringCall;
  tree.onRemoved = [&](const std::u16string& key) { nameDuringCall = list.getName(key); };
  PCS_Uint32 removed;
  removed.value = 2;
  deliver(buddy_uri::kRemoveFolderRes, removed);
  EXPECT_EQ(Utf8(nameDuringCall), "friends");
  EXPECT_FALSE(list.isFolder(u"2_@F"));
  EXPECT_EQ(list.buddies().at(5).folderId, 2u);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onRemoveFolder] folder:2,ok"));
}

// Uid 9 is not in the list, yet the move answer creates a record for him in the target folder,
// with status 2 and an infoStamp of all ones, and still reports the move from 1 to 2.
TEST_F(BuddyListHandlerTest, MoveOfAStrangerCreatesHisRecord) {
  PCS_MoveBuddy move;
  move.uid = 9;
  move.oldFolderId = 1;
  move.newFolderId = 2;
  deliver(buddy_uri::kMoveToRes, move);
  ASSERT_TRUE(list.IsBuddy(9));
  EXPECT_EQ(list.buddies().at(9).folderId, 2u);
  EXPECT_EQ(list.buddies().at(9).status, 2u);
  EXPECT_EQ(list.buddies().at(9).infoStamp, 0xFFFFFFFFu);
  EXPECT_EQ(tree.events, Events{"moved 9_@U 1_@F 2_@F"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::onMoveTo] bid:9,from:1,to:2 ok"));
}

// A result of 500 leaves buddy 5 in folder 2 and writes no cache. With 200 the same move applies,
// while the added entry for uid 9, who is no buddy, is skipped and produces no event.
TEST_F(BuddyListHandlerTest, MovedBuddiesFollowTheAnswerOnlyWhenItSucceeded) {
  PCS_MoveBuddiesRes res;
  res.result = 500;
  res.moves.resize(1);
  res.moves[0].uid = 5;
  res.moves[0].oldFolderId = 2;
  res.moves[0].newFolderId = 1;
  deliver(buddy_uri::kMoveBuddiesRes, res);
  EXPECT_EQ(list.buddies().at(5).folderId, 2u);
  EXPECT_FALSE(buddyCacheExists());
  res.result = 200;
  res.moves.resize(2);
  res.moves[1].uid = 9;
  deliver(buddy_uri::kMoveBuddiesRes, res);
  EXPECT_EQ(list.buddies().at(5).folderId, 1u);
  EXPECT_FALSE(list.IsBuddy(9));
  EXPECT_EQ(tree.events, Events{"moved 5_@U 2_@F 1_@F"});
  EXPECT_TRUE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, RemarkAnswersRenameFoldersAndSetRemarks) {
  PCS_SetRemarkRes res;
  res.result = 403;
  res.id = 5;
  res.text = "x";
  deliver(buddy_uri::kSetRemarkRes, res);
  // A failed remark answer reports error kind 9 with the answer's result, 403 here, and leaves the
  // remark empty.
  EXPECT_EQ(errors.errors, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 403}}));
  EXPECT_EQ(list.buddies().at(5).remark, u"");
  EXPECT_FALSE(buddyCacheExists());

  // With 200, type 0 sets a buddy's remark and type 1 renames a folder. The change events end in 0
  // and 1 for these, and a folder change has an empty parent field. An id that matches neither is
  // only logged.
  res.result = 200;
  res.type = 0;
  res.text = "best friend";
  deliver(buddy_uri::kSetRemarkRes, res);
  EXPECT_EQ(Utf8(list.getBuddyRemark(u"5_@U")), "best friend");
  EXPECT_TRUE(cap.has(1, "[BuddyList::onChangeRemarkRes] bid:5,type:0, ok."));
  res.type = 1;
  res.id = 2;
  res.text = "mates";
  deliver(buddy_uri::kSetRemarkRes, res);
  EXPECT_EQ(Utf8(list.getName(u"2_@F")), "mates");
  EXPECT_EQ(tree.events, (Events{"changed 5_@U 2_@F 0", "changed 2_@F  1"}));
  res.id = 4;
  deliver(buddy_uri::kSetRemarkRes, res);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onChangeRemarkRes] bid:4,type:1, cannot find fid: 4"));
  res.type = 0;
  res.id = 9;
  deliver(buddy_uri::kSetRemarkRes, res);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onChangeRemarkRes] bid:9,type:0, cannot find bid: 9"));
  EXPECT_TRUE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, FolderOrderAnswerAppliesItsPendingOrder) {
  PCS_SetFolderOrderRes res;
  res.result = 200;
  res.opId = 77;
  res.notify = 1;
  deliver(buddy_uri::kSetFolderOrderRes, res);
  // No pending order has id 77, so the answer is logged at level 4 and changes nothing.
  EXPECT_TRUE(cap.has(4, "[BuddyList::OnSetFolderOrderRes] OpId:77, NotifyUI:1, not find op record"));

  // setFolderOrder keys its pending record by the current tick count, which is why opId is copied
  // from GetTickCount here.
  list.setFolderOrder({2, 1}, true);
  res.opId = hostloop::GetTickCount();
  deliver(buddy_uri::kSetFolderOrderRes, res);
  EXPECT_EQ(list.folderOrder(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(tree.events, Events{"reset"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnSetFolderOrderRes] folder order: 2,1"));
  EXPECT_TRUE(list.pendingFolderOrders().empty());

  // Moves the clock so the second pending order gets a tick distinct from the first one.
  hostloop::Advance(5);
  list.setFolderOrder({1}, true);
  res.opId = hostloop::GetTickCount();
  // A failed answer still drops its pending record but leaves the applied order 2,1 and adds no
  // reset event.
  res.result = 500;
  deliver(buddy_uri::kSetFolderOrderRes, res);
  EXPECT_EQ(list.folderOrder(), (std::vector<uint32_t>{2, 1}));
  EXPECT_TRUE(list.pendingFolderOrders().empty());
  EXPECT_EQ(tree.events.size(), 1u);
}

// Builds an add notification with every field set, including clientType, which the next test shows
// is the last four bytes on the wire.
PCS_AddBuddy AddBuddy(uint32_t uid, uint32_t folderId) {
  PCS_AddBuddy add;
  add.uid = uid;
  add.folderId = folderId;
  add.info = Info(uid, "nick", 3, "text", 44, 1);
  add.info.status = 0;
  add.imId = 900;
  add.remark = "remark";
  add.clientType = 1;
  return add;
}

TEST_F(BuddyListHandlerTest, AddedBuddyIsStoredAskedAboutAndShown) {
  // Folder 4 is not listed, so the buddy lands in folder 1. The handler then sends three requests,
  // adds the uid to recent contacts and saves the cache.
  deliver(buddy_uri::kAddBuddy, AddBuddy(9, 4));
  const BuddyRecord& buddy = list.buddies().at(9);
  EXPECT_EQ(buddy.folderId, 1u);  // folder 4 is not listed
  EXPECT_EQ(Utf8(buddy.nick), "nick");
  EXPECT_EQ(buddy.infoNumber, 3u);
  EXPECT_EQ(Utf8(buddy.infoText), "text");
  EXPECT_EQ(buddy.infoStamp, 44u);
  EXPECT_EQ(buddy.infoFlag, 1u);
  EXPECT_EQ(buddy.status, 0u);
  EXPECT_EQ(buddy.imId, 900u);
  EXPECT_EQ(Utf8(buddy.remark), "remark");
  EXPECT_EQ(buddy.clientType, 1u);
  EXPECT_EQ(takeSentUris(), (std::vector<uint32_t>{2339, 2851, 8483}));
  EXPECT_EQ(tree.events, Events{"added 9_@U 1_@F"});
  EXPECT_EQ(peers.calls, Events{"recent.add 9"});
  EXPECT_TRUE(buddyCacheExists());
  EXPECT_TRUE(cap.has(1, "[BuddyList::onAddBuddy] bid:9,ok"));

  // A second add for the same uid works as an update: the record moves to folder 2, and a change
  // of kind 7 is reported instead of a new node.
  deliver(buddy_uri::kAddBuddy, AddBuddy(9, 2));
  EXPECT_EQ(list.buddies().at(9).folderId, 2u);
  EXPECT_EQ(tree.events.back(), "changed 9_@U 2_@F 7");
}

TEST_F(BuddyListHandlerTest, AddBuddyWithoutClientTypeOrWithAShortTailReadsZero) {
  std::string body = sox::PacketToString(AddBuddy(9, 2));
  // Cuts the four clientType bytes. Appending only two bytes later is too short for a uint32, and
  // the handler still reads zero rather than dropping the packet.
  body.resize(body.size() - 4);
  deliverBytes(buddy_uri::kAddBuddy, body);
  EXPECT_EQ(list.buddies().at(9).clientType, 0u);
  deliverBytes(buddy_uri::kAddBuddy, body + Bytes("07 00"));
  EXPECT_EQ(list.buddies().at(9).clientType, 0u);
}

TEST_F(BuddyListHandlerTest, DeleteAnswersRemoveTheBuddyAndWhatIsKeptForHim) {
  // Records a game for buddy 5 first, so the test can see that a successful delete also erases it.
  PCS_UpdateBuddyCurrent current;
  current.uid = 5;
  current.type = PCS_UpdateBuddyCurrent::kGame;
  current.value = 3;
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  tree.events.clear();
  peers.calls.clear();

  PCS_DeleteBuddyRes res;
  res.result = 401;
  res.uid = 5;
  // A 401 reports error kind 4 and keeps the buddy. The 200 answer removes him, clears his
  // privilege and tells the tree he left folder 2.
  deliver(buddy_uri::kDeleteBuddyRes, res);
  EXPECT_EQ(errors.errors, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 401}}));
  EXPECT_TRUE(cap.has(1, "[BuddyList::onDeleteBuddy] bid:5,failed"));
  EXPECT_TRUE(list.IsBuddy(5));

  res.result = 200;
  deliver(buddy_uri::kDeleteBuddyRes, res);
  EXPECT_FALSE(list.IsBuddy(5));
  EXPECT_EQ(list.games().count(5), 0u);
  EXPECT_EQ(tree.events, Events{"removed 5_@U 2_@F"});
  EXPECT_EQ(peers.calls, Events{"privilege.clear 5"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::onDeleteBuddy] bid:5, pid:2 ok"));

  // The Ex form carries the folder in the answer and, on success, also removes the uid from recent
  // contacts. A failure is only logged with its result code.
  PCS_DeleteBuddyExRes ex;
  ex.result = 500;
  ex.uid = 6;
  ex.folderId = 2;
  deliver(buddy_uri::kDeleteBuddyExRes, ex);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onDeleteBuddyEx] bid:6 pid:2 failed, rescode:500"));
  ex.result = 200;
  deliver(buddy_uri::kDeleteBuddyExRes, ex);
  EXPECT_FALSE(list.IsBuddy(6));
  EXPECT_EQ(peers.calls.back(), "recent.remove 6_@U");
  EXPECT_TRUE(cap.has(1, "[BuddyList::onDeleteBuddyEx] bid:6 pid:2 ok"));
}

TEST_F(BuddyListHandlerTest, RemovalByAnotherUserClosesTheChatEvenForAStranger) {
  PCS_Uint32 by;
  by.value = 9;
  // Uid 9 is no buddy: the chat with him is still closed, but the list and the cache stay
  // untouched. For buddy 7 the same notification also clears privileges, drops him from recent
  // contacts and the tree, and saves.
  deliver(buddy_uri::kDeletedBy, by);
  EXPECT_EQ(peers.calls, Events{"chat.close 9"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnDeleteBuddyBy] bid:9"));
  EXPECT_FALSE(buddyCacheExists());
  by.value = 7;
  deliver(buddy_uri::kDeletedBy, by);
  EXPECT_EQ(peers.calls, (Events{"chat.close 9", "chat.close 7", "privilege.clear 7", "recent.remove 7_@U"}));
  EXPECT_EQ(tree.events, Events{"removed 7_@U 1_@F"});
  EXPECT_TRUE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, StatusNotificationsUpdateBuddiesAndTellTheOthers) {
  goOnline();
  PCS_UpdateBuddyCurrent current;
  current.uid = 5;
  current.type = PCS_UpdateBuddyCurrent::kChannel;
  current.value = 8;
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  current.type = PCS_UpdateBuddyCurrent::kGame;
  current.text = "game";
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  // Before the status change, buddy 5 has a channel, a game with a name, and a tracked temporary
  // status.
  TmpStatusTracker::GetInstance()->touch(5);
  tree.events.clear();

  PCS_BuddyStatusChange status;
  status.uid = 5;
  status.status = 2;
  status.clientType = 1;
  // Status 2 ends the tracking, drops the channel, and resets the game id to all ones while its
  // name stays. It reports change kind 3, and clientType 1 is logged as mobile.
  deliver(buddy_uri::kBuddyStatusChange, status);
  EXPECT_FALSE(TmpStatusTracker::GetInstance()->isTracked(5));
  EXPECT_EQ(list.channels().count(5), 0u);
  EXPECT_EQ(list.games().at(5).gameId, 0xFFFFFFFFu);
  EXPECT_EQ(list.games().at(5).name, "game");
  EXPECT_EQ(tree.events, Events{"changed 5_@U 2_@F 3"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::onBuddyStatusChange] bid:5, status: 2, type: mobile ok"));

  // Five bytes: no client type.
  deliverBytes(buddy_uri::kBuddyStatusChange, Bytes("06 00 00 00 01"));
  // Without a client type on the wire the handler reads 0, which is logged as pc.
  EXPECT_EQ(list.buddies().at(6).status, 1u);
  EXPECT_EQ(list.buddies().at(6).clientType, 0u);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onBuddyStatusChange] bid:6, status: 1, type: pc ok"));

  // Uid 9 is no buddy, so the change only goes to the other-user handler and adds no tree event.
  status.uid = 9;
  status.status = 1;
  deliver(buddy_uri::kBuddyStatusChange, status);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onBuddyStatusChange] bid:9, not find the buddy"));
  EXPECT_EQ(peers.calls, Events{"other.change 9 kind 0 status 1 photo 0 nick  record"});
  EXPECT_EQ(tree.events.size(), 2u);
}

// Buddy 5 already has status 2, so only buddy 6 changes and is reported with kind 3. Uid 9 is
// skipped, and a status list does not save the cache.
TEST_F(BuddyListHandlerTest, StatusListNotifiesOnlyWhatChanged) {
  PCS_StatusList res;
  res.statuses.resize(3);
  res.statuses[0].uid = 5;
  res.statuses[0].status = 2;
  res.statuses[1].uid = 6;
  res.statuses[1].status = 0;
  res.statuses[2].uid = 9;
  res.statuses[2].status = 0;
  deliver(buddy_uri::kStatusList, res);
  EXPECT_EQ(tree.events, Events{"changed 6_@U 2_@F 3"});
  EXPECT_EQ(list.buddies().at(6).status, 0u);
  EXPECT_FALSE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, InfoChangeKeepsTheNumberAndIsForwarded) {
  // A single info change updates nick, text, flag and stamp but leaves infoNumber at 0. The
  // forwarded call still carries 77, and the event is of kind 2.
  deliver(buddy_uri::kBuddyInfoChanged, Info(5, "n5", 77, "t5", 3, 9));
  const BuddyRecord& buddy = list.buddies().at(5);
  EXPECT_EQ(Utf8(buddy.nick), "n5");
  EXPECT_EQ(Utf8(buddy.infoText), "t5");
  EXPECT_EQ(buddy.infoFlag, 9u);
  EXPECT_EQ(buddy.infoStamp, 3u);
  EXPECT_EQ(buddy.infoNumber, 0u);
  EXPECT_EQ(peers.calls, Events{"other.info 5 n5 t5 9 77"});
  EXPECT_EQ(tree.events, Events{"changed 5_@U 2_@F 2"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::onBuddyInfoChanged] bid:5,after forEachWatcherRef3"));
  deliver(buddy_uri::kBuddyInfoChanged, Info(9, "n9", 1, "t9", 1, 1));
  EXPECT_TRUE(cap.has(1, "[BuddyList::onBuddyInfoChanged] bid:9,not find the buddy"));
  EXPECT_TRUE(buddyCacheExists());

  // Unlike the single change, the list form stores the number, as 66 for buddy 6 shows; uid 9 in
  // the same list is skipped.
  PCS_InfoList infos;
  infos.infos = {Info(6, "n6", 66, "t6", 6, 0), Info(9, "n9", 1, "t9", 1, 1)};
  deliver(buddy_uri::kInfoList, infos);
  EXPECT_EQ(list.buddies().at(6).infoNumber, 66u);
  EXPECT_EQ(tree.events.back(), "changed 6_@U 2_@F 2");
}

// Maps each uid to an info block whose nick is n followed by the uid and whose number equals the
// uid.
PCS_GetUinfoRes Uinfos(const std::vector<uint32_t>& uids) {
  PCS_GetUinfoRes res;
  for (uint32_t uid : uids) res.infos[uid] = Info(uid, "n" + std::to_string(uid), uid, "t", 1, 2);
  return res;
}

TEST_F(BuddyListHandlerTest, UserInfoAnswersCountAgainstTheRequestedUids) {
  const uint32_t task = retry.GetNextTask();
  // The uinfo tag goes through the retry manager and sets reqcount to 3 for uids 5, 6 and 7.
  list.OnBatchKey("buddyuinfo", {5, 6, 7});
  ASSERT_TRUE(retry.HasPendingCopy(task));
  retry.SetCurrentTask(task);
  // rescount grows by the entries in each answer: uids 5 and 9 give 2 here, although only 5 is a
  // buddy. The copy stays pending because 2 is below the 3 requested.
  deliver(buddy_uri::kUinfo, Uinfos({5, 9}));
  EXPECT_TRUE(retry.HasPendingCopy(task));
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(retry.GetAppDataRef("rescount")), 2u);
  EXPECT_EQ(Utf8(list.buddies().at(5).nick), "n5");
  EXPECT_EQ(list.buddies().at(5).infoNumber, 5u);
  EXPECT_EQ(tree.events, Events{"batch 8 5_@U"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnGetUinfo]: start. return m_mapBidToUInfo count=2."));

  // The compressed form, with the last uid.
  PCS_GetZipUinfoRes zipped;
  zipped.content = Uinfos({7});
  // The zipped answer adds uid 7, so the count reaches 3 and the pending copy is dropped.
  deliver(buddy_uri::kZipUinfo, zipped);
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnGetZipUinfo]"));
  EXPECT_FALSE(retry.HasPendingCopy(task));
  EXPECT_EQ(Utf8(list.buddies().at(7).nick), "n7");
  EXPECT_TRUE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, CompressedUserInfoThatDoesNotInflateIsDropped) {
  deliverBytes(buddy_uri::kZipUinfo, Bytes("10 00 00 00 00 00 00 00"));
  EXPECT_TRUE(cap.has(1, "Unpack error, uri: 223 - 29"));
  // A second apart: the same drop line within a second is only counted.
  hostloop::Advance(1000);
  // These bytes do not inflate to a valid body either, and the packet is dropped with the same
  // line.
  deliverBytes(buddy_uri::kZipUinfo, Bytes("10 00 00 00 03 00 00 00 01 02 03"));
  // More than the largest body the module inflates.
  std::string zipped;
  // Places a leading size field above the module's limit before the real compressed length and
  // data, so only the size check can reject this otherwise valid body.
  ASSERT_TRUE(ZipCompress(sox::PacketToString(Uinfos({5})), 1, zipped));
  std::string body = Bytes("FF FF FF 7F");
  const uint32_t len = static_cast<uint32_t>(zipped.size());
  body.append(reinterpret_cast<const char*>(&len), 4);
  hostloop::Advance(1000);
  deliverBytes(buddy_uri::kZipUinfo, body + zipped);
  // Each of the three drops was logged once, and no record or tree event came from them.
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 223 - 29"), 3u);
  EXPECT_TRUE(tree.events.empty());
  EXPECT_EQ(list.buddies().at(5).nick, u"");
}

TEST_F(BuddyListHandlerTest, ListsWithCountsBeyondTheirBytesAreDroppedBeforeAllocating) {
  const uint32_t uris[] = {buddy_uri::kUinfo, buddy_uri::kRemarkList, buddy_uri::kStatusList, buddy_uri::kInfoList};
  // Each body declares a count its remaining bytes cannot hold, and the handler rejects it before
  // reserving space. The head photo sync body is checked the same way for its later list count.
  for (uint32_t uri : uris) deliverBytes(uri, Bytes("FF FF FF FF 01 00 00 00"));
  deliverBytes(buddy_uri::kSyncHeadPhotosRes, Bytes("C8 00 00 00 00 00 00 00 FF FF FF 0F"));
  EXPECT_EQ(cap.countContaining("Unpack error, uri:"), 5u);
  EXPECT_TRUE(tree.events.empty());
}

TEST_F(BuddyListHandlerTest, RemarkListSetsRemarksOfBuddies) {
  PCS_GetRemarkListRes res;
  res.remarks = {{5, "five"}, {9, "nine"}};
  // Uid 9 is no buddy and is skipped. The batch event of kind 7 names only buddy 5, and the list
  // is saved.
  deliver(buddy_uri::kRemarkList, res);
  EXPECT_EQ(Utf8(list.getBuddyRemark(u"5_@U")), "five");
  EXPECT_EQ(tree.events, Events{"batch 7 5_@U"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnGetRemarkList]: start. return m_mapBidToRemark count=2."));
  EXPECT_TRUE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, RecordsOfUsersWhoAreNoBuddiesAreHeldAtTheBound) {
  // Channel records of users who are no buddies are capped at kMaxNonBuddyRecords, and the oldest
  // are dropped first. Buddy 5's record is kept outside the cap, hence the +1.
  constexpr uint32_t kFirst = 1000000, kUsers = 100000;
  PCS_SyncChannelListRes channels;
  channels.result = 200;
  channels.channels.resize(kUsers + 1);
  channels.channels[0].uid = 5;  // a buddy
  channels.channels[0].channelId = 1;
  for (uint32_t i = 0; i < kUsers; ++i) {
    channels.channels[i + 1].uid = kFirst + i;
    channels.channels[i + 1].channelId = 1;
  }
  deliver(buddy_uri::kSyncChannelsRes, channels);
  EXPECT_EQ(list.channels().size(), kMaxNonBuddyRecords + 1);
  EXPECT_EQ(list.channels().count(5), 1u);
  EXPECT_EQ(list.channels().count(kFirst), 0u);  // the oldest went first
  EXPECT_EQ(list.channels().count(kFirst + kUsers - 1), 1u);

  // Games and photos of other users count against the same bound.
  PCS_SyncGameListRes games;
  games.result = 200;
  games.games.resize(10);
  for (uint32_t i = 0; i < 10; ++i) games.games[i].uid = 2 * kFirst + i;
  // Ten game records of strangers evict ten more channel records, because the bound covers both
  // maps.
  deliver(buddy_uri::kSyncGamesRes, games);
  EXPECT_EQ(list.games().size(), 10u);
  EXPECT_EQ(list.channels().size(), kMaxNonBuddyRecords + 1 - 10);
}

TEST_F(BuddyListHandlerTest, ChannelAndGameListsKeepEveryUidTheyName) {
  PCS_SyncChannelListRes channels;
  channels.result = 200;
  channels.channels.resize(2);
  channels.channels[0].uid = 9;
  channels.channels[0].channelId = 1;
  channels.channels[0].name = "one";
  channels.channels[1].uid = 5;
  // A channel id of all ones leaves buddy 5's existing channel 8 in place, so only uid 9 gets a
  // record and a batch event.
  channels.channels[1].channelId = 0xFFFFFFFF;
  PCS_UpdateBuddyCurrent current;
  current.uid = 5;
  current.type = PCS_UpdateBuddyCurrent::kChannel;
  current.value = 8;
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  tree.events.clear();
  deliver(buddy_uri::kSyncChannelsRes, channels);
  EXPECT_EQ(list.channels().at(9).name, "one");
  EXPECT_EQ(list.channels().at(5).channelId, 8u);
  EXPECT_EQ(tree.events, Events{"batch 1 9_@U"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncChanelList] uid:10001,res count:2 ok"));
  // Failed answers report kind 12 for channels and 11 for games with the answer's own result.
  // Neither list saves the cache.
  channels.result = 404;
  deliver(buddy_uri::kSyncChannelsRes, channels);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncChanelList] uid:10001,failed"));

  PCS_SyncGameListRes games;
  games.result = 200;
  games.games.resize(1);
  games.games[0].uid = 9;
  games.games[0].gameId = 4;
  deliver(buddy_uri::kSyncGamesRes, games);
  EXPECT_EQ(list.games().at(9).gameId, 4u);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncGameList] ok"));
  games.result = 405;
  deliver(buddy_uri::kSyncGamesRes, games);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncGameList] failed"));
  EXPECT_EQ(errors.errors, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 404}, {11, 405}}));
  EXPECT_FALSE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, ChannelListAnswerEndsItsTimeoutWatch) {
  struct TimeoutRecorder final : IReqTimeoutWatcher {
    void onUriTimeout(uint32_t& uri, std::string&) override { uris.push_back(uri); }
    void onKpiState(uint32_t&) override {}
    void onLoginKpiFailure() override {}
    std::vector<uint32_t> uris;
  } timeouts;
  monitor.addWatcher(&timeouts);
  // OnCall for the channel request starts a timeout watch, and the answer ends it. When no answer
  // follows, thirteen monitor ticks fire a single timeout for URI 1827.
  list.OnCall(GET_BUDDY_CHANNEL);
  PCS_SyncChannelListRes channels;
  channels.result = 200;
  deliver(buddy_uri::kSyncChannelsRes, channels);
  for (int i = 0; i < 13; ++i) monitor.TimeArrive();
  EXPECT_TRUE(timeouts.uris.empty());
  list.OnCall(GET_BUDDY_CHANNEL);
  for (int i = 0; i < 13; ++i) monitor.TimeArrive();
  EXPECT_EQ(timeouts.uris, std::vector<uint32_t>{1827});
  monitor.removeWatcher(&timeouts);
}

TEST_F(BuddyListHandlerTest, HeadPhotoSyncKeepsOldNumbersForZeroAndSavesThePhotos) {
  PCS_GetBuddyHeadPhotoRes one;
  one.result = 200;
  one.uid = 5;
  one.number = 3;
  // The single answer sets number 3 for buddy 5 and reports both a change of kind 4 and a photo
  // event.
  deliver(buddy_uri::kBuddyHeadPhotoRes, one);
  EXPECT_EQ(tree.events, (Events{"changed 5_@U 2_@F 4", "photo 5_@U 2_@F "}));
  tree.events.clear();

  PCS_SyncHeadPhotoRes sync;
  sync.result = 200;
  sync.numbers.resize(2);
  sync.numbers[0].uid = 5;
  sync.numbers[0].number = 0;
  sync.numbers[1].uid = 6;
  sync.numbers[1].number = 11;
  sync.customs.resize(1);
  sync.customs[0].uid = 9;
  sync.customs[0].text = "pic";
  // In the sync, number 0 keeps buddy 5's earlier 3, while a nonzero number replaces it. Custom
  // photos are stored by uid, and the result is written to the headerlistrecord file.
  deliver(buddy_uri::kSyncHeadPhotosRes, sync);
  EXPECT_EQ(list.photoNumbers().at(5), 3u);
  EXPECT_EQ(list.photoNumbers().at(6), 11u);
  EXPECT_EQ(list.customPhotos().at(9), "pic");
  EXPECT_EQ(tree.events, (Events{"batch 3 6_@U", "batch 4 9_@U", "photos"}));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(CCommonFun::GetUserFilePath(kOwnUid, u"headerlistrecord"))));

  // A failure reports the answer's own result, not the header's 200.
  sync.result = 500;
  deliver(buddy_uri::kSyncHeadPhotosRes, sync);
  EXPECT_EQ(errors.errors, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 500}}));
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncHeadPhoto] uid:10001,failed"));
}

TEST_F(BuddyListHandlerTest, CurrentChannelGameAndPhotoOfABuddy) {
  PCS_UpdateBuddyCurrent current;
  current.uid = 9;
  current.type = PCS_UpdateBuddyCurrent::kGame;
  // Type 2, the game type, for uid 9 who is no buddy is only logged and stores nothing.
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnUpdateBuddyCurrent] uid:10001,type:2 ok,bid:9 is not in buddylist"));
  EXPECT_TRUE(list.games().empty());

  current.uid = 5;
  current.type = PCS_UpdateBuddyCurrent::kChannel;
  current.value = 12;
  current.text = "room";
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  EXPECT_EQ(list.channels().at(5).name, "room");
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnUpdateBuddyCurrent] uid:10001,type:1 after forEachWatcherRef3"));
  // A channel id of all ones removes the buddy's channel record.
  current.value = 0xFFFFFFFF;
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  EXPECT_EQ(list.channels().count(5), 0u);

  current.type = PCS_UpdateBuddyCurrent::kHeadPhoto;
  // Value 0 with text sets a custom photo. Value 4 with empty text sets the number and drops the
  // custom photo. Both forward the value and log ok.
  current.value = 0;
  current.text = "custom";
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  current.value = 4;
  current.text = "";
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  EXPECT_EQ(list.photoNumbers().at(5), 4u);
  EXPECT_EQ(list.customPhotos().count(5), 0u);
  EXPECT_EQ(peers.calls, (Events{"other.photo 5 0", "other.photo 5 4"}));
  EXPECT_EQ(tree.events, (Events{"changed 5_@U 2_@F 6", "changed 5_@U 2_@F 6", "photo 5_@U 2_@F custom",
                                 "photo 5_@U 2_@F "}));
  EXPECT_EQ(cap.count(1, "[BuddyList::OnUpdateBuddyCurrent] uid:10001,type:3 ok"), 2u);

  // Type 9 is not handled and is logged as failed. None of the updates in this test save the
  // cache.
  current.type = 9;
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnUpdateBuddyCurrent] uid:10001,type:9 failed"));
  EXPECT_FALSE(buddyCacheExists());
}

TEST_F(BuddyListHandlerTest, SingleChannelAndGameAnswersKeepStrangersUnderFolderZero) {
  PCS_GetBuddyChannelRes channel;
  channel.uid = 9;
  channel.channelId = 5;
  channel.name = "c";
  deliver(buddy_uri::kBuddyChannelRes, channel);
  // No sub-name on the wire.
  deliverBytes(buddy_uri::kBuddyChannelRes, Bytes("05 00 00 00 06 00 00 00 01 00 78"));
  PCS_GetBuddyGameRes game;
  game.uid = 9;
  game.gameId = 3;
  deliver(buddy_uri::kBuddyGameRes, game);
  EXPECT_EQ(list.channels().at(9).channelId, 5u);
  EXPECT_EQ(list.channels().at(5).name, "x");
  EXPECT_EQ(list.games().at(9).gameId, 3u);
  // Records of uid 9, who is no buddy, are stored and reported under folder 0. A channel is kind 6
  // and a game kind 5.
  EXPECT_EQ(tree.events, (Events{"changed 9_@U 0_@F 6", "changed 5_@U 2_@F 6", "changed 9_@U 0_@F 5"}));
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnGetBuddyChanelRes1] uid:10001,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnGetBuddyGameRes1] uid:10001,start"));
}

TEST_F(BuddyListHandlerTest, AddBuddyResultListIsReadableDuringItsCallbackOnly) {
  std::vector<std::u16string> during;
  // Reads the add-buddy result keys inside the tree callback, the only time the list holds them.
  tree.onShenQin = [&] { list.getShenQinKeys(during); };
  PCS_SyncShenQinResultRes res;
  res.result = 200;
  res.uids = {9, 5};
  deliver(buddy_uri::kShenQinResultListRes, res);
  EXPECT_EQ(tree.events, Events{"shenqin 9_@U 5_@U"});
  EXPECT_EQ(during, (std::vector<std::u16string>{u"9_@U", u"5_@U"}));
  std::vector<std::u16string> after = {u"x"};
  // After the callback the call empties the given vector, so the x placed there beforehand is
  // gone.
  list.getShenQinKeys(after);
  EXPECT_TRUE(after.empty());
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncShenQinResultList] size[2]"));
  // Any result other than 200 is logged as failed.
  res.result = 1;
  deliver(buddy_uri::kShenQinResultListRes, res);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onSyncShenQinResultList] failed"));
}

}  // namespace
}  // namespace protocol::im::testing
