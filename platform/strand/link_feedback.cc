/*
 * Turns an association's counters into per-period bandwidth and round-trip records, restarting the
 * period whenever the counters or the clock move backwards.
 */
#include "platform/strand/link_feedback.h"

#include <algorithm>

namespace strand {

std::vector<Feedback> LinkFeedback::sample(const LinkCounters& counters, uint64_t nowUs) {
  std::vector<Feedback> out;
  if (!started_ || counters.ackedBytes < ackedAtStart_ || nowUs < periodStartUs_) {
    // A new association starts its counters over.
    started_ = true;
    periodStartUs_ = nowUs;
    ackedAtStart_ = counters.ackedBytes;
    return out;
  }
  const uint64_t elapsed = nowUs - periodStartUs_;
  if (elapsed < kPeriodUs) return out;
  // Nothing to say before the link has measured a round trip.
  if (counters.smoothedRttUs != 0) {
    // 2,048,000 bytes acked over 2,000,000 us gives 2,048,000 * 1,000,000 / 2,000,000 / 1024 =
    // 1000 KB/s.
    const uint64_t kbPerSecond = (counters.ackedBytes - ackedAtStart_) * 1'000'000 / elapsed / 1024;
    const uint64_t rttMs = counters.smoothedRttUs / 1000;
    if (counters.smoothedRttUs > kSlowRttUs) {
      Feedback warn;
      warn.code = kFeedbackTtlWarn;
      warn.value = rttMs;
      out.push_back(warn);
    }
    Feedback rate;
    rate.code = kFeedbackBandwidth;
    // Each half is capped at 0xFFFFFFFF, so a large value cannot spill into the other.
    rate.value = std::min<uint64_t>(kbPerSecond, 0xFFFFFFFF) | (std::min<uint64_t>(rttMs, 0xFFFFFFFF) << 32);
    out.push_back(rate);
  }
  // The period also restarts when no round trip has been measured.
  periodStartUs_ = nowUs;
  ackedAtStart_ = counters.ackedBytes;
  return out;
}

}  // namespace strand
