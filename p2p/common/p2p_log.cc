#include "p2p/common/p2p_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/module_log.h"
#include "engine/p2p_log_files.h"
#include "engine/text_convert.h"

namespace protocol::p2p {
namespace {

constexpr const char* kBaseName = "p2p";
constexpr int kThreshold = 0;
constexpr size_t kMaxPath = 519;

struct LogState {
  std::mutex lock;  // Open runs on the host thread while other threads write
  std::ofstream out;
  std::string current;
  std::string backup;
  bool open = false;
};

LogState& State() {
  static LogState* state = new LogState;  // lines may be written until exit
  return *state;
}

std::string Bounded(const char* format, const std::string& dir, const std::string& suffix) {
  char path[kMaxPath + 1];
  std::snprintf(path, sizeof path, format, dir.c_str(), kBaseName, suffix.c_str());
  return path;
}

class LoginHook final : public LoginP2PLog {
 public:
  void Open(const std::u16string& suffix) override { P2PLog::Open(suffix); }
};

}  // namespace

const char* P2PLog::LevelName(int level) {
  switch (level) {
    case 0: return "debug - ";
    case 1: return "info  - ";
    case 2: return "notice -";
    case 3: return "WARN  - ";
    case 4: return "ERROR - ";
    case 5: return "FATAL - ";
    default: return "      -";
  }
}

void P2PLog::Open(const std::u16string& suffix) {
  const std::string dir = WStringToString(ModuleLog::GetLogDir());
  const std::string account = WStringToString(suffix);
  const std::string backup = Bounded("%s%s.%s.old.log", dir, account);
  const std::string candidate = Bounded("%s%s.%s.log", dir, account);
  LogState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.backup = backup;
    if (candidate == s.current) return;
    s.current = candidate;
    if (s.open) s.out.close();
    s.open = false;
    std::error_code ec;
    if (GetFileSize64(candidate) >= kRotateBytes) {
      std::filesystem::remove(backup, ec);
      std::filesystem::rename(candidate, backup, ec);
      s.out.open(candidate, std::ios::out | std::ios::trunc);
      if (ec && s.out) s.out << "Failed to backup the old log file:" << candidate << "\n";
    } else {
      s.out.open(candidate, std::ios::out | std::ios::app);
    }
    if (s.out) {
      s.open = true;
      s.out << "p2p log opened: " << ModuleLog::TimeText() << "\n";
      s.out.flush();
    }
  }
  P2PLogFiles::Set(candidate, backup);
}

void P2PLog::Write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(level, format, args);
  va_end(args);
}

void P2PLog::VWrite(int level, const char* format, va_list args) {
  if (level <= kThreshold) return;
  char text[kMaxLine];
  std::vsnprintf(text, sizeof text, format, args);
  const std::string time = ModuleLog::TimeText();
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.open) return;
  s.out << time << ":" << LevelName(level) << text << "\n";
  s.out.flush();
}

std::pair<std::string, std::string> P2PLog::GetFilePaths() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return {s.current, s.backup};
}

void P2PLog::Close() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.open) s.out.close();
  s.open = false;
  s.current.clear();
  s.backup.clear();
}

LoginP2PLog& P2PLog::ForLogin() {
  static LoginHook hook;
  return hook;
}

}  // namespace protocol::p2p
