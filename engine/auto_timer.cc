/*
 * Chooses each back-off wait from a table of bounds in seconds. Every start advances the level,
 * wrapping from 6 back to 1. It draws a wait between the previous and current table entries,
 * scaled by a random value, then restarts the thread timer in milliseconds.
 */
#include "engine/auto_timer.h"

#include <random>

#include "engine/module_log.h"
#include "engine/os_random.h"

namespace protocol {
namespace {

constexpr int kWaitSeconds[autoTimer::kLevelLimit] = {0, 1, 2, 5, 10, 10, 10};
constexpr int kRandMax = 32767;

int OsSeededRand() { return std::uniform_int_distribution<int>(0, kRandMax)(OsSeededRandom()); }

}  // namespace

autoTimer::autoTimer() : random_(&OsSeededRand) {}

void autoTimer::startAutoTimer() {
  level_ = (level_ + 1) % kLevelLimit;
  // Level 6 plus one wraps to 0 and is lifted to 1, so only stopAutoTimer returns the level to 0.
  if (level_ == 0) level_ = 1;
  int low = kWaitSeconds[level_ - 1];
  int high = kWaitSeconds[level_];
  // Truncated: level 3 (2 to 5 s) with 16383 gives 2 + int(1.49995) = 3, and only 32767 reaches
  // the upper bound.
  interval_ = low + static_cast<int>(random_() / static_cast<double>(kRandMax) * (high - low));
  ModuleLog::Write(1, "[autoTimer::startAutoTimer]: waitTime = %d.", interval_);
  restart(static_cast<uint32_t>(interval_) * 1000);
}

void autoTimer::stopAutoTimer() {
  level_ = 0;
  stopTimer();
}

int autoTimer::GetInterval() const {
  ModuleLog::Write(1, "[autoTimer::GetInterval()]: current interval time = %d.", interval_);
  return interval_;
}

}  // namespace protocol
