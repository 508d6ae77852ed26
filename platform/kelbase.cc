/*
 * Formats log lines and performance records from any thread and routes them on. DoLog builds one
 * UTF-8 line and hands it to the installed log sink, or, with no sink, appends it to a file opened
 * on first use. Perf gives texts 16-bit ids and passes counter-stamped records to an installed
 * record sink, dropping them when none is set. Each of the three shared states is a heap object
 * that is never freed and has its own mutex, so a sink can be swapped while other threads are
 * logging.
 */
#include "platform/kelbase.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/app_data_dir.h"
#include "platform/host_loop.h"
#include "platform/utf.h"

namespace {

// The sink, when set, takes every line in place of the file.
struct LogState {
  std::mutex lock;
  kelbase::LogSink sink;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
  bool opened = false;
};

LogState& Log() {
  static LogState* state = new LogState;  // other threads may log during exit
  return *state;
}

std::string FormatLine(int level, const char* module, const char* file, int line, const char* function,
                       std::u16string_view text) {
  // UnixTimeMs is in milliseconds, so dividing by 1000 keeps whole seconds and drops the fraction.
  time_t seconds = static_cast<time_t>(hostloop::UnixTimeMs() / 1000);
  tm local{};
  char stamp[32] = "";
  // If localtime_r fails, the stamp stays empty and the line starts with " [level]".
  if (localtime_r(&seconds, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[64];
  std::snprintf(head, sizeof head, "%s [%d] ", stamp, level);
  std::string out = head;
  out += module ? module : "";
  out += " ";
  out += function ? function : "";
  out += " (";
  out += file ? file : "";
  out += ':';
  out += std::to_string(line);
  out += ") ";
  out += platform::Utf16ToUtf8(text);
  return out;
}

// The caller must hold s.lock, since opened and file are only read or changed under it.
void WriteToFile(LogState& s, const std::string& line) {
  if (!s.opened) {
    // Set before the open is tried, so a failing fopen is attempted once and not again for every
    // line.
    s.opened = true;
    auto path = commonlib::ufile::GetUserAppDataDir() / "kelbase.log";
    s.file.reset(std::fopen(path.c_str(), "a"));
  }
  // With no file, the line is dropped.
  if (!s.file) return;
  std::fprintf(s.file.get(), "%s\n", line.c_str());
  // Flushed per line because LogState is never destroyed, so the file is never closed and buffered
  // text could otherwise be lost at exit.
  std::fflush(s.file.get());
}

// The text of id N sits at texts[N-1], and ids maps each text back to N. Id 0 is never handed out.
struct StrTable {
  std::mutex lock;
  std::vector<std::string> texts;
  std::unordered_map<std::string, uint16_t> ids;
};

StrTable& Table() {
  static StrTable* table = new StrTable;
  return *table;
}

struct RecordSinkHolder {
  std::mutex lock;
  Perf::RecordSink sink;
};

RecordSinkHolder& Records() {
  static RecordSinkHolder* holder = new RecordSinkHolder;
  return *holder;
}

}  // namespace

void DoLog(int level, const char* module, const char* file, int line, const char* function,
           std::u16string_view text) {
  // Formatting happens before the lock is taken, so the time and UTF conversion do not hold up
  // other threads.
  std::string formatted = FormatLine(level, module, file, line, function, text);
  LogState& s = Log();
  std::lock_guard<std::mutex> guard(s.lock);
  // The sink runs under the lock, so it must not call DoLog or SetLogSink itself, because
  // std::mutex is not recursive.
  if (s.sink) {
    s.sink(level, formatted);
    return;
  }
  WriteToFile(s, formatted);
}

namespace kelbase {
void SetLogSink(LogSink sink) {
  LogState& s = Log();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sink = std::move(sink);
}
}  // namespace kelbase

namespace Perf {

uint16_t AddToStrTable(const char* text) {
  // Null and "" become the same key, so they get the same id.
  std::string key = text ? text : "";
  StrTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.ids.find(key);
  if (it != t.ids.end()) return it->second;
  // Ids are 16-bit; once they run out every new text shares the last id.
  if (t.texts.size() >= 0xFFFF) return 0xFFFF;
  // Ids count from 1: the first new text gets 1 and the second gets 2.
  uint16_t id = static_cast<uint16_t>(t.texts.size() + 1);
  t.texts.push_back(key);
  t.ids.emplace(std::move(key), id);
  return id;
}

std::string GetStrTableText(uint16_t id) {
  StrTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Id 0, or any id past the number of stored texts, yields an empty string.
  if (id == 0 || id > t.texts.size()) return {};
  return t.texts[id - 1];
}

void SetPerfLogLevel(int level) { detail::perfLogLevel.store(level, std::memory_order_relaxed); }

void Record(uint16_t type, uint16_t level, uint16_t nameId, uint16_t categoryId) {
  // The counter is read before locking, so waiting for the lock does not delay the stamp.
  RecordEntry entry{type, level, nameId, categoryId, hostloop::QueryPerformanceCounter()};
  RecordSinkHolder& r = Records();
  std::lock_guard<std::mutex> guard(r.lock);
  // The sink runs under the lock, so calls to it are serialized.
  if (r.sink) r.sink(entry);
}

void SetRecordSink(RecordSink sink) {
  RecordSinkHolder& r = Records();
  std::lock_guard<std::mutex> guard(r.lock);
  r.sink = std::move(sink);
}

}  // namespace Perf
