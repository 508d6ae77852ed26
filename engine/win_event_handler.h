#pragma once
// The network event bridge: the one IEventHandler of the module's connections.
// Strand's thread only copies each event into a queue and, when the queue was
// empty, posts message 37889 to the bridge's window; the host thread drains the
// whole queue and calls the link registered for each event's connection id,
// in arrival order. Received bytes waiting for the host are bounded: past the
// bound the connection that brought the last packet is held (Strand's
// back-pressure) until a drain has made room again.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "engine/limits.h"
#include "platform/host_loop.h"
#include "platform/strand/strand.h"

namespace protocol {

class LinkBase;

// A copy of a network event; it owns the event's packet.
struct QueuedNetEvent {
  explicit QueuedNetEvent(const strand::CNetEvent& ev) : event(ev) {}
  ~QueuedNetEvent() { strand::PacketRelease(event.packet); }
  QueuedNetEvent(const QueuedNetEvent&) = delete;
  QueuedNetEvent& operator=(const QueuedNetEvent&) = delete;

  strand::CNetEvent event;
};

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

  // Host thread.
  void addLink(uint32_t connId, LinkBase* link);
  void removeLink(uint32_t connId);
  // The drain, run for each message 37889.
  void OnData();
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

  // Any thread: received bytes waiting for the host thread.
  size_t queuedBytes();

 private:
  void deliver(const strand::CNetEvent& ev);

  hostloop::HWND window_;
  std::map<uint32_t, LinkBase*> links_;  // host thread only
  const size_t maxQueuedBytes_;
  std::mutex queueLock_;
  // Guarded by queueLock_: the queue, the bytes of its packets and of those a
  // drain is still handling, and the connections held since the last drain.
  std::deque<std::unique_ptr<QueuedNetEvent>> queue_;
  size_t queuedBytes_ = 0;
  std::set<uint32_t> held_;
};

}  // namespace protocol
