/*
 * Logs the named scope's entry on construction and its exit on destruction, both at level 0 and
 * tagged with the name. Warn writes at level 3 and Info at level 1, both through write.
 */
#include "chat/scope_trace.h"

#include <cstdio>

#include "engine/module_log.h"

namespace protocol::im {

// Only the pointer is kept, so the name must outlive the object.
ScopeTrace::ScopeTrace(const char* name) : name_(name) {
  ModuleLog::WriteTagged(ModuleLog::TagHolder{name_}, 0, "function enter!");
}

ScopeTrace::~ScopeTrace() { ModuleLog::WriteTagged(ModuleLog::TagHolder{name_}, 0, "function leave normal!"); }

void ScopeTrace::Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(3, format, args);
  va_end(args);
}

void ScopeTrace::Info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(1, format, args);
  va_end(args);
}

void ScopeTrace::write(int level, const char* format, va_list args) {
  char text[1024];
  // vsnprintf cuts the text at 1023 characters. The result goes through "%s", so any percent signs
  // in it are not read as format specifiers again.
  std::vsnprintf(text, sizeof text, format, args);
  ModuleLog::WriteTagged(ModuleLog::TagHolder{name_}, level, "%s", text);
}

}  // namespace protocol::im
