#include "engine/win_event_handler.h"

#include <cstring>

#include "engine/limits.h"
#include "engine/link_base.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "platform/strand/turn_end.h"

namespace protocol {
namespace {

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A copy of the packet four bytes longer, with the new length, the stamped URI
// and the receive time at the end; null when there is no memory for it.
strand::Packet* StampedCopy(const strand::Packet& packet) {
  uint32_t length = packet.length() + 4;
  strand::Packet* copy = strand::PacketAlloc(length);
  if (!copy) return nullptr;
  std::memcpy(copy->data(), packet.data(), packet.length());
  WriteU32(copy->data(), length);
  WriteU32(copy->data() + 4, WinEventHandler::kStampedUri);
  WriteU32(copy->data() + packet.length(), hostloop::timeGetTime());
  return copy;
}

// Strand's log lines go to the module log.
void ForwardStrandLog(int level, std::string_view text) {
  ModuleLog::Write(level, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace

WinEventHandler::WinEventHandler(size_t maxQueuedBytes)
    : window_(hostloop::CreateMessageWindow(this)), maxQueuedBytes_(maxQueuedBytes) {
  strand::SetLogSink(ForwardStrandLog);
  strand::SetPacketBounds({kMinPacketSize, kMaxPacketSize});
}

WinEventHandler::~WinEventHandler() {
  // No network thread may call into a bridge that is going away.
  strand::UnregEvHandler(this);
  hostloop::DestroyWindow(window_);
  links_.clear();
  std::lock_guard<std::mutex> guard(queueLock_);
  for (const strand::CNetEvent& ev : queue_) strand::PacketRelease(ev.packet);
  queue_.clear();
}

int WinEventHandler::OnEvent(const strand::CNetEvent& ev) { return OnEvents(&ev, 1); }

int WinEventHandler::OnEvents(const strand::CNetEvent* events, size_t count) {
  if (count == 0) return strand::kEventTaken;
  bool wasEmpty;
  bool hold = false;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    wasEmpty = queue_.empty();
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
      strand::CNetEvent& ev = queue_.emplace_back(events[i]);
      strand::Packet* packet = ev.packet;
      if (packet && packet->length() >= kPacketHeaderSize && ReadU32(packet->data() + 4) == kStampUri) {
        if (strand::Packet* stamped = StampedCopy(*packet)) {
          strand::PacketRelease(packet);
          ev.packet = stamped;
        }
      }
      if (ev.type == strand::kNetData && ev.packet) bytes += ev.packet->length();
    }
    if (bytes != 0) {
      queuedBytes_ += bytes;
      hold = queuedBytes_ >= maxQueuedBytes_;
      if (hold) held_.insert(events[count - 1].connId);
    }
  }
  // A drain takes the whole queue, so only the run that finds it empty
  // needs a message; the rest are taken by that message's drain.
  if (wasEmpty) wakeHost();
  return hold ? strand::kEventHold : strand::kEventTaken;
}

void WinEventHandler::wakeHost() {
  if (!strand::IsNetworkThread()) {
    hostloop::PostMessageW(window_, kDrainMessage, 0, 0);
    return;
  }
  // At the end of the network loop's turn, so that the runs of the other
  // connections ready in it join the same drain: one wake-up of the host
  // thread for all of them.
  if (drainAsked_->exchange(true)) return;
  strand::AtTurnEnd([asked = drainAsked_, window = window_] {
    asked->store(false);
    hostloop::PostMessageW(window, kDrainMessage, 0, 0);
  });
}

size_t WinEventHandler::queuedBytes() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return queuedBytes_;
}

void WinEventHandler::addLink(uint32_t connId, LinkBase* link) {
  auto [it, added] = links_.try_emplace(connId, link);
  if (added) return;
  ModuleLog::Write(1, "this operation should be forbidden!");
  it->second = link;
}

void WinEventHandler::removeLink(uint32_t connId) { links_.erase(connId); }

intptr_t WinEventHandler::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg == kDrainMessage) OnData();
  return 0;
}

namespace {
thread_local bool t_inDrain = false;
thread_local uint32_t t_drainTick = 0;
}  // namespace

uint32_t WinEventHandler::DrainTick() { return t_inDrain ? t_drainTick : hostloop::timeGetTime(); }

void WinEventHandler::OnData() {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    draining_.swap(queue_);
  }
  // Releases what a throwing link left undelivered, so the next drain starts empty.
  struct Drain {
    std::vector<strand::CNetEvent>& events;
    size_t next = 0;
    bool wasInDrain = t_inDrain;
    ~Drain() {
      for (size_t i = next; i < events.size(); ++i) strand::PacketRelease(events[i].packet);
      events.clear();
      t_inDrain = wasInDrain;
    }
  } drain{draining_};
  t_drainTick = hostloop::timeGetTime();
  t_inDrain = true;
  // The link is looked up per event: a link called earlier in this drain may
  // have closed or deleted another one.
  size_t handled = 0;
  while (drain.next < draining_.size()) {
    strand::CNetEvent& ev = draining_[drain.next++];
    if (ev.type == strand::kNetData && ev.packet) handled += ev.packet->length();
    deliver(ev);
    strand::PacketRelease(ev.packet);
  }
  std::set<uint32_t> resume;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queuedBytes_ -= handled;
    if (queuedBytes_ < maxQueuedBytes_) resume.swap(held_);
  }
  for (uint32_t connId : resume) strand::ConnResumeRead(connId);
}

void WinEventHandler::deliver(const strand::CNetEvent& ev) {
  auto it = links_.find(ev.connId);
  if (it == links_.end()) return;
  LinkBase* link = it->second;
  PERF_SCOPE("protocol::WinEventHandler::OnData");
  switch (ev.type) {
    case strand::kNetConnected:
      return link->onConnected(ev.packet);
    case strand::kNetData:
      return link->onData(ev.packet);
    case strand::kNetClosed:
      return link->onClosed();
    case strand::kNetConnectFailed:
      return link->onConnectFailed();
    case strand::kNetActivity:
      return link->onActivity();
    default:
      return;
  }
}

}  // namespace protocol
