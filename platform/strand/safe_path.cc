/*
 * Opens, creates and renames files under a local folder by names a peer sends. SplitPeerName cuts
 * a name into components and refuses unsafe ones. OpenParent walks those components with openat,
 * one folder at a time, never following a link among them, and the callers act on the last
 * component relative to the descriptor it returns. A taken name gets numbered variants such as
 * "name (2).ext", and a temporary file gets a random token. Failures return -1 or an empty string,
 * with errno kept across the closing of descriptors.
 */
#include "platform/strand/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <random>

namespace strand {
namespace {

// How far the numbered names go before a name counts as taken.
constexpr uint32_t kMaxNameNumber = 9999;

// Also refuses a drive prefix such as "C:" at the start of a part, and bytes below 0x20 and DEL;
// any other byte, UTF-8 included, passes.
bool SafeComponent(const std::string& part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) return false;
  for (unsigned char c : part) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The folder holding the last component, opened without following links;
// -1 with errno set.
int OpenParent(const std::string& dir, const std::vector<std::string>& parts, bool create) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // An existing folder (EEXIST) is fine; if the name is a file, the openat with O_DIRECTORY
    // below fails instead.
    if (create && ::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(fd);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    fd = next;
  }
  return fd;
}

}  // namespace

bool SplitPeerName(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  std::string part;
  // The loop runs once past the end to close the last part, so an empty name, or an empty part
  // from a leading, trailing or doubled separator, fails.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (!SafeComponent(part)) return false;
      parts->push_back(part);
      part.clear();
    } else {
      part.push_back(name[i]);
    }
  }
  return true;
}

int OpenBelow(const std::string& dir, const std::vector<std::string>& parts, int flags, int mode) {
  if (parts.empty()) {
    errno = EINVAL;
    return -1;
  }
  const int parent = OpenParent(dir, parts, (flags & O_CREAT) != 0);
  if (parent < 0) return -1;
  const int fd = ::openat(parent, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int saved = errno;
  ::close(parent);
  errno = saved;
  return fd;
}

std::string NumberedName(const std::string& name, uint32_t n, bool folder) {
  if (n == 0) return name;
  const std::string number = " (" + std::to_string(n) + ")";
  const size_t dot = folder ? std::string::npos : name.rfind('.');
  // Example with n = 2: "report.txt" gives "report (2).txt"; ".bashrc", "notes." and any folder
  // name get the number at the end, as in ".bashrc (2)".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

namespace {

// Tries the numbered names of `name` with `take` until one is free: the
// name taken, or empty with errno set.
template <class Take>
std::string TakeFreeName(const std::string& name, bool folder, Take take) {
  for (uint32_t n = 0; n <= kMaxNameNumber; ++n) {
    const std::string candidate = NumberedName(name, n, folder);
    if (take(candidate)) return candidate;
    // Any error other than EEXIST stops at once; after 10000 taken names (0 to 9999), errno is set
    // to EEXIST.
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

// Renames with no replacing; file systems without the flag get a hard link
// and the unlink of the old name, which is as safe.
bool RenameNoReplace(int parent, const std::string& from, const std::string& to) {
  if (::renameat2(parent, from.c_str(), parent, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // The fallback runs only when the flag itself is refused; linkat fails with EEXIST on a taken
  // name, so it never replaces either.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::linkat(parent, from.c_str(), parent, to.c_str(), 0) != 0) return false;
  ::unlinkat(parent, from.c_str(), 0);
  return true;
}

}  // namespace

std::string RenameFreeBelow(const std::string& dir, const std::vector<std::string>& parts, const std::string& from) {
  const int parent = OpenParent(dir, parts, false);
  if (parent < 0) return {};
  std::string taken =
      TakeFreeName(parts.back(), false, [&](const std::string& to) { return RenameNoReplace(parent, from, to); });
  const int saved = errno;
  ::close(parent);
  errno = saved;
  return taken;
}

std::string MakeFreeFolderBelow(const std::string& dir, const std::string& name) {
  const int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return {};
  std::string taken =
      TakeFreeName(name, true, [&](const std::string& to) { return ::mkdirat(parent, to.c_str(), 0755) == 0; });
  const int saved = errno;
  ::close(parent);
  errno = saved;
  return taken;
}

int CreateUniqueBelow(const std::string& dir, const std::vector<std::string>& parts, const std::string& suffix,
                      std::string* taken) {
  constexpr int kTries = 16;
  constexpr size_t kTokenBytes = 1 + 16;
  if (parts.empty() || suffix.size() + kTokenBytes >= NAME_MAX) {
    errno = EINVAL;
    return -1;
  }
  const int parent = OpenParent(dir, parts, true);
  if (parent < 0) return -1;
  // The name is cut where a character begins, so it stays valid UTF-8.
  std::string base = parts.back();
  // Example with NAME_MAX 255 and the suffix ".part": keep is 255 - 17 - 5 = 233, then backed off
  // while base[keep] is a UTF-8 continuation byte (10xxxxxx).
  size_t keep = std::min(base.size(), size_t{NAME_MAX} - kTokenBytes - suffix.size());
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  base.resize(keep);
  std::random_device random;
  int fd = -1;
  for (int i = 0; i < kTries && fd < 0; ++i) {
    char token[kTokenBytes + 1];
    // The token is a dot and 16 hex digits from two random words; O_EXCL makes a clash fail with
    // EEXIST, which retries, up to 16 times.
    std::snprintf(token, sizeof token, ".%08x%08x", random(), random());
    *taken = base + token + suffix;
    fd = ::openat(parent, taken->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  const int saved = errno;
  ::close(parent);
  errno = saved;
  return fd;
}

int OpenSameFileBelow(const std::string& dir, const std::vector<std::string>& parts, uint64_t dev, uint64_t ino,
                      int flags, uint64_t* size) {
  if (parts.empty()) return -1;
  const int parent = OpenParent(dir, parts, false);
  if (parent < 0) return -1;
  auto same = [&](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino; };
  struct stat st {};
  int fd = -1;
  // Looked at before it is opened: nothing else is ever opened by this name.
  if (::fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same(st)) {
    // O_NONBLOCK keeps the open from waiting if the name turned into a FIFO after the check; the
    // fstat below then refuses it.
    fd = ::openat(parent, parts.back().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  ::close(parent);
  if (fd < 0) return -1;
  // Checked again on the open descriptor, so a file swapped in between the check and the open is
  // closed, not used.
  if (::fstat(fd, &st) != 0 || !same(st)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

bool FolderBelow(const std::string& dir, const std::string& name) {
  struct stat st {};
  // dir and name are joined into one path rather than walked by parts; a link to a folder at the
  // end counts as no folder.
  return ::fstatat(AT_FDCWD, (dir + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool ExistsBelow(const std::string& dir, const std::vector<std::string>& parts) {
  const int parent = OpenParent(dir, parts, false);
  if (parent < 0) return false;
  struct stat st {};
  const bool found = ::fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ::close(parent);
  return found;
}

}  // namespace strand
