#pragma once
// Every fuzz target that reaches the module's files (its log, per-user files)
// writes them into a fresh temporary folder of its own, never into the user's
// home: CHATCORE_DATA_DIR is set before the first input and the folder is
// removed when the program ends through exit() (the end of a run, a replayed
// input). libFuzzer ends a crash, a timeout, a leak, an out-of-memory input
// and an interrupt with _Exit(), which runs nothing: the folder stays behind.

#include <limits.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// A plain array: it is still there when the removal runs, after every static
// destructor.
inline char g_tempDataDir[PATH_MAX] = {};

inline void UseTempDataDir() {
  if (g_tempDataDir[0] == '\0') {
    std::string pattern = (std::filesystem::temp_directory_path() / "chatcore-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof g_tempDataDir || ::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::memcpy(g_tempDataDir, pattern.c_str(), pattern.size() + 1);
  }
  ::setenv("CHATCORE_DATA_DIR", g_tempDataDir, 1);
}

// The module's log is finished by a static destructor made before the first
// input: it runs after any atexit() handler registered here, writes what it
// still holds and makes the folder again. A destructor function of the
// program runs after all of them.
[[gnu::destructor]] static void RemoveTempDataDir() {
  if (g_tempDataDir[0] == '\0') return;
  std::error_code ignored;
  std::filesystem::remove_all(g_tempDataDir, ignored);
}

}  // namespace fuzzsupport

// Each target's libFuzzer initialisation.
#define CHATCORE_FUZZ_TEMP_DATA_DIR                             \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {          \
    fuzzsupport::UseTempDataDir();                              \
    return 0;                                                   \
  }
