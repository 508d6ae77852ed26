#pragma once
// Delays each kind of post-login request by its fixed number of seconds after
// the login work starts, then calls the service that registered it. One per
// module, reachable process-wide through GetInstance.

#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/timer_sense.h"
#include "login/request_level_callback.h"

namespace protocol::im {

class CRequestLevelCtrl {
 public:
  CRequestLevelCtrl();
  virtual ~CRequestLevelCtrl();
  CRequestLevelCtrl(const CRequestLevelCtrl&) = delete;
  CRequestLevelCtrl& operator=(const CRequestLevelCtrl&) = delete;

  static void SetInstance(CRequestLevelCtrl* instance);
  static CRequestLevelCtrl* GetInstance();

  // A second registration of an id replaces callback and delay.
  void Register(const uint32_t& reqId, RequestLevelCallback* callback, uint32_t delaySeconds);
  // (Re)starts the 500 ms timer; delays count from now.
  void Start();
  // Stops the timer and drops every pending id.
  void Stop();

  bool IsRunning() const { return timer_.isTimerRunning(); }
  size_t PendingCount() const { return delays_.size(); }

  void __OnHander();

 private:
  uint64_t ElapsedSeconds() const;

  std::map<uint32_t, RequestLevelCallback*> callbacks_;
  std::map<uint32_t, uint32_t> delays_;
  TimerSense timer_;
  uint64_t startMs_ = 0;  // monotonic, so a wall-clock jump moves no delay
};

}  // namespace protocol::im
