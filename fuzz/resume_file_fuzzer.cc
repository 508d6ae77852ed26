// The resume file as it may lie on disk: damaged files are refused whole; a
// file that is taken writes back to bytes that read the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_data_dir.h"
#include "platform/strand/resume_store.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = strand::ParseResumeFile(data, size);
  if (!entries) return 0;
  const std::vector<uint8_t> bytes = strand::EncodeResumeFile(*entries);
  auto again = strand::ParseResumeFile(bytes.data(), bytes.size());
  if (!again || strand::EncodeResumeFile(*again) != bytes) std::abort();
  return 0;
}
