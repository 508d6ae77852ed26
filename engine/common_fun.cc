#include "engine/common_fun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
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

// Writes a temporary file beside the target and renames it over the target,
// so that a failed or interrupted save never leaves a cut file behind.
bool ReplaceFile(const fs::path& target, std::string_view bytes) {
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::u16string CCommonFun::GetUserDataDir(const std::u16string& uidText) {
  std::error_code ec;
  fs::path users = commonlib::ufile::GetUserAppDataDir() / "users";
  fs::create_directory(users, ec);
  fs::path dir = users / WStringToString(uidText);
  fs::create_directory(dir, ec);
  return StringToWString(dir.string() + "/");
}

std::u16string CCommonFun::GetUserFilePath(uint32_t uid, const std::u16string& fileName) {
  return GetUserDataDir(UintToWString(uid)) + fileName;
}

bool CCommonFun::SaveBinFile(const std::u16string& path, std::string_view bytes) {
  if (ReplaceFile(ToPath(path), bytes)) return true;
  ModuleLog::Write(1, "Save header to file fail.");
  return false;
}

bool CCommonFun::LoadBinFile(const std::u16string& path, std::string& buffer, size_t maxBytes) {
  PERF_SCOPE("protocol::CCommonFun::LoadBinFile");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(ToPath(path).c_str(), "rbe"), &std::fclose);
  if (!file) return false;
  std::string read;
  char piece[kReadPiece];
  for (;;) {
    size_t n = std::fread(piece, 1, sizeof piece, file.get());
    read.append(piece, n);
    if (read.size() > maxBytes) {
      ModuleLog::Write(3, "protocol::CCommonFun::LoadBinFile %s is larger than %zu bytes, not read",
                       ToPath(path).c_str(), maxBytes);
      return false;
    }
    if (n < sizeof piece) break;
  }
  if (std::ferror(file.get())) return false;
  buffer += read;
  return true;
}

}  // namespace protocol
