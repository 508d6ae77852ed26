#pragma once
// Commonlib unzip: unpacks a zip archive into a folder (minizip).
//
// What the module expects of it: true when every entry of the archive was
// unpacked below `folder`. The archive is checked whole before anything is
// written, and UnZip fails, writing nothing outside `folder`, when an entry
// names an absolute path, a drive letter, a `..` component or a backslash,
// is a symbolic link or another special file, is encrypted, when the archive
// holds more than kMaxArchiveEntries entries, or when its entries unpack to
// more than kMaxArchiveBytes. Files are created new (an existing file or link
// of the same name fails the unpack); a failed unpack may leave part of the
// archive inside `folder`, which the caller removes. Any thread.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace commonlib::usystem {

inline constexpr uint64_t kMaxArchiveEntries = 1024;
inline constexpr uint64_t kMaxArchiveBytes = 16u << 20;

bool UnZip(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The name check UnZip applies to each entry: a relative path of '/'
// separated components, none of them "..", without backslashes or a drive.
bool IsSafeArchiveName(std::string_view name);

}  // namespace commonlib::usystem
