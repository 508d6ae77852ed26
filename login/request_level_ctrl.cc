/*
 * Paces post-login requests. Register stores each id's delay and callback in two maps. Start
 * restarts a 500 ms timer and records the monotonic start time. Each tick runs __OnHander, which
 * calls and forgets every id whose delay in whole seconds has passed, and stops the timer once no
 * id is left. Stop drops everything at once. The process-wide pointer is whatever SetInstance last
 * stored, and it is cleared when that object is destroyed.
 */
#include "login/request_level_ctrl.h"

#include <vector>

#include "engine/module_log.h"
#include "platform/host_loop.h"

namespace protocol::im {
namespace {

constexpr uint32_t kTickMs = 500;

CRequestLevelCtrl* g_instance = nullptr;

}  // namespace

CRequestLevelCtrl::CRequestLevelCtrl() : timer_(this, &CRequestLevelCtrl::__OnHander) {}

CRequestLevelCtrl::~CRequestLevelCtrl() {
  timer_.stopTimer();
  // The pointer is cleared only if it still names this object, so destroying some other instance
  // leaves the registered one reachable.
  if (g_instance == this) g_instance = nullptr;
}

void CRequestLevelCtrl::SetInstance(CRequestLevelCtrl* instance) { g_instance = instance; }

CRequestLevelCtrl* CRequestLevelCtrl::GetInstance() { return g_instance; }

void CRequestLevelCtrl::Register(const uint32_t& reqId, RequestLevelCallback* callback,
                                 uint32_t delaySeconds) {
  if (callback == nullptr) return;
  delays_[reqId] = delaySeconds;
  callbacks_[reqId] = callback;
  ModuleLog::Write(1, "[CRequestLevelCtrl::Register] ReqId:%u Sleep:%uS", reqId, delaySeconds);
}

void CRequestLevelCtrl::Start() {
  timer_.restart(kTickMs);
  startMs_ = hostloop::MonotonicMs();
  ModuleLog::Write(1, "[CRequestLevelCtrl::Start] has call");
}

void CRequestLevelCtrl::Stop() {
  timer_.stopTimer();
  callbacks_.clear();
  delays_.clear();
}

uint64_t CRequestLevelCtrl::ElapsedSeconds() const {
  // Rounds down to whole seconds: at 1999 ms this gives 1, so a 2 s delay waits for the tick at
  // 2000 ms.
  return (hostloop::MonotonicMs() - startMs_) / 1000;
}

void CRequestLevelCtrl::__OnHander() {
  // A callback may register, start or stop: walk a snapshot of the due ids and
  // look each one up again before calling it.
  std::vector<uint32_t> due;
  const uint64_t elapsed = ElapsedSeconds();
  for (const auto& [reqId, delay] : delays_) {
    if (elapsed >= delay) due.push_back(reqId);
  }
  for (uint32_t reqId : due) {
    auto delay = delays_.find(reqId);
    if (delay == delays_.end() || ElapsedSeconds() < delay->second) continue;
    // Both map entries are gone before OnCall runs, so the callback can register the same id again
    // for a later call.
    delays_.erase(delay);
    auto callback = callbacks_.find(reqId);
    if (callback == callbacks_.end()) continue;
    RequestLevelCallback* target = callback->second;
    callbacks_.erase(callback);
    target->OnCall(reqId);
  }
  if (delays_.empty() && IsRunning()) {
    timer_.stopTimer();
    ModuleLog::Write(1, "[CRequestLevelCtrl::__OnHander] all request has done, stop timer");
  }
}

}  // namespace protocol::im
