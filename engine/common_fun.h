#pragma once
// Placing, reading and writing the per-user binary files: the folder
// "users/<uid>/" in the application-data folder. A file holds the bytes of
// its buffer and nothing else. Host thread.
//
// A user's file that is there but cannot be taken in at login (too large,
// unreadable, or of a form its reader rejects) is the user's data all the
// same: it is marked damaged, and the next save to that path first renames it
// beside itself as "<name>.damaged" (replacing an older one), with one log
// line naming both. A save that cannot set it aside writes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

class CCommonFun {
 public:
  static constexpr const char* kDamagedSuffix = ".damaged";

  // "<app data>/users/<uid text>/", each level created when missing; made
  // once in a process (and checked at each login), and again by a save that
  // finds it gone.
  static std::u16string GetUserDataDir(const std::u16string& uidText);
  static std::u16string GetUserFilePath(uint32_t uid, const std::u16string& fileName);
  // Replaces the file as a whole or not at all: false (and one log line)
  // leaves any earlier file as it was. A file marked damaged is set aside
  // first.
  static bool SaveBinFile(const std::u16string& path, std::string_view bytes);
  // Appends the whole file to the buffer, for a file that may hold at most
  // `maxBytes` (each caller names its bound, engine/limits.h): a larger one is
  // read no further, logged and fails. On any failure the buffer is left as
  // it was and the result is false; a file that is there but fails is marked
  // damaged, a missing one is not. A file read whole clears an earlier mark.
  static bool LoadBinFile(const std::u16string& path, std::string& buffer, size_t maxBytes);
  // For a reader that rejects what LoadBinFile read: `reason` is logged when
  // the file is set aside.
  static void MarkDamaged(const std::u16string& path, const std::string& reason);
  // Whether the user's folder, and the application-data folder above it, are
  // (or can be made) folders the module may write in. Otherwise false, with
  // the folder that fails and the system's error number.
  static bool CheckUserDataDir(uint32_t uid, std::string& failedFolder, int& error);
};

}  // namespace protocol
