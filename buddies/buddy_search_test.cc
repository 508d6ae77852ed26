/*
 * Tests BuddySearch together with the waiting list and black list it works with, all wired to one
 * dispatcher and one fake sender. They check the packets sent, the watcher calls and the log
 * lines. A recording watcher turns each callback into a line of text, so whole call sequences
 * compare as string vectors, and a timeout watcher records the URIs the request monitor reports.
 * The fixture runs on a manual clock and starts with one user waiting for an answer, so add
 * requests for that user take the accept path.
 */
#include "buddies/buddy_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buddies/add_buddy_packets.h"
#include "buddies/black_list.h"
#include "buddies/buddy_add_test_support.h"
#include "buddies/uinfo_packets.h"
#include "buddies/wait_check_list.h"
#include "buddies/wait_check_packets.h"
#include "chatcore/req_timeout.h"
#include "engine/limits.h"
#include "engine/module_win_data_handler.h"
#include "engine/node_key.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Feed;
using testing::FeedRaw;
using testing::PrepareBuddies;
using testing::RecordingErrors;
using testing::RecordingTree;

// kOwn is the user himself, kBuddy a buddy, kWaiting the user that SetUp puts in the waiting list
// and kStranger none of these. kFolder is the list's second folder; folder 1 is the first.
constexpr uint32_t kOwn = 100;
constexpr uint32_t kBuddy = 200;
constexpr uint32_t kWaiting = 400;
constexpr uint32_t kStranger = 500;
constexpr uint32_t kFolder = 5;

std::string Narrow(const std::u16string& text) { return RecordingTree::Narrow(text); }

// Tells a null pointer, printed as "null/" followed by the length, from real bytes. Real bytes are
// copied with the given length, so embedded zero bytes survive.
std::string Image(const char* data, uint32_t length) {
  return data == nullptr ? "null/" + std::to_string(length) : std::string(data, length);
}

// Every callback as one line of text.
class RecordingSearch final : public IBuddySearchWatcher {
 public:
  void OnSearchRes(std::u16string& key, uint32_t& result, uint8_t& flag) override {
    add("search " + Narrow(key) + " " + std::to_string(result) + " " + std::to_string(flag));
  }
  void OnPeerResponse(std::u16string& key, uint8_t& op, std::u16string& message) override {
    add("peer " + Narrow(key) + " " + std::to_string(op) + " " + Narrow(message));
  }
  void OnReqAddMe(std::u16string& key, std::u16string& text, std::u16string& extra) override {
    add("addme " + Narrow(key) + " " + Narrow(text) + "|" + Narrow(extra));
  }
  void OnNeedCode(std::u16string& code) override { add("code " + Narrow(code)); }
  void OnGetBuddyCeLue(std::u16string& key, uint32_t& celue, uint32_t& value, std::u16string& question) override {
    add("celue " + Narrow(key) + " " + std::to_string(celue) + " " + std::to_string(value) + " " + Narrow(question));
  }
  void OnReqAddBuddyByJiFen(std::u16string& key, bool& success, uint32_t& points) override {
    add("jifen " + Narrow(key) + " " + std::to_string(success) + " " + std::to_string(points));
  }
  void OnReqAddBuddyQuestion(std::u16string& key, bool& success) override {
    add("question " + Narrow(key) + " " + std::to_string(success));
  }
  void OnReqAddBuddyByOp(std::u16string& key, bool& success) override {
    add("byop " + Narrow(key) + " " + std::to_string(success));
  }
  // The image bytes are appended raw, so an image of n bytes adds n characters to the line.
  void OnAddBuddyVerifyImage(uint32_t& code, std::u16string& key, std::u16string& keyText, const char*& image,
                             uint32_t& length) override {
    add("image " + std::to_string(code) + " " + Narrow(key) + " " + Narrow(keyText) + " " + Image(image, length));
  }
  void OnSearchBuddy2(uint32_t& code, std::u16string& key, uint8_t& flag, std::u16string& keyText,
                      const char*& image, uint32_t& length) override {
    add("search2 " + std::to_string(code) + " " + Narrow(key) + " " + std::to_string(flag) + " " + Narrow(keyText) +
        " " + Image(image, length));
  }
  void OnGetBuddyCeLueVerify(uint32_t& uid, uint32_t& celue, std::u16string& question, std::u16string& keyText,
                             const char*& image, uint32_t& length) override {
    add("celueverify " + std::to_string(uid) + " " + std::to_string(celue) + " " + Narrow(question) + " " +
        Narrow(keyText) + " " + Image(image, length));
  }
  void OnReqAddBuddyVerify(uint32_t& code, uint32_t& uid, uint32_t& folderId, std::u16string& text,
                           std::u16string& keyText, const char*& image, uint32_t& length) override {
    add("addverify " + std::to_string(code) + " " + std::to_string(uid) + " " + std::to_string(folderId) + " " +
        Narrow(text) + " " + Narrow(keyText) + " " + Image(image, length));
  }

  // Keeps the callbacks in order; tests compare the whole vector or only its last line.
  void add(std::string line) { calls.push_back(std::move(line)); }
  std::vector<std::string> calls;
};

// Records only the URIs that time out and ignores the other notices.
class UriTimeouts final : public IReqTimeoutWatcher {
 public:
  void onUriTimeout(uint32_t& uri, std::string&) override { uris.push_back(uri); }
  void onKpiState(uint32_t&) override {}
  void onLoginKpiFailure() override {}
  std::vector<uint32_t> uris;
};

// Fills the fields that the image-carrying answers share. An empty image string gives an empty
// image, which handlers pass on as a null pointer with length 0.
template <class Res>
Res WithImage(Res res, uint32_t code, std::string key, std::string image) {
  res.code = code;
  res.key = std::move(key);
  res.image = std::make_shared<ImPng>();
  res.image->bytes = std::move(image);
  return res;
}

class BuddySearchTest : public ::testing::Test {
 protected:
  // The manual clock lets tests move time with hostloop::Advance, which the timeout and drop-line
  // checks rely on.
  void SetUp() override {
    hostloop::UseManualClock(1000, 1700000000000);
    monitor = std::make_unique<imreqtimeout::CIMReqTimeout>();
    monitor->addWatcher(&timeouts);
    PrepareBuddies(buddies, kOwn, {{kBuddy, 1}, {kOwn, 1}}, {1, kFolder});
    // Everything is attached before any request: the sender, the monitor, the black list, the
    // watcher and the error listener.
    search.link().set(&sender);
    search.reqTimeout().set(monitor.get());
    search.SetBlackList(&black);
    search.addWatcher(&host);
    search.errorListeners().add(&errors);
    waitCheck.link().set(&sender);
    // The waiting list shares the sender and is given the search, so it can hand over new requests
    // and peer answers.
    waitCheck.SetBuddySearch(&search);
    // All three tables go into one dispatcher, so a packet fed by URI reaches whichever object
    // owns that URI.
    dispatcher.addForms(BuddySearch::GetFormTable(), &search);
    dispatcher.addForms(WaitCheckList::GetFormTable(), &waitCheck);
    dispatcher.addForms(CCDoBlackList::GetFormTable(), &black);
    // One user waits for the user's answer.
    PCS_WaitCheckListRes pending;
    WaitCheckRecord record;
    record.uid = kWaiting;
    pending.records.push_back(record);
    // This answer puts kWaiting in the waiting list; the clear then drops anything the setup sent,
    // so each test sees only its own packets.
    Feed(dispatcher, 13853, pending);
    sender.sent.clear();
  }
  // The monitor holds timeouts as a watcher, and member order would destroy timeouts first;
  // resetting the monitor here removes it while timeouts still exists.
  void TearDown() override { monitor.reset(); }

  TempDataDir dataDir;
  protocol::testing::FakeSender sender;
  ModuleWinDataHandler dispatcher;
  std::unique_ptr<imreqtimeout::CIMReqTimeout> monitor;
  UriTimeouts timeouts;
  BuddyList buddies;
  CCDoBlackList black;
  WaitCheckList waitCheck;
  // Declared after buddies and waitCheck, so both exist before it stores pointers to them.
  BuddySearch search{&buddies, &waitCheck};
  RecordingSearch host;
  RecordingErrors errors;
};

// Each of the four add requests must refuse kOwn and then kBuddy with one error each, log why,
// send nothing and call no watcher.
TEST_F(BuddySearchTest, AddRequestsRefuseTheUserHimselfFirstThenBuddies) {
  LogCapture cap;
  struct Op {
    const char* name;
    std::function<void(uint32_t)> call;
  };
  const std::vector<Op> ops = {
      {"ReqAddBuddy", [&](uint32_t uid) { search.ReqAddBuddy(MakeBuddyKey(uid), u"1_@F", u"hi"); }},
      {"Asny_ReqAddBuddy_ByJiFen", [&](uint32_t uid) { search.Asny_ReqAddBuddy_ByJiFen(MakeBuddyKey(uid), u""); }},
      {"Asny_ReqAddBuddy_Question",
       [&](uint32_t uid) { search.Asny_ReqAddBuddy_Question(MakeBuddyKey(uid), u"", 1, u"blue"); }},
      {"ReqAddBuddyVerify", [&](uint32_t uid) { search.ReqAddBuddyVerify(uid, 1, u"hi", u"k", u"v"); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Cleared per op, so each op must yield exactly the two errors on its own.
    errors.errors.clear();
    // The own uid is in the buddy list too: the self test comes first.
    op.call(kOwn);
    op.call(kBuddy);
    using Errors = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(errors.errors, (Errors{{8, 10032}, {8, 10031}}));
    const std::string prefix = std::string("[BuddySearch::") + op.name + "] bid:";
    EXPECT_TRUE(cap.has(1, prefix + "100,REQADD_BUDDY, RES_CANNOT_ADD_SELE"));
    EXPECT_TRUE(cap.has(1, prefix + "200,REQADD_BUDDY, RES_ALREDY_BUDDY"));
  }
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(host.calls.empty());
}

// Folder 5 is in the list and 9 is not, so 9 falls back to 1. The five calls give five packets in
// call order.
TEST_F(BuddySearchTest, AddRequestsTakeTheGivenFolderOrTheDefaultOne) {
  LogCapture cap;
  search.ReqAddBuddy(u"500_@U", u"5_@F", u"hello");
  search.ReqAddBuddy(u"500_@U", u"9_@F", u"hello");
  search.Asny_ReqAddBuddy_ByJiFen(u"501_@U", u"5_@F");
  search.Asny_ReqAddBuddy_ByJiFen(u"501_@U", u"9_@F");
  search.Asny_ReqAddBuddy_Question(u"502_@U", u"5_@F", 3, u"blue");
  ASSERT_EQ(sender.sent.size(), 5u);

  EXPECT_EQ(sender.sent[0].uri, 18461u);
  const UintPairStringPacket add = Decode<UintPairStringPacket>(sender.sent[0].body);
  EXPECT_EQ(add.first, kStranger);
  EXPECT_EQ(add.second, kFolder);
  EXPECT_EQ(add.text, "hello");
  EXPECT_EQ(Decode<UintPairStringPacket>(sender.sent[1].body).second, 1u);
  EXPECT_EQ(sender.sent[2].uri, 8477u);
  EXPECT_EQ(Decode<Uint32PairRecord>(sender.sent[2].body).second, kFolder);
  EXPECT_EQ(Decode<Uint32PairRecord>(sender.sent[3].body).second, 1u);
  EXPECT_EQ(sender.sent[4].uri, 9245u);
  const PCS_ReqAddBuddyQuestion question = Decode<PCS_ReqAddBuddyQuestion>(sender.sent[4].body);
  EXPECT_EQ(question.uid, 502u);
  EXPECT_EQ(question.folderId, kFolder);
  EXPECT_EQ(question.number, 3u);
  EXPECT_EQ(question.answer, "blue");

  EXPECT_TRUE(cap.has(1, "[BuddySearch::ReqAddBuddy] bid:500,pid:5 ,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::ReqAddBuddy] bid:500,pid:1 ,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_ReqAddBuddy_ByJiFen] bid:501,pid:5 ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_ReqAddBuddy_Question] bid:502,pid:5,ok"));
}

// Both ways of adding kWaiting become one accept packet each on the waiting list's URI, with op 0,
// empty text and the folder the call named: 5 from its key, then 7 as given.
TEST_F(BuddySearchTest, AddingAUserWhoWaitsAcceptsHisRequestInstead) {
  LogCapture cap;
  search.ReqAddBuddy(u"400_@U", u"5_@F", u"hello");
  search.ReqAddBuddyVerify(kWaiting, 7, u"hello", u"k", u"v");
  ASSERT_EQ(sender.sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sender.sent[i].uri, 19741u);
    const PCS_OpWCBuddy accept = Decode<PCS_OpWCBuddy>(sender.sent[i].body);
    EXPECT_EQ(accept.uid, kWaiting);
    EXPECT_EQ(accept.folderId, i == 0 ? kFolder : 7u);
    EXPECT_EQ(accept.text, "");
    EXPECT_EQ(accept.op, 0u);
  }
  EXPECT_TRUE(cap.has(1, "[BuddySearch::ReqAddBuddy] bid:400,wclist->is_in_wclist"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::ReqAddBuddyVerify] bid:400,wclist->is_in_wclist"));
}

// 70000 UTF-16 units do not fit the message field, so the packet is dropped and the drop is logged
// exactly once.
TEST_F(BuddySearchTest, TextTooLongForItsFieldIsNotSent) {
  LogCapture cap;
  search.ReqAddBuddy(u"500_@U", u"5_@F", std::u16string(70000, u'x'));
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(cap.countContaining("request uri:72|29 not sent"), 1u);
}

// Folder 9 is not in the list, so the packet carries 1 while the log still reads pid:9. Folder 5
// is kept.
TEST_F(BuddySearchTest, VerifiedAddSendsFolderOneForAnUnknownFolder) {
  LogCapture cap;
  search.ReqAddBuddyVerify(kStranger, 9, u"msg", u"key", u"typed");
  search.ReqAddBuddyVerify(kStranger, kFolder, u"msg", u"key", u"typed");
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].uri, 55325u);
  const PCS_ReqAddBuddyVerify req = Decode<PCS_ReqAddBuddyVerify>(sender.sent[0].body);
  EXPECT_EQ(req.uid, kStranger);
  EXPECT_EQ(req.folderId, 1u);
  EXPECT_EQ(req.message, "msg");
  EXPECT_EQ(req.key, "key");
  EXPECT_EQ(req.value, "typed");
  EXPECT_EQ(Decode<PCS_ReqAddBuddyVerify>(sender.sent[1].body).folderId, kFolder);
  EXPECT_TRUE(cap.has(1, "[BuddySearch::ReqAddBuddyVerify] bid:500,pid:9 ,ok"));
}

TEST_F(BuddySearchTest, SearchesReadTheImIdAsTyped) {
  LogCapture cap;
  // "-1" wraps to 0xFFFFFFFF, "  77abc" stops at the first letter, text without digits gives 0,
  // and "99999999999" saturates at 0xFFFFFFFF.
  const std::vector<std::pair<std::u16string, uint32_t>> cases = {
      {u"12345", 12345}, {u"  77abc", 77}, {u"+8", 8}, {u"-1", 0xFFFFFFFF}, {u"abc", 0}, {u"", 0},
      {u"99999999999", 0xFFFFFFFF},
  };
  for (const auto& [text, id] : cases) search.searchBuddy(text);
  ASSERT_EQ(sender.sent.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sender.sent[i].uri, 19997u);
    EXPECT_EQ(Decode<Uint32Packet>(sender.sent[i].body).value, cases[i].second) << i;
  }
  EXPECT_TRUE(cap.has(1, "[BuddySearch::searchBuddy] imid:12345,ok"));

  search.Asny_searchBuddy(u"42", u"note");
  EXPECT_EQ(sender.sent.back().uri, 7709u);
  const UintStringPacket asny = Decode<UintStringPacket>(sender.sent.back().body);
  EXPECT_EQ(asny.value, 42u);
  EXPECT_EQ(asny.text, "note");
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_searchBuddy] imid:42,ok"));
}

// The first search goes unanswered past 120 s and is reported once. The second is answered before
// the clock moves, so after another 125 s the count of reported URIs is still 1.
TEST_F(BuddySearchTest, SecondSearchIsWatchedForTwoMinutesUntilAnswered) {
  LogCapture cap;
  search.Asny_searchBuddy2(u"42", u"k1", u"v1");
  EXPECT_EQ(sender.sent.back().uri, 23585u);
  const PCS_KeyValueRequest req = Decode<PCS_KeyValueRequest>(sender.sent.back().body);
  EXPECT_EQ(req.uid, 42u);
  EXPECT_EQ(req.key, "k1");
  EXPECT_EQ(req.value, "v1");
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_searchBuddy2] imid:42  strKey:k1    strValue:v1 start"));
  // 125 s is past the 120 s watch.
  hostloop::Advance(125000);
  EXPECT_EQ(timeouts.uris, std::vector<uint32_t>{23585});

  search.Asny_searchBuddy2(u"43", u"k2", u"v2");
  PCS_SearchBuddyRes2 res = WithImage(PCS_SearchBuddyRes2(), 200, "k2", "PNG");
  res.uid = 43;
  res.flag = 1;
  Feed(dispatcher, 23837, res);
  hostloop::Advance(125000);
  EXPECT_EQ(timeouts.uris.size(), 1u);
  EXPECT_EQ(host.calls.back(), "search2 200 43_@U 1 k2 PNG");
  EXPECT_TRUE(cap.has(1, "[BuddySearch::onSearchBuddyRes2]: onSearchBuddy ok ! uid:43  key=k2 maxValue:16"));
}

// Three packets for four calls: the call with folder 1 and an empty remark sends nothing and only
// logs.
TEST_F(BuddySearchTest, ChannelAddAndAddInfoRequests) {
  LogCapture cap;
  search.Asny_ReqChannelAddBuudy(u"600_@U", u"ck", u"cv");
  search.SetAddBuddyInfo(601, 1, u"");
  search.SetAddBuddyInfo(602, 2, u"");
  search.SetAddBuddyInfo(603, 1, u"pal");
  ASSERT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.sent[0].uri, 23073u);
  EXPECT_EQ(Decode<PCS_KeyValueRequest>(sender.sent[0].body).uid, 600u);
  EXPECT_EQ(sender.sent[1].uri, 30749u);
  EXPECT_EQ(Decode<UintPairStringPacket>(sender.sent[1].body).first, 602u);
  EXPECT_EQ(Decode<UintPairStringPacket>(sender.sent[2].body).text, "pal");
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_ReqChannelAddBuudy] uid:600  strKey:ck    strValue:cv start"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::SetAddBuddyInfo] uBid=601 group and remark not set"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::SetAddBuddyInfo] uBid=602 uBGid=2 strRemark="));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::SetAddBuddyInfo] uBid=603 uBGid=1 strRemark=pal"));
}

// After the black list is fed uid 500, both policy queries for 500 answer at once and send
// nothing, while other users are sent normally.
TEST_F(BuddySearchTest, TemporaryUsersGetThePolicyRefusalAtOnce) {
  LogCapture cap;
  Feed(dispatcher, 29725, Uint32Packet(kStranger));
  search.Asny_GetBuddyCeLue(u"500_@U");
  search.GetBuddyCeLueVerify(kStranger);
  EXPECT_TRUE(sender.sent.empty());
  // The empty question leaves a trailing space in the first line; the empty question and key leave
  // three spaces in the second, before the null image.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"celue 500_@U 761 1 ", "celueverify 500 761   null/0"}));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_GetBuddyCeLue] bid:500,failed in temporary"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::GetBuddyCeLueVerify] bid:500,failed in temporary"));

  search.Asny_GetBuddyCeLue(u"501_@U");
  search.GetBuddyCeLueVerify(502);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].uri, 8221u);
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[0].body).value, 501u);
  EXPECT_EQ(sender.sent[1].uri, 54813u);
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[1].body).value, 502u);
  EXPECT_TRUE(cap.has(1, "[BuddySearch::Asny_GetBuddyCeLue] bid:501,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::GetBuddyCeLueVerify] bid:502"));
}

// A success with policy 3 keeps it and one with policy 7 reports 200. Failure 400 reports 5, while
// 511 and 761 pass as they are; value 9 and the question come through every time.
TEST_F(BuddySearchTest, PolicyAnswersMapUnknownPoliciesAndFailures) {
  LogCapture cap;
  struct Case {
    uint32_t resCode, celue;
    std::string heard;
  };
  const std::vector<Case> cases = {
      {200, 3, "celue 77_@U 3 9 why?"},   {200, 7, "celue 77_@U 200 9 why?"}, {400, 3, "celue 77_@U 5 9 why?"},
      {511, 3, "celue 77_@U 511 9 why?"}, {761, 3, "celue 77_@U 761 9 why?"},
  };
  for (const Case& c : cases) {
    PCS_GetBuddyCeLueRes res;
    res.resCode = c.resCode;
    res.uid = 77;
    res.celue = c.celue;
    res.value = 9;
    res.question = "why?";
    Feed(dispatcher, 7965, res);
    EXPECT_EQ(host.calls.back(), c.heard);
  }
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnGetBuddyCeLueRes] bid:77,celue:7,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnGetBuddyCeLueRes] bid:77,celue:3,failed!  return code=400."));
}

// Only code 200 passes the key and the PNG bytes, and policy 9 becomes 200 there. The 406, 512 and
// 761 failures pass their codes, 999 becomes 5, and every failure drops the key and gives a null
// image.
TEST_F(BuddySearchTest, VerifiedPolicyAnswersPassTheImageOnlyOnSuccess) {
  LogCapture cap;
  struct Case {
    uint32_t code, celue;
    std::string heard;
  };
  const std::vector<Case> cases = {
      {200, 2, "celueverify 77 2 q? key PNG"}, {200, 9, "celueverify 77 200 q? key PNG"},
      {406, 2, "celueverify 77 406 q?  null/0"}, {512, 2, "celueverify 77 512 q?  null/0"},
      {761, 2, "celueverify 77 761 q?  null/0"}, {999, 2, "celueverify 77 5 q?  null/0"},
  };
  for (const Case& c : cases) {
    PCS_GetBuddyCeLueVerifyTransRes res = WithImage(PCS_GetBuddyCeLueVerifyTransRes(), c.code, "key", "PNG");
    res.uid = 77;
    res.celue = c.celue;
    res.requestId = 3;
    res.question = "q?";
    Feed(dispatcher, 55069, res);
    EXPECT_EQ(host.calls.back(), c.heard);
  }
  EXPECT_TRUE(cap.has(
      1, "[BuddySearch::OnGetBuddyCeLueVerifyTransRes] rescode:999 bid:77,celue:2 requestid:3 question:q? maxValue:16"));
}

// One answer of each kind, in order. The add answer on 18717 only logs, so it adds no line to the
// expected calls.
TEST_F(BuddySearchTest, AnswersReachTheirObserverSlots) {
  LogCapture cap;
  PCS_SearchBuddyRes found;
  found.uid = 77;
  found.result = 1;
  found.flag = 2;
  found.props.props[3] = "x";
  Feed(dispatcher, 14621, found);
  Feed(dispatcher, 18717, Uint32Packet(77));
  UInfoSimpleRecord peer;
  peer.uid = 78;
  peer.nick = "welcome";
  peer.attr = 1;
  Feed(dispatcher, 13341, peer);
  StringPacket code;
  code.text = "C0DE";
  Feed(dispatcher, 7453, code);
  Uint32TripleRecord jifen;
  jifen.first = 200;
  jifen.second = 79;
  jifen.third = 50;
  Feed(dispatcher, 8733, jifen);
  // The same record with code 401 reports failure, with the points still passed.
  jifen.first = 401;
  Feed(dispatcher, 8733, jifen);
  Uint32PairRecord question;
  question.first = 200;
  question.second = 80;
  Feed(dispatcher, 9501, question);
  Uint32TripleRecord byOp;
  // 500 is not a success code, so byop reports 0.
  byOp.first = 500;
  byOp.second = 81;
  byOp.third = 4;
  Feed(dispatcher, 24349, byOp);
  PCS_VerifyImageRes image = WithImage(PCS_VerifyImageRes(), 3, "k", "GIF");
  image.uid = 82;
  Feed(dispatcher, 23325, image);
  // An empty image reaches the watcher as a null pointer with length 0.
  PCS_ReqAddBuddyVerifyRes verify = WithImage(PCS_ReqAddBuddyVerifyRes(), 200, "k2", "");
  verify.uid = 83;
  verify.folderId = 5;
  verify.text = "sent";
  Feed(dispatcher, 55581, verify);

  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "search 77_@U 1 2",
                            "peer 78_@U 1 welcome",
                            "code C0DE",
                            "jifen 79_@U 1 50",
                            "jifen 79_@U 0 50",
                            "question 80_@U 1",
                            "byop 81_@U 0",
                            "image 3 82_@U k GIF",
                            "addverify 200 83 5 sent k2 null/0",
                        }));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::onSvrRet_SearchRes] bid:77,resCode:1,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::onSvrRet_ReqAddBuddyRes] bid:77 ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::onSvrRet_PeerResponse] bid:78,op:1 ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::onNeedCode] strCode:C0DE,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnReqAddBuddy_ByJiFenRes] bid:79,jifen:50,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnReqAddBuddy_ByJiFenRes] bid:79,jifen:50,failed"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnReqAddBuddy_QuestionRes] bid:80,ok"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnReqAddBuddy_ByOpRes] bid:81,gid:4,failed"));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::OnReqAddBuddyVerifyRes]: bid:83 pid:5 key=k2 maxValue:16"));
}

// Header codes 500 and 404 keep both answers from reaching their handlers, so watchers hear
// nothing.
TEST_F(BuddySearchTest, AnswersWithAnotherHeaderCodeReachNoHandler) {
  PCS_SearchBuddyRes found;
  found.uid = 77;
  Feed(dispatcher, 14621, found, 500);
  Feed(dispatcher, 18717, Uint32Packet(77), 404);
  EXPECT_TRUE(host.calls.empty());
}

// An image of exactly kMaxVerifyImageSize bytes gets through. One byte more, or a raw body
// claiming more bytes than it carries, is dropped with an unpack error.
TEST_F(BuddySearchTest, VerificationImagesAreBounded) {
  LogCapture cap;
  PCS_VerifyImageRes image = WithImage(PCS_VerifyImageRes(), 3, "k", std::string(kMaxVerifyImageSize, 'i'));
  image.uid = 82;
  Feed(dispatcher, 23325, image);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].size(), std::string("image 3 82_@U k ").size() + kMaxVerifyImageSize);

  image.image->bytes.push_back('!');
  Feed(dispatcher, 23325, image);
  // An image length beyond the bytes that follow, a second later (the same
  // drop line within a second is only counted).
  hostloop::Advance(1000);
  FeedRaw(dispatcher, 23325, std::string("\x52\x00\x00\x00\x03\x00\x00\x00\x00\x00\xff\xff\xff\x7f", 14));
  EXPECT_EQ(host.calls.size(), 1u);
  // Two drop lines are logged, one for the oversized image and one for the raw body; the second is
  // counted because the clock moved a second between them.
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 91 - 29"), 2u);
}

// The request text holds a zero byte after "hello". The watcher's text keeps all 13 bytes, while
// extra shows only the part after the zero.
TEST_F(BuddySearchTest, PendingListHandsOverNewRequestsAndPeersAnswers) {
  LogCapture cap;
  UintStringPacket askMe(700, std::string("hello\0from me", 13));
  Feed(dispatcher, 14365, askMe);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], std::string("addme 700_@U hello\0from me|from me", 34));
  EXPECT_TRUE(cap.has(1, "[BuddySearch::ReqAddMe] bid:700"));

  PCS_PeerResponseList answers;
  answers.result = 200;
  for (uint32_t uid : {701u, 702u}) {
    UInfoSimpleRecord r;
    r.uid = uid;
    r.nick = "ok";
    r.attr = 2;
    answers.responses.push_back(r);
  }
  // The list is fed twice, with results 200 and 201. Only the first feed reports its two peers, so
  // the calls end with exactly two peer lines.
  Feed(dispatcher, 19229, answers);
  answers.result = 201;
  Feed(dispatcher, 19229, answers);
  EXPECT_EQ(host.calls, (std::vector<std::string>{std::string("addme 700_@U hello\0from me|from me", 34),
                                                  "peer 701_@U 2 ok", "peer 702_@U 2 ok"}));
  // Reported without the handler's line.
  EXPECT_EQ(cap.countContaining("onSvrRet_PeerResponse"), 0u);
}

}  // namespace
}  // namespace protocol::im
