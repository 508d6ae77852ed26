#pragma once
// The module's text log. Lines are "<time>:<mark><message>"; level 0 is never
// written. Write may be called from any thread.
//
// The file lives in the application-data folder under "Taremo/Orlo4.0/" and a
// folder named after the host program's folder. It opens on the first line as
// "protocol.log" (truncated), switches to "<name>.<account>.log" (appended) at
// ReopenLogFile, and is checked every 30 minutes by a host-loop timer that
// rotates it to ".old.log" above 10,240,000 bytes; a line that takes the file
// above that size rotates it at once. Shutdown ends all of this
// (the module object calls it at release; it also runs at process exit or
// unload); the next line after a release starts over as at process start.
//
// Callers only queue: the text is formatted with printf on the caller's
// thread, and a thread of the log's own adds the time and mark, writes the
// lines in the order queued and applies the size rules. It gathers what comes
// within kFlushMs of the first line; warnings, errors and the account switch
// wake it at once. Flush and GetLogFiles wait until everything queued before
// them is in the file; Shutdown queues the end lines, and at process exit or
// unload the thread writes what is queued and ends. A write that fails (a
// full disk, a file size limit) loses the lines it could not write; their
// count is written as a warning, behind the end of a cut line, by the next
// write that works.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

class ModuleLog {
 public:
  static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void VWrite(int level, const char* format, va_list args);

  // For lines a peer can cause at will (the dispatcher's drop paths): a line
  // identical to the previous such line within one second is only counted;
  // the count is written as "<line> [repeated N times]" before the next
  // different one, a repeat after the second, or at Shutdown.
  static void WriteRepeatable(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Carries a qualified function name; the line becomes "[tag] text".
  struct TagHolder {
    const char* tag;
  };
  static void WriteTagged(const TagHolder& holder, int level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Lines written while a Batch lives start no log thread: they reach the
  // file when the last Batch ends (or at once, for warnings and errors),
  // written by the thread ending it when no log thread runs yet. The module's
  // start and release write many lines in one go on one thread, and a thread
  // started for them would cost every host's start and exit.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  static void SetLogName(const std::string& name);
  static void ReopenLogFile(const std::u16string& account);
  static constexpr uint32_t kFlushMs = 250;

  // (log path, old-log path), with every line written so far in the file.
  static std::pair<std::string, std::string> GetLogFiles();
  // Returns when every line queued before it is in the file.
  static void Flush();
  static std::string TimeText();
  static std::u16string GetLogDir();
  // Stops the size timer, writes the two end lines and closes the file.
  static void Shutdown();

  // The log folder's name for a host program: its folder (up to the last '/',
  // or the whole path when it ends in '/' or ':') with ' ', '/', ':' and '\\'
  // made '_'.
  static std::string MangleProgramFolder(const std::string& programPath);

  // Every line that passes the level test is also handed to the sink as
  // (level, message) before it reaches the file. Tests capture lines this way.
  // Setting a sink first writes any count of held repeatable lines and starts
  // their runs afresh.
  using Sink = std::function<void(int level, std::string_view message)>;
  static void SetSink(Sink sink);
};

// Size of a file, 0 when it cannot be examined.
uint64_t GetFileSize64(const std::string& path);
