/*
 * Keeps a map from each chat to its pending messages. Add appends and starts the timer once,
 * Acknowledge and RemoveUid both go through remove, and Tick ages everything. running_ mirrors
 * whether the timer is started, and remove, DropChat and Tick each end in stopWhenIdle.
 */
#include "chat/mul_chat_delivery_tracker.h"

#include <algorithm>
#include <utility>

#include "engine/seconds_clock.h"

namespace protocol::im {

MulChatDeliveryTracker::MulChatDeliveryTracker(Undelivered undelivered)
    : undelivered_(std::move(undelivered)), timer_(this, &MulChatDeliveryTracker::Tick) {}

MulChatDeliveryTracker::~MulChatDeliveryTracker() { timer_.stopTimer(); }

void MulChatDeliveryTracker::Add(const std::string& chat, const TextChat& text, uint32_t seqId,
                                 const std::vector<uint32_t>& uids) {
  if (uids.empty()) return;
  chats_[chat].push_back({text, seqId, uids, MonotonicSeconds()});
  // An already running timer is not restarted, so a later message is judged at the ticks of the
  // first; in the tests, one added 5 s after the first expires one tick after it.
  if (running_) return;
  running_ = true;
  timer_.restart(kPeriodMs);
}

void MulChatDeliveryTracker::Acknowledge(const std::string& chat, uint32_t seqId, uint32_t uid) {
  remove(chat, &seqId, uid);
}

void MulChatDeliveryTracker::RemoveUid(const std::string& chat, uint32_t uid) { remove(chat, nullptr, uid); }

void MulChatDeliveryTracker::remove(const std::string& chat, const uint32_t* seqId, uint32_t uid) {
  auto it = chats_.find(chat);
  if (it == chats_.end()) return;
  std::vector<MulChatPendingMessage>& messages = it->second;
  for (auto msg = messages.begin(); msg != messages.end();) {
    // With a sequence id, only messages carrying it are touched, and every one of them is,
    // duplicates included.
    if (seqId && msg->seqId != *seqId) {
      ++msg;
      continue;
    }
    msg->uids.erase(std::remove(msg->uids.begin(), msg->uids.end(), uid), msg->uids.end());
    // erase returns the next message, so the loop neither skips nor revisits one.
    msg = msg->uids.empty() ? messages.erase(msg) : msg + 1;
  }
  if (!messages.empty()) return;
  chats_.erase(it);
  stopWhenIdle();
}

void MulChatDeliveryTracker::DropChat(const std::string& chat) {
  if (chats_.erase(chat) == 0) return;
  stopWhenIdle();
}

void MulChatDeliveryTracker::Tick() {
  struct Expired {
    std::string chat;
    MulChatPendingMessage msg;
  };
  const uint32_t now = MonotonicSeconds();
  std::vector<Expired> expired;
  for (auto chat = chats_.begin(); chat != chats_.end();) {
    std::vector<MulChatPendingMessage>& messages = chat->second;
    for (auto msg = messages.begin(); msg != messages.end();) {
      // The age is in unsigned seconds since sending; an age of exactly 60 already counts as
      // expired.
      if (now - msg->sentAt < kExpirySeconds) {
        ++msg;
        continue;
      }
      expired.push_back({chat->first, std::move(*msg)});
      msg = messages.erase(msg);
    }
    chat = messages.empty() ? chats_.erase(chat) : std::next(chat);
  }
  // Stopping before the callbacks lets a callback's Add see running_ as false and start the timer
  // again.
  stopWhenIdle();
  // Erased first: the observers may change the tracker from here on.
  for (const Expired& e : expired) {
    for (uint32_t uid : e.msg.uids) undelivered_(e.chat, uid, e.msg.text, e.msg.seqId);
  }
}

size_t MulChatDeliveryTracker::pending(const std::string& chat) const {
  auto it = chats_.find(chat);
  return it == chats_.end() ? 0 : it->second.size();
}

void MulChatDeliveryTracker::stopWhenIdle() {
  if (!chats_.empty() || !running_) return;
  running_ = false;
  timer_.stopTimer();
}

}  // namespace protocol::im
