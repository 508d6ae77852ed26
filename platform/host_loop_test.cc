#include "platform/host_loop.h"
#include "platform/host_loop_step.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder : hostloop::WindowProc {
  std::vector<std::pair<uint32_t, uintptr_t>> got;
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t) override {
    got.push_back({msg, wparam});
    return 0;
  }
};

TEST(HostLoop, PostsFromManyThreadsArriveOnceInOrderPerPoster) {
  Recorder rec;
  hostloop::HWND hwnd = hostloop::CreateMessageWindow(&rec);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([=] {
      for (int i = 0; i < kEach; ++i) hostloop::PostMessageW(hwnd, 100 + t, i, 0);
    });
  }
  EXPECT_TRUE(hostloop::RunUntil([&] { return rec.got.size() == kThreads * kEach; }, testwait::kDeadlineMs));
  for (auto& th : posters) th.join();
  hostloop::Dispatch();
  ASSERT_EQ(rec.got.size(), size_t(kThreads * kEach));
  std::vector<uintptr_t> next(kThreads, 0);
  for (auto [msg, w] : rec.got) {
    EXPECT_EQ(w, next[msg - 100]++);
  }
  hostloop::DestroyWindow(hwnd);
  EXPECT_FALSE(hostloop::PostMessageW(hwnd, 1, 0, 0));
}

// Several threads post while the host thread dispatches and its own timer and
// posts run in between: every message arrives once, in order per poster, on
// the host thread.
TEST(HostLoop, PostsWhileDispatchingWithTimersArriveOnceInOrderOnTheHostThread) {
  hostloop::UseRealClock();
  struct Checker : hostloop::WindowProc {
    std::thread::id host = std::this_thread::get_id();
    std::vector<std::vector<uintptr_t>> seen = std::vector<std::vector<uintptr_t>>(6);
    bool offThread = false;
    intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t) override {
      offThread |= std::this_thread::get_id() != host;
      seen[msg].push_back(wparam);
      return 0;
    }
  } rec;
  hostloop::HWND hwnd = hostloop::CreateMessageWindow(&rec);
  constexpr int kThreads = 5, kEach = 3000;
  uintptr_t hostPosts = 0;
  uint32_t timer = hostloop::SetTimer(1, [&](uint32_t) { hostloop::PostMessageW(hwnd, 5, hostPosts++, 0); });
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(hostloop::PostMessageW(hwnd, t, i, 0));
    });
  }
  go = true;
  auto done = [&] {
    for (int t = 0; t < kThreads; ++t)
      if (rec.seen[t].size() < size_t(kEach)) return false;
    return true;
  };
  EXPECT_TRUE(hostloop::RunUntil(done, testwait::kDeadlineMs));
  for (auto& th : posters) th.join();
  hostloop::KillTimer(timer);
  hostloop::Dispatch();
  EXPECT_FALSE(rec.offThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(rec.seen[t].size(), size_t(kEach)) << "poster " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(rec.seen[t][i], uintptr_t(i)) << "poster " << t;
  }
  // The timer's own posts arrived in order too, none lost.
  ASSERT_EQ(rec.seen[5].size(), hostPosts);
  for (uintptr_t i = 0; i < hostPosts; ++i) EXPECT_EQ(rec.seen[5][i], i);
  hostloop::DestroyWindow(hwnd);
}

TEST(HostLoop, MessagesForADestroyedWindowAreDropped) {
  Recorder rec;
  hostloop::HWND hwnd = hostloop::CreateMessageWindow(&rec);
  struct Destroyer : hostloop::WindowProc {
    hostloop::HWND victim = 0;
    intptr_t WndProc(uint32_t, uintptr_t, intptr_t) override {
      hostloop::DestroyWindow(victim);
      return 0;
    }
  } destroyer;
  destroyer.victim = hwnd;
  hostloop::HWND killer = hostloop::CreateMessageWindow(&destroyer);
  hostloop::PostMessageW(hwnd, 1, 0, 0);
  hostloop::PostMessageW(killer, 2, 0, 0);
  hostloop::PostMessageW(hwnd, 3, 0, 0);  // queued, but its window is gone by then
  hostloop::Dispatch();
  EXPECT_EQ(rec.got, (std::vector<std::pair<uint32_t, uintptr_t>>{{1, 0}}));
  hostloop::DestroyWindow(killer);
}

TEST(HostLoop, DispatchOneRunsOneMessageNoTimerAndWorksInsideACallback) {
  hostloop::UseManualClock();
  Recorder rec;
  hostloop::HWND hwnd = hostloop::CreateMessageWindow(&rec);
  struct Nested : hostloop::WindowProc {
    hostloop::HWND target = 0;
    std::vector<bool> took;
    intptr_t WndProc(uint32_t, uintptr_t, intptr_t) override {
      hostloop::PostMessageW(target, 7, 0, 0);
      took.push_back(hostloop::DispatchOne());
      took.push_back(hostloop::DispatchOne());
      return 0;
    }
  } nested;
  nested.target = hwnd;
  hostloop::HWND outer = hostloop::CreateMessageWindow(&nested);
  int fired = 0;
  const uint32_t timer = hostloop::SetTimer(50, [&](uint32_t) { ++fired; });
  hostloop::Advance(0);
  EXPECT_FALSE(hostloop::DispatchOne());
  hostloop::PostMessageW(hwnd, 1, 0, 0);
  hostloop::PostMessageW(hwnd, 2, 0, 0);
  EXPECT_TRUE(hostloop::DispatchOne());
  EXPECT_EQ(rec.got, (std::vector<std::pair<uint32_t, uintptr_t>>{{1, 0}}));
  EXPECT_TRUE(hostloop::DispatchOne());
  // Inside a posted message's callback the message posted there runs at once.
  hostloop::PostMessageW(outer, 9, 0, 0);
  hostloop::Dispatch();
  EXPECT_EQ(nested.took, (std::vector<bool>{true, false}));
  EXPECT_EQ(rec.got, (std::vector<std::pair<uint32_t, uintptr_t>>{{1, 0}, {2, 0}, {7, 0}}));
  EXPECT_EQ(fired, 0);
  hostloop::KillTimer(timer);
  hostloop::DestroyWindow(outer);
  hostloop::DestroyWindow(hwnd);
  hostloop::UseRealClock();
}

TEST(HostLoop, ManualClockFiresTimersInDueOrderAndKillStopsThem) {
  hostloop::UseManualClock(5000, 1700000000000);
  std::vector<uint32_t> fired;
  uint32_t slow = hostloop::SetTimer(300, [&](uint32_t id) { fired.push_back(id); });
  uint32_t fast = 0;
  fast = hostloop::SetTimer(100, [&](uint32_t id) {
    fired.push_back(id);
    if (fired.size() >= 3) hostloop::KillTimer(fast);
  });
  hostloop::Advance(1000);
  // fast at 100, 200, 300 (killed at its third tick); slow at 300, 600, 900.
  EXPECT_EQ(fired, (std::vector<uint32_t>{fast, fast, slow, fast, slow, slow}));
  EXPECT_EQ(hostloop::GetTickCount(), 6000u);
  EXPECT_EQ(hostloop::UnixTimeMs(), 1700000001000);
  hostloop::KillTimer(slow);
}

class ManualTimers : public ::testing::Test {
 protected:
  void SetUp() override { hostloop::UseManualClock(0, 1700000000000); }
  void TearDown() override {
    for (uint32_t id : ids) hostloop::KillTimer(id);
  }
  uint32_t set(uint32_t ms, std::function<void(uint32_t)> cb) {
    ids.push_back(hostloop::SetTimer(ms, std::move(cb)));
    return ids.back();
  }
  std::vector<uint32_t> ids;
  std::vector<std::pair<uint32_t, uint32_t>> fired;  // (id, tick)
  void note(uint32_t id) { fired.push_back({id, hostloop::GetTickCount()}); }
};

TEST_F(ManualTimers, TimerKilledInsideItsOwnCallbackNeverFiresAgain) {
  uint32_t t = set(100, [&](uint32_t id) {
    note(id);
    hostloop::KillTimer(id);
  });
  hostloop::Advance(1000);
  EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{t, 100}}));
  EXPECT_EQ(hostloop::TimerCount(), 0u);
}

TEST_F(ManualTimers, TimerKilledByAnEarlierCallbackOfTheSameRoundDoesNotFire) {
  uint32_t second = 0;
  uint32_t first = set(100, [&](uint32_t id) {
    note(id);
    hostloop::KillTimer(second);
  });
  second = set(100, [&](uint32_t id) { note(id); });
  hostloop::Advance(200);
  EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{first, 100}, {first, 200}}));
}

TEST_F(ManualTimers, ResetInsideACallbackCountsTheNewPeriodFromNow) {
  uint32_t t = set(100, [&](uint32_t id) {
    note(id);
    if (fired.size() == 1) hostloop::ResetTimer(id, 300);
  });
  hostloop::Advance(1000);
  EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{t, 100}, {t, 400}, {t, 700}, {t, 1000}}));
  EXPECT_FALSE(hostloop::ResetTimer(0xFFFFFFF0u, 10));
}

TEST_F(ManualTimers, ZeroPeriodIsRaisedSoItNeverSpins) {
  uint32_t t = set(0, [&](uint32_t id) { note(id); });
  hostloop::Advance(30);
  EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{t, 10}, {t, 20}, {t, 30}}));
  EXPECT_EQ(hostloop::SetTimer(10, nullptr), 0u);
}

TEST_F(ManualTimers, TimerSetInsideACallbackFiresOnlyAfterItsPeriod) {
  uint32_t inner = 0;
  set(100, [&](uint32_t id) {
    note(id);
    if (!inner) inner = set(50, [&](uint32_t iid) { note(iid); });
  });
  hostloop::Advance(150);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1], (std::pair<uint32_t, uint32_t>{inner, 150}));
}

TEST_F(ManualTimers, ClocksMoveTogetherAndDispatchLeavesManualTimeAlone) {
  int64_t qpc = hostloop::QueryPerformanceCounter();
  int64_t unix0 = hostloop::UnixTimeMs();
  set(100, [&](uint32_t id) { note(id); });
  hostloop::Dispatch();
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(hostloop::NextTimerDueMs(), -1);  // a polling host must not spin on manual time
  hostloop::Advance(2500);
  EXPECT_EQ(hostloop::GetTickCount(), 2500u);
  EXPECT_EQ(hostloop::timeGetTime(), 2500u);
  EXPECT_EQ(hostloop::QueryPerformanceCounter() - qpc, 2500 * hostloop::QueryPerformanceFrequency() / 1000);
  EXPECT_EQ(hostloop::UnixTimeMs() - unix0, 2500);
  EXPECT_EQ(fired.size(), 25u);
}

TEST_F(ManualTimers, AdvanceInsideACallbackDoesNothing) {
  set(100, [&](uint32_t id) {
    note(id);
    hostloop::Advance(10000);
  });
  hostloop::Advance(100);
  EXPECT_EQ(hostloop::GetTickCount(), 100u);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(ManualTimers, TickCountWrapsLikeGetTickCount) {
  hostloop::UseManualClock(0xFFFFFF00ull, 0);
  hostloop::Advance(0x200);
  EXPECT_EQ(hostloop::GetTickCount(), 0x100u);
  EXPECT_EQ(hostloop::MonotonicMs(), 0x100000100ull);
}

class RealTimers : public ::testing::Test {
 protected:
  void SetUp() override { hostloop::UseRealClock(); }
};

TEST_F(RealTimers, LateDispatchFiresOnceInsteadOfCatchingUp) {
  // Five periods missed; the period is long enough that a loaded machine does
  // not pass another one between the calls below.
  int count = 0;
  uint32_t t = hostloop::SetTimer(200, [&](uint32_t) { ++count; });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  hostloop::Dispatch();
  hostloop::Dispatch();
  EXPECT_EQ(count, 1);
  int64_t next = hostloop::NextTimerDueMs();
  EXPECT_GT(next, 0);
  EXPECT_LE(next, 200);
  hostloop::KillTimer(t);
  EXPECT_EQ(hostloop::NextTimerDueMs(), -1);
}

TEST_F(RealTimers, TimerSetFromAnotherThreadWakesTheHostAndFiresOnIt) {
  std::thread::id host = std::this_thread::get_id();
  std::atomic<bool> fired{false};
  std::atomic<bool> onHost{false};
  std::atomic<uint32_t> id{0};
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    id = hostloop::SetTimer(20, [&](uint32_t self) {
      onHost = std::this_thread::get_id() == host;
      fired = true;
      hostloop::KillTimer(self);
    });
  });
  EXPECT_TRUE(hostloop::RunUntil([&] { return fired.load(); }, testwait::kDeadlineMs));
  // Without the wake the host would sleep out the whole 5 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(onHost);
  other.join();
}

TEST_F(RealTimers, TimersArmedInsideACallbackFireOnTimeWithoutTheHostWakingItself) {
  // Set and re-set from inside the loop: the host does not wake itself for
  // them, yet its next wait is cut to them.
  struct Arming : hostloop::WindowProc {
    std::atomic<int> fired{0};
    uint32_t first = 0;
    uint32_t second = 0;
    intptr_t WndProc(uint32_t, uintptr_t, intptr_t) override {
      auto fire = [this](uint32_t self) {
        ++fired;
        hostloop::KillTimer(self);
      };
      first = hostloop::SetTimer(20, fire);
      second = hostloop::SetTimer(4000, fire);
      hostloop::ResetTimer(second, 30);
      return 0;
    }
  } arming;
  hostloop::HWND window = hostloop::CreateMessageWindow(&arming);
  ASSERT_TRUE(hostloop::PostMessageW(window, 1, 0, 0));
  ASSERT_EQ(hostloop::Dispatch(), 1);
  pollfd p{hostloop::Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the host woke itself";
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(hostloop::RunUntil([&] { return arming.fired.load() == 2; }, testwait::kDeadlineMs));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  hostloop::DestroyWindow(window);
}

TEST(HostLoop, APostTheLoopDidNotLookForBeforeRunUntilReturnsLeavesTheFdReadable) {
  Recorder r;
  const hostloop::HWND window = hostloop::CreateMessageWindow(&r);
  auto readable = [] {
    pollfd p{hostloop::Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  hostloop::Dispatch();
  // Another thread posts while the host is in RunUntil, which needs no wake
  // for it; RunUntil returns before it looked again, and the host, now to
  // wait on Fd, must find the fd readable.
  for (uintptr_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(hostloop::RunUntil(
        [&] {
          std::thread([window, n] { hostloop::PostMessageW(window, 7, n, 0); }).join();
          return true;
        },
        10000));
    ASSERT_TRUE(readable()) << "message " << n << " pending with nothing to wake the host";
    hostloop::Dispatch();
    ASSERT_EQ(r.got.size(), n);
    EXPECT_FALSE(readable());
  }
  hostloop::DestroyWindow(window);
}

// A host that only waits on Fd and dispatches, as an event-loop host does:
// wakes that come while the fd is readable write nothing more, and none is
// ever lost, whether it comes before, during or after the drain.
TEST(HostLoop, AHostWaitingOnlyOnTheFdMissesNoPostOrTimer) {
  hostloop::UseRealClock();
  auto readable = [](int timeoutMs) {
    pollfd p{hostloop::Fd(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  };
  hostloop::Dispatch();
  ASSERT_FALSE(readable(0));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(hostloop::SetTimer(100000, [](uint32_t) {}));
  EXPECT_TRUE(readable(0));
  hostloop::Dispatch();
  EXPECT_FALSE(readable(0));
  ids.push_back(hostloop::SetTimer(100000, [](uint32_t) {}));
  EXPECT_TRUE(readable(0)) << "the next wake after a drain makes the fd readable again";
  for (uint32_t id : ids) hostloop::KillTimer(id);
  hostloop::Dispatch();

  Recorder rec;
  const hostloop::HWND window = hostloop::CreateMessageWindow(&rec);
  constexpr int kThreads = 3, kEach = 3000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([=] {
      for (int i = 0; i < kEach; ++i) {
        hostloop::PostMessageW(window, 100 + t, i, 0);
        if (i % 97 == 0) std::this_thread::yield();
      }
    });
  }
  while (rec.got.size() < size_t(kThreads * kEach)) {
    ASSERT_TRUE(readable(testwait::kDeadlineMs)) << rec.got.size() << " delivered, the rest with no wake";
    hostloop::Dispatch();
  }
  for (auto& th : posters) th.join();
  hostloop::DestroyWindow(window);
}

TEST(HostLoop, WhatTheHostPostsToItselfInsideADispatchLeavesTheLoopReadableUntilDelivered) {
  // Posted from inside the loop: the next dispatch delivers them, and a host
  // that waits on Fd in between is not left asleep.
  struct Chain : hostloop::WindowProc {
    hostloop::HWND self = 0;
    std::vector<uint32_t> got;
    intptr_t WndProc(uint32_t msg, uintptr_t, intptr_t) override {
      got.push_back(msg);
      if (msg < 3) {
        hostloop::PostMessageW(self, msg + 1, 0, 0);
        hostloop::PostMessageW(self, msg + 10, 0, 0);
      }
      return 0;
    }
  } chain;
  chain.self = hostloop::CreateMessageWindow(&chain);
  auto readable = [] {
    pollfd p{hostloop::Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  ASSERT_TRUE(hostloop::PostMessageW(chain.self, 1, 0, 0));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(readable()) << "round " << round;
    hostloop::Dispatch();
  }
  EXPECT_FALSE(readable());
  EXPECT_EQ(chain.got, (std::vector<uint32_t>{1, 2, 11, 3, 12}));
  hostloop::DestroyWindow(chain.self);
}

// Work deferred to the end of a step runs once, after everything the step
// ran and before the step returns; outside a step (and on another thread)
// it is refused, so that nothing ever waits for a dispatch the host need not
// make.
std::vector<std::string> g_trail;
void StepEndA() { g_trail.push_back("A"); }
void StepEndB() { g_trail.push_back("B"); }

TEST(HostLoop, WorkAskedForTheStepsEndRunsOnceAfterTheStepAndEachStepIsATurn) {
  hostloop::UseRealClock();
  g_trail.clear();
  auto readable = [] {
    pollfd p{hostloop::Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  bool refused = true;
  std::thread([&] { refused = !hostloop::AtStepEnd(&StepEndA); }).join();
  EXPECT_TRUE(refused) << "a thread without a loop has no step to end";
  hostloop::Dispatch();

  struct Asker : hostloop::WindowProc {
    std::vector<uint64_t> turns;
    intptr_t WndProc(uint32_t msg, uintptr_t, intptr_t) override {
      turns.push_back(hostloop::Turn());
      g_trail.push_back("msg" + std::to_string(msg));
      if (msg == 1) {
        EXPECT_TRUE(hostloop::AtStepEnd(&StepEndA));
        EXPECT_TRUE(hostloop::AtStepEnd(&StepEndB));
        EXPECT_TRUE(hostloop::AtStepEnd(&StepEndA));
      }
      return 0;
    }
  } asker;
  const hostloop::HWND window = hostloop::CreateMessageWindow(&asker);
  hostloop::PostMessageW(window, 1, 0, 0);
  hostloop::PostMessageW(window, 2, 0, 0);
  const uint64_t before = hostloop::Turn();
  hostloop::Dispatch();
  const uint64_t after = hostloop::Turn();
  EXPECT_EQ(g_trail, (std::vector<std::string>{"msg1", "msg2", "A", "B"}));
  // One step is one turn; the time before it and after it are turns of their own.
  ASSERT_EQ(asker.turns.size(), 2u);
  EXPECT_EQ(asker.turns[0], asker.turns[1]);
  EXPECT_NE(asker.turns[0], before);
  EXPECT_NE(asker.turns[0], after);
  EXPECT_NE(before, after);
  EXPECT_FALSE(readable());

  // Outside a step, on the thread that has dispatched: refused, and nothing
  // is left for the next dispatch to run.
  g_trail.clear();
  EXPECT_FALSE(hostloop::AtStepEnd(&StepEndB));
  EXPECT_FALSE(readable());
  hostloop::Dispatch();
  EXPECT_TRUE(g_trail.empty());

  // The manual clock's steps end too.
  g_trail.clear();
  hostloop::UseManualClock();
  uint32_t timer = hostloop::SetTimer(100, [](uint32_t) { hostloop::AtStepEnd(&StepEndA); });
  hostloop::Advance(250);
  EXPECT_EQ(g_trail, (std::vector<std::string>{"A"}));
  hostloop::KillTimer(timer);
  hostloop::UseRealClock();
  hostloop::DestroyWindow(window);
}

// A host that sleeps until the next timer (or polls the fd with it as its
// time-out) must not sleep while posted work waits for a dispatch, whatever
// the clock.
TEST(HostLoop, NextTimerIsZeroWhilePostedWorkWaitsForADispatch) {
  Recorder rec;
  const hostloop::HWND hwnd = hostloop::CreateMessageWindow(&rec);
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual clock" : "real clock");
    if (manual) {
      hostloop::UseManualClock();
    } else {
      hostloop::UseRealClock();
    }
    const uint32_t far = hostloop::SetTimer(400000, [](uint32_t) {});
    ASSERT_EQ(hostloop::TimerCount(), 1u) << "the one timer of this test";
    hostloop::Dispatch();
    const int64_t idle = manual ? -1 : 400000;
    EXPECT_GE(hostloop::NextTimerDueMs(), manual ? -1 : 1);
    EXPECT_LE(hostloop::NextTimerDueMs(), idle);
    // Posted from the host thread itself and from another thread.
    hostloop::PostMessageW(hwnd, 7, 0, 0);
    EXPECT_EQ(hostloop::NextTimerDueMs(), 0);
    hostloop::Dispatch();
    EXPECT_LE(hostloop::NextTimerDueMs(), idle);
    EXPECT_NE(hostloop::NextTimerDueMs(), 0);
    std::thread([&] { hostloop::PostMessageW(hwnd, 8, 0, 0); }).join();
    EXPECT_EQ(hostloop::NextTimerDueMs(), 0);
    hostloop::Dispatch();
    EXPECT_NE(hostloop::NextTimerDueMs(), 0);
    hostloop::KillTimer(far);
  }
  EXPECT_EQ(rec.got.size(), 4u);
  hostloop::UseRealClock();
  hostloop::DestroyWindow(hwnd);
}

TEST_F(RealTimers, AdvanceOnTheRealClockDoesNothing) {
  uint32_t before = hostloop::GetTickCount();
  hostloop::Advance(1000000);
  EXPECT_LT(hostloop::GetTickCount() - before, 100000u);
}

}  // namespace

namespace {

TEST(HostLoopRun, QuitFromAnotherThreadEndsRunAndAnEarlyQuitIsKept) {
  hostloop::UseRealClock();
  hostloop::Quit();
  hostloop::Run();  // returns at once: the Quit came first
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hostloop::Quit();
  });
  hostloop::Run();
  other.join();
}

TEST(HostLoopRun, RunUntilInsideACallbackDoesNotBlock) {
  hostloop::UseManualClock(0, 0);
  bool inner = true;
  auto start = std::chrono::steady_clock::now();
  uint32_t t = hostloop::SetTimer(10, [&](uint32_t id) {
    inner = hostloop::RunUntil([] { return false; }, 5000);
    hostloop::KillTimer(id);
  });
  hostloop::Advance(10);
  EXPECT_FALSE(inner);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  hostloop::KillTimer(t);
}

}  // namespace
