/*
 * Holds each sent message until it is answered, re-sending it through the owning cache on a 10 s
 * tick and handing it to ReportTimeout after the last retry. Add starts the tick with the first
 * entry; DelFromManager and the tick itself stop it once the map is empty.
 */
#include "groups/gchat_msg_timer.h"

#include <vector>

#include "engine/module_log.h"
#include "engine/seconds_clock.h"
#include "groups/gchat_msg_cache.h"

namespace protocol::gmsgcache {

CGChatMsgTimer::CGChatMsgTimer(CGChatMsgCache* owner) : owner_(owner), timer_(this, &CGChatMsgTimer::TimeArrive) {}

CGChatMsgTimer::~CGChatMsgTimer() { timer_.stopTimer(); }

void CGChatMsgTimer::Add(const GChatMsgReq& msg) {
  if (pending_.empty()) timer_.restartTimer10s();
  PendingGroupMsg& entry = pending_[Key(msg.fid, msg.seqId)];
  entry.msg = msg;
  entry.lastSend = MonotonicSeconds();
}

void CGChatMsgTimer::DelFromManager(uint32_t fid, uint32_t seqId) {
  if (pending_.erase(Key(fid, seqId)) == 0) return;
  ModuleLog::Write(1, "[CGChatMsgTimer::%s]: Erase msg. fid=%u,seqId=%u", "DelFromManager", fid, seqId);
  if (!pending_.empty()) return;
  timer_.stopTimer();
  ModuleLog::Write(1, "[CGChatMsgTimer::%s]: Clear timer.", "DelFromManager");
}

void CGChatMsgTimer::Reset() {
  timer_.stopTimer();
  pending_.clear();
}

const GChatMsgReq* CGChatMsgTimer::find(uint32_t fid, uint32_t seqId) const {
  auto it = pending_.find(Key(fid, seqId));
  return it == pending_.end() ? nullptr : &it->second.msg;
}

void CGChatMsgTimer::TimeArrive() {
  // Logs the pending count on the sixth tick and on every sixth after it: the counter climbs from
  // 0 to 5, then the next tick logs and resets it.
  if (summaryCount_ < kSummaryTicks) {
    ++summaryCount_;
  } else {
    ModuleLog::Write(1, "[CGChatMsgTimer::%s] msg(sent without resp) #=%u", "TimeArrive",
                     static_cast<uint32_t>(pending_.size()));
    summaryCount_ = 0;
  }
  const uint32_t now = MonotonicSeconds();
  // The owner's calls may change the map, so the loop walks a copy of the keys and looks each one
  // up again.
  std::vector<uint64_t> keys;
  keys.reserve(pending_.size());
  for (const auto& entry : pending_) keys.push_back(entry.first);
  for (uint64_t key : keys) {
    auto it = pending_.find(key);
    // Unsigned seconds; an entry added or re-sent less than 10 s ago waits for the next tick.
    if (it == pending_.end() || now - it->second.lastSend < kMinAgeSeconds) continue;
    GChatMsgReq& msg = it->second.msg;
    msg.setSendCount(static_cast<uint8_t>(msg.sendCount() + 1));
    // A message first sent at 0 s is re-sent at 10 to 180 s with counts 1 to 18, and at 190 s
    // count 19 gives it up.
    if (msg.sendCount() > kMaxResends) {
      // Copied before erase destroys the entry; the entry is already gone when the owner reports,
      // so a send made during the report adds a fresh one.
      const GChatMsgReq given = msg;
      pending_.erase(it);
      ModuleLog::Write(1, "[CGChatMsgTimer::%s] msg timeout. gid=%u,fid=%u,seqId=%u", "TimeArrive", given.gid,
                       given.fid, given.seqId);
      owner_->ReportTimeout(given);
      continue;
    }
    // Stamped before the retry call; the retry gets a copy, and only its channelTag is written
    // back, and only if the entry still exists.
    it->second.lastSend = now;
    GChatMsgReq copy = msg;
    owner_->SendChatMsgRetry(copy);
    it = pending_.find(key);
    if (it != pending_.end()) it->second.msg.channelTag = copy.channelTag;
  }
  if (pending_.empty()) {
    timer_.stopTimer();
  } else {
    timer_.restartTimer10s();
  }
}

}  // namespace protocol::gmsgcache
