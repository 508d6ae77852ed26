#include "login/log_window_reader.h"

#include <array>
#include <cstring>
#include <string_view>

#include "engine/limits.h"

namespace protocol {
namespace {

constexpr size_t kReadChars = 1019;  // a longer line comes in several reads
constexpr size_t kStampChars = 11;   // "DD HH:MM:SS"
constexpr size_t kStampPos = 8;      // of those 11 in a log line
constexpr uint32_t kExaminedInFull = 10;
constexpr uint32_t kSkipped = 5;

// 1 to 12, 0 for no month name.
int MonthOf(std::string_view name) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (name.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (name.substr(0, 3) == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

struct Bound {
  int month = 0;
  std::string rest;  // from the fifth character on
};

// An error text when `time` is malformed; `what` names it in the text.
bool ParseBound(const std::string& time, const char* what, Bound& bound, std::string& error) {
  if (time.size() < kStampChars) {
    error = std::string("Bad ") + what + " time: " + time;
    return false;
  }
  bound.month = MonthOf(time);
  if (bound.month == 0) {
    error = std::string("Bad mon in ") + what + " time: " + time + " [" + time.substr(0, 3) + "]";
    return false;
  }
  bound.rest = time.substr(4);
  return true;
}

// "Sat Jun 12 09:00:00 2021:..." : the month of a time-stamped line, else 0.
int StampedMonth(std::string_view line) {
  if (line.size() <= 25) return 0;
  for (size_t i : {3, 7, 10, 19}) {
    if (line[i] != ' ') return 0;
  }
  for (size_t i : {13, 16, 24}) {
    if (line[i] != ':') return 0;
  }
  return MonthOf(line.substr(4, 3));
}

// Whether the line's stamp (month m) is at or after / after the bound.
bool AtOrAfter(int m, std::string_view line, const Bound& b) {
  return m > b.month || (m == b.month && line.substr(kStampPos, kStampChars) >= b.rest);
}
bool After(int m, std::string_view line, const Bound& b) {
  return m > b.month || (m == b.month && line.substr(kStampPos, kStampChars) > b.rest);
}

}  // namespace

LogWindow LogWindowReader::Read(std::FILE* file, const std::string& fromTime, const std::string& toTime,
                                uint32_t maxLines, size_t already) {
  LogWindow window;
  Bound from;
  Bound to;
  if (!ParseBound(fromTime, "from", from, window.text)) return window;
  const bool bounded = !toTime.empty();
  if (bounded && !ParseBound(toTime, "end", to, window.text)) return window;
  if (already > kMaxBytes) return window;
  const size_t limit = kMaxBytes - already;

  window.mayContinue = true;
  bool taking = false;
  uint32_t taken = 0;
  uint32_t examined = 0;
  uint32_t skip = 0;
  size_t scanned = 0;
  char buffer[kReadChars + 1];
  while (taken < maxLines && window.text.size() < limit && scanned < kMaxLogScanBytes &&
         std::fgets(buffer, sizeof buffer, file) != nullptr) {
    const std::string_view line(buffer, std::strlen(buffer));
    scanned += line.size();
    if (examined > kExaminedInFull) {
      if (skip < kSkipped) {
        ++skip;
        if (taking) {
          window.text += line;
          ++taken;
        }
        continue;
      }
      skip = 0;
    }
    if (const int month = StampedMonth(line); month != 0) {
      if (!taking) {
        taking = AtOrAfter(month, line, from);
        if (!taking) window.mayContinue = false;
      }
      if (bounded && After(month, line, to)) break;
    }
    if (taking) {
      window.text += line;
      ++taken;
    }
    ++examined;
  }
  // Cut short by the bound: the window may go on in this file, from the cursor.
  if (scanned >= kMaxLogScanBytes) window.mayContinue = false;
  return window;
}

}  // namespace protocol
