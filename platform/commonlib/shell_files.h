#pragma once
// Stand-ins for the Win32 shell and file calls of the game add-on installer:
// PathFileExistsW, CopyFileW, SHCreateDirectory, SHFileOperationW (delete)
// and FindFirstFileW/FindNextFileW.
//
// What the module expects of them:
// - PathExists: the path names something (a link counts as itself).
// - CopyFile: copies a regular file's bytes over `to` (replaced whole, through
//   a temporary file beside it); false when `from` is no regular file or a
//   step fails. A link at `to` is replaced, never written through.
// - CreateFolderTree: creates the folder and its missing parents; 0 on
//   success or the errno of the failing step (EEXIST when it exists already,
//   as SHCreateDirectory reports ERROR_ALREADY_EXISTS).
// - DeleteTree: removes the file or the folder with everything in it; links
//   are removed, never followed.
// - EnumerateFiles: calls `onFile(folder, name)` for every regular file below
//   `folder` (recursing when asked), folders before their contents in name
//   order; links are not followed, and the walk stops at kMaxEnumerateDepth
//   levels and after kMaxEnumerateEntries entries.
// Any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace commonlib::ushell {

inline constexpr int kMaxEnumerateDepth = 16;
inline constexpr size_t kMaxEnumerateEntries = 10000;

bool PathExists(const std::filesystem::path& path);
bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);
int CreateFolderTree(const std::filesystem::path& folder);
void DeleteTree(const std::filesystem::path& path);

using FileCallback = std::function<void(const std::filesystem::path& folder, const std::string& name)>;
void EnumerateFiles(const std::filesystem::path& folder, bool recurse, const FileCallback& onFile);

// True when no component of `path` below `base` is a link (missing
// components are fine); `path` must lie lexically inside `base`.
bool IsInsideWithoutLinks(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace commonlib::ushell
