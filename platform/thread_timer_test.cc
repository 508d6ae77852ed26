/*
 * Drives the shared CThreadTimer with a manual host-loop clock started at zero and checks the log
 * of name@time entries the listeners write. TearDown unregisters both fixture listeners so the
 * singleton keeps no pointer to members that are about to be destroyed.
 */
#include "platform/thread_timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host_loop.h"

namespace {

struct Listener : ITimerSenseObj {
  std::string name;
  std::vector<std::string>* log;
  std::function<void()> onTick;
  Listener(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void OnTimerSense() override {
    // The time in each entry is the clock when the tick ran, so the log shows exact periods;
    // onTick runs after logging, so a hook that unregisters still leaves this tick in the log.
    log->push_back(name + "@" + std::to_string(hostloop::GetTickCount()));
    if (onTick) onTick();
  }
};

class ThreadTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { hostloop::UseManualClock(0, 1700000000000); }
  void TearDown() override {
    for (Listener* l : {&a, &b}) timer->UnRegisterListener(l);
  }
  CThreadTimer* timer = CTimer::Instance();
  std::vector<std::string> log;
  Listener a{"a", &log};
  Listener b{"b", &log};
};

TEST_F(ThreadTimerTest, InstanceIsOneObject) { EXPECT_EQ(CTimer::Instance(), CTimer::Instance()); }

TEST_F(ThreadTimerTest, TicksEveryPeriodUntilUnregistered) {
  timer->RegisterListener(&a, 100);
  hostloop::Advance(350);
  EXPECT_EQ(log, (std::vector<std::string>{"a@100", "a@200", "a@300"}));
  timer->UnRegisterListener(&a);
  EXPECT_FALSE(timer->IsRegistered(&a));
  hostloop::Advance(1000);
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(ThreadTimerTest, PeriodsBelowFiftyMillisecondsAreRaised) {
  timer->RegisterListener(&a, 0);
  timer->RegisterListener(&b, 49);
  hostloop::Advance(100);
  // Both periods become 50 ms: a and b tick at 50 and at 100, and a runs first in each round
  // because it was armed first.
  EXPECT_EQ(log, (std::vector<std::string>{"a@50", "b@50", "a@100", "b@100"}));
}

TEST_F(ThreadTimerTest, RegisteringAgainReArmsWithTheNewPeriod) {
  timer->RegisterListener(&a, 100);
  hostloop::Advance(60);
  timer->RegisterListener(&a, 500);
  hostloop::Advance(1000);
  // Re-armed at 60 with 500 ms, the period counts from 60, so ticks come at 560 and 1060; the old
  // tick due at 100 never comes.
  EXPECT_EQ(log, (std::vector<std::string>{"a@560", "a@1060"}));
  timer->UnRegisterListener(&b);  // not registered: nothing happens
}

TEST_F(ThreadTimerTest, ListenerUnregisteringItselfInsideItsTickIsNotTickedAgain) {
  a.onTick = [&] { timer->UnRegisterListener(&a); };
  timer->RegisterListener(&a, 100);
  hostloop::Advance(1000);
  EXPECT_EQ(log, (std::vector<std::string>{"a@100"}));
}

TEST_F(ThreadTimerTest, ListenerUnregisteringAnotherDueInTheSameRoundStopsItsTick) {
  // Both are due at 100; a was armed first and runs first.
  timer->RegisterListener(&a, 100);
  timer->RegisterListener(&b, 100);
  a.onTick = [&] { timer->UnRegisterListener(&b); };
  hostloop::Advance(300);
  EXPECT_EQ(log, (std::vector<std::string>{"a@100", "a@200", "a@300"}));
}

TEST_F(ThreadTimerTest, ReRegisteringInsideATickCountsFromThatTick) {
  timer->RegisterListener(&a, 100);
  timer->RegisterListener(&b, 100);
  a.onTick = [&] {
    a.onTick = nullptr;
    timer->UnRegisterListener(&b);
    timer->RegisterListener(&b, 250);
    timer->RegisterListener(&a, 1000);
  };
  hostloop::Advance(1100);
  // At 100, a ticks and drops b before b's due tick. It then re-arms b from 100 (350, 600, 850,
  // 1100) and a from 100 (1100); at 1100, b was armed first, so it runs before a.
  EXPECT_EQ(log, (std::vector<std::string>{"a@100", "b@350", "b@600", "b@850", "b@1100", "a@1100"}));
}

struct SelfDeleting final : ITimerSenseObj {
  int* ticks;
  explicit SelfDeleting(int* t) : ticks(t) {}
  void OnTimerSense() override {
    ++*ticks;
    CTimer::Instance()->UnRegisterListener(this);
    // Unregistering comes before the delete because the timer does not own listeners; the count
    // stays 1 through the 500 ms advanced.
    delete this;
  }
};

TEST_F(ThreadTimerTest, ListenerDestroyedInsideItsOwnTickAfterUnregistering) {
  int ticks = 0;
  timer->RegisterListener(new SelfDeleting(&ticks), 100);
  hostloop::Advance(500);
  EXPECT_EQ(ticks, 1);
}

}  // namespace
