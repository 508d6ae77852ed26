#include "engine/module_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/perf_scope.h"
#include "engine/text_convert.h"
#include "platform/app_data_dir.h"
#include "platform/host_loop.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThreshold = 0;
constexpr size_t kLineBytes = 4096;
constexpr uint64_t kRotateBytes = 10240000;
constexpr uint32_t kLimiterPeriodMs = 1800000;
constexpr const char* kMarks[] = {"debug - ", "info  - ", "WARN  - ", "ERROR - ", "      - "};
constexpr const char* kInitialPrefix = "protocol";
constexpr uint64_t kRepeatWindowMs = 1000;
constexpr size_t kFileBufferBytes = 64 * 1024;

// The last line written through WriteRepeatable, and how many identical ones
// were held back since it was written.
struct RepeatState {
  int level = 0;
  std::string text;
  uint64_t sinceMs = 0;
  uint32_t held = 0;
};

struct LogState {
  std::mutex lock;
  ModuleLog::Sink sink;
  std::FILE* file = nullptr;
  uint64_t size = 0;  // bytes in the file, kept as lines are written
  RepeatState repeat;
  std::string logPath;
  std::string oldLogPath;
  std::string prefix = kInitialPrefix;
  bool opened = false;
  uint32_t limiterId = 0;  // 0: the size timer is not running
  bool finished = false;   // process exit or unload: no file any more
  bool dirty = false;      // lines buffered but not yet in the file
  // Writes buffered lines a short while after the first; made on the first
  // line, ended at exit or unload by the process that made it.
  std::condition_variable flushWake;
  std::thread* flusher = nullptr;
  pid_t flusherPid = 0;
  bool stopFlusher = false;
  int batches = 0;  // live ModuleLog::Batch objects
};

LogState& State() {
  static LogState* state = new LogState;  // other threads may still log during exit
  return *state;
}

const char* Mark(int level) { return kMarks[level < 4 ? level : 4]; }

fs::path LogFolder() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  fs::path folder = commonlib::ufile::GetUserAppDataDir() / "Taremo" / "Orlo4.0" /
                    ModuleLog::MangleProgramFolder(ec ? std::string() : program.string());
  fs::create_directories(folder, ec);
  return folder;
}

std::string FolderText() { return LogFolder().string() + "/"; }

void CloseFile(LogState& s) {
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.dirty = false;
}

void FlushLocked(LogState& s) {
  if (s.file && s.dirty) std::fflush(s.file);
  s.dirty = false;
}

void StartFlusherOnce(LogState& s) {
  if (s.flusher || s.finished) return;
  s.flusherPid = ::getpid();
  s.flusher = new std::thread([&s] {
    std::unique_lock<std::mutex> guard(s.lock);
    while (!s.stopFlusher) {
      s.flushWake.wait(guard, [&] { return s.stopFlusher || s.dirty; });
      // Lines that follow within the period go out with the first.
      s.flushWake.wait_for(guard, std::chrono::milliseconds(ModuleLog::kFlushMs), [&] { return s.stopFlusher; });
      FlushLocked(s);
    }
  });
}

// Appending mode, so that lines go to the end even if someone else cut the file.
void OpenFile(LogState& s, const std::string& path, bool truncate) {
  CloseFile(s);
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return;
  struct stat st {};
  s.size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  s.file = ::fdopen(fd, "a");
  if (!s.file) {
    ::close(fd);
    return;
  }
  std::setvbuf(s.file, nullptr, _IOFBF, kFileBufferBytes);
}

void WriteRaw(LogState& s, std::string_view text) {
  if (!s.file) return;
  std::fwrite(text.data(), 1, text.size(), s.file);
  std::fputc('\n', s.file);
  s.size += text.size() + 1;
  if (!s.dirty) {
    s.dirty = true;
    s.flushWake.notify_all();
  }
}

// Deletes the old log, renames the log to it and opens the log path afresh.
bool Rotate(LogState& s, const std::string& path, const std::string& oldPath) {
  CloseFile(s);
  std::error_code ec;
  fs::remove(oldPath, ec);
  fs::rename(path, oldPath, ec);
  OpenFile(s, path, true);
  return !ec;
}

void OnLimiterTick();

// The size rule: above kRotateBytes the log becomes the old log.
void RotateBySize(LogState& s) {
  if (Rotate(s, s.logPath, s.oldLogPath)) {
    WriteRaw(s, "log rotated: " + ModuleLog::TimeText());
  } else {
    WriteRaw(s, "Failed to backup the old log file:" + s.logPath);
  }
}

void OpenOnce(LogState& s) {
  if (s.opened || s.finished) return;
  s.opened = true;
  std::string folder = FolderText();
  s.logPath = folder + s.prefix + ".log";
  s.oldLogPath = folder + s.prefix + ".old.log";
  OpenFile(s, s.logPath, true);
  WriteRaw(s, "program start: " + ModuleLog::TimeText());
}

// Started by whichever thread writes first; the loop ticks it on the host thread.
void StartLimiterOnce(LogState& s) {
  if (s.limiterId != 0 || s.finished) return;
  s.limiterId = hostloop::SetTimer(kLimiterPeriodMs, [](uint32_t) { OnLimiterTick(); });
  WriteRaw(s, "LogLimiter start: " + ModuleLog::TimeText() + " Tid:" + std::to_string(s.limiterId));
}

void OnLimiterTick() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.opened) return;
  FlushLocked(s);
  uint64_t size = GetFileSize64(s.logPath);
  WriteRaw(s, "Timer!!!!" + ModuleLog::TimeText() + s.logPath + "  " + s.oldLogPath + "Size:" + std::to_string(size));
  if (size > kRotateBytes) RotateBySize(s);
  FlushLocked(s);
}

void WriteLocked(LogState& s, int level, std::string_view message) {
  if (s.sink) s.sink(level, message);
  std::string line = ModuleLog::TimeText();
  line += ':';
  line += Mark(level);
  line += message;
  WriteRaw(s, line);
  // Warnings and errors reach the file at once.
  if (level == 2 || level == 3) {
    FlushLocked(s);
  } else if (s.batches == 0) {
    StartFlusherOnce(s);
  }
  // Besides the timer: a flood of lines never waits half an hour for the rule.
  if (s.size > kRotateBytes) RotateBySize(s);
}

void WriteMessage(int level, std::string_view message) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  OpenOnce(s);
  StartLimiterOnce(s);
  if (level <= kThreshold) return;
  WriteLocked(s, level, message);
}

// Writes how many identical lines were held back, if any.
void FlushRepeats(LogState& s) {
  RepeatState& r = s.repeat;
  if (r.held == 0) return;
  WriteLocked(s, r.level, r.text + " [repeated " + std::to_string(r.held) + " times]");
  r.held = 0;
}

// printf into the 4096-byte line; longer text is cut to 4095 characters.
std::string_view Format(char (&buffer)[kLineBytes], const char* format, va_list args) {
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return {};
  return std::string_view(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

void ShutdownLocked(LogState& s) {
  FlushRepeats(s);
  s.repeat = RepeatState{};
  if (s.limiterId != 0) {
    hostloop::KillTimer(s.limiterId);
    WriteRaw(s, "LogLimiter end:" + ModuleLog::TimeText() + " Tid:" + std::to_string(s.limiterId));
  }
  if (s.opened) WriteRaw(s, "program end:" + ModuleLog::TimeText());
  CloseFile(s);
  s.limiterId = 0;
  s.opened = false;
  s.logPath.clear();
  s.oldLogPath.clear();
  s.prefix = kInitialPrefix;
}

// Runs at process exit, or when the library is unloaded: no timer may tick
// into unloaded code, and late lines from other threads must not reopen
// (and truncate) the file.
struct Finalizer {
  ~Finalizer() {
    LogState& s = State();
    std::thread* flusher = nullptr;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      ShutdownLocked(s);
      s.finished = true;
      s.stopFlusher = true;
      s.flushWake.notify_all();
      // A forked child has the pointer but not the thread.
      if (s.flusherPid == ::getpid()) flusher = s.flusher;
    }
    if (!flusher) return;
    flusher->join();
    delete flusher;
    s.flusher = nullptr;
  }
} finalizer;

}  // namespace

void ModuleLog::VWrite(int level, const char* format, va_list args) {
  if (level <= kThreshold) {
    WriteMessage(level, {});
    return;
  }
  char text[kLineBytes];
  WriteMessage(level, Format(text, format, args));
}

void ModuleLog::Write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(level, format, args);
  va_end(args);
}

void ModuleLog::WriteRepeatable(int level, const char* format, ...) {
  if (level <= kThreshold) {
    WriteMessage(level, {});
    return;
  }
  char text[kLineBytes];
  va_list args;
  va_start(args, format);
  const std::string_view message = Format(text, format, args);
  va_end(args);
  const uint64_t now = hostloop::MonotonicMs();
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  OpenOnce(s);
  StartLimiterOnce(s);
  RepeatState& r = s.repeat;
  if (r.level == level && r.text == message && now - r.sinceMs < kRepeatWindowMs) {
    ++r.held;
    return;
  }
  FlushRepeats(s);
  r.level = level;
  r.text = message;
  r.sinceMs = now;
  WriteLocked(s, level, message);
}

void ModuleLog::WriteTagged(const TagHolder& holder, int level, const char* format, ...) {
  if (level <= kThreshold) {
    WriteMessage(level, {});
    return;
  }
  char text[kLineBytes];
  va_list args;
  va_start(args, format);
  std::string message = "[";
  message += holder.tag ? holder.tag : "";
  message += "] ";
  message += Format(text, format, args);
  va_end(args);
  // The composed text is written as it stands, not formatted again.
  WriteMessage(level, std::string_view(message).substr(0, kLineBytes - 1));
}

ModuleLog::Batch::Batch() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.batches;
}

ModuleLog::Batch::~Batch() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (--s.batches == 0) FlushLocked(s);
}

void ModuleLog::SetLogName(const std::string& name) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.prefix = name;
}

void ModuleLog::ReopenLogFile(const std::u16string& account) {
  PERF_SCOPE("ReopenLogFile");
  std::optional<std::string> part = protocol::FileNamePart(account);
  if (!part) {
    Write(3, "[ModuleLog::ReopenLogFile] account name refused as a file name");
    return;
  }
  std::string folder = FolderText();
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  OpenOnce(s);
  StartLimiterOnce(s);
  if (s.finished) return;
  s.oldLogPath = folder + s.prefix + "." + *part + ".old.log";
  std::string path = folder + s.prefix + "." + *part + ".log";
  if (path == s.logPath) return;
  s.logPath = path;
  CloseFile(s);
  if (GetFileSize64(path) >= kRotateBytes) {
    if (!Rotate(s, path, s.oldLogPath)) WriteRaw(s, "Failed to backup the old log file:" + path);
  } else {
    OpenFile(s, path, false);
  }
  WriteRaw(s, "log reopened: " + TimeText());
  // Rare, and a reader may look at the new file at once.
  FlushLocked(s);
}

std::pair<std::string, std::string> ModuleLog::GetLogFiles() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  FlushLocked(s);
  return {s.logPath, s.oldLogPath};
}

void ModuleLog::Flush() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  FlushLocked(s);
}

std::string ModuleLog::TimeText() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t seconds = static_cast<time_t>(hostloop::UnixTimeMs() / 1000);
  tm t{};
  if (!localtime_r(&seconds, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
    return "empty time";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s %s%3d %02d:%02d:%02d %d", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}

std::u16string ModuleLog::GetLogDir() { return protocol::StringToWString(FolderText()); }

void ModuleLog::Shutdown() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ShutdownLocked(s);
}

std::string ModuleLog::MangleProgramFolder(const std::string& programPath) {
  std::string folder = programPath;
  bool whole = !folder.empty() && (folder.back() == '/' || folder.back() == ':' || folder.back() == '\\');
  if (!whole) {
    size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  for (char& c : folder) {
    if (c == ' ' || c == '/' || c == ':' || c == '\\') c = '_';
  }
  return folder;
}

void ModuleLog::SetSink(Sink sink) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // What was held back belongs to the lines before the switch.
  FlushRepeats(s);
  s.repeat = RepeatState{};
  s.sink = std::move(sink);
}

uint64_t GetFileSize64(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}
