#pragma once
// CQASystemManager: the question cache of the question-and-answer service.
// It reports each arriving question once: an offered qid it holds already is
// refused. Every minute each entry ages by one and an entry above 20 is
// dropped; the thread timer runs only while entries are held (the first offer
// starts it, the tick that empties the cache stops it). Host thread only; a
// destroyed cache is never ticked.

#include <cstdint>
#include <map>

#include "chatcore/qa_system.h"
#include "engine/timer_sense.h"

namespace protocol::qa {

class CQASystemManager final : public ThreadTimerSense {
 public:
  static constexpr uint32_t kTickMs = 60000;
  static constexpr uint32_t kMaxAge = 20;

  CQASystemManager() = default;

  // True when the question's qid is new to the cache, which keeps a copy.
  bool Offer(const QAQuestionInfo& question);
  void OnTimerSense() override;

  size_t size() const { return entries_.size(); }
  bool stopped() const { return stopped_; }

 private:
  std::map<uint64_t, QAQuestionInfo> entries_;
  bool stopped_ = true;
};

}  // namespace protocol::qa
