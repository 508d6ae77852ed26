/*
 * Keeps, for each received group message and each send answer, the number of 60 s sweeps it has
 * lived through, so duplicates can be told from new arrivals. Both checks wake the sweep on first
 * use; each sweep ages every record, drops those past kMaxAge and stops itself once both maps are
 * empty.
 */
#include "groups/gchat_msg_manager.h"

#include <cstdio>

#include "engine/module_log.h"

namespace protocol::gmsgcache {

CGChatMsgManager::CGChatMsgManager() : timer_(this, &CGChatMsgManager::TimeArrive) {}

CGChatMsgManager::~CGChatMsgManager() { timer_.stopTimer(); }

// Arms the minute timer only on the step from idle to busy, so a stream of arrivals does not keep
// pushing the sweep back.
void CGChatMsgManager::wake() {
  if (!idle_) return;
  idle_ = false;
  timer_.RearmMinuteTimer();
}

bool CGChatMsgManager::IsNewGroupMsg(uint32_t fid, uint32_t senderId, uint32_t seqId) {
  wake();
  char key[64];
  // Three u32 values and two dashes need at most 32 chars.
  std::snprintf(key, sizeof key, "%u-%u-%u", fid, senderId, seqId);
  // A repeat leaves the existing age untouched, so duplicates never extend a record's life.
  return recvSeen_.emplace(key, 0).second;
}

bool CGChatMsgManager::IsNewSendRes(uint32_t fid, uint32_t seqId) {
  wake();
  return respSeen_.emplace((uint64_t{fid} << 32) | seqId, 0).second;
}

void CGChatMsgManager::TimeArrive() {
  ModuleLog::Write(1, "[CGChatMsgManager::%s] recvMsg size(%u), sendMsg size(%u)", "TimeArrive",
                   static_cast<uint32_t>(recvSeen_.size()), static_cast<uint32_t>(respSeen_.size()));
  for (auto it = recvSeen_.begin(); it != recvSeen_.end();) {
    // The age is bumped before the check, so a record survives 20 sweeps and is erased on the
    // 21st.
    if (++it->second <= kMaxAge) {
      ++it;
      continue;
    }
    ModuleLog::Write(1, "[CGChatMsgManager::%s] recv mgr. erase %s", "TimeArrive", it->first.c_str());
    it = recvSeen_.erase(it);
  }
  for (auto it = respSeen_.begin(); it != respSeen_.end();) {
    if (++it->second <= kMaxAge) {
      ++it;
      continue;
    }
    ModuleLog::Write(1, "[CGChatMsgManager::%s] send resp mgr. erase fid=%u,seqId=%u", "TimeArrive",
                     static_cast<uint32_t>(it->first >> 32), static_cast<uint32_t>(it->first));
    it = respSeen_.erase(it);
  }
  if (recvSeen_.empty() && respSeen_.empty()) {
    timer_.stopTimer();
    idle_ = true;
  } else {
    timer_.RearmMinuteTimer();
  }
}

void CGChatMsgManager::Reset() {
  timer_.stopTimer();
  idle_ = true;
  recvSeen_.clear();
  respSeen_.clear();
  ModuleLog::Write(1, "[CGChatMsgManager::%s] ok.", "Reset");
}

}  // namespace protocol::gmsgcache
