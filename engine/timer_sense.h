#pragma once
// Thread-timer listeners of the services: the re-arm helpers every listener
// shares, and TimerSense, the adapter that turns a tick into a call of one
// member of its target.

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/thread_timer.h"

namespace protocol {

class ThreadTimerSense : public ITimerSenseObj {
 public:
  ThreadTimerSense() = default;
  ThreadTimerSense(const ThreadTimerSense&) = delete;
  ThreadTimerSense& operator=(const ThreadTimerSense&) = delete;
  // A destroyed listener is never ticked.
  virtual ~ThreadTimerSense();

  // Every (re)start unregisters first, so a listener is never registered twice.
  void restart(uint32_t period_ms);
  void stopTimer();
  void restartTimer10s();
  void RearmMinuteTimer();
  bool isTimerRunning() const;
};

class TimerSense final : public ThreadTimerSense {
 public:
  TimerSense() = default;
  template <class T, class R>
  TimerSense(T* target, R (T::*op)()) {
    setTarget(target, op);
  }
  ~TimerSense() override;

  // A null target makes the adapter inactive: its ticks do nothing.
  template <class T, class R>
  void setTarget(T* target, R (T::*op)()) {
    if (!target || !op) {
      reset();
      return;
    }
    call_ = [target, op] { (target->*op)(); };
  }
  void setTarget(std::function<void()> call) { call_ = std::move(call); }
  void reset() { call_ = nullptr; }
  bool hasTarget() const { return static_cast<bool>(call_); }

  void OnTimerSense() override;

 private:
  std::function<void()> call_;
};

}  // namespace protocol
