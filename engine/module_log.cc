#include "engine/module_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/log_format.h"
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
// Lines waiting for the log thread; beyond this (the file blocks, or lines
// come faster than a disk takes them) a line is dropped and counted as lost.
// Twice this stays below kRotateBytes: the thread holds one batch while the
// next waits.
constexpr size_t kMaxQueuedBytes = 4u << 20;
// A queue this long is written without waiting out the gathering period.
constexpr size_t kEarlyWriteBytes = 256u << 10;

// The last line written through WriteRepeatable, and how many identical ones
// were held back since it was written.
struct RepeatState {
  int level = 0;
  std::string text;
  uint64_t sinceMs = 0;
  uint32_t held = 0;
};

// What the writer is asked to do, in the order asked.
enum class Op : uint8_t {
  kLine,     // a message: time, mark and text
  kRaw,      // a line as it stands
  kOpen,     // open the path, truncated when `flag`
  kReopen,   // switch to the path; rotated first when at the size limit
  kLimiter,  // the half-hourly size report and rule
  kClose,
};

// A record of the queue; `length` bytes of text follow it. kOpen and kReopen
// carry "<path>\0<old path>".
struct Record {
  Op op;
  uint8_t flag;  // kLine: the level; kOpen: truncate
  uint32_t length;
  int64_t unixMs;
};

// The file side. Only the writer touches it: the log thread, or while no log
// thread runs (inside a Batch, at exit, in a forked child), the caller holding
// the lock.
struct Writer {
  int fd = -1;
  uint64_t size = 0;  // bytes in the file, counting `out`
  std::string path;
  std::string oldPath;
  std::string out;  // whole lines not yet written
  int64_t lastMs = 0;
  // Lines a failed write lost, reported in the file once a write works again.
  uint64_t lost = 0;
  int lostErrno = 0;
  bool cut = false;  // the file ends inside a line
  int64_t timeSecond = -1;
  std::string timeText;
};

struct LogState {
  std::mutex lock;
  ModuleLog::Sink sink;
  RepeatState repeat;
  std::string logPath;
  std::string oldLogPath;
  std::string prefix = kInitialPrefix;
  bool opened = false;
  uint32_t limiterId = 0;  // 0: the size timer is not running
  bool finished = false;   // process exit or unload: no file any more
  // Opened, the size timer running and not finished: a line below the
  // threshold has nothing left to do and need not take the lock.
  std::atomic<bool> settled{false};
  int batches = 0;         // live ModuleLog::Batch objects

  // Callers only append records; the log thread formats and writes them,
  // gathering what comes within kFlushMs of the first (warnings, errors and
  // waiting readers cut that short).
  std::string queue;
  uint64_t queued = 0;   // records ever queued
  uint64_t written = 0;  // records ever handled by the writer
  bool urgent = false;
  uint64_t dropped = 0;  // lines refused by a full queue, for the writer to report
  int waiters = 0;
  std::condition_variable wake;     // the log thread waits on it
  // Set while a caller holds the lock through WakeAfterUnlock: a wake-up
  // owed to the log thread is kept in wakeOwed and given once the lock is
  // let go, so that the log thread does not wake only to block on the lock.
  bool wakeAfterUnlock = false;
  bool wakeOwed = false;
  std::condition_variable drained;  // readers wait on it
  std::thread* thread = nullptr;  // made on the first line outside a Batch
  bool stop = false;
  Writer writer;

  // The log folder made last: a login reopens the log in the same folder,
  // which need not be made again (the writer makes it should it be gone).
  std::mutex folderLock;
  std::string madeFolder;
};

LogState& State() {
  static LogState* state = new LogState;  // other threads may still log during exit
  return *state;
}

const char* Mark(int level) { return kMarks[level < 4 ? level : 4]; }

// The program does not change while it runs.
const std::string& ProgramFolderName() {
  static const std::string* name = [] {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return new std::string(ModuleLog::MangleProgramFolder(ec ? std::string() : program.string()));
  }();
  return *name;
}

// The log folder, made unless it is the one made last (or `always`).
std::string FolderText(bool always = false) {
  const fs::path folder = commonlib::ufile::UserAppDataPath() / "Taremo" / "Orlo4.0" / ProgramFolderName();
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.folderLock);
  if (always || folder.string() != s.madeFolder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    s.madeFolder = ec ? std::string() : folder.string();
  }
  return folder.string() + "/";
}

std::string TimeTextAt(int64_t unixMs) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t seconds = static_cast<time_t>(unixMs / 1000);
  tm t{};
  if (!localtime_r(&seconds, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
    return "empty time";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s %s%3d %02d:%02d:%02d %d", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}

// ---- the writer

const std::string& WriterTime(Writer& w, int64_t unixMs) {
  if (unixMs / 1000 != w.timeSecond) {
    w.timeSecond = unixMs / 1000;
    w.timeText = TimeTextAt(unixMs);
  }
  return w.timeText;
}

void AppendLine(Writer& w, std::string_view text) {
  w.out += text;
  w.out += '\n';
  w.size += text.size() + 1;
}

// Writes `out` behind the report of earlier losses, if any. What does not
// reach the file is counted by lines and reported by the next write that
// works; a line cut by the failure is ended before the report.
void WriteOut(Writer& w) {
  if (w.out.empty() && w.lost == 0) return;
  if (w.fd < 0) {
    w.size -= w.out.size();
    w.out.clear();
    return;
  }
  std::string report;
  if (w.lost > 0) {
    if (w.cut) report += '\n';
    report += WriterTime(w, w.lastMs);
    report += ':';
    report += Mark(2);
    report += "[ModuleLog] " + std::to_string(w.lost) + " lines could not be written: " + std::strerror(w.lostErrno);
    report += '\n';
  }
  const size_t total = report.size() + w.out.size();
  size_t done = 0;
  int error = 0;
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < report.size()) parts[count++] = {report.data() + done, report.size() - done};
    const size_t outDone = done > report.size() ? done - report.size() : 0;
    if (outDone < w.out.size()) parts[count++] = {w.out.data() + outDone, w.out.size() - outDone};
    const ssize_t n = ::writev(w.fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const bool reportDone = done >= report.size();
  const size_t outDone = reportDone ? done - report.size() : 0;
  if (reportDone) w.lost = 0;
  w.size += std::min(done, report.size());
  if (done < total) {
    const std::string_view left = std::string_view(w.out).substr(outDone);
    w.lost += static_cast<uint64_t>(std::count(left.begin(), left.end(), '\n'));
    w.lostErrno = error;
    w.size -= left.size();
    if (done > 0) w.cut = (done <= report.size() ? report[done - 1] : w.out[outDone - 1]) != '\n';
  } else if (total > 0) {
    w.cut = false;
  }
  w.out.clear();
}

void CloseFile(Writer& w) {
  WriteOut(w);
  if (w.fd >= 0) ::close(w.fd);
  w.fd = -1;
}

// Appending mode, so that lines go to the end even if someone else cut the file.
void OpenFile(Writer& w, const std::string& path, bool truncate) {
  CloseFile(w);
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  w.fd = ::open(path.c_str(), flags, 0644);
  if (w.fd < 0 && errno == ENOENT) {
    // The folder was removed while the module ran.
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    w.fd = ::open(path.c_str(), flags, 0644);
  }
  if (w.fd < 0) return;
  struct stat st {};
  w.size = ::fstat(w.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Deletes the old log, renames the log to it and opens the log path afresh.
bool Rotate(Writer& w, const std::string& path, const std::string& oldPath) {
  CloseFile(w);
  std::error_code ec;
  fs::remove(oldPath, ec);
  fs::rename(path, oldPath, ec);
  OpenFile(w, path, true);
  return !ec;
}

// The size rule: above kRotateBytes the log becomes the old log.
void RotateBySize(Writer& w, int64_t unixMs) {
  if (Rotate(w, w.path, w.oldPath)) {
    AppendLine(w, "log rotated: " + TimeTextAt(unixMs));
  } else {
    AppendLine(w, "Failed to backup the old log file:" + w.path);
  }
}

void Apply(Writer& w, const Record& r, std::string_view text) {
  w.lastMs = r.unixMs;
  switch (r.op) {
    case Op::kLine: {
      const std::string& time = WriterTime(w, r.unixMs);
      const char* mark = Mark(r.flag);
      w.out += time;
      w.out += ':';
      w.out += mark;
      AppendLine(w, text);
      w.size += time.size() + 1 + std::strlen(mark);
      // Besides the timer: a flood of lines never waits half an hour for the rule.
      if (w.size > kRotateBytes) RotateBySize(w, r.unixMs);
      return;
    }
    case Op::kRaw:
      AppendLine(w, text);
      return;
    case Op::kOpen:
    case Op::kReopen: {
      const size_t split = text.find('\0');
      w.path = std::string(text.substr(0, split));
      w.oldPath = std::string(text.substr(split + 1));
      if (r.op == Op::kOpen) return OpenFile(w, w.path, r.flag != 0);
      CloseFile(w);
      if (GetFileSize64(w.path) < kRotateBytes) return OpenFile(w, w.path, false);
      if (!Rotate(w, w.path, w.oldPath)) AppendLine(w, "Failed to backup the old log file:" + w.path);
      return;
    }
    case Op::kLimiter: {
      WriteOut(w);
      const uint64_t size = GetFileSize64(w.path);
      AppendLine(w, "Timer!!!!" + TimeTextAt(r.unixMs) + w.path + "  " + w.oldPath + "Size:" + std::to_string(size));
      if (size > kRotateBytes) RotateBySize(w, r.unixMs);
      WriteOut(w);
      return;
    }
    case Op::kClose:
      CloseFile(w);
      return;
  }
}

void ApplyAll(Writer& w, std::string_view queue) {
  while (queue.size() >= sizeof(Record)) {
    Record r;
    std::memcpy(&r, queue.data(), sizeof r);
    Apply(w, r, queue.substr(sizeof r, r.length));
    queue.remove_prefix(sizeof r + r.length);
  }
  WriteOut(w);
}

// ---- the callers' side; every function below runs with the lock held

bool ThreadRuns(const LogState& s) { return s.thread != nullptr; }

void WriterLoop(LogState& s) {
  std::string records;
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    s.wake.wait(guard, [&] { return s.stop || !s.queue.empty(); });
    if (s.queue.empty()) return;
    // Lines that follow within the period go out with the first.
    s.wake.wait_for(guard, std::chrono::milliseconds(ModuleLog::kFlushMs),
                    [&] { return s.stop || s.urgent || s.waiters > 0; });
    records.swap(s.queue);
    s.urgent = false;
    if (s.dropped > 0) {
      s.writer.lost += s.dropped;
      s.writer.lostErrno = ENOBUFS;
      s.dropped = 0;
    }
    const uint64_t upTo = s.queued;
    guard.unlock();
    ApplyAll(s.writer, records);
    records.clear();
    guard.lock();
    s.written = upTo;
    s.drained.notify_all();
  }
}

// A forked child has the pointer but not the thread: it forgets the pointer
// and makes its own thread when it writes.
void ForgetThreadInChild() { State().thread = nullptr; }

void StartThread(LogState& s) {
  static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, ForgetThreadInChild) == 0;
  (void)forkHandled;
  s.stop = false;
  s.thread = new std::thread([&s] { WriterLoop(s); });
}

// Without a log thread the queue is written here, by the caller.
void WriteQueueHere(LogState& s) {
  ApplyAll(s.writer, s.queue);
  s.queue.clear();
  s.written = s.queued;
}

// Every record queued so far handled, its lines in the file.
void WaitWritten(std::unique_lock<std::mutex>& guard, LogState& s) {
  if (!ThreadRuns(s)) return WriteQueueHere(s);
  const uint64_t target = s.queued;
  if (s.written >= target) return;
  ++s.waiters;
  s.wake.notify_all();
  s.drained.wait(guard, [&] { return s.written >= target; });
  --s.waiters;
}

void WakeWriter(LogState& s) {
  if (s.wakeAfterUnlock) {
    s.wakeOwed = true;
  } else {
    s.wake.notify_one();
  }
}

// The lock, for callers that queue lines: the log thread is woken after it is let go.
class WakeAfterUnlock {
 public:
  explicit WakeAfterUnlock(LogState& s) : s_(s), guard_(s.lock) { s_.wakeAfterUnlock = true; }
  ~WakeAfterUnlock() {
    s_.wakeAfterUnlock = false;
    const bool wake = s_.wakeOwed;
    s_.wakeOwed = false;
    guard_.unlock();
    if (wake) s_.wake.notify_one();
  }
  WakeAfterUnlock(const WakeAfterUnlock&) = delete;
  WakeAfterUnlock& operator=(const WakeAfterUnlock&) = delete;

 private:
  LogState& s_;
  std::unique_lock<std::mutex> guard_;
};

void Enqueue(LogState& s, Op op, uint8_t flag, int64_t unixMs, std::string_view text, std::string_view extra = {},
             bool urgent = false) {
  const bool extraPart = op == Op::kOpen || op == Op::kReopen;
  const Record r{op, flag, static_cast<uint32_t>(text.size() + (extraPart ? 1 + extra.size() : 0)), unixMs};
  const bool wasEmpty = s.queue.empty();
  s.queue.append(reinterpret_cast<const char*>(&r), sizeof r);
  s.queue.append(text);
  if (extraPart) {
    s.queue += '\0';
    s.queue.append(extra);
  }
  ++s.queued;
  if (ThreadRuns(s)) {
    urgent = urgent || s.queue.size() >= kEarlyWriteBytes;
    if (urgent && !s.urgent) {
      s.urgent = true;
      WakeWriter(s);
    } else if (wasEmpty) {
      WakeWriter(s);
    }
    return;
  }
  // Only a line outside a Batch starts the thread; the rest waits for it, or
  // for the Batch's end, or is written here when it must go out now.
  if (s.finished || s.batches > 0 || op != Op::kLine) {
    // Warnings and errors reach the file at once even inside a Batch.
    if (urgent || s.finished) WriteQueueHere(s);
    return;
  }
  StartThread(s);
}

void EnqueueRaw(LogState& s, const std::string& text) { Enqueue(s, Op::kRaw, 0, 0, text); }

void OnLimiterTick();

void OpenOnce(LogState& s) {
  if (s.opened || s.finished) return;
  s.opened = true;
  std::string folder = FolderText();
  s.logPath = folder + s.prefix + ".log";
  s.oldLogPath = folder + s.prefix + ".old.log";
  Enqueue(s, Op::kOpen, 1, 0, s.logPath, s.oldLogPath);
  EnqueueRaw(s, "program start: " + ModuleLog::TimeText());
}

// Started by whichever thread writes first; the loop ticks it on the host thread.
void StartLimiterOnce(LogState& s) {
  if (s.limiterId != 0 || s.finished) return;
  s.limiterId = hostloop::SetTimer(kLimiterPeriodMs, [](uint32_t) { OnLimiterTick(); });
  EnqueueRaw(s, "LogLimiter start: " + ModuleLog::TimeText() + " Tid:" + std::to_string(s.limiterId));
}

void OnLimiterTick() {
  LogState& s = State();
  WakeAfterUnlock guard(s);
  if (!s.opened) return;
  Enqueue(s, Op::kLimiter, 0, hostloop::UnixTimeMs(), {}, {}, true);
}

void WriteLocked(LogState& s, int level, std::string_view message) {
  if (s.sink) s.sink(level, message);
  if (!s.opened) return;
  if (s.queue.size() > kMaxQueuedBytes) {
    ++s.dropped;
    return;
  }
  Enqueue(s, Op::kLine, static_cast<uint8_t>(level), hostloop::UnixTimeMs(), message, {}, level == 2 || level == 3);
}

void WriteMessage(int level, std::string_view message) {
  LogState& s = State();
  if (level <= kThreshold && s.settled.load(std::memory_order_relaxed)) return;
  WakeAfterUnlock guard(s);
  OpenOnce(s);
  StartLimiterOnce(s);
  s.settled.store(s.opened && s.limiterId != 0 && !s.finished, std::memory_order_relaxed);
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
  int n = protocol::FormatLogText(buffer, sizeof buffer, format, args);
  if (n < 0) return {};
  return std::string_view(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

void ShutdownLocked(LogState& s) {
  FlushRepeats(s);
  s.repeat = RepeatState{};
  if (s.limiterId != 0) {
    hostloop::KillTimer(s.limiterId);
    EnqueueRaw(s, "LogLimiter end:" + ModuleLog::TimeText() + " Tid:" + std::to_string(s.limiterId));
  }
  if (s.opened) EnqueueRaw(s, "program end:" + ModuleLog::TimeText());
  if (s.opened) Enqueue(s, Op::kClose, 0, 0, {});
  s.limiterId = 0;
  s.opened = false;
  s.settled.store(false, std::memory_order_relaxed);
  s.logPath.clear();
  s.oldLogPath.clear();
  s.prefix = kInitialPrefix;
}

// Runs at process exit, or when the library is unloaded: no timer may tick
// into unloaded code, and late lines from other threads must not reopen
// (and truncate) the file. The log thread writes what is queued, then ends.
struct Finalizer {
  ~Finalizer() {
    LogState& s = State();
    std::thread* thread = nullptr;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      ShutdownLocked(s);
      s.finished = true;
      if (ThreadRuns(s)) {
        thread = s.thread;
        s.stop = true;
        s.wake.notify_all();
      } else {
        WriteQueueHere(s);
      }
    }
    if (!thread) return;
    thread->join();
    delete thread;
    std::lock_guard<std::mutex> guard(s.lock);
    s.thread = nullptr;
    WriteQueueHere(s);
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
  WakeAfterUnlock guard(s);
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
  std::unique_lock<std::mutex> guard(s.lock);
  if (--s.batches == 0) WaitWritten(guard, s);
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
  WakeAfterUnlock guard(s);
  OpenOnce(s);
  StartLimiterOnce(s);
  if (s.finished) return;
  s.oldLogPath = folder + s.prefix + "." + *part + ".old.log";
  std::string path = folder + s.prefix + "." + *part + ".log";
  if (path == s.logPath) return;
  s.logPath = path;
  Enqueue(s, Op::kReopen, 0, 0, s.logPath, s.oldLogPath);
  // Rare, and a reader may look at the new file at once.
  Enqueue(s, Op::kRaw, 0, 0, "log reopened: " + TimeText(), {}, true);
}

std::pair<std::string, std::string> ModuleLog::GetLogFiles() {
  LogState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  WaitWritten(guard, s);
  return {s.logPath, s.oldLogPath};
}

void ModuleLog::Flush() {
  LogState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  WaitWritten(guard, s);
}

std::string ModuleLog::TimeText() { return TimeTextAt(hostloop::UnixTimeMs()); }

std::u16string ModuleLog::GetLogDir() { return protocol::StringToWString(FolderText(true)); }

void ModuleLog::Shutdown() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  ShutdownLocked(s);
  // A release that wrote only inside Batches leaves no thread to write the end.
  if (!ThreadRuns(s)) WriteQueueHere(s);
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
