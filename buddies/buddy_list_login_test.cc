/*
 * Checks how the buddy list builds itself at a login and starts its paced requests, through the
 * BuddyListTest fixture. prepare() takes buddy entries as (uid, folder) pairs, the folders, and
 * the block and black uids. The tests then read back the list, the fake peers' call log, tree
 * events, captured log lines and sent packets. hostloop::Advance moves a simulated clock, so the
 * retry and batching tests run on that clock and not on real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/compress_packet.h"
#include "login/request_level_define.h"
#include "login/wrap_request_packet.h"

namespace protocol::im::testing {
namespace {

using Events = std::vector<std::string>;
using protocol::testing::Decode;

TEST_F(BuddyListTest, PreparationBuildsFoldersOrderAndBuddies) {
  // Worked case: uid 5 is listed in folder 2 and then folder 3, so it ends in 3. Uid 6 names
  // folder 4, which is not among the folders, so it falls back to folder 1. The order holds 2 and
  // 3 but not folder 1, while the count of 3 includes it.
  prepare({{5, 2}, {6, 4}, {7, 1}, {5, 3}}, {{2, "two"}, {1, "default"}, {3, "three"}}, {21, 22}, {31});
  EXPECT_EQ(list.folderOrder(), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(list.getFolderCount(), 3u);
  EXPECT_EQ(list.buddies().at(5).folderId, 3u);  // the last entry of a uid wins
  EXPECT_EQ(list.buddies().at(6).folderId, 1u);  // folder 4 is not listed
  for (const auto& [uid, buddy] : list.buddies()) {
    EXPECT_EQ(buddy.uid, uid);
    EXPECT_EQ(buddy.status, 2u);
    EXPECT_EQ(buddy.infoStamp, 0xFFFFFFFFu);
    EXPECT_EQ(buddy.nick, u"");
  }
  // Peers are called in this order at preparation: block list, then black list, then recent
  // contacts.
  EXPECT_EQ(peers.calls, (Events{"block.set 21 22", "black.set 31", "recent.sync"}));
  EXPECT_EQ(tree.events, (Events{"photos", "reset"}));
  EXPECT_TRUE(cap.has(1, "[BuddyList::PrepareBuddyRelation] folder order: 2,3"));
  EXPECT_TRUE(cap.has(1, "[BuddyList::PrepareBuddyRelation] ok."));
  // A failed binary file load is logged at level 4, yet preparation still logs ok.
  EXPECT_TRUE(cap.has(4, "protocol::CCommonFun::LoadBinFile fail!"));
}

TEST_F(BuddyListTest, OnlyTheDefaultFolderLeavesTheOrderEmptyAndTheTreeUnreset) {
  prepare({{5, 1}}, {{1, "default"}});
  EXPECT_TRUE(list.folderOrder().empty());
  // With folder 1 as the only folder, the order is empty and the tree gets its photos event but no
  // reset.
  EXPECT_EQ(tree.events, Events{"photos"});
  EXPECT_TRUE(cap.has(1, "[BuddyList::PrepareBuddyRelation] folder order: "));
}

TEST_F(BuddyListTest, CachedBuddiesKeepWhatTheyKnewButNotStatusOrFolder) {
  prepare({{5, 2}, {6, 2}}, {{2, "two"}});
  // Puts 5 online first, so the later add message's status 0 is seen to overwrite it.
  list.SetBuddyOnlineStatus({{5, {1, 0}}});
  PCS_AddBuddy add;
  add.uid = 5;
  add.folderId = 2;
  add.info.nick = "nick";
  add.info.number = 4;
  add.info.text = "text";
  add.info.stamp = 8;
  add.info.flag = 3;
  add.info.status = 0;
  add.imId = 55;
  add.remark = "remark";
  deliver(buddy_uri::kAddBuddy, add);
  ASSERT_EQ(list.buddies().at(5).status, 0u);

  // Next login: 6 is gone, 5 is in folder 1 now.
  prepare({{5, 1}, {7, 1}}, {{1, "default"}});
  // At the second login the entries decide membership and folder, and status and client type reset
  // to 2 and 0. Info learnt from the add message survives for uid 5, and new uid 7 starts blank.
  EXPECT_FALSE(list.IsBuddy(6));
  const BuddyRecord& buddy = list.buddies().at(5);
  EXPECT_EQ(buddy.folderId, 1u);
  EXPECT_EQ(buddy.status, 2u);
  EXPECT_EQ(buddy.clientType, 0u);
  EXPECT_EQ(Utf8(buddy.nick), "nick");
  EXPECT_EQ(buddy.infoNumber, 4u);
  EXPECT_EQ(Utf8(buddy.infoText), "text");
  EXPECT_EQ(buddy.infoStamp, 8u);
  EXPECT_EQ(buddy.infoFlag, 3u);
  EXPECT_EQ(buddy.imId, 55u);
  EXPECT_EQ(Utf8(buddy.remark), "remark");
  EXPECT_EQ(list.buddies().at(7).nick, u"");
}

TEST_F(BuddyListTest, RegisterHandsTheBuddyIdsToThePacerWithTheirDelays) {
  list.Register();
  EXPECT_TRUE(cap.has(1, "[CImId::Register]"));
  // Registration queues nine ids. Id 13 waits 6 seconds, and id 7 is never registered.
  EXPECT_EQ(pacer.PendingCount(), 9u);
  EXPECT_TRUE(cap.has(1, "[CRequestLevelCtrl::Register] ReqId:13 Sleep:6S"));
  EXPECT_EQ(cap.countContaining("[CRequestLevelCtrl::Register] ReqId:7 "), 0u);
}

TEST_F(BuddyListTest, PacedCallsStartTheirRequests) {
  prepareSmallList();
  // Keys ending in _@U are user items and 3_@F is a folder item. Of the users, 8 is no buddy, so
  // it joins the VIP request next to buddies 5, 6 and 7. Uid 5, a buddy and a recent contact
  // alike, appears only once.
  recent.items = {{u"5_@U", u""}, {u"8_@U", u""}, {u"3_@F", u"2_@G"}};
  const uint32_t ids[] = {GET_BUDDY_ONLINE, GET_BLACK_UINFO, GET_BUDDY_VIP, GET_VIP_ONLINE_PRI, GET_BUDDY_IMID,
                          GET_OFFLINEMSG};
  // GET_BUDDY_IMID and GET_OFFLINEMSG add no peer call, and none of these ids sends a packet.
  for (uint32_t id : ids) list.OnCall(id);
  // Recent contacts that are users and no buddies join the VIP request;
  // their folder items do not.
  EXPECT_EQ(peers.calls, (Events{"online.get", "black.sync", "vip.req 5 6 7 8 10001", "vip.watchers",
                                 "privilege.get"}));
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnCall] emReqId:GET_BUDDY_VIP"));
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnCall] emReqId:GET_BUDDY_IMID"));
  EXPECT_TRUE(sender.sent.empty());
}

// A lost presence answer is asked for again every 10 s, five times at most;
// then the list gives up with one line. An answer ends the asking, and the
// next paced ask has its five again.
TEST_F(BuddyListTest, APresenceAnswerIsAskedForAgainFiveTimesThenGivenUp) {
  const std::string gaveUp = "[BuddyList::OnTimer] no answer to the buddies' states after 5 more asks, giving up";
  auto asks = [&] { return std::count(peers.calls.begin(), peers.calls.end(), "online.get"); };
  prepareSmallList();
  list.OnCall(GET_BUDDY_ONLINE);
  EXPECT_EQ(asks(), 1);
  // After each 10 s step one more ask goes out: 2 at 10 s up to 6 at 50 s, five repeats after the
  // paced one.
  for (int second = 10; second <= 50; second += 10) {
    hostloop::Advance(BuddyList::kPresenceRetryMs);
    EXPECT_EQ(asks(), 1 + second / 10) << second;
  }
  EXPECT_FALSE(cap.has(3, gaveUp));
  // The sixth timeout asks no more and logs the give-up line once.
  hostloop::Advance(BuddyList::kPresenceRetryMs);
  EXPECT_EQ(cap.count(3, gaveUp), 1u);
  for (int i = 0; i < 30; ++i) hostloop::Advance(BuddyList::kPresenceRetryMs);
  EXPECT_EQ(asks(), 6);
  EXPECT_EQ(cap.count(3, gaveUp), 1u);
  EXPECT_EQ(cap.count(1, "[BuddyList::OnTimer] no answer to the buddies' states, asking again"), 5u);

  // A new paced call makes ask 7 and restores the retries, giving ask 8 after 10 s. The status
  // answer then stops them.
  list.OnCall(GET_BUDDY_ONLINE);
  hostloop::Advance(BuddyList::kPresenceRetryMs);
  EXPECT_EQ(asks(), 8);
  list.SetBuddyOnlineStatus({{5, {1, 0}}});
  for (int i = 0; i < 10; ++i) hostloop::Advance(BuddyList::kPresenceRetryMs);
  EXPECT_EQ(asks(), 8);
  EXPECT_EQ(cap.count(3, gaveUp), 1u);
}

TEST_F(BuddyListTest, BatchesGoToTheBuddyCacheServiceInStoredEnvelopes) {
  prepareSmallList();
  struct Case {
    uint32_t id;
    uint32_t inner;
  } cases[] = {{GET_BUDDY_HEADPHOTO, 3875}, {GET_BUDDY_CHANNEL, 10531}, {GET_BUDDY_GAME, 803}};
  // Each batch id sends exactly one kBuddyCache packet whose envelope carries its own inner uri
  // over the uid list 5, 6, 7.
  for (const Case& c : cases) {
    list.OnCall(c.id);
    ASSERT_EQ(sender.sent.size(), 1u) << c.id;
    EXPECT_EQ(sender.sent[0].uri, 68631u);
    const auto envelope = Decode<PCS_CompressPacket>(sender.sent[0].body);
    EXPECT_EQ(envelope.uri, c.inner);
    EXPECT_EQ(envelope.method, PCS_CompressPacket::STORE_METHOD);
    EXPECT_EQ(Decode<UidListPacket>(envelope.plain).uids, (std::vector<uint32_t>{5, 6, 7}));
    sender.sent.clear();
  }
  EXPECT_TRUE(cap.has(1, "[BuddyList::OnBatchKey] strTag:buddyhead keyCount:3"));
}

TEST_F(BuddyListTest, UserInfoBatchIsRetriedWithItsCounts) {
  prepareSmallList();
  // Taken before OnCall and selected afterwards to read the counts the batch stored. Three uids
  // are requested and none answered yet.
  const uint32_t task = retry.GetNextTask();
  list.OnCall(GET_BUDDY_UINFO);
  EXPECT_TRUE(cap.has(1, "[BuddyList::GetUInfo]: start."));
  EXPECT_TRUE(cap.has(1, "[BuddyList::GetUInfo] bid count:3 -> imcache"));
  ASSERT_EQ(sender.sent.size(), 1u);
  const auto wrap = Decode<PCS_WrapRequest>(sender.sent[0].body);
  // Unlike the other batches, user info goes wrapped for service 56, addressed with the own uid.
  EXPECT_EQ(wrap.uri, 68631u);
  EXPECT_EQ(wrap.svid, 56u);
  EXPECT_EQ(wrap.ids, std::vector<uint32_t>{kOwnUid});
  const auto envelope = Decode<PCS_CompressPacket>(wrap.payload);
  EXPECT_EQ(envelope.uri, 26397u);
  EXPECT_EQ(Decode<UidListPacket>(envelope.plain).uids, (std::vector<uint32_t>{5, 6, 7}));
  retry.SetCurrentTask(task);
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(retry.GetAppDataRef("reqcount")), 3u);
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(retry.GetAppDataRef("rescount")), 0u);
}

TEST_F(BuddyListTest, AnEmptyListStartsNoBatchAndUnknownTagsSendNothing) {
  // With no buddies, no batch starts and nothing is sent. The unknown tag buddyimid also sends
  // nothing.
  prepare({}, {{1, "default"}});
  for (uint32_t id : {GET_BUDDY_UINFO, GET_BUDDY_HEADPHOTO, GET_BUDDY_CHANNEL, GET_BUDDY_GAME, GET_BUDDY_REMARK}) {
    list.OnCall(id);
  }
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(batcher.PendingCount(), 0u);
  EXPECT_EQ(cap.countContaining("bid count"), 0u);
  list.OnBatchKey("buddyimid", {5});
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(BuddyListTest, LargeListsAreCutIntoBatchesOverTime) {
  std::vector<std::pair<uint32_t, uint32_t>> many;
  for (uint32_t uid = 1; uid <= 2000; ++uid) many.emplace_back(uid, 1);
  prepare(many, {{1, "default"}});
  list.OnCall(GET_BUDDY_GAME);
  const size_t first = sender.sent.size();
  EXPECT_GE(first, 1u);
  // Forty steps of 500 ms, 20 s in all, let the later batches go out. Their uid counts must add up
  // to exactly 2000.
  for (int i = 0; i < 40; ++i) hostloop::Advance(500);
  size_t uids = 0;
  for (const auto& packet : sender.sent) {
    const auto envelope = Decode<PCS_CompressPacket>(packet.body);
    uids += Decode<UidListPacket>(envelope.plain).uids.size();
  }
  EXPECT_GT(sender.sent.size(), first);
  EXPECT_EQ(uids, 2000u);
}

}  // namespace
}  // namespace protocol::im::testing
