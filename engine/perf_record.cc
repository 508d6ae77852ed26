/*
 * Defines a fixed-size byte record whose constructor zeroes only the header, whose assignment
 * copies every byte, and a lazily made single instance.
 */
#include "chatcore/perf_record.h"

#include <cstring>
#include <new>

namespace Perf {

static_assert(sizeof(CPerfRecord) == CPerfRecord::kSize);

CPerfRecord* CPerfRecord::s_pImpl = nullptr;

CPerfRecord::CPerfRecord() { std::memset(bytes_, 0, kHeaderSize); }

CPerfRecord& CPerfRecord::operator=(const CPerfRecord& other) {
  if (this != &other) std::memcpy(bytes_, other.bytes_, kSize);
  return *this;
}

CPerfRecord* CPerfRecord::GetInstance() {
  // With nothrow new a failed allocation leaves null, and the next call tries again.
  if (!s_pImpl) s_pImpl = new (std::nothrow) CPerfRecord;
  return s_pImpl;
}

}  // namespace Perf
