/*
 * Keeps one host-loop timer per listener, mapping the listener to that timer's id under lock_ so
 * it can later be killed or queried; registering again replaces the old timer, and the kill runs
 * outside the lock.
 */
#include "platform/thread_timer.h"

#include <algorithm>

#include "platform/host_loop.h"

void CThreadTimer::RegisterListener(ITimerSenseObj* listener, uint32_t period_ms) {
  if (!listener) return;
  UnRegisterListener(listener);
  // A period below kMinPeriodMs is raised to it, so 0 ms fires every kMinPeriodMs.
  uint32_t id = hostloop::SetTimer(std::max(period_ms, kMinPeriodMs),
                                   [listener](uint32_t) { listener->OnTimerSense(); });
  // An id of 0 means no timer was made, so nothing is recorded.
  if (id == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  timers_[listener] = id;
}

void CThreadTimer::UnRegisterListener(ITimerSenseObj* listener) {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = timers_.find(listener);
    if (it == timers_.end()) return;
    id = it->second;
    timers_.erase(it);
  }
  // The host loop never fires a killed timer, not even later in the same round.
  hostloop::KillTimer(id);
}

bool CThreadTimer::IsRegistered(const ITimerSenseObj* listener) const {
  std::lock_guard<std::mutex> guard(lock_);
  return timers_.count(listener) > 0;
}

CThreadTimer* CTimer::Instance() {
  static CThreadTimer* timer = new CThreadTimer;  // listeners may unregister during exit
  return timer;
}
