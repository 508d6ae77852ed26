// A hostile add-on archive unpacked into a fresh folder inside a sandbox
// folder: whatever the archive holds, nothing appears in the sandbox outside
// the target folder, no link is made, and the target never holds more than
// the byte bound.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "platform/app_data_dir.h"
#include "platform/commonlib/unzip.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path sandbox = commonlib::ufile::GetUserAppDataDir() / "sandbox";
  std::error_code ec;
  fs::remove_all(sandbox, ec);
  fs::create_directories(sandbox / "game/target");
  {
    std::ofstream(sandbox / "archive.zip", std::ios::binary).write(reinterpret_cast<const char*>(data), size);
  }
  commonlib::usystem::UnZip(sandbox / "archive.zip", sandbox / "game/target");
  uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(sandbox)) {
    const fs::path p = e.path();
    if (fs::is_symlink(e.symlink_status())) __builtin_trap();
    if (p == sandbox / "archive.zip" || p == sandbox / "game" || p == sandbox / "game/target") continue;
    const fs::path rel = p.lexically_relative(sandbox / "game/target");
    if (rel.empty() || *rel.begin() == "..") __builtin_trap();
    if (fs::is_regular_file(e.symlink_status())) bytes += fs::file_size(p);
  }
  if (bytes > commonlib::usystem::kMaxArchiveBytes) __builtin_trap();
  return 0;
}
