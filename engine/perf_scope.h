#pragma once
// Enter and leave records of the instrumented entry points, written through
// the base library's performance records when its level allows.
//
//   void WinDataHandler::onData(...) {
//     PERF_SCOPE("protocol::WinDataHandler::onData");
//
// The two ids are registered on the function's first run only.

#include <cstdint>

#include "platform/kelbase.h"

namespace protocol {

struct PerfNameIds {
  explicit PerfNameIds(const char* name, const char* category = "");
  uint16_t nameId;
  uint16_t categoryId;
};

// Inline: on the packet path the level is checked at every scope and is
// almost always off.
class PerfScope {
 public:
  PerfScope(uint16_t level, const PerfNameIds& ids) : level_(level), ids_(ids) {
    if (Perf::GetPerfLogLevel() >= level_) [[unlikely]] record(Perf::kRecordEnter);
  }
  ~PerfScope() {
    if (Perf::GetPerfLogLevel() >= level_) [[unlikely]] record(Perf::kRecordLeave);
  }
  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  void record(uint16_t type) const;

  uint16_t level_;
  PerfNameIds ids_;
};

}  // namespace protocol

#define PERF_SCOPE(name)                                          \
  static const ::protocol::PerfNameIds chatcore_perf_ids_(name); \
  ::protocol::PerfScope chatcore_perf_scope_(1, chatcore_perf_ids_)
