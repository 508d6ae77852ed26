#pragma once
// CImMsgTimer: the sent one-to-one carriers that wait for their
// acknowledgement, keyed by seqId alone (a new copy replaces the old one).
// A 10 s tick re-sends what is at least 10 s old through the owner, hands an
// unanswered one-to-one message to offline delivery at its tenth re-send and
// gives a message up after its nineteenth. The tick walks a snapshot of the
// seqIds and finds each again, since the host may send, reset or log out
// from the callbacks it makes. Host thread only.

#include <cstddef>
#include <cstdint>
#include <map>

#include "chat/chat_records.h"
#include "engine/timer_sense.h"

namespace protocol::im {

class imChat;

class CImMsgTimer {
 public:
  static constexpr uint32_t kPeriodMs = 10000;
  static constexpr uint32_t kMinAgeSeconds = 10;
  static constexpr uint8_t kOfflineRetry = 10;
  static constexpr uint8_t kGiveUpRetry = 19;

  explicit CImMsgTimer(imChat* owner);
  ~CImMsgTimer();
  CImMsgTimer(const CImMsgTimer&) = delete;
  CImMsgTimer& operator=(const CImMsgTimer&) = delete;

  // Keeps a copy under its seqId; the first record starts the timer.
  void Add(const ImChatMsg& msg);
  void DelFromManager(uint32_t seqId);
  // Forgets every record; the next tick stops the timer.
  void Clear() { pending_.clear(); }
  void TimeArrive();

  bool isRunning() const { return timer_.isTimerRunning(); }
  size_t size() const { return pending_.size(); }
  const ImChatMsg* find(uint32_t seqId) const;

 private:
  struct Pending {
    ImChatMsg msg;
    uint32_t sentAt = 0;  // monotonic seconds of the last send
    uint64_t serial = 0;  // tells a replaced record from the one the tick began with
  };

  // Both log their line and drop the record when its body does not decode.
  void giveUp(const ImChatMsg& msg);
  bool turnOffline(const ImChatMsg& msg);

  imChat* owner_;
  std::map<uint32_t, Pending> pending_;
  uint64_t nextSerial_ = 0;
  TimerSense timer_;
};

}  // namespace protocol::im
