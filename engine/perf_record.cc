#include "chatcore/perf_record.h"

#include <cstring>
#include <new>

namespace Perf {

static_assert(sizeof(CPerfRecord) == CPerfRecord::kSize);

CPerfRecord* CPerfRecord::s_pImpl = nullptr;

CPerfRecord::CPerfRecord() : words_{}, half_(0) {}

CPerfRecord& CPerfRecord::operator=(const CPerfRecord& other) {
  if (this != &other) std::memcpy(static_cast<void*>(this), &other, kSize);
  return *this;
}

CPerfRecord* CPerfRecord::GetInstance() {
  if (!s_pImpl) s_pImpl = new (std::nothrow) CPerfRecord;
  return s_pImpl;
}

}  // namespace Perf
