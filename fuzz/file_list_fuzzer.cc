// What a peer and the module hand the file engine: the offered file list (and
// the other frames), each name through the peer-name check, and the commit
// and task-state records. A name that passes has no component that leaves
// its folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_data_dir.h"
#include "platform/strand/file_records.h"
#include "platform/strand/safe_path.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

void CheckName(const std::string& name) {
  std::vector<std::string> parts;
  if (!strand::SplitPeerName(name, &parts)) return;
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\\') != std::string::npos) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto frame = strand::ParseFrame(data, size)) {
    if (frame->files.size() > strand::kMaxFilesPerTask) std::abort();
    CheckName(frame->rootName);
    for (const strand::OfferedFile& file : frame->files) CheckName(file.name);
  }
  if (auto record = strand::ParseCommitRecord(data, size)) {
    if (record->tasks.size() > strand::kMaxTasksPerCommit) std::abort();
    auto again = strand::ParseCommitRecord(strand::EncodeCommitRecord(*record).data(),
                                           strand::EncodeCommitRecord(*record).size());
    if (!again || again->tasks.size() != record->tasks.size()) std::abort();
  }
  strand::ParseTaskStateRecord(data, size);
  return 0;
}
