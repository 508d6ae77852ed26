/*
 * Drives the registry on a manual clock, so Advance fires due ticks and GetTickCount reports the
 * clock. Each test counts the loop's timers against base, the number alive before it started, and
 * TearDown destroys any registry so the next test starts without one.
 */
#include "engine/win_timer_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host_loop.h"

namespace {

using protocol::WinTimerRegistry;

struct Receiver : protocol::WinTimerReceiver {
  // Each tick stores its id and the clock reading at that moment. With once set, the receiver
  // kills its own timer inside OnTimer, as the header tells one-shot receivers to do.
  std::vector<std::pair<uint32_t, uint32_t>> ticks;  // (id, tick)
  bool once = false;
  void OnTimer(uint32_t id) override {
    ticks.push_back({id, hostloop::GetTickCount()});
    if (once) WinTimerRegistry::KillTimer(id);
  }
};

class WinTimerRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tick starts at 0, so each expected tick equals the total advanced so far.
    hostloop::UseManualClock(0, 1700000000000);
    base = hostloop::TimerCount();
  }
  void TearDown() override { WinTimerRegistry::Destroy(); }
  size_t base = 0;
};

TEST_F(WinTimerRegistryTest, SetTimerBeforeCreateReturnsZeroAndSetsNothing) {
  Receiver r;
  EXPECT_FALSE(WinTimerRegistry::Exists());
  EXPECT_EQ(WinTimerRegistry::SetTimer(100, &r), 0u);
  EXPECT_EQ(hostloop::TimerCount(), base);
  WinTimerRegistry::KillTimer(0);  // callers keep 0 as "no timer"
  hostloop::Advance(1000);
  EXPECT_TRUE(r.ticks.empty());
}

TEST_F(WinTimerRegistryTest, TicksRepeatUntilTheReceiverKillsItsTimer) {
  WinTimerRegistry::Create();
  WinTimerRegistry::Create();  // a second Create keeps the registry
  Receiver repeat, single;
  single.once = true;
  uint32_t a = WinTimerRegistry::SetTimer(3000, &repeat);
  uint32_t b = WinTimerRegistry::SetTimer(2000, &single);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  hostloop::Advance(9000);
  // The 3000 ms timer fires at 3000, 6000 and 9000 within Advance(9000). The 2000 ms one stops
  // after its first tick because its receiver killed it.
  EXPECT_EQ(repeat.ticks, (std::vector<std::pair<uint32_t, uint32_t>>{{a, 3000}, {a, 6000}, {a, 9000}}));
  EXPECT_EQ(single.ticks, (std::vector<std::pair<uint32_t, uint32_t>>{{b, 2000}}));
  WinTimerRegistry::KillTimer(a);
  hostloop::Advance(9000);
  EXPECT_EQ(repeat.ticks.size(), 3u);
  // Both registry timers are gone, so only the timers from before the test remain.
  EXPECT_EQ(hostloop::TimerCount(), base);
}

TEST_F(WinTimerRegistryTest, KillingAnUnknownIdTouchesNoOtherTimer) {
  WinTimerRegistry::Create();
  Receiver r;
  // A loop timer that the registry does not own must survive a kill of its id.
  uint32_t foreign = hostloop::SetTimer(100, [](uint32_t) {});
  // The registry finds foreign in no map entry and returns without calling hostloop::KillTimer.
  WinTimerRegistry::KillTimer(foreign);
  EXPECT_EQ(hostloop::TimerCount(), base + 1);
  hostloop::KillTimer(foreign);
}

TEST_F(WinTimerRegistryTest, DestroyKillsEveryTimerAndLaterCallsActAsBeforeCreate) {
  WinTimerRegistry::Create();
  Receiver r1, r2;
  WinTimerRegistry::SetTimer(100, &r1);
  WinTimerRegistry::SetTimer(250, &r2);
  hostloop::Advance(100);
  WinTimerRegistry::Destroy();
  EXPECT_FALSE(WinTimerRegistry::Exists());
  EXPECT_EQ(hostloop::TimerCount(), base);
  hostloop::Advance(1000);
  // r1's 100 ms timer ticked once before Destroy, and r2's 250 ms timer never came due.
  EXPECT_EQ(r1.ticks.size(), 1u);
  EXPECT_TRUE(r2.ticks.empty());
  // After Destroy, SetTimer returns 0 exactly as it did before Create.
  EXPECT_EQ(WinTimerRegistry::SetTimer(100, &r1), 0u);
}

TEST_F(WinTimerRegistryTest, ReceiverDestroyingTheRegistryInsideItsTick) {
  WinTimerRegistry::Create();
  struct Closer : protocol::WinTimerReceiver {
    int ticks = 0;
    void OnTimer(uint32_t) override {
      ++ticks;
      WinTimerRegistry::Destroy();
    }
  } closer;
  Receiver other;
  WinTimerRegistry::SetTimer(100, &closer);
  WinTimerRegistry::SetTimer(100, &other);
  hostloop::Advance(500);
  EXPECT_EQ(closer.ticks, 1);
  // Other's timer is due at the same tick, but Destroy inside closer's tick has killed it or left
  // TimerProc no registry, and closer never ticks again.
  EXPECT_TRUE(other.ticks.empty());
}

}  // namespace
