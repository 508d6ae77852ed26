/*
 * Tests VipExpression with a fake route that records each send and a watcher that turns each
 * callback into one line of text. Requests are checked for uid, service 244, URI, exact body bytes
 * and the level-1 start log. Answers go through a dispatcher loaded with the form table, so the
 * handler lookup by URI is covered as well. Some answers are packed by hand to pin the exact field
 * order on the wire.
 */
#include "buddies/vip_expression.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/containers.h"
#include "engine/module_win_data_handler.h"
#include "engine/shared_packets.h"
#include "login/login_test_fakes.h"
#include "tests/support/log_capture.h"

namespace protocol::vip {
namespace {

using testing::Decode;
using testing::Deliver;
using testing::FakeServiceRoute;

// Any value works, since the fake route reports it as the own uid and each send must carry it
// back.
constexpr uint32_t kOwnUid = 2000;

// Formats each item as number:text1:text2, for example 1:smile:a.png.
std::vector<std::string> Names(const std::vector<VipExpItem>& items) {
  std::vector<std::string> out;
  // The loop variable i is an item here, not an index.
  for (const VipExpItem& i : items) out.push_back(std::to_string(i.number) + ":" + i.text1 + ":" + i.text2);
  return out;
}

// Each callback as one line of text, in the order heard.
class RecordingWatcher : public IVipExpressionWatcher {
 public:
  void onAddExpGroup(const uint32_t& v, const uint32_t& g, const std::string& n, const uint32_t& r) override {
    heard.push_back("add v" + std::to_string(v) + " g" + std::to_string(g) + " " + n + " r" + std::to_string(r));
  }
  void onDelExpGroup(const uint32_t& v, const uint32_t& g, const uint32_t& r) override {
    heard.push_back("del v" + std::to_string(v) + " g" + std::to_string(g) + " r" + std::to_string(r));
  }
  void onRenameExpGroup(const uint32_t& v, const uint32_t& g, const std::string& n, const uint32_t& r) override {
    heard.push_back("rename v" + std::to_string(v) + " g" + std::to_string(g) + " " + n + " r" +
                    std::to_string(r));
  }
  void onBatchAddExp(const std::vector<VipExpItem>& items, const uint32_t& r, const uint32_t& v) override {
    batch("batchAdd", items, r, v);
  }
  void onBatchDelExp(const std::vector<VipExpItem>& items, const uint32_t& r, const uint32_t& v) override {
    batch("batchDel", items, r, v);
  }
  void onBatchUpdateExp(const std::vector<VipExpItem>& items, const uint32_t& r, const uint32_t& v) override {
    batch("batchUpdate", items, r, v);
  }
  void onExpVersion(const uint32_t& v, const uint32_t& limit) override {
    heard.push_back("version v" + std::to_string(v) + " limit" + std::to_string(limit));
  }
  void onSyncExpression(const uint32_t& v, const std::map<uint32_t, std::string>& groups,
                        const std::vector<VipExpItem>& items) override {
    std::string line = "sync v" + std::to_string(v);
    for (const auto& [id, name] : groups) line += " g" + std::to_string(id) + "=" + name;
    for (const std::string& n : Names(items)) line += " " + n;
    heard.push_back(line);
  }
  std::vector<std::string> heard;

 private:
  void batch(const std::string& what, const std::vector<VipExpItem>& items, uint32_t r, uint32_t v) {
    std::string line = what + " v" + std::to_string(v) + " r" + std::to_string(r);
    for (const std::string& n : Names(items)) line += " " + n;
    heard.push_back(line);
  }
};

class VipExpressionTest : public ::testing::Test {
 protected:
  // The fake is handed over through SetRoute, so SetLogin and its owned route are not exercised
  // here.
  VipExpressionTest() {
    route.uid = kOwnUid;
    exp.SetRoute(&route);
    chatcore::vipExpressionWatchers(&exp)->addWatcher(&watcher);
    dispatcher.addForms(VipExpression::GetFormTable(), &exp);
  }

  // Declared first, so it is constructed before every other member and destroyed after them.
  LogCapture cap;
  FakeServiceRoute route;
  ModuleWinDataHandler dispatcher;
  VipExpression exp;
  RecordingWatcher watcher;
};

TEST_F(VipExpressionTest, EachCallIsOneRequestToTheEmoticonService) {
  const std::vector<VipExpItem> items = {{1, "smile", "a.png"}, {2, "wink", "b.png"}};
  PCS_BatchExp batch;
  batch.items = items;
  const std::string batchBody = sox::PacketToString(batch);
  struct Case {
    std::function<void()> call;
    uint32_t uri;
    std::string body;
    std::string log;
  };
  // Expected bodies: addExpGroup sends a varstr, the u16 length 3 in little-endian order followed
  // by "fun", five bytes in all. delExpGroup sends the group id 6 as four little-endian bytes. The
  // version and sync requests have empty bodies.
  const std::vector<Case> cases = {
      {[&] { exp.addExpGroup("fun"); }, 500, std::string("\x03\0fun", 5),
       "[VipExpression::protocol::vip::VipExpression::addExpGroup] start. name:fun"},
      {[&] { exp.delExpGroup(6); }, 1012, std::string("\x06\0\0\0", 4),
       "[VipExpression::protocol::vip::VipExpression::delExpGroup] start. grp:6"},
      {[&] { exp.renameExpGroup(6, "joy"); }, 1524, sox::PacketToString(UintStringPacket(6, "joy")),
       "[VipExpression::protocol::vip::VipExpression::renameExpGroup] start. grp:6 name:joy"},
      {[&] { exp.batchAddExp(items); }, 2036, batchBody,
       "[VipExpression::protocol::vip::VipExpression::batchAddExp] start. num:2"},
      {[&] { exp.batchDelExp(items); }, 2548, batchBody,
       "[VipExpression::protocol::vip::VipExpression::batchDelExp] start. num:2"},
      {[&] { exp.batchUpdateExp(items); }, 3060, batchBody,
       "[VipExpression::protocol::vip::VipExpression::batchUpdateExp] start. num:2"},
      {[&] { exp.getExpVersion(); }, 3572, "", "[VipExpression::protocol::vip::VipExpression::getExpVersion] start"},
      {[&] { exp.syncExpression(); }, 4084, "", "[VipExpression::protocol::vip::VipExpression::syncExpression] start"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so every call must produce exactly one send of its own.
    route.sent.clear();
    c.call();
    // Stops at the first case that sends nothing or more than once, and tags the failure with that
    // case's URI.
    ASSERT_EQ(route.sent.size(), 1u) << c.uri;
    EXPECT_EQ(route.sent[0].uid, kOwnUid);
    EXPECT_EQ(route.sent[0].serviceId, 244u);
    EXPECT_EQ(route.sent[0].uri, c.uri);
    EXPECT_EQ(route.sent[0].body, c.body) << c.uri;
    // Looks for the expected start line among the captured level-1 log entries.
    EXPECT_TRUE(cap.has(1, c.log)) << c.log;
  }
}

TEST_F(VipExpressionTest, EmptyBatchStillGoesOutWithCountZero) {
  exp.batchAddExp({});
  ASSERT_EQ(route.sent.size(), 1u);
  EXPECT_EQ(route.sent[0].uri, 2036u);
  // An empty vector still writes its u32 count, which is four zero bytes.
  EXPECT_EQ(route.sent[0].body, std::string(4, '\0'));
  EXPECT_TRUE(cap.has(1, "[VipExpression::protocol::vip::VipExpression::batchAddExp] start. num:0"));
}

TEST_F(VipExpressionTest, AnswersReachTheObserversInTheirOwnFieldOrder) {
  PCS_AddExpGroupRes add;
  add.version = 3;
  add.groupId = 6;
  add.name = "fun";
  add.result = 0;
  Deliver(dispatcher, PCS_AddExpGroupRes::kUri, add);
  PCS_DelExpGroupRes del;
  del.version = 4;
  del.groupId = 6;
  del.result = 1;
  Deliver(dispatcher, PCS_DelExpGroupRes::kUri, del);
  // The rename answer: group id and name first, then version and result.
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // Packed by hand in the order 6, "joy", 5, 0. The expected line "rename v5 g6 joy r0" therefore
  // checks the reader's field order, not just that marshal and unmarshal agree.
  pk << uint32_t{6} << std::string("joy") << uint32_t{5} << uint32_t{0};
  Deliver(dispatcher, PCS_RenameExpGroupRes::kUri, std::string(pk.data(), pk.size()));
  PCS_BatchExpRes batch;
  batch.version = 7;
  batch.result = 0;
  batch.items = {{1, "smile", "a.png"}};
  // One answer body is delivered on all three batch URIs. Only the URI picks the handler, and each
  // handler calls a different watcher method.
  Deliver(dispatcher, PCS_BatchExpRes::kAddUri, batch);
  Deliver(dispatcher, PCS_BatchExpRes::kDelUri, batch);
  Deliver(dispatcher, PCS_BatchExpRes::kUpdateUri, batch);
  PCS_ExpVersionRes version;
  version.version = 7;
  version.limit = 200;
  Deliver(dispatcher, PCS_ExpVersionRes::kUri, version);

  EXPECT_EQ(watcher.heard, (std::vector<std::string>{
                               "add v3 g6 fun r0",
                               "del v4 g6 r1",
                               "rename v5 g6 joy r0",
                               "batchAdd v7 r0 1:smile:a.png",
                               "batchDel v7 r0 1:smile:a.png",
                               "batchUpdate v7 r0 1:smile:a.png",
                               "version v7 limit200",
                           }));
  for (const char* line : {
           "[VipExpression::protocol::vip::VipExpression::onAddExpGrpRes] ver:3 grp:6 res:0 name:fun",
           "[VipExpression::protocol::vip::VipExpression::onDelExpGrpRes] ver:4 grp:6 res:1",
           "[VipExpression::protocol::vip::VipExpression::onRenameGrpRes] ver:5 grp:6 res:0 name:joy",
           "[VipExpression::protocol::vip::VipExpression::onBatchAddExpRes] ver:7 res:0 size:1",
           "[VipExpression::protocol::vip::VipExpression::onBatchDelExpRes] ver:7 res:0 size:1",
           "[VipExpression::protocol::vip::VipExpression::onBatchUpdateExpRes] ver:7 res:0 size:1",
           "[VipExpression::protocol::vip::VipExpression::onGetExpVersionRes] version:7 limit:200",
       }) {
    EXPECT_TRUE(cap.has(1, line)) << line;
  }
}

TEST_F(VipExpressionTest, SyncAnswerKeepsTheFirstNameOfARepeatedGroup) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << uint32_t{9};                                                                  // version
  // The items come before the groups in this answer: count 1, then number 1, "smile", "a.png".
  pk << uint32_t{1} << uint32_t{1} << std::string("smile") << std::string("a.png");  // one item
  // Three group entries, with id 6 appearing twice. The map ends up with two groups, ordered 2
  // then 6, and id 6 keeps "fun", the first name read. That is why the log says grp-num:2.
  pk << uint32_t{3} << uint32_t{6} << std::string("fun") << uint32_t{2} << std::string("work")
     << uint32_t{6} << std::string("later");
  Deliver(dispatcher, PCS_SyncExpInfoRes::kUri, std::string(pk.data(), pk.size()));
  EXPECT_EQ(watcher.heard, (std::vector<std::string>{"sync v9 g2=work g6=fun 1:smile:a.png"}));
  EXPECT_TRUE(
      cap.has(1, "[VipExpression::protocol::vip::VipExpression::onSyncExpInfoRes] version:9 grp-num:2 exp-num:1"));
}

TEST_F(VipExpressionTest, RemovedObserverHearsNothing) {
  chatcore::vipExpressionWatchers(&exp)->removeWatcher(&watcher);
  PCS_ExpVersionRes version;
  // A default answer still reaches its handler, but with no watcher left, nothing is recorded.
  Deliver(dispatcher, PCS_ExpVersionRes::kUri, version);
  EXPECT_TRUE(watcher.heard.empty());
}

}  // namespace
}  // namespace protocol::vip
