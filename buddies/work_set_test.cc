/*
 * Checks the add-buddy policy worker against a fake sender, a real request-timeout monitor and a
 * manual clock. Answers go through the dispatcher as wire packets, so the tests also exercise the
 * packet layouts and the form table. The fixture reads every stored value through the public
 * getters and counts watcher calls to show which answers notify the host.
 */
#include "buddies/work_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/module_win_data_handler.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Deliver;
using testing::FakeSender;

// Counts onCeLueSet and onCeLueGot so tests can see which answers reached the host.
class CountingWatcher : public IWorkSetWatcher {
 public:
  void onCeLueSet() override { ++sets; }
  void onCeLueGot() override { ++gots; }
  int sets = 0;
  int gots = 0;
};

// Collects the uris whose timeout fired; the other watcher calls are ignored.
class TimeoutWatcher : public IReqTimeoutWatcher {
 public:
  void onUriTimeout(uint32_t& uri, std::string&) override { uris.push_back(uri); }
  void onKpiState(uint32_t&) override {}
  void onLoginKpiFailure() override {}
  std::vector<uint32_t> uris;
};

CeLueRecord Policy(uint32_t celue, uint32_t value, const std::string& answer, const std::string& question,
                   uint8_t flag = 0) {
  return CeLueRecord{celue, value, answer, question, flag};
}

class WorkSetTest : public ::testing::Test {
 protected:
  WorkSetTest() {
    // A manual clock means only hostloop::Advance moves time for the monitor.
    hostloop::UseManualClock(1000);
    monitor = std::make_unique<imreqtimeout::CIMReqTimeout>();
    monitor->addWatcher(&timeouts);
    workSet.link().set(&sender);
    workSet.reqTimeout().set(monitor.get());
    workSet.addWatcher(&watcher);
    dispatcher.addForms(CCDoWorkSet::GetFormTable(), &workSet);
  }
  ~WorkSetTest() override {
    // The monitor is destroyed first, while the manual clock it ran on is still in place.
    monitor.reset();
    hostloop::UseRealClock();
  }

  // Picks the packet type by uri, since 7197 and 30237 share the body shape apart from the
  // trailing flag.
  void SetAnswer(uint32_t uri, uint32_t bodyRes, const CeLueRecord& policy) {
    if (uri == PCS_SetCeLueRes::kUri) {
      PCS_SetCeLueRes res;
      res.resCode = bodyRes;
      res.policy = policy;
      Deliver(dispatcher, uri, res);
    } else {
      PCS_SetCeLueRes2 res;
      res.resCode = bodyRes;
      res.policy = policy;
      Deliver(dispatcher, uri, res);
    }
  }
  void GetAnswer(const CeLueRecord& policy) {
    PCS_GetCeLueRes res;
    res.policy = policy;
    Deliver(dispatcher, PCS_GetCeLueRes::kUri, res);
  }
  struct Stored {
    uint32_t celue;
    uint32_t jifen;
    std::u16string question;
    std::u16string answer;
    uint8_t flag;
  };
  // Reads every stored value through the host getters, as the host would.
  Stored stored() {
    Stored s{};
    workSet.GetCeLue(s.celue);
    workSet.GetJiFenLimit(s.jifen);
    workSet.GetQuestionEx(s.question, s.answer, s.flag);
    return s;
  }
  // Puts a question policy in place through a fetch answer.
  void HoldQuestionPolicy() { GetAnswer(Policy(4, 0, "blue", "colour?", 1)); }

  LogCapture cap;
  FakeSender sender;
  TimeoutWatcher timeouts;
  std::unique_ptr<imreqtimeout::CIMReqTimeout> monitor;
  ModuleWinDataHandler dispatcher;
  CCDoWorkSet workSet;
  CountingWatcher watcher;
};

// Requests go out in call order, and nothing is stored until an answer arrives.
TEST_F(WorkSetTest, SetRequestsCarryThePolicyAndChangeNothingLocally) {
  workSet.Ansy_SetCeLue(2);
  workSet.Ansy_SetJiFenLimit(50);
  workSet.Ansy_SetQuestionLimit(u"颜色?", u"蓝");
  workSet.SetQuestionLimit(u"q", u"a", 1);
  ASSERT_EQ(sender.sent.size(), 4u);
  struct Want {
    uint32_t celue, value;
    std::string answer, question;
    uint8_t flag;
  };
  // Expected bodies in send order: the plain policy, the points limit in value, then question and
  // answer as UTF-8 with flag 0, and finally a flag set only by SetQuestionLimit.
  const std::vector<Want> want = {
      {2, 0, "", "", 0}, {3, 50, "", "", 0}, {4, 0, "蓝", "颜色?", 0}, {4, 0, "a", "q", 1}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(sender.sent[i].uri, PCS_SetCeLue::kUri);
    const PCS_SetCeLue req = Decode<PCS_SetCeLue>(sender.sent[i].body);
    EXPECT_EQ(req.celue, want[i].celue) << i;
    EXPECT_EQ(req.value, want[i].value) << i;
    EXPECT_EQ(req.answer, want[i].answer) << i;
    EXPECT_EQ(req.question, want[i].question) << i;
    EXPECT_EQ(req.flag, want[i].flag) << i;
  }
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::Ansy_SetCeLue] celue:2 ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::Ansy_SetJiFenLimit] jifen:50 ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::Ansy_SetQuestionLimit] question:颜色?,start"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::Ansy_SetQuestionLimit] question:颜色?,ok"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::SetQuestionLimit] ok"));
  const Stored s = stored();
  // The getters still report the reset policy 1.
  EXPECT_EQ(s.celue, 1u);
  EXPECT_EQ(s.jifen, 0u);
  EXPECT_TRUE(s.question.empty());
}

TEST_F(WorkSetTest, SetCeLueSendsOnlyThePlainPoliciesButAlwaysLogs) {
  // Of six values only 1 and 2 are sent; every call logs, including the dropped 0, 3, 4 and 9.
  for (uint32_t celue : {0u, 1u, 2u, 3u, 4u, 9u}) workSet.Ansy_SetCeLue(celue);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(Decode<PCS_SetCeLue>(sender.sent[0].body).celue, 1u);
  EXPECT_EQ(Decode<PCS_SetCeLue>(sender.sent[1].body).celue, 2u);
  for (const char* line : {"[CCDoWorkSet::Ansy_SetCeLue] celue:3 ok", "[CCDoWorkSet::Ansy_SetCeLue] celue:4 ok",
                           "[CCDoWorkSet::Ansy_SetCeLue] celue:0 ok"}) {
    EXPECT_TRUE(cap.has(1, line)) << line;
  }
}

TEST_F(WorkSetTest, SetAnswersOverwriteEveryParameterWhateverThePolicy) {
  HoldQuestionPolicy();
  // Policy 2 still overwrites the question, answer and points limit with the answer's empty
  // strings and 7.
  SetAnswer(PCS_SetCeLueRes::kUri, 200, Policy(2, 7, "", "", 1));
  Stored s = stored();
  EXPECT_EQ(s.celue, 2u);
  EXPECT_EQ(s.jifen, 7u);
  EXPECT_TRUE(s.question.empty());
  EXPECT_TRUE(s.answer.empty());
  EXPECT_EQ(s.flag, 1);  // 7197 carries no flag: the stored one stays
  EXPECT_EQ(watcher.sets, 1);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::onSetCeLueRes] celue:2,after forEachWatcher0"));

  // The newer set answer also replaces the flag, here with 0.
  SetAnswer(PCS_SetCeLueRes2::kUri, 200, Policy(4, 0, "42", "answer?", 0));
  s = stored();
  EXPECT_EQ(s.celue, 4u);
  EXPECT_EQ(s.question, u"answer?");
  EXPECT_EQ(s.answer, u"42");
  EXPECT_EQ(s.flag, 0);
  EXPECT_EQ(watcher.sets, 2);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::onSetCeLueRes2] celue:4,after forEachWatcher0"));
}

TEST_F(WorkSetTest, RefusedSetAnswersChangeNothingAndTellNobody) {
  HoldQuestionPolicy();
  SetAnswer(PCS_SetCeLueRes::kUri, 404, Policy(3, 10, "", ""));
  // A body code other than 200 fails even with a good header.
  SetAnswer(PCS_SetCeLueRes2::kUri, 500, Policy(3, 10, "", ""));
  // A header result other than 200 brings no body: the dispatcher skips it.
  Deliver(dispatcher, PCS_SetCeLueRes2::kUri, "", 403);
  const Stored s = stored();
  EXPECT_EQ(s.celue, 4u);
  EXPECT_EQ(s.question, u"colour?");
  // No refused answer notified the host.
  EXPECT_EQ(watcher.sets, 0);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::onSetCeLueRes] failed"));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::onSetCeLueRes2] failed"));
}

TEST_F(WorkSetTest, FetchAnswerStoresOnlyWhatItsPolicyUses) {
  HoldQuestionPolicy();
  // The fetch answer that put the question policy in place already counted once.
  EXPECT_EQ(watcher.gots, 1);
  // Policy 3 takes its value but ignores the question and answer it carries.
  GetAnswer(Policy(3, 120, "ignored", "ignored", 0));
  Stored s = stored();
  EXPECT_EQ(s.celue, 3u);
  EXPECT_EQ(s.jifen, 120u);
  EXPECT_EQ(s.question, u"colour?");
  EXPECT_EQ(s.answer, u"blue");
  EXPECT_EQ(s.flag, 1);

  // Policy 1 changes neither parameter; the value 99 is dropped.
  GetAnswer(Policy(1, 99, "x", "y", 0));
  s = stored();
  EXPECT_EQ(s.celue, 1u);
  EXPECT_EQ(s.jifen, 120u);
  EXPECT_EQ(s.question, u"colour?");
  EXPECT_EQ(watcher.gots, 3);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::onGetCeLueRes] celue:1, after forEachWatcher0"));
}

TEST_F(WorkSetTest, PolicyTheModuleDoesNotKnowIsKeptAsTheServerSentIt) {
  // Unknown policy 7 is stored and notified, but its value is not taken, and a level-2 line is
  // logged.
  GetAnswer(Policy(7, 5, "a", "q", 1));
  uint32_t celue = 0;
  workSet.GetCeLue(celue);
  EXPECT_EQ(celue, 7u);
  EXPECT_EQ(stored().jifen, 0u);
  EXPECT_EQ(watcher.gots, 1);
  EXPECT_TRUE(cap.has(2, "[CCDoWorkSet::onGetCeLueRes] unknown celue:7"));
}

TEST_F(WorkSetTest, FetchIsWatchedFor120SecondsUntilItsAnswer) {
  workSet.Ansy_GetCeLue();
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, CCDoWorkSet::kGetCeLueUri);
  EXPECT_TRUE(sender.sent[0].body.empty());
  EXPECT_TRUE(cap.has(1, "[CCDoWorkSet::Ansy_GetCeLue] ok"));
  GetAnswer(Policy(2, 0, "", ""));
  // Advancing 130 s passes the 120 s timeout, but the earlier answer removed the watch, so nothing
  // fires.
  hostloop::Advance(130000);
  EXPECT_TRUE(timeouts.uris.empty());

  workSet.Ansy_GetCeLue();
  // With no answer, the same 130 s fires exactly one timeout, for the fetch uri.
  hostloop::Advance(130000);
  EXPECT_EQ(timeouts.uris, std::vector<uint32_t>{CCDoWorkSet::kGetCeLueUri});
}

TEST_F(WorkSetTest, ResetForgetsThePolicyAndTheImId) {
  HoldQuestionPolicy();
  workSet.SetMyImId(80012345);
  std::u16string text;
  workSet.GetMyImIdText(text);
  EXPECT_EQ(text, u"80012345");
  EXPECT_EQ(workSet.GetMyImId(), 80012345u);
  // Reset restores every default and clears the IM id, whose text then reads empty.
  workSet.Reset();
  workSet.GetMyImIdText(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(workSet.GetMyImId(), CCDoWorkSet::kNoImId);
  const Stored s = stored();
  EXPECT_EQ(s.celue, 1u);
  EXPECT_EQ(s.jifen, 0u);
  EXPECT_TRUE(s.question.empty());
  EXPECT_TRUE(s.answer.empty());
  EXPECT_EQ(s.flag, 0);
}

TEST_F(WorkSetTest, QuestionTooLongForTheWireIsReportedNotThrown) {
  // 70000 characters; the test expects no exception, no request sent, and one "not sent" log line
  // for the set uri.
  const std::u16string tooLong(70000, u'x');
  EXPECT_NO_THROW(workSet.Ansy_SetQuestionLimit(tooLong, u"a"));
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(cap.countContaining("request uri:117|29 not sent"), 1u);
}

}  // namespace
}  // namespace protocol::im
