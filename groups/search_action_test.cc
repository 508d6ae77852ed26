/*
 * Drives CSearchAction through a fake routes object and a real dispatcher. Requests are checked
 * byte for byte on their route. Answers are delivered by URI and heard by a watcher that writes
 * each slot call as one text line in argument order, so a change in argument order shows up as a
 * changed line. Page watching runs on a real request monitor under a manual clock.
 */
#include "groups/search_action.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/shared_packets.h"
#include "engine/win_data_handler.h"
#include "engine/zip.h"
#include "groups/gchat_test_support.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::search {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;
using Strings = std::vector<std::string>;

// Decimal text of a number; Items appends " #count" and then each item as "sender:text".
std::string N(uint64_t v) { return std::to_string(v); }
std::string Items(const std::vector<StoreMsgItem>& items) {
  std::string s = " #" + N(items.size());
  for (const auto& i : items) s += " " + N(i.senderId) + ":" + i.body.text1;
  return s;
}

// Turns each slot call into one line whose fields follow the slot's argument order.
struct Heard final : CSearchActionWatcher {
  void onGTopicSearch(uint32_t& a1, std::vector<Uint32Triple>& r) override {
    lines.push_back("topicsearch " + N(a1) + " #" + N(r.size()));
  }
  void onGTopicMsgList(uint32_t& a1, uint32_t& a5, uint32_t& a4, uint32_t& a3, uint64_t& a2,
                       std::vector<StoreMsgItem>& items) override {
    lines.push_back("topicmsgs " + N(a1) + " " + N(a5) + " " + N(a4) + " " + N(a3) + " " + N(a2) + Items(items));
  }
  void onGChatMsgList(uint32_t& a1, uint32_t& a4, uint32_t& a3, uint64_t& a2,
                      std::vector<StoreMsgItem>& items) override {
    lines.push_back("chatlist " + N(a1) + " " + N(a4) + " " + N(a3) + " " + N(a2) + Items(items));
  }
  void onGChatMsgGet(uint32_t& a1, uint32_t& page, uint32_t& gid, uint32_t& fid,
                     std::vector<StoreMsgItem>& items) override {
    lines.push_back("page " + N(a1) + " " + N(page) + " " + N(gid) + " " + N(fid) + Items(items));
  }
  void onGTopicList(uint32_t& a1, uint32_t& a2, std::vector<uint32_t>& ids) override {
    lines.push_back("topics " + N(a1) + " " + N(a2) + " #" + N(ids.size()));
  }
  void onGTopicMsgCount(uint32_t& a1, uint32_t& a2, uint32_t& a3, uint64_t& a4, uint64_t& a5) override {
    lines.push_back("count " + N(a1) + " " + N(a2) + " " + N(a3) + " " + N(a4) + " " + N(a5));
  }
  void onGetGrpById(uint32_t& result, StoreGroupRecord& r) override {
    lines.push_back("byid " + N(result) + " " + N(r.gid) + " " + r.text);
  }
  void onGetGrpByName(uint32_t& result, std::vector<StoreGroupRecord>& r) override {
    lines.push_back("byname " + N(result) + " #" + N(r.size()));
  }
  void onGetGrpById2(uint32_t& result, StoreGroupRecord& r) override {
    lines.push_back("byid2 " + N(result) + " " + N(r.gid));
  }
  void onGetGrpByName2(uint32_t& result, uint32_t& a1, uint32_t& context,
                       std::vector<StoreGroupRecord2>& r) override {
    lines.push_back("byname2 " + N(result) + " " + N(a1) + " " + N(context) + " #" + N(r.size()));
  }
  void onGMemberSum(uint32_t& value, std::map<uint32_t, uint32_t>& counts) override {
    std::string s = "sum " + N(value);
    for (const auto& [k, v] : counts) s += " " + N(k) + "=" + N(v);
    lines.push_back(s);
  }
  Strings lines;
};

class SearchActionTest : public ::testing::Test {
 protected:
  // The manual clock is chosen before the monitor is made, and the form table is registered last,
  // after routes, monitor and watcher are in place.
  SearchActionTest() {
    hostloop::UseManualClock();
    monitor = std::make_unique<imreqtimeout::CIMReqTimeout>();
    search.SetRoutes(&routes);
    search.reqTimeout().set(monitor.get());
    search.addWatcher(&heard);
    dispatcher.addForms(CSearchAction::GetFormTable(), &search);
  }

  // A page answer with a1 9 and one item from sender 100001 saying "hi".
  static GChatMsgGetRes Page(uint32_t gid, uint32_t fid, uint32_t page) {
    GChatMsgGetRes r;
    r.a1 = 9;
    r.page = page;
    r.fid = fid;
    r.gid = gid;
    StoreMsgItem item;
    item.senderId = 100001;
    item.sendTime = 2;
    item.ts = 3;
    item.body.text1 = "hi";
    r.items.push_back(item);
    return r;
  }

  FakeGChatRoutes routes;
  WinDataHandler dispatcher;
  Heard heard;
  std::unique_ptr<imreqtimeout::CIMReqTimeout> monitor;
  CSearchAction search;
};

TEST_F(SearchActionTest, TenRequestsTakeTheirRoutesWithTheirExactBytes) {
  GTopicSearchQuery q;
  q.lists[2] = {7};
  q.p1 = 1;
  q.text = "ab";
  q.p2 = 2;
  q.p7 = 7;
  search.DoGTopicSearch(q);
  search.DoGTopicMsgList(1, 2, 5, 3, 4, 6);
  search.DoGChatMsgList(1, 5, 2, 3, 4);
  search.DoGChatMsgGet(6, 5, 2, 7, 8);
  search.DoGTopicList(1, 5, 2, 3, 4);
  search.DoGTopicMsgCount(1, 2, 5, 3, 4, 6, 7);
  search.DoGetGrpById(1000);
  search.DoGetGrpByName("ab", 1, 2);
  search.DoGetGrpById2(1000);
  search.DoGetGrpByName2("ab", 1, 2, 3, 4);
  using R = FakeGChatRoutes;
  // Integers are little-endian: u32 is 4 bytes, u64 is 8. Texts carry a u16 length, e.g. 0200 6162
  // for "ab".
  const std::vector<std::tuple<R::Route, uint32_t, std::string>> want{
      {R::kTcp, 5175,
       "01000000 02000000 01000000 07000000 01000000 0200 6162 02000000 00000000 00000000 00000000 00000000"
       " 07000000"},
      {R::kServices, 5687, "01000000 02000000 05000000 0300000000000000 0400000000000000 06000000"},
      {R::kServices, 7735, "01000000 05000000 0200000000000000 0300000000000000 04000000"},
      {R::kAuto, 8503, "06000000 05000000 02000000 07000000 08000000 01000000"},
      {R::kServices, 5943, "01000000 05000000 02000000 03000000 04000000"},
      {R::kServices, 6967,
       "01000000 02000000 05000000 0300000000000000 0400000000000000 06000000 07000000"},
      {R::kTcp, 7223, "E8030000"},
      {R::kTcp, 7479, "0200 6162 01000000 02000000"},
      {R::kTcp, 7991, "E8030000"},
      {R::kTcp, 8247, "0200 6162 01000000 02000000 03000000 04000000"},
  };
  ASSERT_EQ(routes.sent.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& s = routes.sent[i];
    EXPECT_EQ(s.route, std::get<0>(want[i]));
    EXPECT_EQ(s.uri, std::get<1>(want[i]));
    EXPECT_EQ(Hex(s.body), Hex(Bytes(std::get<2>(want[i]))));
    // Both the envelope and the retry route must target gid 5 and service 55.
    if (s.route == R::kServices) {
      EXPECT_EQ(s.uids, std::vector<uint32_t>{5});
      EXPECT_EQ(s.services, std::vector<uint32_t>{55});
    }
    if (s.route == R::kAuto) {
      EXPECT_EQ(s.uids, std::vector<uint32_t>{5});
      EXPECT_EQ(s.services, std::vector<uint32_t>{55});
    }
  }
}

TEST_F(SearchActionTest, APageIsWatchedUnderItsKeyUntilTheMatchingAnswerPlainOrCompressed) {
  search.DoGChatMsgGet(6, 5, 2, 0, 0);
  // The key is built from gid 5, fid 6, page 2.
  EXPECT_TRUE(monitor->HasKey(8, "gid(5)-fid(6)-page(2)"));
  // Page 3 reaches the watcher but leaves the page 2 key armed.
  Deliver(dispatcher, 8503, Page(5, 6, 3));  // another page: the request stays watched
  EXPECT_TRUE(monitor->HasKey(8, "gid(5)-fid(6)-page(2)"));
  GChatMsgGetZipRes zipped;
  static_cast<GChatMsgGetRes&>(zipped) = Page(5, 6, 2);
  // The compressed answer for page 2 clears the key just as a plain one would.
  Deliver(dispatcher, 32823, zipped);
  EXPECT_FALSE(monitor->HasKey(8, "gid(5)-fid(6)-page(2)"));
  // A plain answer after the key is gone still reaches the watcher, giving the third line.
  Deliver(dispatcher, 8503, Page(5, 6, 2));
  EXPECT_EQ(heard.lines, (Strings{"page 9 3 5 6 #1 100001:hi", "page 9 2 5 6 #1 100001:hi",
                                  "page 9 2 5 6 #1 100001:hi"}));
}

TEST_F(SearchActionTest, ACompressedPageThatIsEmptyOrDoesNotInflateReachesNoHandler) {
  // Each body declares a plain length before its data; none of these three reaches a slot.
  Deliver(dispatcher, 32823, Bytes("10000000 00000000"));           // no data
  Deliver(dispatcher, 32823, Bytes("10000000 03000000 010203"));    // garbage
  Deliver(dispatcher, 32823, Bytes("FFFFFFFF 03000000 010203"));    // a length beyond every bound
  EXPECT_TRUE(heard.lines.empty());
}

TEST_F(SearchActionTest, GroupsFoundAskForTheirMemberCountsOnlyWhenThereAreAny) {
  GroupByIdRes byId;
  byId.result = 200;
  byId.record.gid = 77;
  byId.record.text = "club";
  Deliver(dispatcher, 7223, byId);
  // Result 200 but gid 0: the watcher hears it, no member count is asked.
  byId.record.gid = 0;
  Deliver(dispatcher, 7223, byId);  // found nothing: no follow-up
  byId.record.gid = 78;
  byId.result = 404;
  Deliver(dispatcher, 7223, byId);  // handed on, no follow-up
  byId.result = 200;
  // Reuses the answer with gid 78 and result 200, yet the second form sends nothing.
  Deliver(dispatcher, 7991, byId);  // the second form never asks
  GroupByNameRes2 byName;
  byName.result = 200;
  byName.a1 = 1;
  byName.context = 42;
  Deliver(dispatcher, 8247, byName);  // empty: no follow-up
  StoreGroupRecord2 g;
  g.gid = 9;
  // Records 9, 9, 3 must produce one request with gids 3 and 9 under context 42.
  byName.records = {g, g};
  g.gid = 3;
  byName.records.push_back(g);
  Deliver(dispatcher, 8247, byName);
  Deliver(dispatcher, 7479, GroupByNameRes{});
  const auto sums = routes.of(54342);
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].route, FakeGChatRoutes::kTcp);
  // 4D000000 is gid 77, after context 1 and a count of 1.
  EXPECT_EQ(Hex(sums[0].body), Hex(Bytes("01000000 01000000 4D000000")));
  // 2A000000 is context 42, then a count of 2 and the ids ascending.
  EXPECT_EQ(Hex(sums[1].body), Hex(Bytes("2A000000 02000000 03000000 09000000")));
  EXPECT_EQ(heard.lines, (Strings{"byid 200 77 club", "byid 200 0 club", "byid 404 78 club", "byid2 200 78",
                                  "byname2 200 1 42 #0", "byname2 200 1 42 #3", "byname 0 #0"}));
}

TEST_F(SearchActionTest, MemberCountsAndListsReachTheirSlotsInTheirArgumentOrder) {
  LogCapture log;
  Uint32WithMapPacket one;
  one.value = 1;
  one.values[77] = 12;
  // One entry logs the per-gid line; the second delivery with two entries logs the group count.
  Deliver(dispatcher, 54598, one);
  one.values[78] = 3;
  Deliver(dispatcher, 54598, one);
  GTopicMsgListRes topicMsgs;
  topicMsgs.a1 = 1;
  topicMsgs.a2 = 2;
  topicMsgs.a3 = 3;
  topicMsgs.a4 = 4;
  topicMsgs.a5 = 5;
  Deliver(dispatcher, 5687, topicMsgs);
  GChatMsgListRes chat;
  chat.a1 = 1;
  chat.a2 = 2;
  chat.a3 = 3;
  chat.a4 = 4;
  Deliver(dispatcher, 7735, chat);
  GTopicMsgCountRes count;
  count.a1 = 1;
  count.a2 = 2;
  count.a3 = 3;
  count.a4 = 4;
  count.a5 = 5;
  Deliver(dispatcher, 6967, count);
  GTopicListRes topics;
  topics.a1 = 1;
  topics.ids = {4, 5};
  Deliver(dispatcher, 5943, topics);
  GTopicSearchRes found;
  found.records.resize(2);
  Deliver(dispatcher, 5175, found);
  // This delivery adds no line: only one topicsearch line is expected.
  Deliver(dispatcher, 5175, std::string(), 500);
  // The topic list line shows a2 as 0 because it was left at its default.
  EXPECT_EQ(heard.lines, (Strings{"sum 1 77=12", "sum 1 77=12 78=3", "topicmsgs 1 5 4 3 2 #0", "chatlist 1 4 3 2 #0",
                                  "count 1 2 3 4 5", "topics 1 0 #2", "topicsearch 0 #2"}));
  EXPECT_EQ(log.count(1, "[CSearchAction::OnGetGMemberSumDBDRes] gid(77) has (12) members!"), 1u);
  EXPECT_EQ(log.count(1, "[CSearchAction::OnGetGMemberSumDBDRes] get member num of (2) groups!"), 1u);
}

}  // namespace
}  // namespace protocol::search
