#include "engine/perf_scope.h"

#include "platform/kelbase.h"

namespace protocol {

PerfNameIds::PerfNameIds(const char* name, const char* category)
    : nameId(Perf::AddToStrTable(name)), categoryId(Perf::AddToStrTable(category)) {}

PerfScope::PerfScope(uint16_t level, const PerfNameIds& ids) : level_(level), ids_(ids) {
  if (Perf::GetPerfLogLevel() >= level_) Perf::Record(Perf::kRecordEnter, level_, ids_.nameId, ids_.categoryId);
}

PerfScope::~PerfScope() {
  if (Perf::GetPerfLogLevel() >= level_) Perf::Record(Perf::kRecordLeave, level_, ids_.nameId, ids_.categoryId);
}

}  // namespace protocol
