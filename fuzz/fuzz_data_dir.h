#pragma once
// Every fuzz target writes what the module writes (its log, per-user files)
// into a fresh temporary folder of its own, never into the user's home:
// CHATCORE_DATA_DIR is set before the first input and the folder is removed
// at exit.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline void UseTempDataDir() {
  static std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "chatcore-fuzz-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
  }();
  if (folder.empty()) std::abort();
  ::setenv("CHATCORE_DATA_DIR", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

}  // namespace fuzzsupport

// Each target's libFuzzer initialisation.
#define CHATCORE_FUZZ_TEMP_DATA_DIR                             \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {          \
    fuzzsupport::UseTempDataDir();                              \
    return 0;                                                   \
  }
