/*
 * Drives CStoreGTopic through fake routes and a real dispatcher to pin down what leaves and what
 * comes back. Before each test the fixture wires the routes, uid 100001, a recording watcher and
 * the form table. Requests are checked by route kind, URI, uids, services and exact body bytes.
 * Answers are delivered by URI and read back as text lines from the watcher. Separate tests cover
 * the token's redaction in the log and the limits of CountSummary.
 */
#include "groups/store_gtopic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/win_data_handler.h"
#include "groups/gchat_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::store {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;
using Strings = std::vector<std::string>;

// Turns each watcher callback into one text line, so a test can compare the whole callback
// sequence, order included, as a single vector.
struct Heard final : CStoreGTopicWatcher {
  void onUserGTopicCount(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& counts) override {
    std::string line = "count " + std::to_string(gid) + " " + std::to_string(fid);
    for (const auto& [k, v] : counts) line += " " + std::to_string(k) + "=" + std::to_string(v);
    lines.push_back(line);
  }
  void onGetToken(uint32_t& checked) override { lines.push_back("token " + std::to_string(checked)); }
  void onGTopicCountAll(std::map<uint32_t, std::pair<uint32_t, uint32_t>>& counts) override {
    std::string line = "all #" + std::to_string(counts.size());
    // Records the smallest key, so a test can see whether keys arrive masked or whole.
    if (!counts.empty()) line += " first " + std::to_string(counts.begin()->first);
    lines.push_back(line);
  }
  Strings lines;
};

class StoreGTopicTest : public ::testing::Test {
 protected:
  StoreGTopicTest() {
    topics.SetRoutes(&routes);
    topics.SetUid(100001);
    topics.addWatcher(&heard);
    // Registering the form table is what lets Deliver reach the On* handlers by URI.
    dispatcher.addForms(CStoreGTopic::GetFormTable(), &topics);
  }

  FakeGChatRoutes routes;
  WinDataHandler dispatcher;
  Heard heard;
  CStoreGTopic topics;
};

TEST_F(StoreGTopicTest, EachRequestTakesItsRouteWithItsExactBytes) {
  topics.DoUserGTopicCountReq(5, 6, {7, 8});
  // An empty id list still sends gid, fid and a zero count.
  topics.DoUserGTopicCountReq(5, 6, {});
  topics.DoSendTopicsReadInfo({TopicReadItem{1, 2, 3, 4, 5}});
  topics.DoGetToken(0xAABBCCDD);
  topics.DoGetGTopicCountAll(1000, 3);
  ASSERT_EQ(routes.sent.size(), 5u);
  const std::vector<uint32_t> me{100001};
  const std::vector<uint32_t> store{55};
  const std::vector<uint32_t> backend{109};
  // Bodies are little-endian 32-bit words: 0xAABBCCDD goes out as DDCCBBAA and 1000 as E8030000.
  const std::vector<std::tuple<FakeGChatRoutes::Route, uint32_t, std::vector<uint32_t>, std::string>> want{
      {FakeGChatRoutes::kServices, 2871, store, "05000000 06000000 02000000 07000000 08000000"},
      {FakeGChatRoutes::kServices, 2871, store, "05000000 06000000 00000000"},
      {FakeGChatRoutes::kServices, 3127, store, "01000000 01000000 02000000 03000000 04000000 05000000"},
      {FakeGChatRoutes::kAuto, 3383, backend, "DDCCBBAA"},
      {FakeGChatRoutes::kAuto, 3639, backend, "E8030000 03000000"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(routes.sent[i].route, std::get<0>(want[i]));
    EXPECT_EQ(routes.sent[i].uri, std::get<1>(want[i]));
    EXPECT_EQ(routes.sent[i].uids, me);
    EXPECT_EQ(routes.sent[i].services, std::get<2>(want[i]));
    EXPECT_EQ(Hex(routes.sent[i].body), Hex(Bytes(std::get<3>(want[i]))));
  }
}

TEST_F(StoreGTopicTest, TheTokenNeverReachesTheLog) {
  LogCapture log;
  topics.DoGetToken(424242);
  bool seen = false;
  for (const auto& line : log.lines()) {
    // Every captured line is checked, not just the expected one, so the raw token may appear
    // nowhere in the log.
    EXPECT_EQ(line.text.find("424242"), std::string::npos) << line.text;
    if (line.text == "[CStoreGTopic::DoGetToken] uid=100001,token=***") seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_F(StoreGTopicTest, AnswersReachTheirSlotsWithFullKeys) {
  UserGTopicCountRes count;
  count.gid = 5;
  count.fid = 6;
  count.counts = {{7, 1}, {8, 2}};
  Deliver(dispatcher, 2871, count);
  Deliver(dispatcher, 3383, Uint32Packet(1));
  GTopicCountAllRes all;
  // A key with high bits set shows that the watcher gets 0xF0000005 = 4026531845 unmasked, unlike
  // CountSummary's output.
  all.counts[0xF0000005] = Uint32PairRecord{};
  Deliver(dispatcher, 3639, all);
  // An empty answer still reaches the watcher, as "all #0".
  Deliver(dispatcher, 3639, GTopicCountAllRes{});
  Deliver(dispatcher, 3383, std::string(), 500);  // no body, no handler
  EXPECT_EQ(heard.lines, (Strings{"count 5 6 7=1 8=2", "token 1", "all #1 first 4026531845", "all #0"}));
}

TEST_F(StoreGTopicTest, TheCountSummaryShowsFiftyEntriesAndLowKeyBits) {
  std::map<uint32_t, Uint32PairRecord> counts;
  // An empty map yields an empty string, not the ellipsis.
  EXPECT_EQ(CStoreGTopic::CountSummary(counts), "");
  Uint32PairRecord p;
  p.first = 2;
  p.second = 3;
  counts[0x10000001] = p;
  EXPECT_EQ(CStoreGTopic::CountSummary(counts), "1/2/3/");
  counts.clear();
  for (uint32_t k = 1; k <= 50; ++k) counts[k] = p;
  const std::string fifty = CStoreGTopic::CountSummary(counts);
  EXPECT_EQ(fifty.find(",..."), std::string::npos);
  // Fifty entries give 49 separators and no ellipsis, since the limit is tested only when a
  // further entry is reached.
  EXPECT_EQ(std::count(fifty.begin(), fifty.end(), ','), 49);
  EXPECT_EQ(fifty.substr(fifty.size() - 7), "50/2/3/");
  counts[0x30000033] = p;  // the 51st, last in key order
  // The 51st entry is not written; it only adds ",..." to the fifty-entry text.
  EXPECT_EQ(CStoreGTopic::CountSummary(counts), fifty + ",...");
}

}  // namespace
}  // namespace protocol::store
