/*
 * Drives TimerSense through the manual host clock: ticks reaching the target's member, inert null
 * targets, rearming with the fixed periods, and destruction both outside a tick and inside one.
 */
#include "engine/timer_sense.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/host_loop.h"

namespace {

using protocol::TimerSense;

struct Service {
  std::vector<uint32_t> ticks;
  // onTick returns int, so the constructor deduces R as int and the result is dropped.
  TimerSense timer{this, &Service::onTick};
  int onTick() {
    ticks.push_back(hostloop::GetTickCount());
    return 0;  // results are ignored
  }
};

class TimerSenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock(0, 1700000000000);
    base = hostloop::TimerCount();  // the log's size timer may be running
  }
  size_t base = 0;
};

TEST_F(TimerSenseTest, TicksCallTheTargetsMember) {
  Service s;
  s.timer.restart(1000);
  hostloop::Advance(3000);
  // A 1000 ms period over 3000 ms gives exactly three ticks, one at each full period.
  EXPECT_EQ(s.ticks, (std::vector<uint32_t>{1000, 2000, 3000}));
  s.timer.stopTimer();
  EXPECT_FALSE(s.timer.isTimerRunning());
  hostloop::Advance(3000);
  EXPECT_EQ(s.ticks.size(), 3u);
}

TEST_F(TimerSenseTest, NullTargetTicksWithoutEffect) {
  TimerSense idle;
  EXPECT_FALSE(idle.hasTarget());
  idle.restart(100);
  hostloop::Advance(300);
  Service s;
  // The template arguments are explicit because a null pointer gives T nothing to deduce from.
  s.timer.setTarget<Service, int>(nullptr, &Service::onTick);
  EXPECT_FALSE(s.timer.hasTarget());
  s.timer.restart(100);
  hostloop::Advance(300);
  EXPECT_TRUE(s.ticks.empty());
}

TEST_F(TimerSenseTest, RearmHelpersUseTheirPeriodsAndNeverRegisterTwice) {
  Service s;
  s.timer.restartTimer10s();
  s.timer.restartTimer10s();
  hostloop::Advance(10000);
  // The second restart dropped the first registration: one tick at 10000, not two.
  EXPECT_EQ(s.ticks, (std::vector<uint32_t>{10000}));
  s.timer.RearmMinuteTimer();
  hostloop::Advance(60000);
  // Rearmed at 10000, the minute timer first fires at 70000.
  EXPECT_EQ(s.ticks, (std::vector<uint32_t>{10000, 70000}));
  EXPECT_EQ(hostloop::TimerCount(), base + 1);
}

TEST_F(TimerSenseTest, DestroyedServiceIsNeverTicked) {
  auto s = std::make_unique<Service>();
  s->timer.restart(100);
  s.reset();
  // The destructor unregistered the listener.
  EXPECT_EQ(hostloop::TimerCount(), base);
  hostloop::Advance(1000);  // ASan reports a tick that reaches freed memory
}

TEST_F(TimerSenseTest, TargetMayDestroyItselfInsideTheTick) {
  struct Owner {
    std::unique_ptr<Owner>* slot;
    TimerSense timer{this, &Owner::onTick};
    void onTick() { slot->reset(); }
  };
  std::unique_ptr<Owner> owner = std::make_unique<Owner>();
  owner->slot = &owner;
  owner->timer.restart(100);
  hostloop::Advance(500);
  // The first tick at 100 destroys the owner and its timer; none of the later periods up to 500
  // reaches it.
  EXPECT_EQ(owner, nullptr);
}

}  // namespace
