#pragma once
// Enter and leave records of the instrumented entry points, written through
// the base library's performance records when its level allows.
//
//   void WinDataHandler::onData(...) {
//     PERF_SCOPE("protocol::WinDataHandler::onData");
//
// The two ids are registered on the function's first run only.

#include <cstdint>

namespace protocol {

struct PerfNameIds {
  explicit PerfNameIds(const char* name, const char* category = "");
  uint16_t nameId;
  uint16_t categoryId;
};

class PerfScope {
 public:
  PerfScope(uint16_t level, const PerfNameIds& ids);
  ~PerfScope();
  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  uint16_t level_;
  PerfNameIds ids_;
};

}  // namespace protocol

#define PERF_SCOPE(name)                                          \
  static const ::protocol::PerfNameIds chatcore_perf_ids_(name); \
  ::protocol::PerfScope chatcore_perf_scope_(1, chatcore_perf_ids_)
