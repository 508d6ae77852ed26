/*
 * Drives CCDoBlackList and CCDoBlockList through a ModuleWinDataHandler fed with encoded answers,
 * and records every outgoing packet on fake senders. Direct requests leave through the lists'
 * links into sender. Nickname requests pass through a CImRetryManager whose tcp and udp channels
 * are captured and whose resends follow a manual clock. Both lists are also registered
 * process-wide so IsInBlackOrShieldList can reach them. Tests take the next retry task id with
 * GetNextTask before SyncUinfo, then feed answers for that task through AnswerUinfo.
 */
#include "buddies/black_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/black_list_packets.h"
#include "buddies/block_list.h"
#include "buddies/buddy_add_test_support.h"
#include "buddies/buddy_list_packets.h"
#include "chatcore/work_other.h"
#include "engine/compress_packet.h"
#include "engine/module_win_data_handler.h"
#include "engine/process_wide.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Feed;
using testing::FeedRaw;
using testing::RecordingErrors;
using testing::RecordingTree;
using testing::SentWith;

// Own uid set on the black list; every wrapped nickname request is expected to carry it in ids.
constexpr uint32_t kOwn = 100;

// Builds a whole-list answer with the given body result code; in these tests 200 is a success and
// 500 to 505 are failures.
PCS_UidListRes ListRes(uint32_t resCode, std::vector<uint32_t> uids) {
  PCS_UidListRes res;
  res.resCode = resCode;
  res.uids = std::move(uids);
  return res;
}

PCS_UidOpRes OpRes(uint32_t resCode, uint32_t bid) {
  PCS_UidOpRes res;
  res.resCode = resCode;
  res.bid = bid;
  return res;
}

// Keeps a copy of every nickname batch the black list reports, in call order, so tests can check
// both how many reports came and what each held.
class RecordingUInfo final : public IBlackUInfoWatcher {
 public:
  void onBlackUInfo(std::vector<UserSimpleInfo>& infos) override { heard.push_back(infos); }
  std::vector<std::vector<UserSimpleInfo>> heard;
};

// Records each uid whose online privileges the black list clears; the other overrides do nothing
// or echo the status back.
class RecordingPrivilege final : public BuddyOnlinePrivilege {
 public:
  void getOnlinePrivilege() override {}
  uint32_t GetShownStatus(uint32_t, const uint32_t& status) override { return status; }
  void ClearPrivilegesFor(uint32_t bid) override { cleared.push_back(bid); }
  std::vector<uint32_t> cleared;
};

class BlackListTest : public ::testing::Test {
 protected:
  // The retry manager is installed as the instance and both links get a sender before any request,
  // and the form tables are registered with the dispatcher before any Feed.
  void SetUp() override {
    // A manual clock lets hostloop::Advance fire retry resends at a chosen moment instead of on
    // real time.
    hostloop::UseManualClock(1000, 1700000000000);
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    retry->SetFragmentChannel(&udp);
    CImRetryManager::SetInstance(retry.get());
    black.link().set(&sender);
    block.link().set(&sender);
    black.SetMyUid(kOwn);
    black.SetOnlinePrivilege(&privilege);
    black.addWatcher(&blackTree);
    black.addWatcher(&uinfo);
    block.addWatcher(&blockTree);
    black.errorListeners().add(&blackErrors);
    block.errorListeners().add(&blockErrors);
    // Each table binds an answer uri to its handler on the given list object.
    dispatcher.addForms(CCDoBlackList::GetFormTable(), &black);
    dispatcher.addForms(CCDoBlockList::GetFormTable(), &block);
    // IsInBlackOrShieldList finds the lists through these registrations.
    ProcessWide<CCDoBlackList>::Set(&black);
    ProcessWide<CCDoBlockList>::Set(&block);
  }
  // Unregisters the fixture's lists before they are destroyed, so no process-wide pointer outlives
  // the test.
  void TearDown() override {
    ProcessWide<CCDoBlackList>::Clear(&black);
    ProcessWide<CCDoBlockList>::Clear(&block);
    retry.reset();
  }

  // Every wrapped request to the buddy cache service, in send order.
  std::vector<PCS_WrapRequest> CacheRequests() const {
    // Gathers every tcp copy before any udp copy, so order holds only within each channel; each
    // body is decoded as a PCS_WrapRequest.
    std::vector<PCS_WrapRequest> out;
    for (const auto& s : tcp.sent) out.push_back(Decode<PCS_WrapRequest>(s.body));
    for (const auto& s : udp.sent) out.push_back(Decode<PCS_WrapRequest>(s.body));
    return out;
  }
  // The uids a wrapped nickname request asks for.
  static std::vector<uint32_t> AskedUids(const PCS_WrapRequest& wrap) {
    // The uid list sits inside a compress envelope whose uri and method are pinned before its
    // plain bytes are decoded as a UidListPacket.
    const PCS_CompressPacket envelope = Decode<PCS_CompressPacket>(wrap.payload);
    EXPECT_EQ(envelope.uri, 53277u);
    EXPECT_EQ(envelope.method, PCS_CompressPacket::STORE_METHOD);
    return Decode<UidListPacket>(envelope.plain).uids;
  }
  // The answer of the buddy cache service, handled for `task`.
  void AnswerUinfo(uint32_t task, const std::vector<std::pair<uint32_t, std::string>>& users) {
    PCS_GetUinfoRes res;
    for (const auto& [uid, nick] : users) {
      BuddyInfoBlock block;
      block.uid = uid;
      block.nick = nick;
      // The expectations read this back as attr, so uid 3 gives 3 % 7 = 3.
      block.flag = static_cast<uint8_t>(uid % 7);
      res.infos[uid] = block;
    }
    // Marking the task current lets the handler match the answer to the request it belongs to;
    // going back to kNoTask afterwards keeps later feeds from being tied to that task.
    retry->SetCurrentTask(task);
    Feed(dispatcher, 53533, res);
    retry->SetCurrentTask(CImRetryManager::kNoTask);
  }
  std::vector<uint32_t> BlackUids() {
    std::vector<uint32_t> uids;
    black.GetBlackListUids(uids);
    return uids;
  }

  protocol::testing::FakeSender sender;
  protocol::testing::FakeSender tcp;
  protocol::testing::FakeFragmentChannel udp;
  std::unique_ptr<CImRetryManager> retry;
  ModuleWinDataHandler dispatcher;
  CCDoBlackList black;
  CCDoBlockList block;
  RecordingTree blackTree;
  RecordingTree blockTree;
  RecordingUInfo uinfo;
  RecordingErrors blackErrors;
  RecordingErrors blockErrors;
  RecordingPrivilege privilege;
};

// Only four of the eight calls send anything: adding 7 (not a member) and deleting 5 (a member) on
// the black list, and adding 8 and deleting 6 on the block list. Adding a member or deleting a
// non-member sends nothing.
TEST_F(BlackListTest, HostRequestsAreSentOnlyWhenTheyChangeTheList) {
  LogCapture cap;
  black.SetBlackList({5});
  block.SetShieldList({6});

  black.Ansy_MoveToBlackList(u"7_@U");
  black.Ansy_MoveToBlackList(u"5_@U");
  black.Ansy_DeleteFromBlackList(u"5_@U");
  black.Ansy_DeleteFromBlackList(u"7_@U");
  block.Ansy_MoveToShield(u"8_@U");
  block.Ansy_MoveToShield(u"6_@U");
  block.Ansy_DeleteFromShield(u"6_@U");
  block.Ansy_DeleteFromShield(u"9_@U");

  struct Expected {
    uint32_t uri;
    uint32_t uid;
  };
  const std::vector<Expected> expected = {{10269, 7}, {9757, 5}, {10781, 8}, {11293, 6}};
  ASSERT_EQ(sender.sent.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sender.sent[i].uri, expected[i].uri);
    EXPECT_EQ(Decode<Uint32Packet>(sender.sent[i].body).value, expected[i].uid);
  }
  // The "ok" line comes whether or not anything was sent.
  EXPECT_EQ(cap.count(1, "[CCDoBlackList::Ansy_MoveToBlackList] bid:5,ok"), 1u);
  EXPECT_EQ(cap.count(1, "[CCDoBlackList::Ansy_DeleteFromBlackList] bid:7,ok"), 1u);
  EXPECT_EQ(cap.count(1, "[CCDoBlockList::Ansy_MoveToShield] bid:6,ok"), 1u);
  EXPECT_EQ(cap.count(1, "[CCDoBlockList::Ansy_DeleteFromShield] bid:9,ok"), 1u);
  // Requests change no local state.
  EXPECT_EQ(BlackUids(), std::vector<uint32_t>{5});
  EXPECT_TRUE(blackTree.calls.empty());
}

// MoveToBlackList and DeleteFromBlackList send even though the list is empty, unlike the Ansy_
// variants; Ansy_GetBackList sends a request with an empty body.
TEST_F(BlackListTest, UnconditionalRequestsAndTheListRequest) {
  LogCapture cap;
  black.MoveToBlackList(11);
  black.DeleteFromBlackList(12, 3);
  black.Ansy_GetBackList();
  ASSERT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.sent[0].uri, 28189u);
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[0].body).value, 11u);
  EXPECT_EQ(sender.sent[1].uri, 29213u);
  EXPECT_EQ(sender.sent[1].body, std::string("\x0c\x00\x00\x00\x03", 5));
  EXPECT_EQ(sender.sent[2].uri, 2589u);
  EXPECT_TRUE(sender.sent[2].body.empty());
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::MoveToBlackList] bid:11,ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::DeleteFromBlackList] bid:12,ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::Ansy_GetBackList] ok"));
}

// Ansy_GetShield answers from the local list: one onRefresh and no packet.
TEST_F(BlackListTest, GetShieldRefreshesTheObserversWithoutARequest) {
  LogCapture cap;
  block.Ansy_GetShield();
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(blockTree.calls, std::vector<std::string>{"refresh"});
  EXPECT_TRUE(cap.has(1, "[CCDoBlockList::Ansy_GetShield] and call notify UI"));
}

// A sync answer replaces the list with the server's uids in the server's order, 9, 3, 7 here, and
// does not merge them with 1 and 2.
TEST_F(BlackListTest, SyncAnswersReplaceTheListsAndRefresh) {
  LogCapture cap;
  black.SetBlackList({1, 2});
  Feed(dispatcher, 2333, ListRes(200, {9, 3, 7}));
  EXPECT_EQ(BlackUids(), (std::vector<uint32_t>{9, 3, 7}));
  std::vector<std::u16string> keys;
  black.GetBlackListKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"9_@U", u"3_@U", u"7_@U"}));
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::onSyncBlackList] ok"));

  // No uid at all: the list empties and the observers still hear it.
  Feed(dispatcher, 2333, ListRes(200, {}));
  EXPECT_TRUE(BlackUids().empty());
  EXPECT_EQ(blackTree.calls, (std::vector<std::string>{"refresh", "refresh"}));

  // The block list keeps duplicates as sent, so {4, 4, 8} yields three keys.
  Feed(dispatcher, 1821, ListRes(200, {4, 4, 8}));
  block.GetShieldKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"4_@U", u"4_@U", u"8_@U"}));
  EXPECT_EQ(blockTree.calls, std::vector<std::string>{"refresh"});
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::onSyncBlockList] ok"));
  EXPECT_TRUE(blackErrors.errors.empty());
}

// Every answer carries a failing body code. The black list reports kinds 0, 2 and 4 and the block
// list 1, 3 and 5, each with the body's code. Lists, observers, privileges and the nickname
// channel stay untouched.
TEST_F(BlackListTest, FailedAnswersChangeNothingAndReachTheErrorListeners) {
  LogCapture cap;
  black.SetBlackList({5});
  block.SetShieldList({6});
  struct Case {
    uint32_t uri;
    std::string body;
    const char* line;
  };
  const std::vector<Case> cases = {
      {2333, sox::PacketToString(ListRes(500, {1})), "[CCDoBlackList::onSyncBlackList] failed"},
      {1821, sox::PacketToString(ListRes(501, {1})), "[CCDoBlackList::onSyncBlockList] failed"},
      {10013, sox::PacketToString(OpRes(502, 5)), "[CCDoBlackList::onDelFrBlackListRes] failed"},
      {11549, sox::PacketToString(OpRes(503, 6)), "[CCDoBlackList::onDelFrBlockListRes] failed"},
      {10525, sox::PacketToString(OpRes(504, 7)), "[CCDoBlackList::onAddToBlackListRes] failed"},
      {11037, sox::PacketToString(OpRes(505, 8)), "[CCDoBlackList::onAddToBlockListRes] failed"},
  };
  for (const Case& c : cases) FeedRaw(dispatcher, c.uri, c.body);
  for (const Case& c : cases) EXPECT_TRUE(cap.has(1, c.line)) << c.line;

  using Errors = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(blackErrors.errors, (Errors{{0, 500}, {2, 502}, {4, 504}}));
  EXPECT_EQ(blockErrors.errors, (Errors{{1, 501}, {3, 503}, {5, 505}}));
  EXPECT_EQ(BlackUids(), std::vector<uint32_t>{5});
  EXPECT_TRUE(block.IsInShield(6));
  EXPECT_FALSE(block.IsInShield(8));
  EXPECT_TRUE(blackTree.calls.empty());
  EXPECT_TRUE(blockTree.calls.empty());
  EXPECT_TRUE(privilege.cleared.empty());
  EXPECT_TRUE(tcp.sent.empty());
}

// A successful add appends 42 and tells the tree with key 42_@U. It also clears 42's online
// privileges and asks the buddy cache service for its nickname in one wrapped request carrying the
// own uid.
TEST_F(BlackListTest, AddAnswerAppendsAsksForTheNickAndClearsPrivileges) {
  LogCapture cap;
  Feed(dispatcher, 10525, OpRes(200, 42));
  EXPECT_EQ(BlackUids(), std::vector<uint32_t>{42});
  EXPECT_EQ(blackTree.calls, std::vector<std::string>{"added 42_@U|"});
  EXPECT_EQ(privilege.cleared, std::vector<uint32_t>{42});
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::onAddToBlackListRes] bid:42,ok"));
  const std::vector<PCS_WrapRequest> asked = CacheRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].uri, 68631u);
  EXPECT_EQ(asked[0].svid, 56u);
  EXPECT_EQ(asked[0].ids, std::vector<uint32_t>{kOwn});
  EXPECT_EQ(AskedUids(asked[0]), std::vector<uint32_t>{42});

  // Again for a member: nothing changes, but the privileges are cleared again.
  Feed(dispatcher, 10525, OpRes(200, 42));
  EXPECT_EQ(BlackUids(), std::vector<uint32_t>{42});
  EXPECT_EQ(blackTree.calls.size(), 1u);
  EXPECT_EQ(CacheRequests().size(), 1u);
  // Privilege clearing happens whether or not 42 is already a member, so the repeated answer
  // clears it twice.
  EXPECT_EQ(privilege.cleared, (std::vector<uint32_t>{42, 42}));
}

// Filling the nickname cache first shows that removing 5 drops its cached nick as well, so
// GetUinfo afterwards reports only 6.
TEST_F(BlackListTest, RemoveAnswerDropsTheMemberAndItsNick) {
  LogCapture cap;
  black.SetBlackList({5, 6});
  // The task id is taken before SyncUinfo so that AnswerUinfo answers the request SyncUinfo
  // creates.
  const uint32_t task = retry->GetNextTask();
  black.SyncUinfo();
  AnswerUinfo(task, {{5, "five"}, {6, "six"}});

  Feed(dispatcher, 10013, OpRes(200, 5));
  EXPECT_EQ(BlackUids(), std::vector<uint32_t>{6});
  EXPECT_EQ(blackTree.calls, std::vector<std::string>{"removed 5_@U|"});
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::onDelFrBlackListRes] bid:5,after forEachWatcherRef2"));
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::onDelFrBlackListRes] bid:5,ok"));
  uinfo.heard.clear();
  black.GetUinfo();
  ASSERT_EQ(uinfo.heard.size(), 1u);
  ASSERT_EQ(uinfo.heard[0].size(), 1u);
  EXPECT_EQ(uinfo.heard[0][0].uid, 6u);

  // Not a member: only the "ok" line.
  cap.clear();
  // A remove answer for a non-member changes nothing and skips the watcher log line.
  Feed(dispatcher, 10013, OpRes(200, 77));
  EXPECT_EQ(blackTree.calls.size(), 1u);
  EXPECT_EQ(cap.countContaining("after forEachWatcherRef2"), 0u);
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::onDelFrBlackListRes] bid:77,ok"));
}

// Each answer is fed twice. Only the first add and the first remove change the list and tell the
// tree, while the ok line is logged every time, giving counts of 1 and 2.
TEST_F(BlackListTest, BlockListAddAndRemoveAnswers) {
  LogCapture cap;
  Feed(dispatcher, 11037, OpRes(200, 8));
  Feed(dispatcher, 11037, OpRes(200, 8));
  Feed(dispatcher, 11549, OpRes(200, 8));
  Feed(dispatcher, 11549, OpRes(200, 8));
  EXPECT_EQ(blockTree.calls, (std::vector<std::string>{"added 8_@U|", "removed 8_@U|"}));
  EXPECT_EQ(cap.count(1, "[CCDoBlackList::onAddToBlockListRes] bid:8,after forEachWatcherRef2"), 1u);
  EXPECT_EQ(cap.count(1, "[CCDoBlackList::onAddToBlockListRes] bid:8,ok"), 2u);
  EXPECT_EQ(cap.count(1, "[CCDoBlackList::onDelFrBlockListRes] bid:8,after forEachWatcherRef2"), 1u);
  EXPECT_EQ(cap.count(1, "[CCDoBlackList::onDelFrBlockListRes] bid:8,ok"), 2u);
  EXPECT_FALSE(block.IsInShield(8));
}

// Temporary pushes fill a set, so a repeated 31 is stored once. The pushes log nothing and tell no
// tree observer, and Reset empties them along with the list.
TEST_F(BlackListTest, TemporaryPushesFillTheSetUntilReset) {
  LogCapture cap;
  Feed(dispatcher, 29725, Uint32Packet(31));
  Feed(dispatcher, 29725, Uint32Packet(31));
  Feed(dispatcher, 29725, Uint32Packet(32));
  EXPECT_TRUE(black.IsInTemporary(31));
  EXPECT_TRUE(black.IsInTemporary(32));
  EXPECT_FALSE(black.IsInTemporary(33));
  EXPECT_EQ(cap.countContaining("CCDoBlackList"), 0u);
  EXPECT_TRUE(blackTree.calls.empty());

  black.SetBlackList({1});
  black.Reset();
  EXPECT_FALSE(black.IsInTemporary(31));
  EXPECT_TRUE(BlackUids().empty());
}

// Once the black list's registration is cleared, 1 is no longer found, while the block list still
// answers for 2.
TEST_F(BlackListTest, IsInBlackOrShieldListLooksAtBothLists) {
  black.SetBlackList({1});
  block.SetShieldList({2});
  EXPECT_TRUE(IsInBlackOrShieldList(1));
  EXPECT_TRUE(IsInBlackOrShieldList(2));
  EXPECT_FALSE(IsInBlackOrShieldList(3));
  ProcessWide<CCDoBlackList>::Clear(&black);
  EXPECT_TRUE(IsInBlackOrShieldList(2));
  EXPECT_FALSE(IsInBlackOrShieldList(1));
}

// An empty list sends no request yet still logs ok. With three members, one request asks for all
// three and the log shows own uid 100 and count 3.
TEST_F(BlackListTest, SyncUinfoAsksTheCacheServiceForTheWholeList) {
  LogCapture cap;
  black.SyncUinfo();
  EXPECT_TRUE(CacheRequests().empty());
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::SyncUinfo]: ok"));

  black.SetBlackList({3, 4, 5});
  black.SyncUinfo();
  const std::vector<PCS_WrapRequest> asked = CacheRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].uri, 68631u);
  EXPECT_EQ(asked[0].svid, 56u);
  EXPECT_EQ(asked[0].ids, std::vector<uint32_t>{kOwn});
  EXPECT_EQ(AskedUids(asked[0]), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::GetUInfo] uid:100 bid count:3 -> imcache"));
}

// The answer lists 4 before 3, but the report comes in ascending uid order, 3 then 4. With every
// asked uid answered, the task leaves no pending copy.
TEST_F(BlackListTest, AnswerWithEveryUserEndsTheTask) {
  LogCapture cap;
  black.SetBlackList({3, 4});
  const uint32_t task = retry->GetNextTask();
  black.SyncUinfo();
  AnswerUinfo(task, {{4, "four"}, {3, "three"}});
  EXPECT_FALSE(retry->HasPendingCopy(task));
  ASSERT_EQ(uinfo.heard.size(), 1u);
  ASSERT_EQ(uinfo.heard[0].size(), 2u);
  EXPECT_EQ(uinfo.heard[0][0].uid, 3u);
  EXPECT_EQ(uinfo.heard[0][0].nick, u"three");
  EXPECT_EQ(uinfo.heard[0][0].attr, 3u);
  // Entries built from a nickname answer keep detailValid false.
  EXPECT_FALSE(uinfo.heard[0][0].detailValid);
  EXPECT_EQ(uinfo.heard[0][1].uid, 4u);
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::OnGetUinfo]: start. return m_mapBidToUInfo count=2."));
}

// Answers are checked against what is still missing. An empty answer reports nothing and keeps the
// whole task pending. A partial one reports what arrived and narrows the next resend to the rest.
TEST_F(BlackListTest, AnswerMissingUsersAsksAgainForThoseOnly) {
  black.SetBlackList({3, 4, 5});
  const uint32_t task = retry->GetNextTask();
  black.SyncUinfo();

  // None of them: no observer, the whole request again.
  AnswerUinfo(task, {});
  EXPECT_TRUE(uinfo.heard.empty());
  EXPECT_TRUE(retry->HasPendingCopy(task));
  // Then only 4 arrives: the next resend asks for 3 and 5.
  AnswerUinfo(task, {{4, "four"}});
  EXPECT_EQ(uinfo.heard.size(), 1u);
  EXPECT_TRUE(retry->HasPendingCopy(task));
  // Advancing the manual clock fires the resend; it keeps the same task id and asks only for 3 and
  // 5.
  hostloop::Advance(2000);
  const std::vector<PCS_WrapRequest> asked = CacheRequests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].task, task);
  EXPECT_EQ(AskedUids(asked[1]), (std::vector<uint32_t>{3, 5}));
  // The rest ends it.
  AnswerUinfo(task, {{3, "three"}, {5, "five"}});
  EXPECT_FALSE(retry->HasPendingCopy(task));
}

// GetUinfo on an empty cache calls no observer. A later answer for a cached uid overwrites its
// nick, and reports come in ascending uid order, 2 before 8.
TEST_F(BlackListTest, NickCacheAnswersTheHostAndTakesFreshDetails) {
  LogCapture cap;
  black.GetUinfo();
  EXPECT_TRUE(uinfo.heard.empty());
  EXPECT_TRUE(cap.has(1, "[CCDoBlackList::GetUinfo]: ok"));

  black.SetBlackList({8, 2});
  const uint32_t task = retry->GetNextTask();
  black.SyncUinfo();
  AnswerUinfo(task, {{8, "eight"}, {2, "two"}});
  // A second answer for a cached user updates its entry.
  AnswerUinfo(task, {{2, "deux"}});
  uinfo.heard.clear();
  black.GetUinfo();
  ASSERT_EQ(uinfo.heard.size(), 1u);
  ASSERT_EQ(uinfo.heard[0].size(), 2u);
  EXPECT_EQ(uinfo.heard[0][0].nick, u"deux");
  EXPECT_EQ(uinfo.heard[0][1].nick, u"eight");

  // UpdateUInfo reports only a uid already cached: 2 gets the new nick and attr and is told as a
  // one-entry batch, while 77 is ignored.
  OtherUserInfo fresh;
  fresh.nick = u"zwei";
  fresh.attr = 9;
  uinfo.heard.clear();
  black.UpdateUInfo(2, fresh);
  black.UpdateUInfo(77, fresh);
  ASSERT_EQ(uinfo.heard.size(), 1u);
  ASSERT_EQ(uinfo.heard[0].size(), 1u);
  EXPECT_EQ(uinfo.heard[0][0].uid, 2u);
  EXPECT_EQ(uinfo.heard[0][0].nick, u"zwei");
  EXPECT_EQ(uinfo.heard[0][0].attr, 9u);
}

// Counts larger than the bytes that follow them must be unpack errors, leaving the list and
// observers unchanged. The log names each uri as a pair: 2333 = 9 * 256 + 29 and 53533 = 209 * 256
// + 29.
TEST_F(BlackListTest, HostileCountsAreUnpackErrorsBeforeAnyAllocation) {
  LogCapture cap;
  black.SetBlackList({5});
  // A count of 2^30 uids with four bytes behind it.
  FeedRaw(dispatcher, 2333, std::string("\xc8\x00\x00\x00\x00\x00\x00\x40\x01\x00\x00\x00", 12));
  FeedRaw(dispatcher, 53533, std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8));
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 9 - 29"), 1u);
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 209 - 29"), 1u);
  EXPECT_EQ(BlackUids(), std::vector<uint32_t>{5});
  EXPECT_TRUE(blackTree.calls.empty());
  EXPECT_TRUE(uinfo.heard.empty());
}

}  // namespace
}  // namespace protocol::im
