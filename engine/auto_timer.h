#pragma once
// A thread-timer listener whose wait grows step by step with a random spread,
// used for login back-off. The owner supplies the tick (OnTimerSense).
// stopTimer (inherited) unregisters and keeps the level, so the next start
// continues the sequence; stopAutoTimer also resets the level.

#include <functional>

#include "engine/timer_sense.h"

namespace protocol {

class autoTimer : public ThreadTimerSense {
 public:
  static constexpr int kLevelLimit = 7;
  // Returns 0..32767, like the C library's rand().
  using RandomSource = std::function<int()>;

  autoTimer();

  void startAutoTimer();
  void stopAutoTimer();
  int GetInterval() const;  // seconds; logs the value
  int GetLevel() const { return level_; }
  int GetLevelLimit() const { return kLevelLimit; }

  // Tests pin the spread; by default it comes from an OS-seeded generator.
  void setRandomSource(RandomSource source) { random_ = std::move(source); }

 private:
  int level_ = 0;  // 0 stopped, else 1..6
  int interval_ = 0;
  RandomSource random_;
};

}  // namespace protocol
