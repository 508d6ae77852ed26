#include "engine/module_log.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr int kThreshold = 0;
constexpr size_t kLineBytes = 4096;

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

ModuleLog::Sink& CurrentSink() {
  static ModuleLog::Sink sink;
  return sink;
}

void Emit(int level, std::string_view message) {
  std::lock_guard<std::mutex> guard(SinkLock());
  if (CurrentSink()) CurrentSink()(level, message);
}

}  // namespace

void ModuleLog::VWrite(int level, const char* format, va_list args) {
  if (level <= kThreshold) return;
  char line[kLineBytes];
  int n = std::vsnprintf(line, sizeof line, format, args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  Emit(level, std::string_view(line, len));
}

void ModuleLog::Write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(level, format, args);
  va_end(args);
}

void ModuleLog::WriteTagged(const TagHolder& holder, int level, const char* format, ...) {
  if (level <= kThreshold) return;
  char text[kLineBytes];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  Write(level, "[%s] %s", holder.tag ? holder.tag : "", text);
}

void ModuleLog::SetLogName(const std::string&) {}
void ModuleLog::ReopenLogFile(const std::u16string&) {}
std::pair<std::string, std::string> ModuleLog::GetLogFiles() { return {}; }
std::string ModuleLog::TimeText() { return "empty time"; }
std::u16string ModuleLog::GetLogDir() { return {}; }

void ModuleLog::SetSink(Sink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  CurrentSink() = std::move(sink);
}
