#pragma once
// libchatcore.so as a host sees it: loaded with dlopen, reached through its
// exported functions only.

#include <cstdint>
#include <string>

#include "chatcore/host_loop.h"
#include "chatcore/im_module.h"

namespace chatcore_host {

class ModuleLibrary {
 public:
  // Loads the library at `path`; ok() tells whether it and every export were found.
  explicit ModuleLibrary(const std::string& path);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  GetModuleFn getModule = nullptr;
  ReleaseModuleFn releaseModule = nullptr;
  decltype(&chatcore_loop_fd) loopFd = nullptr;
  decltype(&chatcore_loop_dispatch) loopDispatch = nullptr;
  decltype(&chatcore_loop_next_timer_ms) loopNextTimerMs = nullptr;
  decltype(&chatcore_loop_run_until) loopRunUntil = nullptr;

 private:
  template <class Fn>
  void find(Fn& fn, const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace chatcore_host
