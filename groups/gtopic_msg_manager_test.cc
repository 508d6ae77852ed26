/*
 * Exercises the topic-deletion manager on a manual clock, with fake routes, a scripted role view
 * and a recording watcher. Requests are read back from the fake routes to check their target,
 * bytes and key. Answers go through the real form-table dispatcher under the response uri, and
 * Advance moves the manual clock so the manager's 1 s timer fires. The cases cover the role check,
 * the 405 refusal, two requests in one millisecond, the 15-tick time-out, late answers and Reset.
 */
#include "groups/gtopic_msg_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/shared_packets.h"
#include "engine/win_data_handler.h"
#include "groups/gchat_test_support.h"
#include "groups/ginfo_role_view.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"

namespace protocol::gmsgcache {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;
using Strings = std::vector<std::string>;

// Ranks the own uid (1) above 7 everywhere but in folder 6; records each question.
struct Roles final : ginfo::CGInfoRoleView {
  int CompareRoles(uint32_t gid, uint32_t fid, uint32_t a, uint32_t b) override {
    // Records gid/fid/own/target for each question, so tests can check which folder the manager
    // judged in.
    asked.push_back(std::to_string(gid) + "/" + std::to_string(fid) + "/" + std::to_string(a) + "/" +
                    std::to_string(b));
    return (b == 7 && fid != 6) ? 1 : -1;
  }
  Strings asked;
};

struct Heard final : CGTopicMsgManagerWatcher {
  void onUpdateGMemberMsgs(uint32_t& res, uint32_t& uid, uint32_t& gid, std::vector<uint32_t>& fids) override {
    lines.push_back("res " + std::to_string(res) + " " + std::to_string(uid) + " " + std::to_string(gid) + F(fids));
  }
  void onUpdateGMemberMsgsTimeout(uint32_t& uid, uint32_t& gid, std::vector<uint32_t>& fids) override {
    lines.push_back("timeout " + std::to_string(uid) + " " + std::to_string(gid) + F(fids));
  }
  static std::string F(const std::vector<uint32_t>& fids) {
    std::string s;
    // Puts a blank before each fid, so an empty list adds nothing, as in "timeout 7 5".
    for (uint32_t f : fids) s += " " + std::to_string(f);
    return s;
  }
  Strings lines;
};

class GTopicMsgManagerTest : public ::testing::Test {
 protected:
  GTopicMsgManagerTest() {
    // The clock is switched before the manager is built, so the manager's timer runs on the manual
    // clock.
    hostloop::UseManualClock();
    manager = std::make_unique<CGTopicMsgManager>();
    manager->SetRoutes(&routes);
    manager->SetRoleView(&roles);
    manager->SetUid(1);
    manager->addWatcher(&heard);
    dispatcher.addForms(CGTopicMsgManager::GetFormTable(), manager.get());
  }
  // Destroys the manager, and with it its timer, before any other fixture member.
  ~GTopicMsgManagerTest() override { manager.reset(); }

  void Answer(uint32_t res, uint32_t key, uint32_t uid, uint32_t gid, std::vector<uint32_t> fids) {
    UpdateGMemberMsgsRes a;
    a.resCode = res;
    a.key = key;
    a.uid = uid;
    a.gid = gid;
    a.fids = std::move(fids);
    Deliver(dispatcher, CGTopicMsgManager::kUriRes, a);
  }
  static uint32_t KeyOf(const FakeGChatRoutes::Sent& s) {
    UpdateGMemberMsgsReq r;
    // Parses the sent body back into a request to recover the key the manager chose.
    sox::StringToPacket(s.body, r);
    return r.key;
  }

  FakeGChatRoutes routes;
  Roles roles;
  Heard heard;
  WinDataHandler dispatcher;
  std::unique_ptr<CGTopicMsgManager> manager;
};

TEST_F(GTopicMsgManagerTest, TheRequestGoesToServiceEightyThreeWithItsExactBytes) {
  MsgTextRecord text{"a", "", "", 1, 2, 3, 4};
  manager->UpdateGMemberMsgs(7, 5, {9}, text);
  ASSERT_EQ(routes.sent.size(), 1u);
  const auto& s = routes.sent[0];
  EXPECT_EQ(s.route, FakeGChatRoutes::kServices);
  EXPECT_EQ(s.uri, 3636u);
  EXPECT_EQ(s.uids, std::vector<uint32_t>{5});
  EXPECT_EQ(s.services, std::vector<uint32_t>{83});
  const uint32_t key = KeyOf(s);
  // No other request is pending, so the key is exactly the manual clock's millisecond.
  EXPECT_EQ(key, static_cast<uint32_t>(hostloop::MonotonicMs()));
  std::string keyHex = Hex(sox::PacketToString(Uint32Packet(key)));
  // The fields appear in marshal order: two zero words, the key, uid 7, gid 5, the fid list and
  // the text record.
  EXPECT_EQ(Hex(s.body), Hex(Bytes("00000000 00000000") + Bytes(keyHex) +
                               Bytes("07000000 05000000 01000000 09000000 0100 61 0000 0000"
                                     " 01000000 02000000 03000000 04000000")));
  // Asked in gid 5 about folder 9, own uid 1 against target 7.
  EXPECT_EQ(roles.asked, Strings{"5/9/1/7"});
  // The answer echoes the key; matching it empties pending_.
  Answer(200, key, 7, 5, {9});
  EXPECT_EQ(heard.lines, Strings{"res 200 7 5 9"});
  EXPECT_EQ(manager->PendingCount(), 0u);
}

TEST_F(GTopicMsgManagerTest, NoFidsOrSeveralAreJudgedInTheGroupAndARefusalIs405WithoutARequest) {
  // The {} and {6, 8} requests are judged in fid 5, the gid, where 7 is outranked, so both are
  // sent. The {6} request and the one for uid 8 get 405 and send nothing.
  manager->UpdateGMemberMsgs(7, 5, {}, {});
  manager->UpdateGMemberMsgs(7, 5, {6, 8}, {});
  manager->UpdateGMemberMsgs(7, 5, {6}, {});   // outranked in folder 6
  manager->UpdateGMemberMsgs(8, 5, {}, {});    // outranked everywhere
  EXPECT_EQ(roles.asked, (Strings{"5/5/1/7", "5/5/1/7", "5/6/1/7", "5/5/1/8"}));
  EXPECT_EQ(routes.sent.size(), 2u);
  EXPECT_EQ(heard.lines, (Strings{"res 405 7 5 6", "res 405 8 5"}));
  UpdateGMemberMsgsReq r;
  sox::StringToPacket(routes.sent[0].body, r);
  // The first request keeps its empty fid list on the wire.
  EXPECT_TRUE(r.fids.empty());
}

TEST_F(GTopicMsgManagerTest, TwoRequestsInOneMillisecondBothGetTheirAnswer) {
  manager->UpdateGMemberMsgs(7, 5, {}, {});
  manager->UpdateGMemberMsgs(7, 8, {}, {});
  ASSERT_EQ(routes.sent.size(), 2u);
  const uint32_t first = KeyOf(routes.sent[0]);
  const uint32_t second = KeyOf(routes.sent[1]);
  // Both requests fall in the same manual millisecond, so the second key is raised past the first.
  EXPECT_NE(first, second);
  EXPECT_EQ(manager->PendingCount(), 2u);
  // Answered in reverse order, each still reaches the watcher with its own gid and result code.
  Answer(200, second, 7, 8, {});
  Answer(500, first, 7, 5, {});
  EXPECT_EQ(heard.lines, (Strings{"res 200 7 8", "res 500 7 5"}));
}

TEST_F(GTopicMsgManagerTest, TwoUnansweredRequestsInOneMillisecondBothTimeOut) {
  manager->UpdateGMemberMsgs(7, 5, {}, {});
  manager->UpdateGMemberMsgs(7, 8, {1, 2}, {});
  hostloop::Advance(15000);
  // Both expire on the same tick and are reported in ascending key order.
  EXPECT_EQ(heard.lines, (Strings{"timeout 7 5", "timeout 7 8 1 2"}));
}

TEST_F(GTopicMsgManagerTest, FifteenTicksWithoutAnswerTimeOutAndALaterAnswerIsOnlyLogged) {
  manager->UpdateGMemberMsgs(7, 5, {9}, {});
  const uint32_t key = KeyOf(routes.sent[0]);
  // Fourteen ticks are not enough; the fifteenth expires the request.
  hostloop::Advance(14000);
  EXPECT_TRUE(heard.lines.empty());
  hostloop::Advance(1000);
  EXPECT_EQ(heard.lines, Strings{"timeout 7 5 9"});
  // An answer that arrives after its time-out finds no entry and is only logged.
  Answer(200, key, 7, 5, {9});
  EXPECT_EQ(heard.lines, Strings{"timeout 7 5 9"});
  // No second time-out follows, since the entry left pending_ when it expired.
  hostloop::Advance(60000);
  EXPECT_EQ(heard.lines.size(), 1u);
}

TEST_F(GTopicMsgManagerTest, ResetForgetsPendingRequestsSilently) {
  manager->UpdateGMemberMsgs(7, 5, {}, {});
  const uint32_t key = KeyOf(routes.sent[0]);
  manager->Reset();
  hostloop::Advance(20000);
  Answer(200, key, 7, 5, {});
  // An empty body under the response uri also produces no watcher call.
  Deliver(dispatcher, CGTopicMsgManager::kUriRes, std::string(), 500);
  EXPECT_TRUE(heard.lines.empty());
}

}  // namespace
}  // namespace protocol::gmsgcache
