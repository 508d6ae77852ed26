#include "engine/common_fun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/perf_scope.h"
#include "engine/text_convert.h"
#include "platform/app_data_dir.h"

namespace fs = std::filesystem;

namespace protocol {
namespace {

constexpr size_t kReadPiece = 1024;

fs::path ToPath(const std::u16string& path) { return fs::path(WStringToString(path)); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Paths of damaged user files not yet set aside, with why they are damaged.
// Process-wide: the files outlive any one module object.
class DamagedFiles {
 public:
  static DamagedFiles& Instance() {
    static DamagedFiles* files = new DamagedFiles;  // may be used until exit
    return *files;
  }
  void mark(const std::string& path, const std::string& reason) {
    std::lock_guard<std::mutex> guard(lock_);
    reasons_[path] = reason;
  }
  void clear(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    reasons_.erase(path);
  }
  std::optional<std::string> take(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = reasons_.find(path);
    if (it == reasons_.end()) return std::nullopt;
    std::string reason = std::move(it->second);
    reasons_.erase(it);
    return reason;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::string> reasons_;
};

// User folders this process made or found. A user's files are placed many
// times a login; the folder is made once, and a save that finds it gone makes
// it again.
class MadeFolders {
 public:
  static MadeFolders& Instance() {
    static MadeFolders* folders = new MadeFolders;  // may be used until exit
    return *folders;
  }
  bool has(const std::string& dir) {
    std::lock_guard<std::mutex> guard(lock_);
    return dirs_.count(dir) != 0;
  }
  void add(const std::string& dir) {
    std::lock_guard<std::mutex> guard(lock_);
    dirs_.insert(dir);
  }
  // True when `dir` was known.
  bool forget(const std::string& dir) {
    std::lock_guard<std::mutex> guard(lock_);
    return dirs_.erase(dir) != 0;
  }

 private:
  std::mutex lock_;
  std::set<std::string> dirs_;
};

// Makes `dir` with its parents; remembered once it is there.
void MakeUserFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) MadeFolders::Instance().add(dir.string());
}

// A file marked damaged is renamed to "<path>.damaged" before anything is
// written to its path; false when it is there but cannot be moved.
bool SetAsideIfDamaged(const fs::path& target) {
  std::optional<std::string> reason = DamagedFiles::Instance().take(target.string());
  if (!reason) return true;
  const std::string aside = target.string() + CCommonFun::kDamagedSuffix;
  if (::rename(target.c_str(), aside.c_str()) == 0) {
    ModuleLog::Write(2, "protocol::CCommonFun %s was not read (%s), kept aside as %s", target.c_str(),
                     reason->c_str(), aside.c_str());
    return true;
  }
  const int error = errno;
  if (error == ENOENT) return true;  // gone meanwhile: nothing left to keep
  DamagedFiles::Instance().mark(target.string(), *reason);
  ModuleLog::Write(3, "protocol::CCommonFun %s was not read (%s) and cannot be kept aside as %s: %s; not written over",
                   target.c_str(), reason->c_str(), aside.c_str(), std::strerror(error));
  return false;
}

// 0 when `dir` is a folder (made if missing) the module may write in, else
// the system's error number.
int UnusableFolder(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  } else if (!S_ISDIR(st.st_mode)) {
    return ENOTDIR;
  }
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool WritableFolder(const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

// Writes a temporary file beside the target and renames it over the target,
// so that a failed or interrupted save never leaves a cut file behind. 0, or
// ENOENT when the folder is not there, or -1 for any other failure.
int ReplaceFile(const fs::path& target, std::string_view bytes) {
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ENOENT : -1;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok ? 0 : -1;
}

}  // namespace

std::u16string CCommonFun::GetUserDataDir(const std::u16string& uidText) {
  const fs::path dir = commonlib::ufile::UserAppDataPath() / "users" / WStringToString(uidText);
  if (!MadeFolders::Instance().has(dir.string())) MakeUserFolder(dir);
  return StringToWString(dir.string() + "/");
}

std::u16string CCommonFun::GetUserFilePath(uint32_t uid, const std::u16string& fileName) {
  return GetUserDataDir(UintToWString(uid)) + fileName;
}

bool CCommonFun::SaveBinFile(const std::u16string& path, std::string_view bytes) {
  const fs::path target = ToPath(path);
  if (!SetAsideIfDamaged(target)) return false;
  int result = ReplaceFile(target, bytes);
  // A user's folder removed under us is made again; no other folder is made here.
  if (result == ENOENT && MadeFolders::Instance().forget(target.parent_path().string())) {
    MakeUserFolder(target.parent_path());
    result = ReplaceFile(target, bytes);
  }
  if (result == 0) return true;
  ModuleLog::Write(1, "Save header to file fail.");
  return false;
}

bool CCommonFun::LoadBinFile(const std::u16string& path, std::string& buffer, size_t maxBytes) {
  PERF_SCOPE("protocol::CCommonFun::LoadBinFile");
  const fs::path file = ToPath(path);
  // Not following a link at first tells a missing file (the usual case at a
  // login) from a dangling link in one call; a link is then opened as before.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(nullptr, &std::fclose);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    in.reset(::fdopen(fd, "rb"));
    if (!in) ::close(fd);
  } else if (errno == ENOENT) {
    return false;
  }
  if (!in) in.reset(std::fopen(file.c_str(), "rbe"));
  if (!in) {
    const int error = errno;
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0) MarkDamaged(path, std::strerror(error));
    return false;
  }
  std::string read;
  char piece[kReadPiece];
  for (;;) {
    size_t n = std::fread(piece, 1, sizeof piece, in.get());
    read.append(piece, n);
    if (read.size() > maxBytes) {
      ModuleLog::Write(3, "protocol::CCommonFun::LoadBinFile %s is larger than %zu bytes, not read", file.c_str(),
                       maxBytes);
      MarkDamaged(path, "larger than " + std::to_string(maxBytes) + " bytes");
      return false;
    }
    if (n < sizeof piece) break;
  }
  if (std::ferror(in.get())) {
    MarkDamaged(path, std::strerror(errno));
    return false;
  }
  DamagedFiles::Instance().clear(file.string());
  buffer += read;
  return true;
}

void CCommonFun::MarkDamaged(const std::u16string& path, const std::string& reason) {
  DamagedFiles::Instance().mark(ToPath(path).string(), reason);
}

bool CCommonFun::CheckUserDataDir(uint32_t uid, std::string& failedFolder, int& error) {
  // Usually all is in place since the last login: the user's folder found as
  // a folder shows that the two above it are folders too, and only the rights
  // on the three are left to check. Anything else takes the whole check.
  const fs::path base = commonlib::ufile::UserAppDataPath();
  const fs::path mine = base / "users" / std::to_string(uid);
  struct stat st{};
  if (::stat(mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && WritableFolder(base) &&
      WritableFolder(base / "users") && WritableFolder(mine)) {
    error = 0;
    MadeFolders::Instance().add(mine.string());
    return true;
  }
  const fs::path root = commonlib::ufile::GetUserAppDataDir();
  for (const fs::path& dir : {root, root / "users", root / "users" / std::to_string(uid)}) {
    error = UnusableFolder(dir);
    if (error != 0) {
      failedFolder = dir.string();
      return false;
    }
  }
  MadeFolders::Instance().add((root / "users" / std::to_string(uid)).string());
  return true;
}

}  // namespace protocol
