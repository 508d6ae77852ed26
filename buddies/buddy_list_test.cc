/*
 * Tests how BuddyList answers queries and reacts to server packets and calls from its neighbours.
 * Packets go in through the fixture's deliver, and effects are read back from the list, the tree
 * recorder's events, the shared peer log and the captured log. Several tests depend on order:
 * status changes that arrive before the online batch are queued, and SetBuddyOnlineStatus replays
 * them. Keys are "<id>_@F" for folders, "<uid>_@U" for buddies and "<value>_@S" for channels.
 */
#include "buddies/buddy_list.h"

#include <gtest/gtest.h>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/node_key.h"

namespace protocol::im::testing {
namespace {

using Events = std::vector<std::string>;

TEST_F(BuddyListTest, TreeListsFoldersByIdThenBuddiesWithTheirFolders) {
  // Folders are prepared as 3, 2, 1 and the order is set to {3, 2}, yet the tree lists them by
  // ascending id. Buddies follow by ascending uid, each with its folder key as parent.
  prepare({{9, 3}, {5, 2}}, {{3, "c"}, {2, "b"}, {1, "a"}});
  list.setFolderOrder({3, 2}, true);
  const TreeItems items = list.getTreeData();
  const TreeItems expected = {{u"1_@F", u""}, {u"2_@F", u""}, {u"3_@F", u""}, {u"5_@U", u"2_@F"}, {u"9_@U", u"3_@F"}};
  EXPECT_EQ(items, expected);
  TreeItems filled = {{u"x", u"y"}};
  // The prefilled {x, y} entry disappears, so fillTreeData replaces the vector rather than
  // appending.
  list.fillTreeData(filled);
  EXPECT_EQ(filled, expected);
  EXPECT_EQ(list.getFolderCount(), 3u);
}

TEST_F(BuddyListTest, KeyQueriesAnswerTheAbsentValuesForUnknownKeys) {
  prepareSmallList();
  EXPECT_EQ(Utf8(list.getName(u"2_@F")), "friends");
  // Unknown folders and buddies give empty text; every getter below gives an empty string or 0 for
  // uid 99.
  EXPECT_EQ(list.getName(u"4_@F"), u"");
  EXPECT_EQ(list.getName(u"99_@U"), u"");
  EXPECT_TRUE(list.isFolder(u"2_@F"));
  EXPECT_FALSE(list.isFolder(u"4_@F"));
  EXPECT_FALSE(list.isFolder(u"5_@U"));
  EXPECT_TRUE(list.isBuddyNode(u"5_@U"));
  EXPECT_FALSE(list.isBuddyNode(u"99_@U"));
  EXPECT_FALSE(list.isBuddyNode(u"5_@F"));
  EXPECT_TRUE(list.isChildOf(u"5_@U", u"2_@F"));
  EXPECT_FALSE(list.isChildOf(u"5_@U", u"1_@F"));
  EXPECT_FALSE(list.isChildOf(u"99_@U", u"2_@F"));
  // A folder key is a child of anything while the folder exists.
  EXPECT_TRUE(list.isChildOf(u"2_@F", u"7_@F"));
  // An unknown folder is not a child of anything, not even the empty key.
  EXPECT_FALSE(list.isChildOf(u"4_@F", u""));
  EXPECT_EQ(list.getSubText(u"5_@U"), u"");
  EXPECT_EQ(list.getBuddyInfoNumber(u"99_@U"), 0u);
  EXPECT_EQ(list.getBuddyInfoText(u"99_@U"), u"");
  EXPECT_EQ(list.getBuddyInfoFlag(u"99_@U"), 0u);
  EXPECT_EQ(list.getBuddyRemark(u"99_@U"), u"");
  EXPECT_EQ(list.getBuddyImIdText(u"99_@U"), u"");
  // A known buddy without an im id prints "0", while an unknown one prints nothing.
  EXPECT_EQ(list.getBuddyImIdText(u"5_@U"), u"0");
  EXPECT_EQ(list.getBuddyClientType(u"99_@U"), 0u);
  // Counts take the numeric folder id: folder 2 holds 5 and 6, folder 1 holds 7, and unknown
  // folder 4 holds none.
  EXPECT_EQ(list.getFolderBuddyCount(2), 2u);
  EXPECT_EQ(list.getFolderBuddyCount(1), 1u);
  EXPECT_EQ(list.getFolderBuddyCount(4), 0u);
}

TEST_F(BuddyListTest, GetParentGivesABuddysFolderAndRefusesFolderKeys) {
  prepareSmallList();
  std::vector<std::u16string> parents;
  list.getParent(u"5_@U", parents);
  EXPECT_EQ(parents, std::vector<std::u16string>{u"2_@F"});
  cap.clear();
  list.getParent(u"99_@U", parents);
  // An unknown uid leaves the vector as it was and logs nothing.
  EXPECT_EQ(parents.size(), 1u);
  EXPECT_EQ(cap.size(), 0u);
  list.getParent(u"2_@F", parents);
  EXPECT_EQ(parents.size(), 1u);
  // A folder key also leaves the vector unchanged but logs a level 3 error.
  EXPECT_TRUE(cap.has(3, "BuddyList::getParent(): cannot be a folder ID."));
}

TEST_F(BuddyListTest, LeavesAreBuddiesAndFoldersWithoutBuddiesButNeverTheDefaultFolder) {
  prepare({{5, 2}}, {{1, "default"}, {2, "friends"}, {3, "empty"}});
  struct Case {
    std::u16string key;
    bool leaf;
  } cases[] = {{u"5_@U", true}, {u"2_@F", false}, {u"3_@F", true}, {u"1_@F", false}, {u"8_@F", true}};
  for (const Case& c : cases) EXPECT_EQ(list.isLeaf(c.key), c.leaf) << Utf8(c.key);
  EXPECT_TRUE(list.isDefaultFolder(u"1_@F"));
  // The key is matched as text: a trailing space or the leading zero of "01_@F" makes it miss.
  EXPECT_FALSE(list.isDefaultFolder(u"1_@F "));
  EXPECT_FALSE(list.isDefaultFolder(u"01_@F"));
  EXPECT_TRUE(list.isNotDefaultFolder(u"2_@F"));
  EXPECT_EQ(list.getDefaultFolderKey(), u"1_@F");
}

TEST_F(BuddyListTest, HeadPhotoNumberWinsOverACustomPhoto) {
  prepareSmallList();
  PCS_SyncHeadPhotoRes photos;
  photos.result = 200;
  photos.numbers.push_back({});
  photos.numbers.back().uid = 5;
  photos.numbers.back().number = 12;
  photos.customs.push_back({});
  photos.customs.back().uid = 5;
  photos.customs.back().text = "custom-5";
  photos.customs.push_back({});
  photos.customs.back().uid = 6;
  photos.customs.back().text = "custom-6";
  deliver(buddy_uri::kSyncHeadPhotosRes, photos);
  std::u16string text = u"untouched";
  // Uid 5 has both a number and a custom photo. The number 12 wins and the text is not written.
  EXPECT_EQ(list.getBuddyHeadPhoto(u"5_@U", text), 12u);
  EXPECT_EQ(text, u"untouched");
  // With only a custom photo, 0 is returned and the text is filled in.
  EXPECT_EQ(list.getBuddyHeadPhoto(u"6_@U", text), 0u);
  EXPECT_EQ(Utf8(text), "custom-6");
  // Uid 7 has neither, which gives 0xFFFFFFFF.
  EXPECT_EQ(list.getBuddyHeadPhoto(u"7_@U", text), 0xFFFFFFFFu);
}

TEST_F(BuddyListTest, GameChannelAndClientTypeQueries) {
  prepareSmallList();
  PCS_UpdateBuddyCurrent current;
  current.uid = 5;
  current.type = PCS_UpdateBuddyCurrent::kChannel;
  current.value = 777;
  current.text = "channel";
  current.text2 = "sub";
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  current.type = PCS_UpdateBuddyCurrent::kGame;
  current.value = 42;
  current.text = "game";
  deliver(buddy_uri::kUpdateBuddyCurrent, current);
  std::u16string channelKey = u"x", name = u"x", subName = u"x";
  list.getBuddyChannel(u"5_@U", channelKey, name, subName);
  // The channel value 777 becomes a channel key.
  EXPECT_EQ(channelKey, u"777_@S");
  EXPECT_EQ(Utf8(name), "channel");
  EXPECT_EQ(Utf8(subName), "sub");
  list.getBuddyChannel(u"6_@U", channelKey, name, subName);
  // A buddy without a channel gets all three outputs emptied, unlike getBuddyGame, which leaves
  // its text alone for an unknown buddy.
  EXPECT_EQ(channelKey + name + subName, u"");
  std::u16string game = u"kept";
  EXPECT_EQ(list.getBuddyGame(u"6_@U", game), 0xFFFFFFFFu);
  EXPECT_EQ(game, u"kept");
  EXPECT_EQ(list.getBuddyGame(u"5_@U", game), 42u);
  EXPECT_EQ(Utf8(game), "game");

  PCS_BuddyStatusChange status;
  // An empty batch opens the online flow, so the status change below is applied instead of queued.
  list.SetBuddyOnlineStatus({});
  status.uid = 5;
  status.status = 1;
  status.clientType = 0x0A03;
  deliver(buddy_uri::kBuddyStatusChange, status);
  // 0x0A03 splits into client type 3 from the low byte and subtype 10 from 0x0A.
  EXPECT_EQ(list.getBuddyClientType(u"5_@U"), 3u);
  EXPECT_EQ(list.getBuddyClientSubType(u"5_@U"), 10u);
}

TEST_F(BuddyListTest, OtherServicesAskAboutBuddiesAndOtherUsers) {
  prepareSmallList();
  EXPECT_TRUE(list.IsBuddy(6));
  EXPECT_FALSE(list.IsBuddy(8));
  std::vector<uint32_t> uids = {99};
  list.GetBuddyUids(uids);
  // The input is replaced, dropping 99, by the buddy uids in ascending order.
  EXPECT_EQ(uids, (std::vector<uint32_t>{5, 6, 7}));
  other.statuses[8] = 1;
  // Buddy 5 reports its stored 2. Non-buddy 8 is answered by the other-users service, and 9 gets
  // that fake's default of 2.
  EXPECT_EQ(list.GetBuddyStatus(5), 2u);
  EXPECT_EQ(list.GetBuddyStatus(8), 1u);
  EXPECT_EQ(list.GetBuddyStatus(9), 2u);
  list.SetWorkOther(nullptr);
  // Without the other-users service, a non-buddy also gets 2.
  EXPECT_EQ(list.GetBuddyStatus(8), 2u);
}

TEST_F(BuddyListTest, ShownStatusIsZeroWhileTrackedElseWhatThePrivilegeShows) {
  prepareSmallList();
  // Each batch value is (client type, status), so buddy 5 gets status 1 here.
  list.SetBuddyOnlineStatus({{5, {0, 1}}});
  EXPECT_EQ(list.getShownStatus(u"5_@U"), 1u);
  privilege.shown[5] = 2;
  EXPECT_EQ(list.getShownStatus(u"5_@U"), 2u);
  TmpStatusTracker::GetInstance()->touch(5);
  // A tracked uid shows 0 even over the privilege's override of 2.
  EXPECT_EQ(list.getShownStatus(u"5_@U"), 0u);
  other.statuses[8] = 1;
  // A non-buddy's shown status comes from the other-users service.
  EXPECT_EQ(list.getShownStatus(u"8_@U"), 1u);
}

TEST_F(BuddyListTest, OnlineBatchSetsStatesOfBuddiesOnlyAndReplaysQueuedNotifications) {
  prepareSmallList();
  PCS_BuddyStatusChange early;
  early.uid = 6;
  early.status = 1;
  deliver(buddy_uri::kBuddyStatusChange, early);
  EXPECT_TRUE(cap.has(1, "[BuddyList::onBuddyStatusChange] bid:6 status:1, but not init,cache it!!!!"));
  // The queued change leaves uid 6 at its prepared 2 and raises no tree event.
  EXPECT_EQ(list.buddies().at(6).status, 2u);
  EXPECT_TRUE(tree.events.empty());
  ASSERT_EQ(list.pendingStatus().size(), 1u);

  list.SetBuddyOnlineStatus({{5, {0x101, 0}}, {8, {0, 1}}});
  // One batch event of kind 6 lists only buddy 5, since 8 is not a buddy. The replayed queued
  // change for 6 follows as kind 3.
  const Events expected = {"batch 6 5_@U", "changed 6_@U 2_@F 3"};
  EXPECT_EQ(tree.events, expected);
  EXPECT_TRUE(cap.has(1, "[BuddyList::SetBuddyOnlineStatus]: \r\n call cache status!!!!!!!!!!"));
  EXPECT_EQ(list.buddies().at(5).status, 0u);
  EXPECT_EQ(list.buddies().at(5).clientType, 0x101u);
  EXPECT_EQ(list.buddies().at(6).status, 1u);
  EXPECT_FALSE(list.IsBuddy(8));
  EXPECT_TRUE(list.pendingStatus().empty());
  EXPECT_TRUE(list.onlineReady());
}

TEST_F(BuddyListTest, ImIdsAreStoredForBuddiesAndSaved) {
  prepareSmallList();
  // Only buddy 5 is stored; the tree hears a kind 5 batch naming it.
  list.SetBuddyImIds({{5, 500}, {8, 800}});
  EXPECT_EQ(tree.events.back(), "batch 5 5_@U");
  EXPECT_EQ(Utf8(list.getBuddyImIdText(u"5_@U")), "500");
  // A new list for the same own uid finds im id 500 after preparation, so the ids outlive the
  // first list through the data directory.
  BuddyList reloaded;
  reloaded.SetUid(kOwnUid);
  PrepareBuddyList again;
  again.buddies.push_back({});
  again.buddies.back().first = 5;
  reloaded.PrepareBuddyRelation(again);
  EXPECT_EQ(reloaded.buddies().at(5).imId, 500u);
}

TEST_F(BuddyListTest, StatusChangesOfBuddiesNotifyAndOfOthersGoToTheOtherUsers) {
  prepareSmallList();
  list.NotifyStatusChange(5, 0);
  // The tree hears kind 3 for buddy 5 while its stored status stays 2, and no neighbour is told.
  EXPECT_EQ(tree.events, Events{"changed 5_@U 2_@F 3"});
  EXPECT_EQ(list.buddies().at(5).status, 2u);
  EXPECT_TRUE(peers.calls.empty());
  list.NotifyStatusChange(8, 1);
  // Non-buddy 8 has no parent, which is logged at level 4, and the change goes to the other-users
  // service as kind 0 with fromRecord false.
  EXPECT_TRUE(cap.has(4, "BuddyList::inner_get_bparent(): bid: 8 has no parent."));
  EXPECT_EQ(peers.calls, Events{"other.change 8 kind 0 status 1 photo 0 nick  shown"});
}

TEST_F(BuddyListTest, UserInfoChangesOfBuddiesAreNotForwarded) {
  prepareSmallList();
  BuddyChangeInfo info;
  info.nick = "nick";
  list.NotifyUserInfoChange(5, info, 2);
  // Buddy 5's info change reaches neither the tree nor the neighbours. Non-buddy 8's is forwarded
  // as kind 2 with fromRecord true.
  list.NotifyUserInfoChange(8, info, 2);
  EXPECT_EQ(peers.calls, Events{"other.change 8 kind 2 status 0 photo 0 nick nick record"});
  EXPECT_TRUE(tree.events.empty());
}

TEST_F(BuddyListTest, RefreshGoesToTheTreeAndBothRejectionLists) {
  list.NotifyUIRefresh();
  EXPECT_EQ(tree.events, Events{"refresh"});
  EXPECT_EQ(peers.calls, (Events{"black.refresh", "block.refresh"}));
}

TEST_F(BuddyListTest, LoginStateOtherThanOnlineShowsEveryBuddyOffline) {
  prepareSmallList();
  list.SetBuddyOnlineStatus({{5, {0, 0}}, {6, {0, 1}}});
  TmpStatusTracker::GetInstance()->touch(7);
  tree.events.clear();
  list.onLoginCode(IM_LOGIN_SUCCESS);
  // A successful login code changes nothing, and buddy 5 keeps status 0.
  EXPECT_TRUE(tree.events.empty());
  EXPECT_EQ(list.buddies().at(5).status, 0u);
  list.onLoginCode(IM_LOGGED_OUT);
  // Logging out emits one kind 3 change per buddy in uid order. It sets every status back to 2 and
  // stops tracking 7.
  EXPECT_EQ(tree.events, (Events{"changed 5_@U 2_@F 3", "changed 6_@U 2_@F 3", "changed 7_@U 1_@F 3"}));
  for (const auto& [uid, buddy] : list.buddies()) EXPECT_EQ(buddy.status, 2u) << uid;
  EXPECT_FALSE(TmpStatusTracker::GetInstance()->isTracked(7));
}

// The next user starts with nothing of the last one: no folder order, no
// pending orders, and status notifications wait for his own online batch.
TEST_F(BuddyListTest, ResetForgetsTheListTheFolderOrderAndTheOnlineFlow) {
  prepareSmallList();
  list.SetBuddyOnlineStatus({});
  list.setFolderOrder({2}, false);
  PCS_SetFolderOrderRes answer;
  answer.result = 200;
  // The answer applies the first pending order. The second call leaves another pending order, so
  // both folderOrder and the pending map are non-empty before reset.
  answer.opId = list.pendingFolderOrders().begin()->first;
  deliver(buddy_uri::kSetFolderOrderRes, answer);
  list.setFolderOrder({2}, false);
  ASSERT_EQ(list.folderOrder(), std::vector<uint32_t>{2});
  peers.calls.clear();
  list.reset();
  EXPECT_TRUE(list.buddies().empty());
  EXPECT_TRUE(list.folders().empty());
  EXPECT_EQ(list.GetUid(), 0u);
  EXPECT_TRUE(list.folderOrder().empty());
  EXPECT_TRUE(list.pendingFolderOrders().empty());
  EXPECT_FALSE(list.onlineReady());
  // Reset clears the block list before resetting the black list.
  EXPECT_EQ(peers.calls, (Events{"block.clear", "black.reset"}));

  // Reset set the own uid to 0, so it is set again before the next login.
  list.SetUid(kOwnUid);
  prepare({{5, 2}}, {{2, "friends"}});
  PCS_BuddyStatusChange early;
  early.uid = 5;
  early.status = 1;
  deliver(buddy_uri::kBuddyStatusChange, early);
  EXPECT_EQ(list.buddies().at(5).status, 2u);
  EXPECT_EQ(list.pendingStatus().size(), 1u);
  list.reset();
  EXPECT_TRUE(list.pendingStatus().empty());
}

// Without buddies there is nobody to ask about: the flow opens at once.
TEST_F(BuddyListTest, ALoginWithoutBuddiesIsReadyForStatusNotificationsAtOnce) {
  prepare({}, {{1, "default"}});
  EXPECT_TRUE(list.onlineReady());
  // With no buddies, preparation ends with a head-photo reset and an empty kind 6 batch, which
  // marks the flow ready.
  EXPECT_EQ(tree.events, (Events{"photos", "batch 6"}));
  PCS_AddBuddy added;
  added.uid = 9;
  added.folderId = 1;
  added.info.uid = 9;
  deliver(buddy_uri::kAddBuddy, added);
  PCS_BuddyStatusChange change;
  change.uid = 9;
  change.status = 1;
  deliver(buddy_uri::kBuddyStatusChange, change);
  // The new buddy's status is applied at once because the flow is already open.
  EXPECT_EQ(list.buddies().at(9).status, 1u);
  EXPECT_TRUE(list.pendingStatus().empty());
}

// Before the online batch only the last status of each uid waits, and the
// queue never grows past its bound: the oldest entry goes first.
TEST_F(BuddyListTest, QueuedStatusesKeepTheLastPerUidAndStayBounded) {
  prepareSmallList();
  auto push = [&](uint32_t uid, uint32_t status) {
    PCS_BuddyStatusChange change;
    change.uid = uid;
    change.status = status;
    deliver(buddy_uri::kBuddyStatusChange, change);
  };
  push(5, 1);
  push(6, 1);
  // A newer status for 5 removes its older entry and goes to the back, behind 6.
  push(5, 0);
  ASSERT_EQ(list.pendingStatus().size(), 2u);
  EXPECT_EQ(list.pendingStatus()[0].uid, 6u);
  EXPECT_EQ(list.pendingStatus()[1].uid, 5u);
  EXPECT_EQ(list.pendingStatus()[1].status, 0u);

  // Filling the bound with new uids pushes out the oldest entries, 6 and then 5.
  for (uint32_t uid = 1000; uid < 1000 + BuddyList::kMaxPendingStatus; ++uid) push(uid, 1);
  ASSERT_EQ(list.pendingStatus().size(), BuddyList::kMaxPendingStatus);
  EXPECT_EQ(list.pendingStatus().front().uid, 1000u);  // 6 and 5 went first

  list.SetBuddyOnlineStatus({});
  // The evicted changes for 5 and 6 are never replayed, so both stay at 2. The uids from 1000 up
  // are not buddies and change nothing.
  EXPECT_EQ(list.buddies().at(5).status, 2u);
  EXPECT_EQ(list.buddies().at(6).status, 2u);
  EXPECT_TRUE(list.pendingStatus().empty());
}

}  // namespace
}  // namespace protocol::im::testing
