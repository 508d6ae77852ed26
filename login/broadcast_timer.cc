/*
 * Keeps packets that await an answer, keyed by seqId, and on each tick hands the due ones back to
 * the owning forwarder's ResendPacket, dropping those whose resends are used up. AddToManager
 * starts the timer on the first entry; DelFromManager or the tick stops it once the list is empty.
 */
#include "login/broadcast_timer.h"

#include <vector>

#include "engine/module_log.h"
#include "login/forward_to_peer.h"
#include "platform/host_loop.h"

namespace protocol {

CImBroadcastTimer::CImBroadcastTimer(CImForwardToPeer* owner)
    : timer_(this, &CImBroadcastTimer::__TimerHandler), owner_(owner) {}

CImBroadcastTimer::~CImBroadcastTimer() { timer_.stopTimer(); }

// Seconds to wait after the last send. The defaults (mode 0, base 1) give 1 s for every count;
// mode 2 with count 3 would give 1 + 8 = 9.
uint64_t CImBroadcastTimer::DelayFor(uint32_t count) const {
  if (count == 0) return baseDelay_;
  if (delayMode_ == 1) return baseDelay_ + count;
  if (delayMode_ == 2) return baseDelay_ + (uint64_t{1} << count);
  return baseDelay_;
}

void CImBroadcastTimer::AddToManager(uint32_t seqId, PCS_ForwardToPeer packet) {
  const bool wasEmpty = list_.empty();
  // A repeated seqId replaces the entry and restarts its count at zero.
  list_.insert_or_assign(seqId, BroadcastEntry{std::move(packet), hostloop::MonotonicMs() / 1000, 0});
  if (wasEmpty) timer_.restart(interval_);
}

void CImBroadcastTimer::DelFromManager(uint32_t seqId) {
  if (list_.erase(seqId) == 0) return;
  ModuleLog::Write(1, "[CImBroadcastTimer::DelFromManager]: Erase msg from CImBroadcastTimer, seqId(%ld)",
                   static_cast<long>(seqId));
  if (!list_.empty()) return;
  timer_.stopTimer();
  ModuleLog::Write(1, "[CImBroadcastTimer::DelFromManager]: CImBroadcastTimer clear timer.");
}

void CImBroadcastTimer::__TimerHandler() {
  const uint64_t now = hostloop::MonotonicMs() / 1000;
  std::vector<uint32_t> seqIds;
  seqIds.reserve(list_.size());
  for (const auto& item : list_) seqIds.push_back(item.first);
  // Looked up one by one: a resend may change the list.
  for (uint32_t seqId : seqIds) {
    auto it = list_.find(seqId);
    if (it == list_.end()) continue;
    BroadcastEntry& entry = it->second;
    if (now - entry.lastSend < DelayFor(entry.count)) continue;
    // With maxResend_ 3, an entry is resent at counts 0, 1 and 2. ResendPacket raises the count,
    // so the fourth due tick finds 3 and drops the entry.
    if (entry.count >= maxResend_) {
      list_.erase(it);
      continue;
    }
    owner_->ResendPacket(entry, now);
  }
  if (list_.empty()) {
    timer_.stopTimer();
  } else {
    timer_.restart(interval_);
  }
}

}  // namespace protocol
