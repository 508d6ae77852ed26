#pragma once
// CImMsgManager: a per-sender duplicate filter. It keeps, per sender uid, the
// seqIds seen in the last 20 minutes; a sender holding more than the cap is
// refused until the sweep has forgotten enough. Host thread only.

#include <cstdint>
#include <map>
#include <unordered_map>

#include "engine/timer_sense.h"

namespace protocol {

class CImMsgManager {
 public:
  static constexpr uint32_t kSweepPeriodMs = 60000;
  static constexpr uint32_t kKeepSeconds = 1200;

  explicit CImMsgManager(uint32_t cap);
  ~CImMsgManager();
  CImMsgManager(const CImMsgManager&) = delete;
  CImMsgManager& operator=(const CImMsgManager&) = delete;

  // True when (uid, seqId) was seen before or the sender holds more than the
  // cap; otherwise stores it and answers false.
  bool IsInvalidMsg(uint32_t uid, uint32_t seqId);
  // True when IsInvalidMsg would refuse (uid, seqId) for the cap: a new id
  // from a sender holding more than the cap. Records nothing.
  bool IsOverCap(uint32_t uid, uint32_t seqId) const;
  // Stops the sweep and forgets every sender.
  void Reset();

  void __SweepHandler();

  size_t senderCount() const { return senders_.size(); }
  bool isSweeping() const { return sweepTimer_.isTimerRunning(); }

 private:
  uint32_t cap_;
  // uid -> seqId -> stored at. Hashed by sender: every arriving message
  // looks its sender up twice, among all who wrote in the last 20 minutes.
  std::unordered_map<uint32_t, std::map<uint32_t, uint32_t>> senders_;
  TimerSense sweepTimer_;
};

}  // namespace protocol
