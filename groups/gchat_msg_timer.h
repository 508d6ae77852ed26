#pragma once
// CGChatMsgTimer: the group messages sent and not yet answered, keyed by
// (fid << 32) | seqId (the gid is not part of the key, so a second message
// with the same folder and seqId replaces the first). A 10 s tick re-sends
// what is at least 10 s old through the cache and gives a message up after
// its eighteenth re-send. The tick walks a snapshot of the keys and finds
// each again, since the observers it calls may send, answer or reset.
// Host thread only.

#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/timer_sense.h"
#include "groups/gchat_packets.h"

namespace protocol::gmsgcache {

class CGChatMsgCache;

class CGChatMsgTimer {
 public:
  static constexpr uint32_t kPeriodMs = 10000;
  static constexpr uint32_t kMinAgeSeconds = 10;
  static constexpr uint8_t kMaxResends = 18;
  static constexpr uint32_t kSummaryTicks = 5;

  explicit CGChatMsgTimer(CGChatMsgCache* owner);
  ~CGChatMsgTimer();
  CGChatMsgTimer(const CGChatMsgTimer&) = delete;
  CGChatMsgTimer& operator=(const CGChatMsgTimer&) = delete;

  static uint64_t Key(uint32_t fid, uint32_t seqId) { return (uint64_t{fid} << 32) | seqId; }

  // Keeps the packet as last sent; the first entry starts the timer.
  void Add(const GChatMsgReq& msg);
  void DelFromManager(uint32_t fid, uint32_t seqId);
  // Forgets every entry without a report and stops the timer.
  void Reset();
  void TimeArrive();

  bool isRunning() const { return timer_.isTimerRunning(); }
  size_t size() const { return pending_.size(); }
  const GChatMsgReq* find(uint32_t fid, uint32_t seqId) const;

 private:
  struct PendingGroupMsg {
    GChatMsgReq msg;
    uint32_t lastSend = 0;  // monotonic seconds
  };

  CGChatMsgCache* owner_;
  std::map<uint64_t, PendingGroupMsg> pending_;
  uint32_t summaryCount_ = 0;
  TimerSense timer_;
};

}  // namespace protocol::gmsgcache
