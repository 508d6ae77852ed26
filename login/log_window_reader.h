#pragma once
// Reads the lines of a log file that fall in a time window, for the server's
// statistics query. Times are "Mon DD HH:MM:SS" (month name, day and time as
// the log's own time stamps give them); the year is not compared. After the
// first eleven examined lines only every sixth line is examined for its time
// stamp, so a window edge is found to within a few lines.

#include <cstdint>
#include <cstdio>
#include <string>

namespace protocol {

struct LogWindow {
  std::string text;  // the lines taken, or an error text for a malformed time
  // True when no time-stamped line before the window's start was met: the
  // window may begin in the older file.
  bool mayContinue = false;
};

class LogWindowReader {
 public:
  static constexpr size_t kMaxBytes = 512000;

  // Reads from the file's current position. `already` is what an earlier part
  // of the answer holds; text is kept within kMaxBytes in all (plus at most one
  // line). At most kMaxLogScanBytes (plus one line) are read; the file's
  // position tells where reading stopped.
  static LogWindow Read(std::FILE* file, const std::string& fromTime, const std::string& toTime, uint32_t maxLines,
                        size_t already);
};

}  // namespace protocol
