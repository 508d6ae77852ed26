#pragma once
// Placing, reading and writing the per-user binary files: the folder
// "users/<uid>/" in the application-data folder. A file holds the bytes of
// its buffer and nothing else. Host thread; no locks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

class CCommonFun {
 public:
  // "<app data>/users/<uid text>/", each level created when missing.
  static std::u16string GetUserDataDir(const std::u16string& uidText);
  static std::u16string GetUserFilePath(uint32_t uid, const std::u16string& fileName);
  // Replaces the file as a whole or not at all: false (and one log line)
  // leaves any earlier file as it was.
  static bool SaveBinFile(const std::u16string& path, std::string_view bytes);
  // Appends the whole file to the buffer, for a file that may hold at most
  // `maxBytes` (each caller names its bound, engine/limits.h): a larger one is
  // read no further, logged and fails. On any failure the buffer is left as
  // it was and the result is false.
  static bool LoadBinFile(const std::u16string& path, std::string& buffer, size_t maxBytes);
};

}  // namespace protocol
