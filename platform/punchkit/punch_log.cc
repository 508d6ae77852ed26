/*
 * Writes each line to standard error and appends it, under one mutex, to a process-wide journal of
 * at most 64 KiB that JournalCopy returns.
 */
#include "platform/punchkit/punch_log.h"

#include <cstdio>
#include <mutex>

namespace punchkit {
namespace {

// Bounded so a long-lived process cannot grow it without end.
constexpr size_t kJournalBytes = 64 * 1024;

std::mutex& JournalMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Journal() {
  static std::string journal;
  return journal;
}

}  // namespace

void Log(const std::string& line) {
  std::fprintf(stderr, "punchkit: %s\n", line.c_str());
  std::lock_guard<std::mutex> hold(JournalMutex());
  std::string& journal = Journal();
  // Once the journal is full it keeps its oldest lines: a line that would pass 65,536 bytes,
  // counting its newline, is still printed but not kept.
  if (journal.size() + line.size() + 1 > kJournalBytes) return;
  journal += line;
  journal += '\n';
}

std::string JournalCopy() {
  std::lock_guard<std::mutex> hold(JournalMutex());
  return Journal();
}

}  // namespace punchkit
