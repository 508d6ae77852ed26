#pragma once
// kelbase, the base library: its log sink and the performance records.
//
// What the module expects of it:
// - DoLog(level, module, source file, source line, function, text) takes one
//   wide line from anywhere in the process. Lines are appended to
//   "kelbase.log" in the application-data folder (commonlib), or handed to the
//   sink installed with SetLogSink instead.
// - Perf::AddToStrTable gives a 16-bit id for a text (the same text, the same
//   id); Perf::GetPerfLogLevel is the level up to which scopes record (0, off,
//   until the host raises it); Perf::Record takes one enter or leave record,
//   stamped with the high-resolution counter, and hands it to the record sink
//   when one is installed.
// All calls are safe from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

void DoLog(int level, const char* module, const char* file, int line, const char* function,
           std::u16string_view text);

namespace kelbase {
// The line as DoLog writes it (UTF-8, without the newline).
using LogSink = std::function<void(int level, std::string_view line)>;
void SetLogSink(LogSink sink);
}  // namespace kelbase

namespace Perf {

enum RecordType : uint16_t { kRecordEnter = 1, kRecordLeave = 2 };

struct RecordEntry {
  uint16_t type;
  uint16_t level;
  uint16_t nameId;
  uint16_t categoryId;
  int64_t counter;  // hostloop::QueryPerformanceCounter at the call
};

uint16_t AddToStrTable(const char* text);
std::string GetStrTableText(uint16_t id);  // empty for an unknown id
namespace detail {
inline std::atomic<int> perfLogLevel{0};
}  // namespace detail
// Inline: every instrumented scope reads it, and it is almost always 0.
inline int GetPerfLogLevel() { return detail::perfLogLevel.load(std::memory_order_relaxed); }
void SetPerfLogLevel(int level);
void Record(uint16_t type, uint16_t level, uint16_t nameId, uint16_t categoryId);

using RecordSink = std::function<void(const RecordEntry&)>;
void SetRecordSink(RecordSink sink);

}  // namespace Perf
