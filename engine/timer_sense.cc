/*
 * Registers listeners with the shared thread timer and forwards each tick of a TimerSense to its
 * stored call.
 */
#include "engine/timer_sense.h"

namespace protocol {
namespace {
constexpr uint32_t k10sMs = 10000;
constexpr uint32_t kMinuteMs = 60000;
}  // namespace

ThreadTimerSense::~ThreadTimerSense() { stopTimer(); }

void ThreadTimerSense::restart(uint32_t period_ms) {
  stopTimer();
  CTimer::Instance()->RegisterListener(this, period_ms);
}

void ThreadTimerSense::stopTimer() { CTimer::Instance()->UnRegisterListener(this); }

void ThreadTimerSense::restartTimer10s() { restart(k10sMs); }

void ThreadTimerSense::RearmMinuteTimer() { restart(kMinuteMs); }

bool ThreadTimerSense::isTimerRunning() const { return CTimer::Instance()->IsRegistered(this); }

// reset drops the call first; the base destructor then unregisters the listener.
TimerSense::~TimerSense() { reset(); }

void TimerSense::OnTimerSense() {
  if (!call_) return;
  // Copied: the call may re-target or destroy this adapter.
  std::function<void()> call = call_;
  call();
}

}  // namespace protocol
