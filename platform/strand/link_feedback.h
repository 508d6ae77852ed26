#pragma once
// What a reliable-datagram association's counters say about a link carrying
// a video stream, as the feedback records the module's video transport takes:
// 43 every period, with the bandwidth (KB/s, low 32 bits of the value) and the
// smoothed round-trip time (ms, high 32 bits), and 42 besides while the round
// trip is longer than a live frame can wait.

#include <cstdint>
#include <vector>

#include "platform/strand/file_records.h"

namespace strand {

inline constexpr uint32_t kFeedbackTtlWarn = 42;
inline constexpr uint32_t kFeedbackBandwidth = 43;

struct LinkCounters {
  uint64_t smoothedRttUs = 0;  // 0 until the first sample
  uint64_t ackedBytes = 0;     // since the association began
};

class LinkFeedback {
 public:
  static constexpr uint64_t kPeriodUs = 2'000'000;
  static constexpr uint64_t kSlowRttUs = 1'000'000;

  // The records due at `nowUs`; the first call only starts the period.
  std::vector<Feedback> sample(const LinkCounters& counters, uint64_t nowUs);

 private:
  bool started_ = false;
  uint64_t periodStartUs_ = 0;
  uint64_t ackedAtStart_ = 0;
};

}  // namespace strand
