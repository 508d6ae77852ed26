#pragma once
// The module-wide registry of windowless repeating timers: timer id -> the
// object that receives its ticks. Created by the module object before any
// service and destroyed with it; host thread only.

#include <cstdint>
#include <map>

namespace protocol {

class WinTimerReceiver {
 public:
  virtual void OnTimer(uint32_t id) = 0;

 protected:
  ~WinTimerReceiver() = default;
};

class WinTimerRegistry {
 public:
  static void Create();
  // Kills every registered timer; afterwards every call acts as before Create.
  static void Destroy();
  static bool Exists();
  // 0 when there is no registry or the loop refuses the timer. Receivers that
  // want one tick kill their timer inside OnTimer.
  static uint32_t SetTimer(uint32_t elapse_ms, WinTimerReceiver* receiver);
  static void KillTimer(uint32_t id);

 private:
  static void TimerProc(uint32_t id);

  std::map<uint32_t, WinTimerReceiver*> timers_;
};

}  // namespace protocol
