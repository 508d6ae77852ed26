#pragma once
// Commonlib file helpers and the system-version test.
//
// What the module expects of them:
// - WriteFileData replaces the file whole: the bytes go to a temporary file
//   beside it, which is then renamed over it, so a reader never sees half a
//   file. False when any step fails (the old file is then left as it was).
// - GetFileMD5 is the MD5 of the file's bytes as 32 lower-case hexadecimal
//   characters, empty when the file cannot be read.
// - IsVistaOrWin7 is false: nothing here is Windows Vista or 7, so callers
//   take their older-system branch.
// Any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace commonlib::ufile {

bool WriteFileData(const std::filesystem::path& path, std::string_view bytes);
std::string GetFileMD5(const std::filesystem::path& path);

}  // namespace commonlib::ufile

namespace commonlib::usystem {

inline bool IsVistaOrWin7() { return false; }

}  // namespace commonlib::usystem
