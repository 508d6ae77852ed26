/*
 * Exercises IMSearch against a fake sender, a real retry manager and time-out monitor, and a
 * dispatcher built from the form table. SearchRecorder flattens every observer call into one text
 * line, so each test compares plain string lists. The tests cover the wrapped search request and
 * its time-out, key and code handling along with the log, identical results for plain and
 * compressed pages, and the effect of the answer flags. They also cover compressed pages that
 * cannot be inflated, deletes with their results, and the XML command.
 */
#include "chat/im_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "chat/chat_records.h"
#include "engine/text_convert.h"
#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "engine/zip.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakeSender;

class SearchRecorder final : public IMSearchWatcher {
 public:
  // Each item's fields are printed in a fixed order. spare is included although IMSearch never
  // sets it, so it always shows as 0.
  void onImChatMsgs(const uint32_t& sum, const std::vector<ChatHistoryItem>& items, const uint32_t& reqId) override {
    std::string line = "msgs " + std::to_string(sum) + " " + std::to_string(reqId);
    for (const ChatHistoryItem& i : items) {
      line += " [" + WStringToString(i.userA) + " " + WStringToString(i.userB) + " " + WStringToString(i.text.text) +
              " " + std::to_string(i.value1) + " " + std::to_string(i.spare) + " " + std::to_string(i.value2) + " " +
              std::to_string(i.value3) + " " + std::to_string(i.imid) + " " + std::to_string(i.value4) + " " +
              std::to_string(i.value5) + "]";
    }
    events.push_back(line);
  }
  void onImChatMsgsNeedVerify(const uint32_t& reqId) override { events.push_back("verify " + std::to_string(reqId)); }
  void onImChatMsgsNeedConfig(const uint32_t& reqId) override { events.push_back("config " + std::to_string(reqId)); }
  void onDelFriendMsg(const uint32_t& value, const bool& success) override {
    events.push_back("del " + std::to_string(value) + " " + (success ? "ok" : "failed"));
  }
  void onCmdXml(const std::string& xml) override { events.push_back("xml " + xml); }

  std::vector<std::string> events;
};

// Builds a record whose body is a marshalled TextChat4Im and whose five values are 1 to 5,
// matching the expected lines below.
ChatMsgSearchRecord Record(uint32_t a, uint32_t b, const std::u16string& text, uint32_t imId) {
  ChatMsgSearchRecord r;
  r.userA = a;
  r.userB = b;
  TextChat chat;
  chat.text = text;
  r.body = sox::PacketToString(TextChat4Im(chat, imId));
  r.value1 = 1;
  r.value2 = 2;
  r.value3 = 3;
  r.value4 = 4;
  r.value5 = 5;
  return r;
}

class IMSearchTest : public ::testing::Test {
 protected:
  // The retry manager must be installed as the instance before any search, since GetImChatMsgs
  // sends nothing without it.
  void SetUp() override {
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    CImRetryManager::SetInstance(retry.get());
    search.link().set(&tcp);
    search.reqTimeout().set(&monitor);
    search.addWatcher(&seen);
    dispatcher.addForms(IMSearch::GetFormTable(), &search);
  }
  void TearDown() override {
    // Uninstalls the instance before destroying it, so no later lookup reaches a freed manager.
    CImRetryManager::SetInstance(nullptr);
    retry.reset();
    WinTimerRegistry::Destroy();
  }

  // Searches reach the sender wrapped by the retry manager; this unwraps the last one sent.
  PCS_WrapRequest LastWrap() const { return Decode<PCS_WrapRequest>(tcp.sent.back().body); }

  FakeSender tcp;
  std::unique_ptr<CImRetryManager> retry;
  imreqtimeout::CIMReqTimeout monitor;
  WinDataHandler dispatcher;
  SearchRecorder seen;
  IMSearch search;
};

TEST_F(IMSearchTest, ASearchGoesWrappedToTheStoreServiceAndIsWatchedUnderItsRequestId) {
  LogCapture log;
  // An empty code and a non-id buddy key give bid 0 and the verify code NULL on the wire.
  search.GetImChatMsgs(u"100_@U", u"no key", 1, 20, 9, "");
  ASSERT_EQ(tcp.sent.size(), 1u);
  const PCS_WrapRequest wrap = LastWrap();
  EXPECT_EQ(wrap.uri, PCS_ChatMsgSearchReq::kUri);
  EXPECT_EQ(wrap.svid, IMSearch::kStoreService);
  EXPECT_EQ(Hex(wrap.payload), Hex(Bytes("64 00 00 00 00 00 00 00 01 00 00 00 14 00 00 00 09 00 00 00 00 00 00 00 "
                                         "04 00 4E 55 4C 4C")));
  // Kind 7 and the limit of 5000 ms are kTimeoutKind and kTimeoutMs, keyed by the request id 9.
  EXPECT_TRUE(monitor.HasKey(7, "9"));
  EXPECT_EQ(monitor.GetLimit(7), 5000u);
  EXPECT_TRUE(log.has(1, "[IMSearch::GetImChatMsgs]: request uid(100)-bid(0)-pageid(1)-pagelen(20)-verifycode(NULL)"));
}

TEST_F(IMSearchTest, KeysAndCodesAsTheyAreSentAndLogged) {
  struct Case {
    std::u16string user;
    std::u16string buddy;
    std::string code;
    uint32_t uid;
    uint32_t bid;
    const char* logged;
  };
  // An unparsable user key comes out as 0xFFFFFFFF and a non-id buddy key as 0. Both an empty code
  // and a literal NULL code are logged as NULL.
  const Case cases[] = {
      {u"100_@U", u"200_@U", "7731", 100, 200, "verifycode(***)"},
      {u"bad", u"200_@U", "", 0xFFFFFFFF, 200, "verifycode(NULL)"},
      {u"100_@U", u"x_@U", "NULL", 100, 0, "verifycode(NULL)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    search.GetImChatMsgs(c.user, c.buddy, 2, 5, 1, c.code);
    const PCS_ChatMsgSearchReq req = Decode<PCS_ChatMsgSearchReq>(LastWrap().payload);
    EXPECT_EQ(req.uid, c.uid);
    EXPECT_EQ(req.bid, c.bid);
    EXPECT_EQ(req.verifyCode, c.code.empty() ? "NULL" : c.code);
    EXPECT_EQ(log.countContaining(c.logged), 1u);
    // Checked in every case, so the real code 7731 is shown never to be logged.
    EXPECT_EQ(log.countContaining("7731"), 0u) << "the code never reaches the log";
  }
}

TEST_F(IMSearchTest, PlainAndCompressedPagesGiveTheSameCalls) {
  PCS_ChatMsgSearchRes page;
  page.reqId = 9;
  page.msgSum = 30;
  page.records = {Record(100, 200, u"hi", 77), Record(200, 100, u"yo", 0)};
  ChatMsgSearchRecord broken = Record(1, 2, u"cut", 0);
  // Cutting the body to three bytes makes it undecodable, so this middle record is missing from
  // both expected lines.
  broken.body.resize(3);
  page.records.insert(page.records.begin() + 1, broken);
  PCS_ChatMsgSearchZipRes zipped;
  static_cast<PCS_ChatMsgSearchRes&>(zipped) = page;

  search.GetImChatMsgs(u"100_@U", u"200_@U", 1, 20, 9, "");
  protocol::testing::Deliver(dispatcher, PCS_ChatMsgSearchRes::kUri, page);
  // The plain answer alone already disarms the time-out for request 9.
  EXPECT_FALSE(monitor.HasKey(7, "9"));
  protocol::testing::Deliver(dispatcher, PCS_ChatMsgSearchZipRes::kUri, zipped);
  // Both deliveries must produce this same line, which shows that the zipped form decodes to the
  // plain one.
  const std::string expected = "msgs 30 9 [100_@U 200_@U hi 1 0 2 3 77 4 5] [200_@U 100_@U yo 1 0 2 3 0 4 5]";
  EXPECT_EQ(seen.events, (std::vector<std::string>{expected, expected}));
}

TEST_F(IMSearchTest, TheAnswerFlagsDecideTheCalls) {
  struct Case {
    bool verify;
    bool config;
    bool records;
    std::vector<std::string> events;
  };
  // Verify wins over both config and records. Config still lets the records through. With no
  // records, the line holds only the sum and the request id.
  const Case cases[] = {
      {true, false, true, {"verify 4"}},
      {true, true, false, {"verify 4"}},
      {false, true, true, {"config 4", "msgs 1 4 [1_@U 2_@U a 1 0 2 3 0 4 5]"}},
      {false, false, false, {"msgs 1 4"}},
  };
  for (const Case& c : cases) {
    seen.events.clear();
    PCS_ChatMsgSearchRes res;
    res.reqId = 4;
    res.msgSum = 1;
    if (c.records) res.records = {Record(1, 2, u"a", 0)};
    res.needVerify = c.verify;
    res.needConfig = c.config;
    protocol::testing::Deliver(dispatcher, PCS_ChatMsgSearchRes::kUri, res);
    EXPECT_EQ(seen.events, c.events);
  }
}

TEST_F(IMSearchTest, ACompressedPageThatCannotBeInflatedIsRefusedBeforeAllocating) {
  PCS_ChatMsgSearchRes page;
  page.reqId = 3;
  const std::string plain = sox::PacketToString(page);
  std::string zipped;
  ASSERT_TRUE(ZipCompress(plain, 1, zipped));
  struct Case {
    uint32_t rawLength;
    std::string data;
  };
  // A huge raw length, an empty stream and a zero raw length; none of them may reach the
  // observers.
  const Case cases[] = {{0x7FFFFFFF, zipped}, {static_cast<uint32_t>(plain.size()), ""}, {0, zipped}};
  for (const Case& c : cases) {
    sox::PackBuffer buffer;
    sox::Pack pk(buffer);
    pk << c.rawLength;
    pk.push_varstr32(c.data);
    protocol::testing::Deliver(dispatcher, PCS_ChatMsgSearchZipRes::kUri, std::string(pk.data(), pk.size()));
  }
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(IMSearchTest, DeletesGoOnTheLinkAndTheirResultReachesTheHost) {
  // With no ids, the body is just the three u32 fields followed by an empty list.
  search.DelFriendMsg(u"100_@U", u"200_@U", {}, 8);
  search.DelFriendMsg(u"100_@U", u"200_@U", {u"m1", u"\u00e9"}, 9);
  ASSERT_EQ(tcp.sent.size(), 2u);
  EXPECT_EQ(tcp.sent[0].uri, PSS_DelMsg::kUri);
  EXPECT_EQ(Hex(tcp.sent[0].body), Hex(Bytes("64 00 00 00 C8 00 00 00 08 00 00 00 00 00 00 00")));
  const PSS_DelMsg second = Decode<PSS_DelMsg>(tcp.sent[1].body);
  // Message ids are converted to UTF-8, so é becomes two bytes.
  EXPECT_EQ(second.msgIds, (std::vector<std::string>{"m1", "\xC3\xA9"}));

  PSS_DelMsgRes ok;
  ok.bid = 200;
  ok.reqValue = 8;
  PSS_DelMsgRes refused = ok;
  refused.reqValue = 9;
  // A nonzero result reports failure for the second request.
  refused.result = 5;
  protocol::testing::Deliver(dispatcher, PSS_DelMsgRes::kUri, ok);
  protocol::testing::Deliver(dispatcher, PSS_DelMsgRes::kUri, refused);
  StringPacket xml;
  xml.text = "<cmd/>";
  protocol::testing::Deliver(dispatcher, kCmdXmlUri, xml);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"del 8 ok", "del 9 failed", "xml <cmd/>"}));
}

}  // namespace
}  // namespace protocol::im
