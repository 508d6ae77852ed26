/*
 * Drives WaitCheckList through its registered form table, with a fake sender for requests and a
 * recording tree watcher, and checks the packets sent, the list kept and what watchers are told.
 * Sent bodies are decoded back into the packet structs, so field order is checked too.
 */
#include "buddies/wait_check_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddy_add_test_support.h"
#include "buddies/wait_check_packets.h"
#include "engine/module_win_data_handler.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Feed;
using testing::FeedRaw;
using testing::RecordingTree;

// Builds one sync record; leftMsg may carry an embedded NUL, so callers pass an explicit length.
WaitCheckRecord Record(uint32_t uid, std::string nick, std::string left) {
  WaitCheckRecord r;
  r.uid = uid;
  r.nick = std::move(nick);
  r.leftMsg = std::move(left);
  return r;
}

class WaitCheckListTest : public ::testing::Test {
 protected:
  // Link, watcher and form table must all be in place before a test sends or feeds answers to the
  // list.
  void SetUp() override {
    list.link().set(&sender);
    list.addWatcher(&tree);
    dispatcher.addForms(WaitCheckList::GetFormTable(), &list);
  }
  // Feeds a sync answer on URI 13853, the route onSync is registered under.
  void Sync(std::vector<WaitCheckRecord> records) {
    PCS_WaitCheckListRes res;
    res.records = std::move(records);
    Feed(dispatcher, 13853, res);
  }

  protocol::testing::FakeSender sender;
  ModuleWinDataHandler dispatcher;
  WaitCheckList list;
  RecordingTree tree;
};

TEST_F(WaitCheckListTest, SyncReplacesTheListSplitsTheMessagesAndConfirms) {
  LogCapture cap;
  list.sync();
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, 13597u);
  EXPECT_TRUE(sender.sent[0].body.empty());

  // The first message holds a NUL: the stored item keeps it whole, while the copy handed to
  // watchers splits it, the part before the NUL becoming nick and the rest leftMsg; with no NUL
  // the whole message becomes nick and leftMsg is empty.
  Sync({Record(7, "seven", std::string("hi\0from a game", 14)), Record(8, "eight", "plain")});
  ASSERT_EQ(list.items().size(), 2u);
  EXPECT_EQ(list.items()[0].nick, u"seven");
  EXPECT_EQ(list.items()[0].leftMsg, std::u16string(u"hi\0from a game", 14));
  ASSERT_EQ(tree.waitCheckItems.size(), 1u);
  const std::vector<WaitCheckItem>& told = tree.waitCheckItems[0];
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].uid, 7u);
  EXPECT_EQ(told[0].nick, u"hi");
  EXPECT_EQ(told[0].leftMsg, u"from a game");
  EXPECT_EQ(told[1].nick, u"plain");
  EXPECT_EQ(told[1].leftMsg, u"");
  // Each sync answer, even an empty one, is followed by one send on URI 18973.
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[1].uri, 18973u);
  EXPECT_TRUE(cap.has(1, "WaitCheckList::onSync()"));

  // An empty answer empties the list, tells nobody and still confirms.
  Sync({});
  EXPECT_TRUE(list.items().empty());
  EXPECT_EQ(tree.waitCheckItems.size(), 1u);
  ASSERT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.sent[2].uri, 18973u);
}

TEST_F(WaitCheckListTest, TreeViewOfThePendingRequests) {
  // Uid 7 appears twice: lookups by key return the first match, while the tree views list every
  // record, duplicates included.
  Sync({Record(7, "first", "a"), Record(8, "other", "b"), Record(7, "second", "c")});
  EXPECT_EQ(list.getNick(u"7_@U"), u"first");
  EXPECT_EQ(list.getName(u"7_@U"), u"first");
  EXPECT_EQ(list.get_Left_Msg(u"7_@U"), u"a");
  EXPECT_EQ(list.getNick(u"9_@U"), u"");
  EXPECT_EQ(list.get_Left_Msg(u"nonsense"), u"");
  EXPECT_FALSE(list.isFolder(u"7_@U"));
  EXPECT_TRUE(list.isChildOf(u"7_@U", u"1_@F"));
  EXPECT_TRUE(list.is_in_wclist(8));
  EXPECT_FALSE(list.is_in_wclist(9));

  TreeItems items{{u"x", u"y"}};
  list.fillTreeData(items);
  EXPECT_EQ(items, (TreeItems{{u"x", u"y"}, {u"7_@U", u""}, {u"8_@U", u""}, {u"7_@U", u""}}));
  EXPECT_EQ(list.getTreeData().size(), 3u);
}

TEST_F(WaitCheckListTest, AnswersToPendingRequests) {
  LogCapture cap;
  // The second argument is ignored; the key's uid is sent with folder 1.
  list.OpWCBuddy(u"7_@U", u"ignored", 2, u"welcome");
  list.OpWCBuddyToFolder(8, 5);
  list.OpWCBuddy2(9, 3, u"one", 1, u"two");
  list.OpWCBuddyEx(10, 4, u"one", 1, u"two", u"three");
  list.AddBuddyForce(11, 6, u"a", u"b", u"c");
  ASSERT_EQ(sender.sent.size(), 5u);

  const PCS_OpWCBuddy op = Decode<PCS_OpWCBuddy>(sender.sent[0].body);
  EXPECT_EQ(sender.sent[0].uri, 19741u);
  EXPECT_EQ(op.uid, 7u);
  EXPECT_EQ(op.folderId, 1u);
  EXPECT_EQ(op.text, "welcome");
  EXPECT_EQ(op.op, 2u);
  const PCS_OpWCBuddy toFolder = Decode<PCS_OpWCBuddy>(sender.sent[1].body);
  EXPECT_EQ(toFolder.folderId, 5u);
  EXPECT_EQ(toFolder.text, "");
  EXPECT_EQ(toFolder.op, 0u);

  // OpWCBuddy2 puts its last text first on the wire: first carries text2, second carries text1.
  const PCS_OpWCBuddy2 op2 = Decode<PCS_OpWCBuddy2>(sender.sent[2].body);
  EXPECT_EQ(sender.sent[2].uri, 27421u);
  EXPECT_EQ(op2.bid, 9u);
  EXPECT_EQ(op2.bgid, 3u);
  EXPECT_EQ(op2.first, "two");
  EXPECT_EQ(op2.second, "one");
  EXPECT_EQ(op2.op, 1u);
  // OpWCBuddyEx sends the same layout, joining its second and third texts with a NUL into first.
  const PCS_OpWCBuddy2 ex = Decode<PCS_OpWCBuddy2>(sender.sent[3].body);
  EXPECT_EQ(ex.first, std::string("two\0three", 9));
  EXPECT_EQ(ex.second, "one");

  const PCS_AddBuddyForce force = Decode<PCS_AddBuddyForce>(sender.sent[4].body);
  EXPECT_EQ(sender.sent[4].uri, 30493u);
  EXPECT_EQ(force.bid, 11u);
  EXPECT_EQ(force.bgid, 6u);
  EXPECT_EQ(force.text1 + force.text2 + force.text3, "abc");

  EXPECT_TRUE(cap.has(1, "[WaitCheckList::OpWCBuddy2] bid:9,bgid:3 ok"));
  EXPECT_TRUE(cap.has(1, "[WaitCheckList::OpWCBuddyEx] bid:10,bgid:4"));
  EXPECT_TRUE(cap.has(1, "[WaitCheckList::AddBuddyForce] bid:11,bgid:6 ok"));
}

TEST_F(WaitCheckListTest, AnsweredRequestLeavesTheListQuietly) {
  Sync({Record(7, "a", ""), Record(8, "b", ""), Record(7, "c", "")});
  tree.calls.clear();
  // An answer on 14109 removes only the first record with that uid; uid 99 matches nothing and
  // changes nothing. Neither removal nor Reset notifies watchers.
  Feed(dispatcher, 14109, Uint32Packet(7));
  Feed(dispatcher, 14109, Uint32Packet(99));
  ASSERT_EQ(list.items().size(), 2u);
  EXPECT_EQ(list.items()[0].uid, 8u);
  EXPECT_EQ(list.getNick(u"7_@U"), u"c");
  EXPECT_TRUE(tree.calls.empty());
  list.Reset();
  EXPECT_TRUE(list.items().empty());
  EXPECT_TRUE(tree.calls.empty());
}

TEST_F(WaitCheckListTest, HostileRecordCountIsRefusedBeforeAllocating) {
  LogCapture cap;
  Sync({Record(7, "a", "")});
  // A body that fails to unpack is logged once and leaves both the list and the send count
  // untouched, so no confirmation follows.
  FeedRaw(dispatcher, 13853, std::string("\xff\xff\xff\x7f\x07\x00\x00\x00", 8));
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 54 - 29"), 1u);
  EXPECT_EQ(list.items().size(), 1u);
  EXPECT_EQ(sender.sent.size(), 1u);
}

}  // namespace
}  // namespace protocol::im
