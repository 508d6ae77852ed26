#pragma once
// Commonlib thread timer, on the host loop.
//
// What the module expects of it:
// - A listener registered with a period is ticked on the host thread every
//   period until it is unregistered. A period below 50 ms is raised to 50 ms,
//   so a 0 ms wait never spins.
// - Registering a listener that is registered already re-arms it with the new
//   period; unregistering one that is not registered does nothing.
// - A listener may unregister or re-register itself or any other listener
//   inside a tick. After UnRegisterListener returns, the listener is never
//   ticked again, even if its tick was due in the same round.
// - Listeners are not owned; one must be unregistered before it is destroyed.
// Register and unregister on the host thread; ticks follow the host loop's
// clock, so a manual clock drives them through hostloop::Advance.

#include <cstdint>
#include <map>
#include <mutex>

class ITimerSenseObj {
 public:
  virtual void OnTimerSense() = 0;  // the tick

 protected:
  ~ITimerSenseObj() = default;
};

class CThreadTimer {
 public:
  static constexpr uint32_t kMinPeriodMs = 50;

  void RegisterListener(ITimerSenseObj* listener, uint32_t period_ms);
  void UnRegisterListener(ITimerSenseObj* listener);
  bool IsRegistered(const ITimerSenseObj* listener) const;

 private:
  mutable std::mutex lock_;
  std::map<const ITimerSenseObj*, uint32_t> timers_;  // listener -> host loop timer id
};

class CTimer {
 public:
  static CThreadTimer* Instance();
};
