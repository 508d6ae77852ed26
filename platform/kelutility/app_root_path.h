#pragma once
// kelutility: the application root path, where libraries the module loads at
// run time (libpunchkit.so) are looked for. It is the folder of the binary
// this code is linked into: libchatcore.so for a host, the program itself for
// a test that links the module statically.

#include <filesystem>

namespace KelUtility {

// Absolute; empty when the folder cannot be found.
std::filesystem::path appRootPath();

}  // namespace KelUtility
