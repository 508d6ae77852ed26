/*
 * Tracks sent chat messages until they are acknowledged, re-sending them from a periodic tick and
 * finally abandoning them. Add stores a copy under its seqId with its send time and a fresh
 * serial, and arms the timer when the map was empty. DelFromManager removes an answered record and
 * stops the timer once nothing is left. TimeArrive looks only at records old enough: it hands
 * single chats to offline delivery at the offline retry count, reports give-ups through giveUp,
 * and re-sends the rest through the owner with the retry count raised by one.
 */
#include "chat/im_msg_timer.h"

#include <vector>

#include "chat/im_chat.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/seconds_clock.h"

namespace protocol::im {

CImMsgTimer::CImMsgTimer(imChat* owner) : owner_(owner), timer_(this, &CImMsgTimer::TimeArrive) {}

CImMsgTimer::~CImMsgTimer() { timer_.stopTimer(); }

void CImMsgTimer::Add(const ImChatMsg& msg) {
  // Only the first record arms the timer, so later adds do not restart a tick that is already
  // running.
  if (pending_.empty()) timer_.restartTimer10s();
  Pending& record = pending_[msg.seqId];
  record.msg = msg;
  record.sentAt = MonotonicSeconds();
  // A re-added seqId gets a new serial, which TimeArrive compares to notice that a callback
  // replaced the record.
  record.serial = ++nextSerial_;
}

void CImMsgTimer::DelFromManager(uint32_t seqId) {
  pending_.erase(seqId);
  ModuleLog::Write(1, "[CImMsgTimer::DelFromManager]: Erase msg from CImMsgTimer, seqId(%ld)",
                   static_cast<long>(seqId));
  if (!pending_.empty()) return;
  timer_.stopTimer();
  ModuleLog::Write(1, "[CImMsgTimer::DelFromManager]: CImMsgTimer clear timer.");
}

const ImChatMsg* CImMsgTimer::find(uint32_t seqId) const {
  auto it = pending_.find(seqId);
  return it == pending_.end() ? nullptr : &it->second.msg;
}

void CImMsgTimer::TimeArrive() {
  const uint32_t now = MonotonicSeconds();
  std::vector<uint32_t> seqIds;
  seqIds.reserve(pending_.size());
  for (const auto& entry : pending_) seqIds.push_back(entry.first);
  for (uint32_t seqId : seqIds) {
    auto it = pending_.find(seqId);
    // Records sent less than kMinAgeSeconds ago wait for a later tick. For example, a record sent
    // at 95 is skipped by a tick at 100 (age 5) and handled at 110 (age 15).
    if (it == pending_.end() || now - it->second.sentAt < kMinAgeSeconds) continue;
    // Copied because the erase and the owner callbacks below may invalidate the map entry.
    ImChatMsg msg = it->second.msg;
    const uint64_t serial = it->second.serial;
    // From retry 19 on, the record is erased first and only then reported as given up.
    if (msg.retryCount() >= kGiveUpRetry) {
      pending_.erase(it);
      giveUp(msg);
      continue;
    }
    // Only one-to-one messages, and only at exactly retry 10, are handed to offline delivery. A
    // failed decode drops the record and skips the re-send.
    if (msg.retryCount() == kOfflineRetry && msg.msgType() == kMsgTypeSingle) {
      if (!turnOffline(msg)) continue;
      // The observers may have answered, replaced or dropped the record.
      it = pending_.find(seqId);
      if (it == pending_.end() || it->second.serial != serial) continue;
    }
    // The bump is made on the copy. The stored record keeps its old count and send time unless it
    // is stored again.
    msg.setRetryCount(static_cast<uint8_t>(msg.retryCount() + 1));
    owner_->RetrySend(msg);
  }
  // The timer stops only here or in DelFromManager, which is how an empty map left by Clear gets
  // its timer stopped.
  if (pending_.empty()) {
    timer_.stopTimer();
  } else {
    timer_.restartTimer10s();
  }
}

void CImMsgTimer::giveUp(const ImChatMsg& msg) {
  // Only single and group-temp messages produce a failure notice. Other types are dropped
  // silently, and so is a body that fails to decode.
  if (msg.msgType() == kMsgTypeSingle) {
    TextChat4Im text;
    if (!sox::StringToPacket(msg.body, text)) {
      ModuleLog::Write(1, "[CImMsgTimer::TimeArrive]: TextChat4Im unpack error.");
      return;
    }
    owner_->notifySendFail(msg.peerUid, text.chat, kChatGivenUp);
  } else if (msg.msgType() == kMsgTypeGroupTemp) {
    TextChat4GrpPacket text;
    if (!sox::StringToPacket(msg.body, text)) {
      ModuleLog::Write(1, "[CImMsgTimer::TimeArrive]: TextChat4Grp unpack error.");
      return;
    }
    owner_->notifySendFail(msg.peerUid, ToTextChat(text.chat), kGrpChatGivenUp);
  }
}

bool CImMsgTimer::turnOffline(const ImChatMsg& msg) {
  TextChat4Im text;
  if (!sox::StringToPacket(msg.body, text)) {
    ModuleLog::Write(1, "[CImMsgTimer::TimeArrive]: TextChat4Im unpack error.");
    // An undecodable single message cannot go offline, so it is removed, and TimeArrive then skips
    // its re-send.
    pending_.erase(msg.seqId);
    return false;
  }
  owner_->AnsySayOfflineMessage(MakeBuddyKey(msg.peerUid), msg.seqId, text.chat, text.imId);
  owner_->notifyTurnedOffline(msg.peerUid);
  return true;
}

}  // namespace protocol::im
