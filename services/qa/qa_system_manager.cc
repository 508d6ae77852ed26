/*
 * Offer rearms a stopped timer and stores a new qid at age 0; each tick ages every entry, erases
 * those past kMaxAge, then stops the timer when empty or rearms it.
 */
#include "services/qa/qa_system_manager.h"

#include <cinttypes>

#include "engine/module_log.h"

namespace protocol::qa {

bool CQASystemManager::Offer(const QAQuestionInfo& question) {
  if (stopped_) {
    stopped_ = false;
    restart(kTickMs);
  }
  // A held qid is left untouched, so a repeat offer neither replaces the copy nor resets its age.
  auto [it, added] = entries_.try_emplace(question.qid, question);
  if (added) it->second.age = 0;
  return added;
}

void CQASystemManager::OnTimerSense() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (++it->second.age > kMaxAge) {
      ModuleLog::Write(1, "CQASystemManager question. erase %" PRIu64, it->first);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (entries_.empty()) {
    stopTimer();
    stopped_ = true;
  } else {
    restart(kTickMs);
  }
}

}  // namespace protocol::qa
