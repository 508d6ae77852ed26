/*
 * Drives CIMReqTimeout with a manual clock, a FakeSender as its request sender and a
 * RecordingWatcher as its observer. The tests check expiry at and past the limit, tick-count
 * wraps, expected-answer counting, per-kind limits, URI countdowns, report cadence and state
 * notices, and observers or sends that reset the monitor mid-call. Each expectation follows from
 * how many 5 s checks and 10 s sweeps a given advance crosses.
 */
#include "login/req_timeout.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "login/login_test_fakes.h"
#include "tests/support/log_capture.h"

namespace protocol::imreqtimeout {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakeSender;

// The tick at construction in most tests, so a key set at once carries start tick 1000 in logs and
// reports.
constexpr uint64_t kStartMs = 1000;

// Records every callback and can run a hook inside onUriTimeout or onLoginKpiFailure to act on the
// monitor mid-notification.
class RecordingWatcher : public IReqTimeoutWatcher {
 public:
  void onUriTimeout(uint32_t& uri, std::string& text) override {
    uriTimeouts.push_back(uri);
    texts.push_back(text);
    if (onUri) onUri();
  }
  void onKpiState(uint32_t& state) override { states.push_back(state); }
  void onLoginKpiFailure() override {
    ++loginFailures;
    if (onLogin) onLogin();
  }

  std::vector<uint32_t> uriTimeouts;
  std::vector<std::string> texts;
  std::vector<uint32_t> states;
  int loginFailures = 0;
  std::function<void()> onUri;
  std::function<void()> onLogin;
};

class FixedAddresses : public LinkAddressSource {
 public:
  std::string TcpLinkAddress() override { return "10.0.0.1"; }
  std::string UdpLinkAddress() override { return "10.0.0.2"; }
};

class ReqTimeoutTest : public ::testing::Test {
 protected:
  // Checks run every 5 s and sweeps every 10 s, counted from construction.
  void Start(uint64_t startMs) {
    hostloop::UseManualClock(startMs);
    monitor = std::make_unique<CIMReqTimeout>();
    monitor->link().set(&link);
    monitor->addWatcher(&watcher);
  }
  void SetUp() override { Start(kStartMs); }
  void TearDown() override { monitor.reset(); }

  std::vector<PCS_KpiReport> Reports() const {
    std::vector<PCS_KpiReport> reports;
    for (const auto& s : link.sent) {
      if (s.uri == PCS_KpiReport::kUri) reports.push_back(Decode<PCS_KpiReport>(s.body));
    }
    return reports;
  }

  FakeSender link;
  RecordingWatcher watcher;
  std::unique_ptr<CIMReqTimeout> monitor;
};

// SetResCount 40 followed by 39 answers leaves one answer pending; at tick 61000 the elapsed 60000
// equals the limit, so the key survives until the check at tick 66000.
TEST_F(ReqTimeoutTest, ImidMissingOneAnswerFailsOnceAtTheFirstCheckAfter60s) {
  monitor->SetVersion(u"4.2");
  monitor->SetTimeout(1, "imid", 60000);
  monitor->SetResCount(1, "imid", 40);
  for (int i = 0; i < 39; ++i) monitor->UnSetTimeout(1, "imid", 1);
  ASSERT_TRUE(monitor->HasKey(1, "imid"));

  hostloop::Advance(60000);  // the check at 60 s: exactly at the limit
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
  LogCapture cap;
  hostloop::Advance(5000);
  EXPECT_EQ(monitor->GetFailureCount(), 1u);
  EXPECT_FALSE(monitor->HasKey(1, "imid"));
  EXPECT_EQ(monitor->GetKpiState(), 2u);
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::CheckKPI] type:1, time:1000, data:imid is timeout, current time:66000"));
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::SetFailure] type:1, key:imid, failtime:1000, tcp:, udp:"));

  // Check 12 found no failures; check 24, at tick 121000, finds one, sends it and leaves the list
  // empty.
  hostloop::Advance(55000);  // the 24th check, at 121 s, reports
  ASSERT_EQ(link.sent.size(), 1u);
  const std::string expected_body = std::string(
                                        "\xA8\xD8\x01\x00"  // report tick 121000
                                        "\x03\x00"
                                        "4.2"               // version
                                        "\x01\x00\x00\x00"  // one failure
                                        "\x01"              //   kind 1
                                        "\xE8\x03\x00\x00"  //   fail tick 1000
                                        "\x04\x00"
                                        "imid",
                                        24);
  EXPECT_EQ(link.sent[0].uri, PCS_KpiReport::kUri);
  EXPECT_EQ(link.sent[0].body, expected_body);
  EXPECT_EQ(link.sent[0].wire.substr(0, 10), std::string("\x22\x00\x00\x00\xFB\x66\x00\x00\xC8\x00", 10));
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
  hostloop::Advance(120000);
  EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(ReqTimeoutTest, TickWrapBetweenSetAndCheckGivesTheTrueElapsedTime) {
  monitor.reset();
  // Starting 30 s before the 32-bit tick count wraps puts the 5 s checks on both sides of the
  // wrap.
  Start(0x100000000ull - 30000);  // the tick count wraps 30 s after start
  const uint32_t start = hostloop::GetTickCount();
  monitor->SetTimeout(1, "buddylist", 60000);
  monitor->SetTimeout(0, "imlogin", 3000);

  // imlogin, with its 3 s limit, already failed at the first check; buddylist's elapsed time by
  // unsigned difference is 35000, under 60000.
  hostloop::Advance(35000);  // past the wrap; only "imlogin" is late
  EXPECT_TRUE(monitor->HasKey(1, "buddylist"));
  EXPECT_FALSE(monitor->HasKey(0, "imlogin"));
  hostloop::Advance(30000);  // the report at 60 s took "imlogin"; "buddylist" fails at 65 s
  EXPECT_FALSE(monitor->HasKey(1, "buddylist"));
  EXPECT_EQ(monitor->GetFailureCount(), 1u);

  hostloop::Advance(55000);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(reports[0].failures.size(), 1u);
  ASSERT_EQ(reports[1].failures.size(), 1u);
  EXPECT_EQ(reports[0].failures[0].key, "imlogin");
  EXPECT_EQ(reports[1].failures[0].key, "buddylist");
  // The fail ticks are the start tick from before the wrap.
  EXPECT_EQ(reports[1].failures[0].failTick, start);
  EXPECT_EQ(reports[1].reportTick, static_cast<uint32_t>(start + 120000));
}

TEST_F(ReqTimeoutTest, LateCompletionAfterAWrapIsMeasuredAcrossIt) {
  monitor.reset();
  Start(0x100000000ull - 1000);
  // Started 1 s before the wrap: 2000 ms later the tick is small, but the unsigned difference is
  // 2000, within 60000.
  monitor->SetTimeout(1, "imonline", 60000);
  hostloop::Advance(2000);
  monitor->UnSetTimeout(1, "imonline", 1);  // 2 s later, across the wrap: in time
  EXPECT_EQ(monitor->GetFailureCount(), 0u);

  // The kind exists, so this call lowers its limit to 1000 and inserts the key afresh; 1500 ms
  // later the answer is late.
  monitor->SetTimeout(1, "imonline", 1000);
  hostloop::Advance(1500);
  monitor->UnSetTimeout(1, "imonline", 1);
  EXPECT_EQ(monitor->GetFailureCount(), 1u);
}

TEST_F(ReqTimeoutTest, AnswerThatCompletesTooLateCountsAsAFailure) {
  FixedAddresses addresses;
  monitor->SetAddressSource(&addresses);
  LogCapture cap;
  // Limit 100, answered at 200 ms with res 5, more than the one answer expected: the count clamps
  // to zero, the key ends, and one failure is logged with both addresses.
  monitor->SetTimeout(3, "chat", 100);
  hostloop::Advance(200);
  monitor->UnSetTimeout(3, "chat", 5);
  EXPECT_EQ(monitor->GetFailureCount(), 1u);
  EXPECT_FALSE(monitor->HasKey(3, "chat"));
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::UnSetTimeout] type:3, key:chat, ores:0, oexp:1, res:5"));
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::UnSetTimeout] type:3, time:1000, data:chat is timeout, current time:1200"));
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::SetFailure] type:3, key:chat, failtime:1000, tcp:10.0.0.1, udp:10.0.0.2"));

  // Exactly at the limit is still in time.
  monitor->SetTimeout(6, "host-key", 5000);
  hostloop::Advance(5000);
  monitor->UnSetTimeout(6, "host-key", 1);
  EXPECT_FALSE(monitor->HasKey(6, "host-key"));
  EXPECT_EQ(monitor->GetFailureCount(), 1u);
}

TEST_F(ReqTimeoutTest, ExpectedCountRules) {
  // Expected 0 ends the key at once, with no failure.
  monitor->SetTimeout(2, "zero", 12000);
  monitor->SetResCount(2, "zero", 0);
  EXPECT_FALSE(monitor->HasKey(2, "zero"));

  // Count-only keys end by a later count at or below the counted answers.
  for (const char* key : {"at", "below", "above"}) {
    // kCountOnly set before any answer turns each key to counting, so five answers leave all three
    // keys pending.
    monitor->SetTimeout(2, key, 12000);
    monitor->SetResCount(2, key, CIMReqTimeout::kCountOnly);
    for (int i = 0; i < 5; ++i) monitor->UnSetTimeout(2, key, 1);
    EXPECT_TRUE(monitor->HasKey(2, key));
  }
  // 5 and 3 do not exceed the five counted answers and end those keys; 7 leaves 2 more answers for
  // "above".
  monitor->SetResCount(2, "at", 5);
  monitor->SetResCount(2, "below", 3);
  monitor->SetResCount(2, "above", 7);
  EXPECT_FALSE(monitor->HasKey(2, "at"));
  EXPECT_FALSE(monitor->HasKey(2, "below"));
  monitor->UnSetTimeout(2, "above", 1);
  EXPECT_TRUE(monitor->HasKey(2, "above"));
  monitor->UnSetTimeout(2, "above", 1);
  EXPECT_FALSE(monitor->HasKey(2, "above"));
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
}

TEST_F(ReqTimeoutTest, KindRulesOnSetTimeout) {
  // The first set keeps its own limit of 1; later sets recompute 9/10*5000+5000 = 5000, and the
  // tenth key gives 10/10*5000+5000 = 10000.
  for (int i = 0; i < 9; ++i) monitor->SetTimeout(5, "msg" + std::to_string(i), 1);
  EXPECT_EQ(monitor->GetLimit(5), 5000u);
  monitor->SetTimeout(5, "msg9", 1);
  EXPECT_EQ(monitor->GetLimit(5), 10000u);

  // Kind 7 drops earlier keys when a new one is set, so only "second" stays.
  monitor->SetTimeout(7, "first", 30000);
  monitor->SetTimeout(7, "second", 30000);
  EXPECT_FALSE(monitor->HasKey(7, "first"));
  EXPECT_TRUE(monitor->HasKey(7, "second"));

  LogCapture cap;
  monitor->UpdateTimeout(1, 9000);
  EXPECT_EQ(monitor->GetLimit(1), 9000u);
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::UpdateTimeout] type:1, timeout:9000"));
  monitor->UnSetTimeout(1, "unknown", 1);
  monitor->SetResCount(9, "unknown", 1);
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
}

TEST_F(ReqTimeoutTest, UriTimeoutFiresAtTheTwelfthSweep) {
  // 120 s becomes 12 sweep units: eleven sweeps leave 1, and the twelfth fires.
  monitor->AddUriTimeout(535, 120);
  hostloop::Advance(110000);  // eleven sweeps
  EXPECT_TRUE(watcher.uriTimeouts.empty());
  LogCapture cap;
  hostloop::Advance(10000);
  EXPECT_EQ(watcher.uriTimeouts, std::vector<uint32_t>{535});
  EXPECT_EQ(watcher.texts, std::vector<std::string>{""});
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::TimeArrive] request of uri(0X0217) is timeout"));
  hostloop::Advance(600000);
  EXPECT_EQ(watcher.uriTimeouts.size(), 1u);
}

TEST_F(ReqTimeoutTest, RemovedUriTimeoutDoesNotFire) {
  monitor->AddUriTimeout(535, 120);
  monitor->AddUriTimeout(535, 120);
  // Removal takes one of the two identical countdowns; removing an unknown URI does nothing.
  monitor->RemoveUriTimeout(535);
  monitor->RemoveUriTimeout(1827);
  hostloop::Advance(200000);
  EXPECT_EQ(watcher.uriTimeouts, std::vector<uint32_t>{535});
}

TEST_F(ReqTimeoutTest, ExpiredCountdownIsTheOneRemoved) {
  // Countdowns of 12, 3 and 0 units fire at the twelfth, third and first sweeps; the expired one
  // leaves its queue wherever it sits.
  monitor->AddUriTimeout(1827, 120);
  monitor->AddUriTimeout(1827, 30);
  monitor->AddUriTimeout(5917, 5);  // shorter than one sweep: fires at the first
  hostloop::Advance(10000);
  EXPECT_EQ(watcher.uriTimeouts, std::vector<uint32_t>{5917});
  hostloop::Advance(20000);
  EXPECT_EQ(watcher.uriTimeouts, (std::vector<uint32_t>{5917, 1827}));
  hostloop::Advance(90000);
  EXPECT_EQ(watcher.uriTimeouts, (std::vector<uint32_t>{5917, 1827, 1827}));
}

TEST_F(ReqTimeoutTest, ObserverMayChangeCountdownsWhileBeingTold) {
  monitor->AddUriTimeout(535, 10);
  monitor->AddUriTimeout(791, 10);
  // Both countdowns expire in the first sweep and are collected before anyone is told; each of the
  // two notices adds two countdowns, and removing 791 finds its queue already empty.
  watcher.onUri = [&] {
    monitor->RemoveUriTimeout(791);
    monitor->AddUriTimeout(2839, 10);
    monitor->AddUriTimeout(2840, 10);
  };
  hostloop::Advance(10000);
  watcher.onUri = nullptr;
  EXPECT_EQ(watcher.uriTimeouts, (std::vector<uint32_t>{535, 791}));
  hostloop::Advance(10000);
  // The four added one-unit countdowns all fire at the next sweep.
  EXPECT_EQ(watcher.uriTimeouts.size(), 2u + 4u);
}

TEST_F(ReqTimeoutTest, ReportCadenceAndStateAtFiveMinutes) {
  // kFailNow stamps the current tick, 1000; check 12 at 60 s reports the failure, and no state is
  // told before check 60.
  monitor->SetFailure(9, "told by the host", CIMReqTimeout::kFailNow);
  hostloop::Advance(60000);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].failures[0].failTick, kStartMs);
  EXPECT_TRUE(watcher.states.empty());

  hostloop::Advance(180000);  // 241 s: nothing new to report
  EXPECT_EQ(Reports().size(), 1u);
  monitor->SetFailure(10, "late", 1234);
  // Check 60, 300 s after construction, tells state 2, resets it to 0 and sends the failure added
  // since.
  hostloop::Advance(60000);  // 301 s: the boundary tells the state, then reports
  EXPECT_EQ(watcher.states, std::vector<uint32_t>{2});
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[1].failures[0].failTick, 1234u);
  EXPECT_EQ(monitor->GetKpiState(), 0u);

  // SetTimeout lifts the idle state to 1, which is told at the next boundary; the key is exactly
  // at its limit at the following boundary, so the state stays 0 and nobody is told.
  monitor->SetTimeout(1, "imid", 600000);
  hostloop::Advance(300000);
  EXPECT_EQ(watcher.states, (std::vector<uint32_t>{2, 1}));
  hostloop::Advance(300000);
  EXPECT_EQ(watcher.states.size(), 2u);
}

TEST_F(ReqTimeoutTest, LoginFailureIsToldToObservers) {
  // The 3 s limit fails at the 5 s check; only kind 0 notifies, so the kind 1 failure below adds
  // nothing.
  monitor->SetTimeout(0, "imlogin", 3000);
  hostloop::Advance(5000);
  EXPECT_EQ(watcher.loginFailures, 1);
  monitor->SetFailure(1, "imid", CIMReqTimeout::kFailNow);
  EXPECT_EQ(watcher.loginFailures, 1);
}

TEST_F(ReqTimeoutTest, ObserverThatResetsDuringTheCheckEndsItSafely) {
  // The kind 0 key is expired first in map order, and its observer resets: the failure just
  // recorded is cleared, the kind 1 keys are dropped, and the URI countdown goes too.
  monitor->SetTimeout(0, "imlogin", 100);
  monitor->SetTimeout(1, "buddylist", 100);
  monitor->SetTimeout(1, "imid", 100);
  monitor->AddUriTimeout(535, 120);
  watcher.onLogin = [&] { monitor->Reset(); };
  hostloop::Advance(5000);

  EXPECT_EQ(watcher.loginFailures, 1);
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
  EXPECT_FALSE(monitor->HasKey(1, "imid"));
  hostloop::Advance(200000);
  EXPECT_TRUE(watcher.uriTimeouts.empty());
}

TEST_F(ReqTimeoutTest, SendThatResetsTheMonitorKeepsTheReportWhole) {
  // At 60 s the report takes both failures before sending; the send resets the monitor and records
  // a new failure, which stays for the next report.
  monitor->SetFailure(9, "a", 1);
  monitor->SetFailure(9, "b", 2);
  link.onSend = [&] {
    monitor->Reset();
    monitor->SetFailure(9, "during the send", 3);
  };
  hostloop::Advance(60000);
  link.onSend = nullptr;
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].failures.size(), 2u);
  EXPECT_EQ(monitor->GetFailureCount(), 1u);
}

TEST_F(ReqTimeoutTest, ReportIsDroppedWhenRefusedOrWithoutLink) {
  // The fake records the refused send; the failure was taken out before the send, so none remain.
  link.accept = false;
  monitor->SetFailure(9, "a", 1);
  hostloop::Advance(60000);
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(monitor->GetFailureCount(), 0u);

  monitor->link().set(nullptr);
  monitor->SetFailure(9, "b", 1);
  hostloop::Advance(60000);
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
}

TEST_F(ReqTimeoutTest, TextsTooLongForTheirFieldAreRefusedAtTheEntry) {
  LogCapture cap;
  // 0x10000 bytes is one over kMaxVarstrBytes, so the key is refused at both entries, and the long
  // version below keeps "1.0".
  const std::string longKey(0x10000, 'k');
  monitor->SetTimeout(6, longKey, 5000);
  monitor->SetFailure(6, longKey, CIMReqTimeout::kFailNow);
  EXPECT_FALSE(monitor->HasKey(6, longKey));
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
  EXPECT_TRUE(cap.has(3, "[CIMReqTimeout::SetTimeout] key of 65536 bytes refused"));
  EXPECT_TRUE(cap.has(3, "[CIMReqTimeout::SetFailure] key of 65536 bytes refused"));

  monitor->SetVersion(u"1.0");
  monitor->SetVersion(std::u16string(0x10000, u'v'));
  EXPECT_TRUE(cap.has(3, "[CIMReqTimeout::SetVersion] version of 65536 bytes refused"));
  const std::string longest(0xFFFF, 'k');
  monitor->SetFailure(6, longest, 5);
  EXPECT_NO_THROW(hostloop::Advance(60000));
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].version, "1.0");
  EXPECT_EQ(reports[0].failures[0].key, longest);
}

TEST_F(ReqTimeoutTest, ResetForgetsEverything) {
  monitor->SetTimeout(1, "imid", 60000);
  monitor->SetFailure(9, "a", 1);
  monitor->AddUriTimeout(535, 10);
  // Resetting after the first check clears keys, failures, countdowns, state and the check count,
  // so ten minutes pass with no report, time-out or state notice.
  hostloop::Advance(5000);
  monitor->Reset();
  EXPECT_EQ(monitor->GetKpiState(), 0u);
  EXPECT_EQ(monitor->GetFailureCount(), 0u);
  hostloop::Advance(600000);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(watcher.uriTimeouts.empty());
  EXPECT_TRUE(watcher.states.empty());
}

TEST_F(ReqTimeoutTest, InstancePointerIsClearedWithItsObject) {
  CIMReqTimeout::SetInstance(monitor.get());
  EXPECT_EQ(CIMReqTimeout::Instance(), monitor.get());
  monitor.reset();
  EXPECT_EQ(CIMReqTimeout::Instance(), nullptr);
}

}  // namespace
}  // namespace protocol::imreqtimeout
