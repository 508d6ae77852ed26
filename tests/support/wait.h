#pragma once

// Waiting in tests for what another thread or the network brings about. A
// wait that succeeds returns as soon as its condition holds, so only a failing
// test pays the deadline; a sanitizer run on a loaded machine can be many
// times slower than an idle one, hence a minute.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/host_loop.h"

namespace testwait {

inline constexpr int kDeadlineMs = 60000;
inline constexpr int kDeadlineSeconds = kDeadlineMs / 1000;

inline std::chrono::steady_clock::time_point DeadlineFromNow(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Checks pred every millisecond without running the host loop (for waits that
// must not drain it, or that need no loop).
inline bool SpinUntil(const std::function<bool()>& pred, int deadline_ms = kDeadlineMs) {
  const auto end = DeadlineFromNow(deadline_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the host loop until pred holds. Short slices, because pred may turn
// true on a server thread that never wakes the loop.
inline bool Until(const std::function<bool()>& pred, int deadline_ms = kDeadlineMs) {
  const auto end = DeadlineFromNow(deadline_ms);
  while (!hostloop::RunUntil(pred, 10)) {
    if (std::chrono::steady_clock::now() >= end) return pred();
  }
  return true;
}

}  // namespace testwait
