/*
 * Formats Strand's log lines into a fixed buffer and hands each, under one mutex, to the sink set
 * by SetLogSink; with no sink a line is dropped.
 */
#include "platform/strand/strand_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/strand/strand.h"

namespace strand {
namespace {

struct SinkHolder {
  std::mutex lock;
  LogSink sink;
};

SinkHolder& Holder() {
  static SinkHolder* holder = new SinkHolder;  // never destroyed: the network thread may log until exit
  return *holder;
}

}  // namespace

void SetLogSink(LogSink sink) {
  SinkHolder& h = Holder();
  std::lock_guard<std::mutex> guard(h.lock);
  h.sink = std::move(sink);
}

void Log(int level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length; a 1500-character message is cut to the 1023 bytes
  // the buffer holds.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  SinkHolder& h = Holder();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.sink) h.sink(level, std::string_view(line, len));
}

}  // namespace strand
