#pragma once
// CImBroadcastTimer: the resend list of the forwarder's DispatchPacket. Every
// second, a packet not answered for its delay (1 s) is sent again, up to three
// times; at the fourth due tick it is given up. The timer runs only while the
// list is not empty. Host thread only.

#include <cstdint>
#include <map>

#include "engine/timer_sense.h"
#include "login/forward_packets.h"

namespace protocol {

class CImForwardToPeer;

struct BroadcastEntry {
  PCS_ForwardToPeer packet;
  uint64_t lastSend = 0;  // seconds
  uint32_t count = 0;     // resends made
};

class CImBroadcastTimer {
 public:
  static constexpr uint32_t kIntervalMs = 1000;

  explicit CImBroadcastTimer(CImForwardToPeer* owner);
  ~CImBroadcastTimer();
  CImBroadcastTimer(const CImBroadcastTimer&) = delete;
  CImBroadcastTimer& operator=(const CImBroadcastTimer&) = delete;

  void AddToManager(uint32_t seqId, PCS_ForwardToPeer packet);
  void DelFromManager(uint32_t seqId);

  void __TimerHandler();

  size_t size() const { return list_.size(); }

 private:
  uint64_t DelayFor(uint32_t count) const;

  TimerSense timer_;
  std::map<uint32_t, BroadcastEntry> list_;
  CImForwardToPeer* owner_;
  uint32_t interval_ = kIntervalMs;
  uint64_t baseDelay_ = 1;
  uint32_t maxResend_ = 3;
  uint32_t delayMode_ = 0;
};

}  // namespace protocol
