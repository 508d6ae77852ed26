#pragma once
// A function's entry and exit in the module log, tagged with its name; the
// function's warnings go through it with the same tag.

#include <cstdarg>

namespace protocol::im {

class ScopeTrace {
 public:
  explicit ScopeTrace(const char* name);
  ~ScopeTrace();
  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;

  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void write(int level, const char* format, va_list args);

  const char* name_;
};

}  // namespace protocol::im
