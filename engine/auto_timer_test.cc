/*
 * Tests the back-off timer through a subclass that records the clock tick of each firing. The
 * manual clock starts at tick 0, so tick times read directly in milliseconds. The tests cover the
 * level cycle, the waits drawn for fixed and default random values, when ticks fire, stopTimer
 * against stopAutoTimer, and the log lines.
 */
#include "engine/auto_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace {

struct Backoff : protocol::autoTimer {
  std::vector<uint32_t> ticks;
  void OnTimerSense() override { ticks.push_back(hostloop::GetTickCount()); }
};

class AutoTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { hostloop::UseManualClock(0, 1700000000000); }
  Backoff timer;
};

// Seven starts pass through all six levels and wrap to 1 without passing 0.
TEST_F(AutoTimerTest, SevenStartsGiveLevelsOneToSixThenOne) {
  std::vector<int> levels;
  for (int i = 0; i < 7; ++i) {
    timer.startAutoTimer();
    levels.push_back(timer.GetLevel());
  }
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 4, 5, 6, 1}));
  EXPECT_EQ(timer.GetLevelLimit(), 7);
}

TEST_F(AutoTimerTest, WaitsStayInsideTheTable) {
  // (level, rand value) -> wait in seconds
  struct Case {
    int level;
    int rand;
    int wait;
  } cases[] = {
      {1, 0, 0},  {1, 32766, 0}, {1, 32767, 1}, {2, 0, 1},      {2, 32767, 2},  {3, 0, 2},
      {3, 16383, 3}, {3, 32766, 4}, {3, 32767, 5}, {4, 0, 5},   {4, 32766, 9},  {4, 32767, 10},
      {5, 0, 10}, {5, 32767, 10}, {6, 12345, 10},
  };
  // Each case uses a fresh timer started level times. At level 4 (5 to 10 s), 32766 gives 5 +
  // int(4.9998) = 9, and only 32767 gives 10.
  for (const Case& c : cases) {
    Backoff t;
    t.setRandomSource([&] { return c.rand; });
    for (int i = 0; i < c.level; ++i) t.startAutoTimer();
    EXPECT_EQ(t.GetInterval(), c.wait) << "level " << c.level << " rand " << c.rand;
  }
}

TEST_F(AutoTimerTest, DefaultSpreadStaysInsideEachLevelsBounds) {
  // The table entries before and at each level, for levels 1 to 6.
  const int low[] = {0, 1, 2, 5, 10, 10}, high[] = {1, 2, 5, 10, 10, 10};
  for (int round = 0; round < 200; ++round) {
    timer.startAutoTimer();
    int level = timer.GetLevel();
    EXPECT_GE(timer.GetInterval(), low[level - 1]);
    EXPECT_LE(timer.GetInterval(), high[level - 1]);
  }
}

TEST_F(AutoTimerTest, TicksAfterTheWaitAndKeepsTicking) {
  timer.setRandomSource([] { return 0; });
  timer.startAutoTimer();  // level 1: 0 s, raised to the thread timer's floor
  hostloop::Advance(100);
  // The floor here is 50 ms, and the timer keeps firing every wait until it is stopped.
  EXPECT_EQ(timer.ticks, (std::vector<uint32_t>{50, 100}));
  timer.ticks.clear();
  timer.startAutoTimer();
  timer.startAutoTimer();  // level 3: 2 s, counted from this start
  hostloop::Advance(4000);
  // The third start comes at tick 100 with a 2 s wait, so it fires at 2100 and 4100.
  EXPECT_EQ(timer.ticks, (std::vector<uint32_t>{2100, 4100}));
}

TEST_F(AutoTimerTest, StopAutoTimerResetsTheLevelStopTimerKeepsIt) {
  timer.startAutoTimer();
  timer.startAutoTimer();
  timer.startAutoTimer();
  // Unregisters but keeps level 3, so the next start goes to 4.
  timer.stopTimer();
  EXPECT_EQ(timer.GetLevel(), 3);
  hostloop::Advance(20000);
  EXPECT_TRUE(timer.ticks.empty());
  timer.startAutoTimer();
  EXPECT_EQ(timer.GetLevel(), 4);
  timer.stopAutoTimer();
  EXPECT_EQ(timer.GetLevel(), 0);
  hostloop::Advance(20000);
  EXPECT_TRUE(timer.ticks.empty());
  timer.startAutoTimer();
  EXPECT_EQ(timer.GetLevel(), 1);
}

TEST_F(AutoTimerTest, LogsTheWaitOnStartAndOnQuery) {
  LogCapture cap;
  // The top random value gives each level's upper bound: 1 s at level 1, 2 s at level 2.
  timer.setRandomSource([] { return 32767; });
  timer.startAutoTimer();
  timer.startAutoTimer();
  EXPECT_EQ(timer.GetInterval(), 2);
  EXPECT_TRUE(cap.has(1, "[autoTimer::startAutoTimer]: waitTime = 1."));
  EXPECT_TRUE(cap.has(1, "[autoTimer::startAutoTimer]: waitTime = 2."));
  EXPECT_TRUE(cap.has(1, "[autoTimer::GetInterval()]: current interval time = 2."));
}

}  // namespace
