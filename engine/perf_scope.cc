/*
 * Registers a scope's name and category in the performance string table and writes enter or leave
 * records with their ids.
 */
#include "engine/perf_scope.h"

namespace protocol {

PerfNameIds::PerfNameIds(const char* name, const char* category)
    : nameId(Perf::AddToStrTable(name)), categoryId(Perf::AddToStrTable(category)) {}

void PerfScope::record(uint16_t type) const { Perf::Record(type, level_, ids_.nameId, ids_.categoryId); }

}  // namespace protocol
