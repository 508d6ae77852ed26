#include "platform/strand/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace strand {
namespace {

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

bool RenameBelow(const std::string& dir, const std::vector<std::string>& parts, const std::string& from,
                 const std::string& to) {
  const int parent = OpenParent(dir, parts, false);
  if (parent < 0) return false;
  const bool ok = ::renameat(parent, from.c_str(), parent, to.c_str()) == 0;
  const int saved = errno;
  ::close(parent);
  errno = saved;
  return ok;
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
