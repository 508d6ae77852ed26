/*
 * Keeps at most one registry in a function-local static. Every static entry returns at once, or
 * returns 0, when there is none. SetTimer asks the host loop for a timer whose callback is
 * TimerProc and records id to receiver, and TimerProc routes each tick by id.
 */
#include "engine/win_timer_registry.h"

#include <memory>

#include "platform/host_loop.h"

namespace protocol {
namespace {
std::unique_ptr<WinTimerRegistry>& Instance() {
  static std::unique_ptr<WinTimerRegistry> registry;
  return registry;
}
}  // namespace

void WinTimerRegistry::Create() {
  if (!Instance()) Instance() = std::make_unique<WinTimerRegistry>();
}

void WinTimerRegistry::Destroy() {
  // The registry is moved out before its timers are killed, so calls made meanwhile, even by a
  // receiver inside TimerProc, already find none. The map is freed at the end of this scope.
  std::unique_ptr<WinTimerRegistry> registry = std::move(Instance());
  if (!registry) return;
  for (const auto& [id, receiver] : registry->timers_) hostloop::KillTimer(id);
}

bool WinTimerRegistry::Exists() { return Instance() != nullptr; }

uint32_t WinTimerRegistry::SetTimer(uint32_t elapse_ms, WinTimerReceiver* receiver) {
  WinTimerRegistry* registry = Instance().get();
  if (!registry) return 0;
  uint32_t id = hostloop::SetTimer(elapse_ms, &WinTimerRegistry::TimerProc);
  // A refused timer adds nothing to the map, and 0 stays the value meaning no timer.
  if (id == 0) return 0;
  registry->timers_[id] = receiver;
  return id;
}

void WinTimerRegistry::KillTimer(uint32_t id) {
  WinTimerRegistry* registry = Instance().get();
  if (!registry) return;
  auto it = registry->timers_.find(id);
  if (it == registry->timers_.end()) return;
  hostloop::KillTimer(id);
  registry->timers_.erase(it);
}

void WinTimerRegistry::TimerProc(uint32_t id) {
  WinTimerRegistry* registry = Instance().get();
  if (!registry) return;
  auto it = registry->timers_.find(id);
  // Ids missing from the map, such as timers of the loop that the registry does not own, get no
  // call.
  if (it == registry->timers_.end() || !it->second) return;
  it->second->OnTimer(id);
}

}  // namespace protocol
