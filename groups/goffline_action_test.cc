/*
 * Drives CGofflineAction through a real module dispatcher. Get requests go to fake routes, and
 * answers are delivered as framed packets. A Probe registered on a few change URIs records what
 * each replay reaches. The fixture also posts host messages to a counting window, to check the
 * one-message pump between records, and captures the log to count replay, skip and failure lines.
 * The cases cover the URI filter, the length rules, failed or empty answers and the
 * one-answer-per-Get rule.
 */
#include "groups/goffline_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/module_win_data_handler.h"
#include "engine/shared_packets.h"
#include "groups/gchat_test_support.h"
#include "groups/ginfo_store.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::goffline {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;

constexpr uint32_t kMemberChange = 3913;
constexpr uint32_t kOtherChange = 4169;
constexpr uint32_t kForeignUri = 2052;  // not a group notification: never replayed
constexpr uint32_t kRawChange = 12105;

// Every byte a handler is given.
struct RestPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  // Takes every remaining byte, so the handler sees exactly the prefix that replay cut from the
  // body.
  void unmarshal(const sox::Unpack& up) override { bytes.assign(up.pop_fetch_ptr(up.size()), up.size()); }
  std::string bytes;
};

// Stands in for the handlers a replayed record reaches: notes the value and
// whether the offline-action flag was set during the call.
struct Probe {
  // kForeignUri has a handler here, so a record that never reaches the Probe proves that
  // CGofflineAction filtered it out.
  static const FormTable<Probe>& GetFormTable() {
    using T = FormTable<Probe>;
    static const T table{
        T::row<fpt_fun_vc, &Probe::On>(kMemberChange),
        T::row<fpt_fun_vc, &Probe::On>(kOtherChange),
        T::row<fpt_fun_vc, &Probe::On>(kForeignUri),
        T::row<fpt_fun_vc, &Probe::OnRaw>(kRawChange),
    };
    return table;
  }
  // The + or - suffix records whether IsOfflineAction was true at the moment the handler ran.
  void On(const Uint32Packet& p) { seen.push_back(std::to_string(p.value) + (ginfo::IsOfflineAction() ? "+" : "-")); }
  void OnRaw(const RestPacket& p) { seen.push_back(p.bytes); }
  std::vector<std::string> seen;
};

struct Pumped : hostloop::WindowProc {
  intptr_t WndProc(uint32_t, uintptr_t, intptr_t) override {
    // Counts each host message dispatched to the window, which shows how many times replay pumped.
    ++count;
    return 0;
  }
  int count = 0;
};

OfflineAction Action(uint32_t uri, uint32_t value) {
  OfflineAction a;
  a.receiver = 100001;
  a.uri = uri;
  a.body = sox::PacketToString(Uint32Packet(value));
  // The length equals the body size, so these records replay whole.
  a.length = static_cast<uint32_t>(a.body.size());
  return a;
}

class GOfflineActionTest : public ::testing::Test {
 protected:
  GOfflineActionTest() {
    hostloop::UseManualClock();
    action.SetRoutes(&routes);
    // The timeout monitor is attached so that Get and the answer can add and remove the reply
    // timeout.
    action.reqTimeout().set(&monitor);
    // Both form tables share one dispatcher, so the answers and the replayed bytes travel the same
    // path.
    dispatcher.addForms(CGofflineAction::GetFormTable(), &action);
    dispatcher.addForms(Probe::GetFormTable(), &probe);
    window = hostloop::CreateMessageWindow(&pumped);
  }
  ~GOfflineActionTest() override { hostloop::DestroyWindow(window); }

  LogCapture cap;
  imreqtimeout::CIMReqTimeout monitor;
  FakeGChatRoutes routes;
  ModuleWinDataHandler dispatcher;
  CGofflineAction action{&dispatcher};
  Probe probe;
  Pumped pumped;
  hostloop::HWND window = 0;
};

TEST_F(GOfflineActionTest, OnlyGroupNotificationsAreReplayedInOrderWithTheFlagSetAroundEach) {
  action.Get();
  ASSERT_EQ(routes.of(CGofflineAction::kUriGet).size(), 1u);
  EXPECT_TRUE(routes.of(CGofflineAction::kUriGet)[0].body.empty());
  // Five messages wait, but only the two replayed records pump one each; the foreign record pumps
  // none.
  for (int i = 0; i < 5; ++i) hostloop::PostMessageW(window, 1, 0, 0);
  OfflineActionRes res;
  res.actions = {Action(kMemberChange, 1), Action(kForeignUri, 2), Action(kOtherChange, 3)};
  Deliver(dispatcher, CGofflineAction::kUriRes, res);
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"1+", "3+"}));
  EXPECT_FALSE(ginfo::IsOfflineAction());
  EXPECT_EQ(pumped.count, 2);
  EXPECT_EQ(routes.of(CGofflineAction::kUriDelete).size(), 1u);
  EXPECT_EQ(cap.count(1, "offline action uri 2052 not replayable"), 1u);
  EXPECT_EQ(cap.count(1, "[CGofflineAction::protocol::goffline::CGofflineAction::OnGetOfflineActionRes]  trigger "
                         "offline action for Receiver:100001"),
            2u);
}

TEST_F(GOfflineActionTest, TheServiceSeventyRowsOfTheGroupManagerAreReplayable) {
  const std::set<uint32_t>& uris = CGofflineAction::ReplayableUris();
  EXPECT_EQ(uris.count(kMemberChange), 1u);
  EXPECT_EQ(uris.count(12105), 1u);
  EXPECT_EQ(uris.count(1854), 1u);
  EXPECT_EQ(uris.count(kForeignUri), 0u);
  size_t groupRows = 0;
  for (uint32_t uri : uris) groupRows += (uri & 0xFF) == 70;
  EXPECT_GT(groupRows, 10u);
}

TEST_F(GOfflineActionTest, ARecordLongerThanItsBodyIsSkipped) {
  action.Get();
  OfflineActionRes res;
  OfflineAction cut = Action(kMemberChange, 1);
  // A length of 400 exceeds the body, so only the second record replays, yet the delete is still
  // sent because the list was not empty.
  cut.length = 400;
  res.actions = {cut, Action(kOtherChange, 3)};
  Deliver(dispatcher, CGofflineAction::kUriRes, res);
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"3+"}));
  EXPECT_EQ(routes.of(CGofflineAction::kUriDelete).size(), 1u);
}

// The record's length, not its body's size, says what the handler gets.
TEST_F(GOfflineActionTest, ARecordShorterThanItsBodyReplaysOnlyItsLength) {
  action.Get();
  OfflineActionRes res;
  OfflineAction a;
  a.uri = kRawChange;
  a.body = "abcdef";
  // Lengths 6, 3 and 0 give the whole body, its first three bytes and an empty packet.
  for (uint32_t length : {6u, 3u, 0u}) {
    a.length = length;
    res.actions.push_back(a);
  }
  Deliver(dispatcher, CGofflineAction::kUriRes, res);
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"abcdef", "abc", ""}));
}

TEST_F(GOfflineActionTest, AnEmptyOrFailedAnswerDeletesNothing) {
  // Three Gets let all three answers through. The empty success logs no failure, while the 500
  // answer and the bodiless 404 each log one.
  for (int i = 0; i < 3; ++i) action.Get();
  OfflineActionRes empty;
  Deliver(dispatcher, CGofflineAction::kUriRes, empty);
  OfflineActionRes failed;
  failed.resCode = 500;
  failed.actions = {Action(kMemberChange, 1)};
  Deliver(dispatcher, CGofflineAction::kUriRes, failed);
  Deliver(dispatcher, CGofflineAction::kUriRes, std::string(), 404);
  EXPECT_TRUE(probe.seen.empty());
  EXPECT_TRUE(routes.of(CGofflineAction::kUriDelete).empty());
  EXPECT_EQ(cap.count(1, "[CGofflineAction::protocol::goffline::CGofflineAction::OnGetOfflineActionRes] failed"), 2u);
}

TEST_F(GOfflineActionTest, EachGetTakesOneAnswerAndAnAnswerNobodyAskedForReplaysNothing) {
  action.Get();
  action.Get();
  OfflineActionRes res;
  res.actions = {Action(kMemberChange, 1)};
  // Against two Gets, the first two answers replay and delete and the last two are dropped; the
  // test expects a single matching log line for the dropped pair.
  for (int i = 0; i < 4; ++i) Deliver(dispatcher, CGofflineAction::kUriRes, res);
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"1+", "1+"}));
  EXPECT_EQ(routes.of(CGofflineAction::kUriDelete).size(), 2u);
  EXPECT_EQ(cap.countContaining("Not asked for, dropped (URI=572)"), 1u);
}

}  // namespace
}  // namespace protocol::goffline
