#pragma once
// The performance record that libchatcore.so exports for other modules of the
// process. Its content belongs to them; the library only provides the storage.

#include <cstdint>

#include "chatcore/api.h"

namespace Perf {

class CHATCORE_API CPerfRecord {
 public:
  static constexpr unsigned kSize = 544;

  // Zero-fills the header: five 32-bit words and one 16-bit word.
  CPerfRecord();
  CPerfRecord& operator=(const CPerfRecord& other);  // copies all 544 bytes

  // The process-wide record, allocated on first use; null when that
  // allocation failed (a later call tries again).
  static CPerfRecord* GetInstance();
  static CPerfRecord* s_pImpl;

 private:
  static constexpr unsigned kHeaderSize = 22;  // five 32-bit words and one 16-bit word
  alignas(4) unsigned char bytes_[kSize];
};

}  // namespace Perf
