#include "p2p/common/p2p_log.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/module_log.h"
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
  uint64_t size = 0;  // of the current file, as far as written through here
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

// Lock held. Moves the current file to the backup name and starts it anew.
void Rotate(LogState& s) {
  if (s.open) s.out.close();
  s.open = false;
  std::error_code ec;
  std::filesystem::remove(s.backup, ec);
  std::filesystem::rename(s.current, s.backup, ec);
  s.out.open(s.current, std::ios::out | std::ios::trunc);
  s.size = 0;
  if (ec && s.out) s.out << "Failed to backup the old log file:" << s.current << "\n";
}

// Lock held. Opens the current file, rotated first when it is at the limit.
void OpenCurrent(LogState& s) {
  if (s.open) s.out.close();
  s.open = false;
  s.size = GetFileSize64(s.current);
  if (s.size >= P2PLog::kRotateBytes) {
    Rotate(s);
  } else {
    s.out.open(s.current, std::ios::out | std::ios::app);
  }
  if (!s.out) return;
  s.open = true;
  const std::string line = "p2p log opened: " + ModuleLog::TimeText() + "\n";
  s.out << line;
  s.out.flush();
  s.size += line.size();
}

class LoginHook final : public LoginP2PLog {
 public:
  void Open(const std::u16string& suffix) override { P2PLog::Open(suffix); }
  std::pair<std::string, std::string> GetFilePaths() const override { return P2PLog::GetFilePaths(); }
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
    // The same file again stays open unless it reached the limit meanwhile:
    // every login of a long-lived process applies the rule.
    if (candidate == s.current && s.open && GetFileSize64(candidate) < kRotateBytes) return;
    s.current = candidate;
    OpenCurrent(s);
  }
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
  // A long session rotates as it goes, not only at the next login.
  if (s.size >= kRotateBytes) OpenCurrent(s);
  if (!s.open) return;
  s.out << time << ":" << LevelName(level) << text << "\n";
  s.out.flush();
  s.size += time.size() + 1 + std::strlen(LevelName(level)) + std::strlen(text) + 1;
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
  s.size = 0;
  s.current.clear();
  s.backup.clear();
}

LoginP2PLog& P2PLog::ForLogin() {
  static LoginHook hook;
  return hook;
}

}  // namespace protocol::p2p
