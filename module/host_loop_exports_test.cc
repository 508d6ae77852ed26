/*
 * Checks that the C exports drive the same loop as the C++ API. Under the manual clock, a 100 ms
 * timer fires three times over a 300 ms advance.
 */
#include "chatcore/host_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host_loop.h"

namespace {

TEST(HostLoopExports, CApiDrivesTheSameLoop) {
  hostloop::UseManualClock(1000, 0);
  std::vector<uint32_t> fired;
  uint32_t id = hostloop::SetTimer(100, [&](uint32_t timer) { fired.push_back(timer); });
  chatcore_loop_advance(300);
  EXPECT_EQ(fired.size(), 3u);
  // With no pending real time under the manual clock, the next-timer query answers -1.
  EXPECT_EQ(chatcore_loop_next_timer_ms(), -1);  // manual time moves only through advance
  EXPECT_GE(chatcore_loop_fd(), 0);
  hostloop::KillTimer(id);
  hostloop::UseRealClock();
}

}  // namespace
