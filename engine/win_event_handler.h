#pragma once
// The network event bridge: the one IEventHandler of the module's connections.
// Strand's thread only copies each run of events into a queue (one lock per
// run, no allocation per event) and, when the queue was empty, posts message
// 37889 to the bridge's window once the other runs ready in the same turn of
// its loop are queued too; the host thread swaps the whole queue out and
// calls the link registered for each event's connection id, in arrival order.
// Received bytes waiting for the host are bounded: past the bound the
// connection that brought the last packets is held (Strand's back-pressure)
// until a drain has made room again.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/limits.h"
#include "platform/host_loop.h"
#include "platform/strand/strand.h"

namespace protocol {

class LinkBase;

class WinEventHandler : public strand::IEventHandler, public hostloop::WindowProc {
 public:
  static constexpr uint32_t kDrainMessage = 37889;
  // Received packets of this URI get their receive time appended and become kStampedUri.
  static constexpr uint32_t kStampUri = 208642;
  static constexpr uint32_t kStampedUri = 215042;

  explicit WinEventHandler(size_t maxQueuedBytes = kMaxQueuedEventBytes);
  ~WinEventHandler() override;
  WinEventHandler(const WinEventHandler&) = delete;
  WinEventHandler& operator=(const WinEventHandler&) = delete;

  // Strand's thread.
  int OnEvent(const strand::CNetEvent& ev) override;
  int OnEvents(const strand::CNetEvent* events, size_t count) override;

  // Host thread.
  void addLink(uint32_t connId, LinkBase* link);
  void removeLink(uint32_t connId);
  // The drain, run for each message 37889.
  void OnData();
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

  // Any thread: received bytes waiting for the host thread.
  size_t queuedBytes();

  // The tick read once at the start of the drain running on this thread; the
  // clock itself outside a drain. Links stamp their activity with it.
  static uint32_t DrainTick();

 private:
  void deliver(const strand::CNetEvent& ev);
  // Asks the host thread for a drain (message 37889).
  void wakeHost();

  hostloop::HWND window_;
  std::map<uint32_t, LinkBase*> links_;  // host thread only
  const size_t maxQueuedBytes_;
  std::mutex queueLock_;
  // Guarded by queueLock_: the queue (each event owns its packet), the bytes
  // of its packets and of those a drain is still handling, and the
  // connections held since the last drain.
  std::vector<strand::CNetEvent> queue_;
  size_t queuedBytes_ = 0;
  std::set<uint32_t> held_;
  // Network thread: a drain message is on its way at the end of this turn
  // of the network loop (shared with that message's poster, which may
  // outlive the bridge).
  std::shared_ptr<std::atomic<bool>> drainAsked_ = std::make_shared<std::atomic<bool>>(false);
  // Host thread: the events of the drain in progress; its capacity is kept.
  std::vector<strand::CNetEvent> draining_;
};

}  // namespace protocol
