/*
 * Drives CImRetryManager under a manual clock with a fake TCP sender and a fake UDP fragment
 * channel, and decodes every wrapped copy they recorded to check when it went out, over which
 * route, and with what count, task number, flags and payload. Tests read the next task number
 * before a dispatch so they know which task the copies carry. They wrap answer handling in
 * SetCurrentTask so that UnSlotDispatch and UpdateSlotDispatch act on that task. A resent login
 * request turns on the TCP prepare delay, so several tests reach that state first and then clear
 * the sent lists to start a clean schedule.
 */
#include "login/retry_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "login/login_test_fakes.h"
#include "login/wrap_request_packet.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

using testing::Decode;
using testing::FakeFragmentChannel;
using testing::FakeSender;

// Monotonic start; every expected send time below is this plus an offset, e.g. the first resend at
// 1000 + 2000 = 3000 ms.
constexpr uint64_t kStartMs = 1000;
// Wall-clock start; the manager's first task number is this in seconds, 1700000000000 / 1000 =
// 1700000000, as the wire-layout test checks.
constexpr int64_t kStartUnixMs = 1700000000000;
// A resend of a request with this URI sets the TCP prepare delay, and this URI never gets the
// immediate UDP copy.
constexpr uint32_t kLoginUri = 4631;
constexpr uint32_t kOtherUri = 26397;

using testing::UintPacket;

// Wraps a uid as the marshalled payload, so decoding a copy's payload back as UintPacket shows
// which dispatch it came from.
UintPacket Uid(uint32_t uid) { return UintPacket(uid); }

// The IM login request as the login controller builds it.
struct LoginRequest : public sox::Marshallable {
  uint32_t uid = 0;
  std::string cred1, cred2, cred3;
  uint16_t status = 0;
  void marshal(sox::Pack& p) const override {
    p << uid;
    p.push_varstr(cred1.data(), cred1.size());
    p.push_varstr(cred2.data(), cred2.size());
    p.push_varstr(cred3.data(), cred3.size());
    // The trailing constant 1 is the flag pair in the expected wire bytes below.
    p << status << static_cast<uint16_t>(1);
  }
  // Never decoded: only the marshalled form is compared.
  void unmarshal(const sox::Unpack&) override {}
};

// A packet that cannot be marshalled: its string is too long for a varstr.
struct OversizePacket : public sox::Marshallable {
  // The varstr prefix is two bytes (see 0x01, 0x00 before 'a' below), so a length of 0x10000, one
  // past what it can hold, cannot be marshalled.
  std::string text = std::string(0x10000, 'x');
  void marshal(sox::Pack& p) const override { p.push_varstr(text.data(), text.size()); }
  void unmarshal(const sox::Unpack&) override {}
};

// One wrapped copy as the fakes recorded it: send time, transport and the decoded envelope.
struct Copy {
  uint64_t atMs;
  bool overUdp;
  PCS_WrapRequest wrap;
};

class RetryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With both clocks manual, only hostloop::Advance fires the manager's resend timer, and every
    // send time is exact.
    hostloop::UseManualClock(kStartMs, kStartUnixMs);
    // Built after the clock is set, so its first task number comes from kStartUnixMs.
    manager = std::make_unique<CImRetryManager>();
    manager->SetRequestSender(&tcp);
    manager->SetFragmentChannel(&udp);
  }
  // Destroys the manager explicitly before the fakes it was given.
  void TearDown() override { manager.reset(); }

  // Every wrapped copy sent so far, in time order, TCP before UDP at one time.
  std::vector<Copy> Copies() const {
    std::vector<Copy> copies;
    for (const auto& s : tcp.sent) {
      if (s.uri == PCS_WrapRequest::kUri) copies.push_back({s.atMs, false, Decode<PCS_WrapRequest>(s.body)});
    }
    for (const auto& s : udp.sent) {
      if (s.uri == PCS_WrapRequest::kUri) copies.push_back({s.atMs, true, Decode<PCS_WrapRequest>(s.body)});
    }
    // TCP copies are appended first, so the stable sort keeps a TCP copy ahead of a UDP copy with
    // the same time.
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.atMs < b.atMs; });
    return copies;
  }

  // Runs an answer handler for the task, as the wrapped-request receiver does.
  template <typename Fn>
  void Answer(uint32_t task, Fn fn) {
    // Outside this window the current task is kNoTask, and calls made then are refused, as the
    // update tests show.
    manager->SetCurrentTask(task);
    fn();
    manager->SetCurrentTask(CImRetryManager::kNoTask);
  }

  FakeSender tcp;
  FakeFragmentChannel udp;
  std::unique_ptr<CImRetryManager> manager;
};

struct Expected {
  uint64_t afterMs;
  bool overUdp;
  uint8_t count;
};

// Checks copies in order against offsets from t; the route in each envelope must match the
// transport that carried it, and every copy must carry the same task.
void ExpectSchedule(const std::vector<Copy>& copies, uint64_t t, const std::vector<Expected>& expected,
                    uint32_t task) {
  ASSERT_EQ(copies.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copies[i].atMs, t + expected[i].afterMs);
    EXPECT_EQ(copies[i].overUdp, expected[i].overUdp);
    EXPECT_EQ(copies[i].wrap.count, expected[i].count);
    EXPECT_EQ(copies[i].wrap.route, expected[i].overUdp ? PCS_WrapRequest::kRouteUdp : PCS_WrapRequest::kRouteTcp);
    EXPECT_EQ(copies[i].wrap.task, task);
  }
}

// Copies go out 0, 2, 6 and 12 s after the dispatch, gaps of 2, 4 and 6 s; the record is still
// kept at 17 s and is gone by 77 s.
TEST_F(RetryManagerTest, NeverAnsweredRequestGoesOutFourTimesThenIsGivenUp) {
  const uint32_t task = manager->GetNextTask();
  // The checks below show where the arguments land: wrap.uri, payload uid 7, ids {7} and svid 56.
  ASSERT_TRUE(manager->SlotDispatch(kOtherUri, Uid(7), 7, 56));
  EXPECT_TRUE(manager->HasPendingCopy(task));

  // At 18000 ms on the clock, five seconds after the fourth copy, the record is still pending.
  hostloop::Advance(17000);
  EXPECT_TRUE(manager->HasPendingCopy(task));
  hostloop::Advance(60000);

  ExpectSchedule(Copies(), kStartMs, {{0, false, 0}, {2000, true, 1}, {6000, true, 2}, {12000, false, 3}}, task);
  EXPECT_FALSE(manager->HasPendingCopy(task));
  for (const Copy& c : Copies()) {
    EXPECT_EQ(c.wrap.uri, kOtherUri);
    EXPECT_EQ(c.wrap.svid, 56u);
    EXPECT_EQ(c.wrap.ids, std::vector<uint32_t>{7});
    EXPECT_EQ(Decode<UintPacket>(c.wrap.payload).value, 7u);
  }
}

TEST_F(RetryManagerTest, DispatchLogsLocalKeyAndEachResend) {
  LogCapture cap;
  const uint32_t task = manager->GetNextTask();
  // The log frames the task number with ### as the local key.
  const std::string key = "###" + std::to_string(task) + "###";
  manager->SlotDispatchAuto2(kOtherUri, Uid(1), 1, 36);
  // Reaches the 2 s resend, so its log line with Count=1 exists.
  hostloop::Advance(2000);

  // The URI is logged in hex: 26397 is 671d.
  EXPECT_TRUE(cap.has(1, "CImRetryManager::SlotDispatchAuto2 LocalKey:" + key + " uri:671d, svid:36"));
  EXPECT_TRUE(cap.has(1, "[protocol::CImRetryManager::__RetryHandler] Resend (SVID=36, Count=1, Route=2, Task=" +
                             std::to_string(static_cast<int>(task)) + ")"));
}

TEST_F(RetryManagerTest, ImmediateUdpCopyOnceLoginWasResent) {
  // The login request's first resend, at 2 s, is what turns on the prepare delay.
  manager->SlotDispatchAuto(kLoginUri, Uid(1), 1, 36);
  EXPECT_FALSE(manager->GetTcpPrepareDelay());
  hostloop::Advance(2000);  // the login request's first resend
  ASSERT_TRUE(manager->GetTcpPrepareDelay());
  // GetNextTask minus one is the login request's task; cancelling it keeps its resends out of the
  // schedule below.
  manager->CancelRetryByTaskId(manager->GetNextTask() - 1);
  tcp.sent.clear();
  udp.sent.clear();

  const uint64_t t = hostloop::MonotonicMs();
  const uint32_t task = manager->GetNextTask();
  // With the delay on, SlotDispatch2 sends a count 1 UDP copy at once, and the later resends come
  // at 4 and 10 s instead of 2, 6 and 12.
  manager->SlotDispatch2(kOtherUri, Uid(2), 2, 56);
  hostloop::Advance(60000);

  ExpectSchedule(Copies(), t, {{0, false, 0}, {0, true, 1}, {4000, true, 2}, {10000, false, 3}}, task);
}

TEST_F(RetryManagerTest, LoginRequestNeverGetsTheImmediateUdpCopy) {
  manager->SlotDispatchAuto(kLoginUri, Uid(1), 1, 36);
  hostloop::Advance(2000);
  manager->CancelRetryByTaskId(manager->GetNextTask() - 1);
  tcp.sent.clear();
  udp.sent.clear();

  const uint32_t task = manager->GetNextTask();
  // The same call with the login URI sends only the TCP copy at once, then the normal 2 s UDP
  // resend.
  manager->SlotDispatch2(kLoginUri, Uid(2), 2, 36);
  EXPECT_TRUE(udp.sent.empty());
  hostloop::Advance(2000);
  ExpectSchedule(Copies(), kStartMs + 2000, {{0, false, 0}, {2000, true, 1}}, task);
}

TEST_F(RetryManagerTest, TcpPrepareDelayClearedByFreshLoginNotByReset) {
  manager->SlotDispatchAuto(kLoginUri, Uid(1), 1, 36);
  hostloop::Advance(2000);
  ASSERT_TRUE(manager->GetTcpPrepareDelay());

  // Reset leaves the delay set; only the next login dispatch clears it.
  manager->Reset();
  EXPECT_TRUE(manager->GetTcpPrepareDelay());
  manager->SlotDispatchAuto2(kLoginUri, Uid(1), 1, 36);
  EXPECT_FALSE(manager->GetTcpPrepareDelay());
}

// The answer and the cancel both come before the 2 s resend, so only the two TCP sends at time 0
// exist.
TEST_F(RetryManagerTest, AnswerEndsTheResends) {
  const uint32_t plain = manager->GetNextTask();
  manager->SlotDispatch(kOtherUri, Uid(1), 1, 56);
  const uint32_t automatic = manager->GetNextTask();
  manager->SlotDispatchAuto(kOtherUri, Uid(2), 2, 56);
  // IsAutoTask returns an int: 1 for a task dispatched through SlotDispatchAuto, 0 for a plain
  // one.
  EXPECT_EQ(manager->IsAutoTask(automatic), 1);
  EXPECT_EQ(manager->IsAutoTask(plain), 0);

  hostloop::Advance(1000);
  Answer(plain, [&] { manager->UnSlotDispatch(); });
  manager->CancelRetryByTaskId(automatic);
  hostloop::Advance(60000);

  EXPECT_EQ(tcp.sent.size(), 2u);
  EXPECT_TRUE(udp.sent.empty());
  EXPECT_FALSE(manager->HasPendingCopy(plain));
  EXPECT_FALSE(manager->HasPendingCopy(automatic));
}

TEST_F(RetryManagerTest, UpdateSlotDispatchReplacesOnlyWhatLaterResendsCarry) {
  const uint32_t task = manager->GetNextTask();
  // Connection flag 1 goes on the first send only; the record the resends use keeps 0.
  manager->SetWrapFlags(1);
  manager->SlotDispatch(kOtherUri, Uid(1), std::vector<uint32_t>{1, 2, 3}, 56);
  hostloop::Advance(2000);  // count 1 with the first payload

  // Runs at 3000 ms, after the count 1 resend, so copies 0 and 1 keep the first payload and copies
  // 2 and 3 carry the new URI, svid, ids and payload; the resend times do not restart.
  Answer(task, [&] { EXPECT_TRUE(manager->UpdateSlotDispatch(kOtherUri + 1, Uid(3), 3, 57)); });
  hostloop::Advance(60000);

  auto copies = Copies();
  ExpectSchedule(copies, kStartMs, {{0, false, 0}, {2000, true, 1}, {6000, true, 2}, {12000, false, 3}}, task);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copies[i].wrap.uri, kOtherUri);
    EXPECT_EQ(copies[i].wrap.ids, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(Decode<UintPacket>(copies[i].wrap.payload).value, 1u);
  }
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(copies[i].wrap.uri, kOtherUri + 1);
    EXPECT_EQ(copies[i].wrap.svid, 57u);
    EXPECT_EQ(copies[i].wrap.ids, std::vector<uint32_t>{3});
    EXPECT_EQ(Decode<UintPacket>(copies[i].wrap.payload).value, 3u);
  }
  // The first send carries the connection's flags, the resends the record's.
  EXPECT_EQ(copies[0].wrap.flags, 1u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(copies[i].wrap.flags, 0u);
}

TEST_F(RetryManagerTest, UpdateOutsideAnAnswerOrAfterTheEndChangesNothing) {
  const uint32_t task = manager->GetNextTask();
  manager->SlotDispatch(kOtherUri, Uid(1), 1, 56);
  // Outside Answer the current task is kNoTask, so the update is refused.
  EXPECT_FALSE(manager->UpdateSlotDispatch(kOtherUri, Uid(9), 9, 56));
  Answer(task, [&] { manager->UnSlotDispatch(); });
  // The answer ended the record, so nothing is left to update, and 60 s later only the first send
  // exists.
  Answer(task, [&] { EXPECT_FALSE(manager->UpdateSlotDispatch(kOtherUri, Uid(9), 9, 56)); });
  hostloop::Advance(60000);
  EXPECT_EQ(Copies().size(), 1u);
}

TEST_F(RetryManagerTest, BodyFormKeepsCallerFlagsOnEveryCopy) {
  manager->SetWrapFlags(1);
  // The payload is already a string and travels as is. The first copy reads flags 5, with
  // connection flag 1 set and the caller passing 4; the resends carry the caller's 4 alone.
  manager->SlotDispatchAuto(444, std::string("plug"), {5}, 99, 4);
  hostloop::Advance(60000);
  auto copies = Copies();
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(copies[0].wrap.flags, 5u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(copies[i].wrap.flags, 4u);
  EXPECT_EQ(copies[0].wrap.payload, "plug");
}

TEST_F(RetryManagerTest, SingleSendsTakeATaskAndKeepNoCopy) {
  const uint32_t first = manager->GetNextTask();
  manager->SetWrapFlags(1);
  // Single sends use the count given, 3 here, take one task number each and schedule no resend, so
  // 60 s later each fake still holds only its own sends.
  manager->SlotDispatchUDP(26165, Uid(1), 1, 53, 3);
  manager->SlotDispatchTCP(26165, Uid(1), 1, 53, 3);
  manager->SlotDispatchTCP(444, std::string("x"), {}, 99, 4, 0);
  hostloop::Advance(60000);

  ASSERT_EQ(udp.sent.size(), 1u);
  ASSERT_EQ(tcp.sent.size(), 2u);
  auto overUdp = Decode<PCS_WrapRequest>(udp.sent[0].body);
  auto overTcp = Decode<PCS_WrapRequest>(tcp.sent[0].body);
  auto body = Decode<PCS_WrapRequest>(tcp.sent[1].body);
  EXPECT_EQ(overUdp.task, first);
  EXPECT_EQ(overUdp.route, PCS_WrapRequest::kRouteUdp);
  EXPECT_EQ(overUdp.count, 3);
  EXPECT_EQ(overUdp.flags, 1u);
  EXPECT_EQ(overTcp.task, first + 1);
  EXPECT_EQ(overTcp.route, PCS_WrapRequest::kRouteTcp);
  EXPECT_EQ(overTcp.count, 3);
  EXPECT_EQ(body.task, first + 2);
  EXPECT_EQ(body.flags, 5u);
  EXPECT_EQ(body.payload, "x");
  EXPECT_EQ(manager->GetNextTask(), first + 3);
}

TEST_F(RetryManagerTest, ResetSkipsOneTaskNumberAndForgetsEverything) {
  manager->SetWrapFlags(1);
  const uint32_t task = manager->GetNextTask();
  // App data set before the dispatch is read back under Answer(task) below.
  manager->SetAppData("req_uid", AppDataRequest(std::vector<uint32_t>{1}));
  manager->SlotDispatchAuto(kOtherUri, Uid(1), 1, 56);
  const uint32_t before = manager->GetNextTask();

  // Reset takes one task number without using it and makes the next one the connection's first
  // task. It clears the wrap flags, resets the UDP channel once, and drops auto tasks, pending
  // copies and app data.
  manager->Reset();
  EXPECT_EQ(manager->GetNextTask(), before + 1);
  EXPECT_EQ(manager->GetConnectionFirstTask(), before + 1);
  EXPECT_EQ(manager->GetWrapFlags(), 0u);
  EXPECT_EQ(udp.resets, 1);
  EXPECT_EQ(manager->IsAutoTask(task), 0);
  EXPECT_FALSE(manager->HasPendingCopy(task));
  Answer(task, [&] { EXPECT_EQ(manager->GetAppDataRef("req_uid").type(), AppDataRequest::kEmpty); });

  hostloop::Advance(60000);
  // Only the automatic dispatch's first send exists, because Reset removed its resends.
  EXPECT_EQ(Copies().size(), 1u);
  manager->SlotDispatch(kOtherUri, Uid(2), 2, 56);
  EXPECT_EQ(Copies().back().wrap.task, before + 1);
}

TEST_F(RetryManagerTest, TaskNumbersWrapAfterTheLargest) {
  // A Unix time of 0xFFFFFFFF seconds makes the first task number 0xFFFFFFFF, the largest uint32.
  hostloop::UseManualClock(kStartMs, int64_t{0xFFFFFFFF} * 1000);
  // No fragment channel is set here; only TCP sends are checked.
  CImRetryManager wrapping;
  wrapping.SetRequestSender(&tcp);
  EXPECT_EQ(wrapping.GetNextTask(), 0xFFFFFFFFu);
  wrapping.SlotDispatch(kOtherUri, Uid(1), 1, 56);
  wrapping.SlotDispatch(kOtherUri, Uid(2), 2, 56);
  ASSERT_EQ(tcp.sent.size(), 2u);
  EXPECT_EQ(Decode<PCS_WrapRequest>(tcp.sent[0].body).task, 0xFFFFFFFFu);
  EXPECT_EQ(Decode<PCS_WrapRequest>(tcp.sent[1].body).task, 0u);
  // The record for task 0, taken after the wrap, is kept like any other.
  EXPECT_TRUE(wrapping.HasPendingCopy(0));
}

TEST_F(RetryManagerTest, EntryNotYetDueHoldsBackLaterOnes) {
  manager->SlotDispatchAuto(kLoginUri, Uid(1), 1, 36);
  hostloop::Advance(2000);
  manager->CancelRetryByTaskId(manager->GetNextTask() - 1);
  udp.sent.clear();

  // The first request is due in 4 s (it went over UDP at once), the second in 2 s.
  const uint64_t t = hostloop::MonotonicMs();
  const uint32_t first = manager->GetNextTask();
  manager->SlotDispatch2(kOtherUri, Uid(1), 1, 56);
  // Dispatched after the first, so it sits behind it in the resend order.
  manager->SlotDispatch(kOtherUri, Uid(2), 2, 56);
  udp.sent.clear();
  hostloop::Advance(3000);
  // At 3 s the second request is a second past due, but the first, ahead of it and due at 4 s,
  // holds it back.
  EXPECT_TRUE(udp.sent.empty());
  hostloop::Advance(1000);

  // At 4 s both go out in order, the second still with count 1.
  ASSERT_EQ(udp.sent.size(), 2u);
  EXPECT_EQ(udp.sent[0].atMs, t + 4000);
  EXPECT_EQ(Decode<PCS_WrapRequest>(udp.sent[0].body).task, first);
  EXPECT_EQ(Decode<PCS_WrapRequest>(udp.sent[1].body).task, first + 1);
  EXPECT_EQ(Decode<PCS_WrapRequest>(udp.sent[1].body).count, 1);
}

TEST_F(RetryManagerTest, WrappedLoginRequestHasTheWireLayout) {
  // With the clock at 1700000000000 ms, the first task number is 1700000000, which appears
  // little-endian in the task bytes.
  ASSERT_EQ(manager->GetNextTask(), 1700000000u);  // seconds since 1970 at construction
  LoginRequest login;
  login.uid = 123456;
  login.cred1 = "a";
  login.cred2 = "bb";
  login.cred3 = "ccc";
  login.status = 1;
  manager->SlotDispatchAuto(kLoginUri, login, login.uid, 36);

  const std::vector<uint8_t> expected = {
      0x3C, 0x00, 0x00, 0x00,                          // length 60
      0x17, 0x0A, 0x01, 0x00,                          // URI 68119
      0xC8, 0x00,                                      // result code 200
      0x17, 0x12, 0x00, 0x00,                          // inner URI 4631
      0x14, 0x00, 0x00, 0x00,                          // payload length 20
      0x40, 0xE2, 0x01, 0x00,                          //   uid 123456
      0x01, 0x00, 'a',                                 //   cred1
      0x02, 0x00, 'b', 'b',                            //   cred2
      0x03, 0x00, 'c', 'c', 'c',                       //   cred3
      0x01, 0x00,                                      //   status
      0x01, 0x00,                                      //   flag
      0x01, 0x00, 0x00, 0x00, 0x40, 0xE2, 0x01, 0x00,  // ids {123456}
      0x24, 0x00, 0x00, 0x00,                          // svid 36
      0x00,                                            // count 0
      0x00,                                            // route TCP
      0x00, 0xF1, 0x53, 0x65,                          // task 1700000000
      0x00, 0x00, 0x00, 0x00,                          // flags
  };
  ASSERT_EQ(tcp.sent.size(), 1u);
  // wire is the whole framed packet the sender wrote, header included, not only the body.
  EXPECT_EQ(tcp.sent[0].wire, std::string(expected.begin(), expected.end()));
}

TEST_F(RetryManagerTest, PacketThatCannotBeMarshalledIsRefusedWithoutThrowing) {
  LogCapture cap;
  const uint32_t task = manager->GetNextTask();
  manager->SetAppData("req_uid", AppDataRequest(std::vector<uint32_t>{1}));
  // Each refusal returns false without throwing and sends nothing; at least two of the three leave
  // a log line.
  EXPECT_FALSE(manager->SlotDispatch(kOtherUri, OversizePacket(), 1, 56));
  EXPECT_FALSE(manager->SlotDispatchUDP(kOtherUri, OversizePacket(), 1, 56, 0));
  EXPECT_FALSE(manager->SendByTcp(kOtherUri, OversizePacket()));
  EXPECT_TRUE(tcp.sent.empty());
  EXPECT_TRUE(udp.sent.empty());
  EXPECT_GE(cap.countContaining("cannot be marshalled"), 2u);

  // The refused request's app data does not pass to the next dispatch.
  manager->SlotDispatch(kOtherUri, Uid(1), 1, 56);
  // Under the task number read before the refusals, the req_uid data set earlier reads kEmpty.
  Answer(task, [&] { EXPECT_EQ(manager->GetAppDataRef("req_uid").type(), AppDataRequest::kEmpty); });

  // A refused update leaves the record as it was: the 2 s resend still carries uid 1.
  Answer(task, [&] { EXPECT_FALSE(manager->UpdateSlotDispatch(kOtherUri, OversizePacket(), 1, 56)); });
  hostloop::Advance(2000);
  EXPECT_EQ(Decode<UintPacket>(Copies().back().wrap.payload).value, 1u);
}

TEST_F(RetryManagerTest, SendThatResetsTheManagerEndsTheTickSafely) {
  manager->SlotDispatch(kOtherUri, Uid(1), 1, 56);
  manager->SlotDispatch(kOtherUri, Uid(2), 2, 56);
  manager->SlotDispatch(kOtherUri, Uid(3), 3, 56);
  // The UDP fake calls this from inside its send, so the first 2 s resend resets the manager
  // mid-tick.
  udp.onSend = [&] { manager->Reset(); };
  hostloop::Advance(2000);

  // The first resend reset the manager: the other two were not sent.
  EXPECT_EQ(udp.sent.size(), 1u);
  udp.onSend = nullptr;
  hostloop::Advance(60000);
  // The reset dropped every record, so no resend follows; the three TCP sends are the first sends.
  EXPECT_EQ(udp.sent.size(), 1u);
  EXPECT_EQ(tcp.sent.size(), 3u);
}

TEST_F(RetryManagerTest, FirstSendThatResetsTheManagerSkipsTheImmediateUdpCopy) {
  manager->SlotDispatchAuto(kLoginUri, Uid(1), 1, 36);
  hostloop::Advance(2000);
  ASSERT_TRUE(manager->GetTcpPrepareDelay());
  udp.sent.clear();

  // Reset during the TCP send of SlotDispatch2; the UDP copy that would follow at once is not
  // sent.
  tcp.onSend = [&] { manager->Reset(); };
  manager->SlotDispatch2(kOtherUri, Uid(2), 2, 56);
  EXPECT_TRUE(udp.sent.empty());
}

TEST_F(RetryManagerTest, ChannelThatThrowsInsideTheTickDoesNotStopIt) {
  manager->SlotDispatch(kOtherUri, Uid(1), 1, 56);
  manager->SlotDispatch(kOtherUri, Uid(2), 2, 56);
  int calls = 0;
  udp.onSend = [&] {
    // Throws from the first resend only.
    if (++calls == 1) throw sox::PackError("append buffer overflow");
  };
  EXPECT_NO_THROW(hostloop::Advance(2000));
  // The second request's resend is still tried after the first one threw.
  EXPECT_EQ(calls, 2);
}

TEST_F(RetryManagerTest, NoSenderOrChannelSetSendsNothing) {
  CImRetryManager bare;
  // Without a sender, SlotDispatch still returns true while SendByTcp returns false; resend ticks
  // and Reset run without any channel.
  EXPECT_TRUE(bare.SlotDispatch(kOtherUri, Uid(1), 1, 56));
  EXPECT_FALSE(bare.SendByTcp(kOtherUri, Uid(1)));
  EXPECT_NO_THROW(hostloop::Advance(60000));
  bare.Reset();
}

TEST_F(RetryManagerTest, AutoTasksAreForgottenAfter601Seconds) {
  const uint32_t task = manager->GetNextTask();
  manager->SlotDispatchAuto(kOtherUri, Uid(1), 1, 56);
  // At 600 s the task still counts as automatic; by 610 s, past 601 s, it is forgotten.
  hostloop::Advance(600000);
  EXPECT_EQ(manager->IsAutoTask(task), 1);
  hostloop::Advance(10000);
  EXPECT_EQ(manager->IsAutoTask(task), 0);
}

TEST_F(RetryManagerTest, InstancePointerIsClearedWithItsObject) {
  CImRetryManager::SetInstance(manager.get());
  EXPECT_EQ(CImRetryManager::Instance(), manager.get());
  // Destroying the manager clears the process-wide pointer it was set as.
  manager.reset();
  EXPECT_EQ(CImRetryManager::Instance(), nullptr);
}

}  // namespace
}  // namespace protocol
