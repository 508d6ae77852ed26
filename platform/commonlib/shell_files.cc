/*
 * Implements the file and shell helpers over POSIX calls and std::filesystem. CopyFile streams
 * bytes through CopyBytes into a mkstemp file beside the target, then renames it over the target,
 * so the target's name is replaced rather than opened. EnumerateFiles runs Walk, which lists each
 * folder once, reports its regular files in sorted order, then enters subfolders. One entry
 * counter is shared across the whole walk. IsInsideWithoutLinks compares normalized paths and
 * checks each component below the base without following links.
 */
#include "platform/commonlib/shell_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace commonlib::ushell {
namespace {

namespace fs = std::filesystem;

// Copies until read reports end of file. Reads and writes interrupted by a signal are retried, and
// short writes are looped over. Any other error, or a write of zero bytes, returns false.
bool CopyBytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// `seen` is shared by every level, so kMaxEnumerateEntries caps the whole walk, not each folder.
// Entries are collected first so they can be sorted, and files are reported before any subfolder
// is entered.
void Walk(const fs::path& folder, bool recurse, int depth, size_t& seen, const FileCallback& onFile) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  // Stops at the cap or on an iteration error. Entries gathered up to that point are still
  // reported.
  for (; it != fs::directory_iterator() && seen < kMaxEnumerateEntries; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
    ++seen;
  }
  // directory_entry orders by path, which yields name order within one folder.
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& e : entries) {
    // symlink_status does not follow links, so a link to a file or folder is neither reported nor
    // entered.
    fs::file_status st = e.symlink_status(ec);
    if (!ec && fs::is_regular_file(st)) onFile(folder, e.path().filename().string());
  }
  // The top folder is depth 0, and a subfolder is entered only while depth + 1 < 16. So folders at
  // depths 0 through 15 are listed.
  if (!recurse || depth + 1 >= kMaxEnumerateDepth) return;
  for (const fs::directory_entry& e : entries) {
    fs::file_status st = e.symlink_status(ec);
    if (!ec && fs::is_directory(st)) Walk(e.path(), recurse, depth + 1, seen, onFile);
  }
}

}  // namespace

bool PathExists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool CopyFile(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // mkstemp fills in the XXXXXX in place and creates the file exclusively, so no existing file or
  // link is opened there.
  std::string tmp = to.string() + ".XXXXXX";
  int out = ::mkstemp(tmp.data());
  bool ok = out >= 0 && CopyBytes(in, out);
  // A failed close counts as a failed copy, since write errors can surface at close.
  if (out >= 0) ok = ::close(out) == 0 && ok;
  ::close(in);
  // rename swaps the name in one step. A link at `to` is replaced itself, not followed.
  if (ok) ok = ::rename(tmp.c_str(), to.c_str()) == 0;
  // On any failure after mkstemp succeeded, the temporary file is removed.
  if (!ok && out >= 0) ::unlink(tmp.c_str());
  return ok;
}

int CreateFolderTree(const fs::path& folder) {
  std::error_code ec;
  // Checked without following links, so a dangling link at `folder` also yields EEXIST.
  if (fs::exists(fs::symlink_status(folder, ec))) return EEXIST;
  fs::create_directories(folder, ec);
  // An error whose value is 0 is mapped to EIO, so a failure never reads as success.
  return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

void DeleteTree(const fs::path& path) {
  std::error_code ec;
  // Errors are discarded; the caller learns nothing of a partial delete.
  fs::remove_all(path, ec);
}

void EnumerateFiles(const fs::path& folder, bool recurse, const FileCallback& onFile) {
  std::error_code ec;
  // An empty path, or a root that is a link (even one to a folder), is not walked.
  if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec))) return;
  size_t seen = 0;
  Walk(folder, recurse, 0, seen, onFile);
}

bool IsInsideWithoutLinks(const fs::path& base, const fs::path& path) {
  fs::path b = base.lexically_normal();
  fs::path p = path.lexically_normal();
  // Drops the empty last element a trailing separator leaves, so "game/" and "game" compare alike.
  if (!b.has_filename()) b = b.parent_path();
  if (!p.has_filename()) p = p.parent_path();
  // Every base component must match a whole path component. "gameX" differs from "game" as a
  // component, so the check fails.
  auto [bi, pi] = std::mismatch(b.begin(), b.end(), p.begin(), p.end());
  if (bi != b.end()) return false;
  fs::path at = b;
  for (; pi != p.end(); ++pi) {
    // Any ".." that survives normalization could climb above the base.
    if (*pi == "..") return false;
    at /= *pi;
    std::error_code ec;
    // A component that does not exist is not a link, so missing tails pass.
    if (fs::is_symlink(fs::symlink_status(at, ec))) return false;
  }
  return true;
}

}  // namespace commonlib::ushell
