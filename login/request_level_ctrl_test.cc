/*
 * Tests the delay table and the pacer against a manual clock. Each fixture test registers ids on
 * one Recorder, starts the pacer and advances the clock. It then checks which ids were called, at
 * what offset from the start, and which log lines LogCapture saw.
 */
#include "login/request_level_ctrl.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "login/request_level_define.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

// Tests count this line to check that it is written once, when the last pending id has been
// called.
constexpr char kDoneLine[] = "[CRequestLevelCtrl::__OnHander] all request has done, stop timer";

// Records each call with the time it came, in ms since the pacer started.
struct Recorder : RequestLevelCallback {
  // The fixture's Start sets this right after the pacer starts, so the recorded offsets and the
  // pacer's delays count from the same moment.
  uint64_t startMs = 0;
  std::vector<std::pair<uint32_t, uint64_t>> calls;
  // Lets a test act from inside the tick, for example to stop the pacer or register again during
  // OnCall.
  std::function<void(uint32_t)> onCall;
  void Register() override {}
  void OnCall(const uint32_t& reqId) override {
    calls.push_back({reqId, hostloop::MonotonicMs() - startMs});
    if (onCall) onCall(reqId);
  }
};

class RequestLevelCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override { hostloop::UseManualClock(); }
  void RegisterWithTableDelay(uint32_t id) {
    ctrl.Register(id, &rec, CRequestLevelDefine::GetDelay(id));
  }
  void Start() {
    ctrl.Start();
    rec.startMs = hostloop::MonotonicMs();
  }
  LogCapture cap;
  CRequestLevelCtrl ctrl;
  Recorder rec;
};

TEST(RequestLevelDefine, NamesAndDelaysFollowTheTable) {
  LogCapture cap;
  EXPECT_STREQ(ReqIdName(GET_PREPARELIST), "GET_PREPARELIST");
  EXPECT_STREQ(ReqIdName(GET_OFFLINEMSG), "GET_OFFLINEMSG");
  EXPECT_STREQ(ReqIdName(GET_VIP_ONLINE_PRI), "GET_VIP_ONLINE_PRI");
  EXPECT_STREQ(ReqIdName(17), "UNKOWN");
  // Indexed by id, in the same order as the request table.
  const uint32_t delays[] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 10, 2, 6, 7, 2, 1};
  for (uint32_t id = 0; id < 17; ++id) EXPECT_EQ(CRequestLevelDefine::GetDelay(id), delays[id]) << id;
  EXPECT_EQ(cap.size(), 0u);
  // The loop above logged nothing for known ids; only the out-of-table id adds a log line and
  // yields 0.
  EXPECT_EQ(CRequestLevelDefine::GetDelay(99), 0u);
  EXPECT_TRUE(cap.has(1, "[CRequestLevelDefine] not find request id:99"));
}

TEST_F(RequestLevelCtrlTest, CallsEachIdAtTheFirstTickAfterItsDelayThenStops) {
  RegisterWithTableDelay(GET_OFFLINEMSG);
  RegisterWithTableDelay(GET_BUDDY_ONLINE);
  EXPECT_TRUE(cap.has(1, "[CRequestLevelCtrl::Register] ReqId:11 Sleep:10S"));
  EXPECT_TRUE(cap.has(1, "[CRequestLevelCtrl::Register] ReqId:6 Sleep:1S"));
  Start();
  EXPECT_TRUE(cap.has(1, "[CRequestLevelCtrl::Start] has call"));

  // At 999 ms the elapsed time rounds down to 0 s, so the 1 s id is not due yet; one more ms
  // reaches the 1000 ms tick.
  hostloop::Advance(999);
  EXPECT_TRUE(rec.calls.empty());
  hostloop::Advance(1);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], (std::pair<uint32_t, uint64_t>{6, 1000}));
  EXPECT_FALSE(cap.has(1, kDoneLine));

  // At 10000 ms id 11 (10 s) comes due, nothing is left, and the timer stops with a single done
  // line.
  hostloop::Advance(9000);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1], (std::pair<uint32_t, uint64_t>{11, 10000}));
  EXPECT_EQ(cap.count(1, kDoneLine), 1u);
  EXPECT_FALSE(ctrl.IsRunning());

  // Once the timer has stopped, more time brings no call and no second done line.
  hostloop::Advance(5000);
  EXPECT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(cap.count(1, kDoneLine), 1u);
}

TEST_F(RequestLevelCtrlTest, ZeroDelayComesAtTheFirstTickAndReRegistrationReplaces) {
  ctrl.Register(GET_PREPARELIST, &rec, 5);
  // The second registration replaces delay 5 with 0. The registration with a null callback is
  // neither stored nor logged, which the absence of "ReqId:1 " shows.
  ctrl.Register(GET_PREPARELIST, &rec, 0);
  ctrl.Register(GET_MY_HEADPHOTO, nullptr, 0);
  EXPECT_EQ(cap.countContaining("ReqId:1 "), 0u);
  Start();
  // Even a zero delay waits for the first tick, at 500 ms.
  hostloop::Advance(500);
  EXPECT_EQ(rec.calls, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 500}}));
  EXPECT_TRUE(cap.has(1, kDoneLine));
}

TEST_F(RequestLevelCtrlTest, StartAgainRestartsTheClockForPendingIds) {
  ctrl.Register(GET_BUDDY_CHANNEL, &rec, 6);
  Start();
  hostloop::Advance(4000);
  // The second Start resets the start time, so id 13 (6 s) is not called at 5500 ms but is at 6000
  // ms after it.
  Start();
  hostloop::Advance(5500);
  EXPECT_TRUE(rec.calls.empty());
  hostloop::Advance(500);
  EXPECT_EQ(rec.calls, (std::vector<std::pair<uint32_t, uint64_t>>{{13, 6000}}));
}

TEST_F(RequestLevelCtrlTest, StopDropsPendingIds) {
  RegisterWithTableDelay(GET_BUDDY_GAME);
  Start();
  hostloop::Advance(3000);
  // Stop comes at 3000 ms, before the 7 s delay of id 14, so that id is never called and no done
  // line is written.
  ctrl.Stop();
  EXPECT_FALSE(ctrl.IsRunning());
  EXPECT_EQ(ctrl.PendingCount(), 0u);
  hostloop::Advance(10000);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_FALSE(cap.has(1, kDoneLine));
}

TEST_F(RequestLevelCtrlTest, CallbackMayStopRegisterAndRestartInsideTheTick) {
  ctrl.Register(6, &rec, 1);
  ctrl.Register(7, &rec, 1);
  ctrl.Register(8, &rec, 1);
  rec.onCall = [&](uint32_t id) {
    if (id == 6) ctrl.Stop();  // 7 and 8 are dropped although due in this tick
  };
  Start();
  hostloop::Advance(1000);
  EXPECT_EQ(rec.calls, (std::vector<std::pair<uint32_t, uint64_t>>{{6, 1000}}));

  rec.calls.clear();
  rec.onCall = [&](uint32_t id) {
    if (id == 9) ctrl.Register(9, &rec, 2);  // registers itself again for later
  };
  // The first call comes at 500 ms and the callback puts id 9 back with 2 s. Elapsed time still
  // counts from this Start, so the second call comes at 500 + 1500 = 2000 ms.
  ctrl.Register(9, &rec, 0);
  Start();
  hostloop::Advance(500);
  EXPECT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(ctrl.PendingCount(), 1u);
  hostloop::Advance(1500);
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(RequestLevelCtrlTest, WallClockJumpDoesNotFirePendingIds) {
  RegisterWithTableDelay(GET_OFFLINEMSG);
  Start();
  // Only the wall clock jumps by an hour; the monotonic time is unchanged, so the 10 s id stays
  // pending.
  hostloop::UseManualClock(hostloop::MonotonicMs(), hostloop::UnixTimeMs() + 3600 * 1000);
  hostloop::Advance(500);
  EXPECT_TRUE(rec.calls.empty());
}

TEST(RequestLevelCtrlInstance, IsProcessWideUntilItsOwnerGoes) {
  {
    CRequestLevelCtrl ctrl;
    CRequestLevelCtrl::SetInstance(&ctrl);
    EXPECT_EQ(CRequestLevelCtrl::GetInstance(), &ctrl);
  }
  // Leaving the block destroys the registered instance, and its destructor cleared the pointer.
  EXPECT_EQ(CRequestLevelCtrl::GetInstance(), nullptr);
}

}  // namespace
}  // namespace protocol::im
