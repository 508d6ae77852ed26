#pragma once
// The module's text log. Lines are "<time>:<mark><message>"; level 0 is never
// written. Write may be called from any thread.

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

class ModuleLog {
 public:
  static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void VWrite(int level, const char* format, va_list args);

  // Carries a qualified function name; the line becomes "[tag] text".
  struct TagHolder {
    const char* tag;
  };
  static void WriteTagged(const TagHolder& holder, int level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  static void SetLogName(const std::string& name);
  static void ReopenLogFile(const std::u16string& account);
  // (log path, old-log path)
  static std::pair<std::string, std::string> GetLogFiles();
  static std::string TimeText();
  static std::u16string GetLogDir();

  // Every line that passes the level test is also handed to the sink as
  // (level, message) before it reaches the file. Tests capture lines this way.
  using Sink = std::function<void(int level, std::string_view message)>;
  static void SetSink(Sink sink);
};
