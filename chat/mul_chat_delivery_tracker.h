#pragma once
// MulChatDeliveryTracker: per chat, the sent messages some members have not
// acknowledged yet. A 10 s tick, running exactly while something is pending,
// reports each member still missing from a message 60 s old through the
// owner's callback and forgets the message. Ages are monotonic seconds.
// The callback may leave chats, reset or send: the tick takes out what
// expired before it calls anyone. Host thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chatcore/im_chat.h"
#include "engine/timer_sense.h"

namespace protocol::im {

struct MulChatPendingMessage {
  TextChat text;
  uint32_t seqId = 0;
  std::vector<uint32_t> uids;  // not acknowledged yet, in member order
  uint32_t sentAt = 0;         // monotonic seconds
};

class MulChatDeliveryTracker {
 public:
  static constexpr uint32_t kPeriodMs = 10000;
  static constexpr uint32_t kExpirySeconds = 60;

  // (chat, uid, text, seqId) of a member who missed a message.
  using Undelivered = std::function<void(const std::string&, uint32_t, const TextChat&, uint32_t)>;

  explicit MulChatDeliveryTracker(Undelivered undelivered);
  // The timer goes with it, so no tick reaches a destroyed tracker.
  ~MulChatDeliveryTracker();
  MulChatDeliveryTracker(const MulChatDeliveryTracker&) = delete;
  MulChatDeliveryTracker& operator=(const MulChatDeliveryTracker&) = delete;

  // Nothing for an empty uid list; the first message starts the timer.
  void Add(const std::string& chat, const TextChat& text, uint32_t seqId, const std::vector<uint32_t>& uids);
  void Acknowledge(const std::string& chat, uint32_t seqId, uint32_t uid);
  // A member left: taken out of every message of the chat, nobody told.
  void RemoveUid(const std::string& chat, uint32_t uid);
  void DropChat(const std::string& chat);
  // Forgets everything; the next tick stops the timer.
  void Clear() { chats_.clear(); }
  void Tick();

  bool isRunning() const { return running_; }
  size_t pending(const std::string& chat) const;

 private:
  // Takes `uid` out of the chat's messages (all of them when `seqId` is
  // null), erasing emptied ones.
  void remove(const std::string& chat, const uint32_t* seqId, uint32_t uid);
  void stopWhenIdle();

  Undelivered undelivered_;
  std::map<std::string, std::vector<MulChatPendingMessage>> chats_;
  bool running_ = false;
  TimerSense timer_;
};

}  // namespace protocol::im
