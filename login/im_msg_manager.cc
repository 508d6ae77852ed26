/*
 * Filters repeated and excessive messages per sender. IsInvalidMsg stores each new (uid, seqId)
 * with its monotonic second and refuses repeats and senders already past the cap; IsOverCap asks
 * the cap question without storing. A sweep each minute forgets ids at least 1200 seconds old. The
 * first check starts the sweep timer, which stops itself once no sender remains; Reset clears
 * everything and stops it.
 */
#include "login/im_msg_manager.h"

#include "engine/module_log.h"
#include "engine/seconds_clock.h"

namespace protocol {

CImMsgManager::CImMsgManager(uint32_t cap) : cap_(cap), sweepTimer_(this, &CImMsgManager::__SweepHandler) {}

CImMsgManager::~CImMsgManager() { sweepTimer_.stopTimer(); }

bool CImMsgManager::IsInvalidMsg(uint32_t uid, uint32_t seqId) {
  if (!sweepTimer_.isTimerRunning()) sweepTimer_.restart(kSweepPeriodMs);
  std::map<uint32_t, uint32_t>& seen = senders_[uid];
  if (seen.count(seqId) != 0) {
    ModuleLog::Write(1, "[CImMsgManager::IsInvalidMsg]: user(%u)-seqId(%u) is exsist.", uid, seqId);
    return true;
  }
  // The cap test runs after the repeat test, on the count before storing: with cap 3, ids 1 to 4
  // are stored and a fifth new id is refused.
  if (seen.size() > cap_) {
    // The sender already holds cap + 1 ids of the window.
    ModuleLog::Write(4, "[CImMsgManager::IsInvalidMsg]: user(%u) send more than %u messages in %u min.", uid, cap_ + 1,
                     kKeepSeconds / 60);
    return true;
  }
  seen.emplace(seqId, MonotonicSeconds());
  ModuleLog::Write(1, "[CImMsgManager::IsInvalidMsg]: user(%u)-seqId(%u) stored.", uid, seqId);
  return false;
}

bool CImMsgManager::IsOverCap(uint32_t uid, uint32_t seqId) const {
  const auto sender = senders_.find(uid);
  return sender != senders_.end() && sender->second.count(seqId) == 0 && sender->second.size() > cap_;
}

void CImMsgManager::Reset() {
  sweepTimer_.stopTimer();
  senders_.clear();
  ModuleLog::Write(1, "[CImMsgManager::Reset] ok.");
}

void CImMsgManager::__SweepHandler() {
  const uint32_t now = MonotonicSeconds();
  for (auto it = senders_.begin(); it != senders_.end();) {
    // An id is dropped when exactly 1200 seconds old, e.g. stored at second 2 and swept at second
    // 1202.
    std::erase_if(it->second, [now](const auto& item) { return now - item.second >= kKeepSeconds; });
    it = it->second.empty() ? senders_.erase(it) : std::next(it);
  }
  // An idle filter runs no timer; the next message starts it again.
  if (senders_.empty()) sweepTimer_.stopTimer();
}

}  // namespace protocol
