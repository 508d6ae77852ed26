/*
 * Loads the module library with dlopen and looks up the six exports the host calls through
 * ModuleLibrary's public function pointers. error_ holds the first failure, so ok() is false when
 * loading or any lookup failed.
 */
#include "host/module_library.h"

#include <dlfcn.h>

namespace chatcore_host {

ModuleLibrary::ModuleLibrary(const std::string& path) {
  // Never unloaded: the module's host loop lives as long as the process.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
    return;
  }
  find(getModule, "getModule");
  find(releaseModule, "releaseModule");
  find(loopFd, "chatcore_loop_fd");
  find(loopDispatch, "chatcore_loop_dispatch");
  find(loopNextTimerMs, "chatcore_loop_next_timer_ms");
  find(loopRunUntil, "chatcore_loop_run_until");
}

ModuleLibrary::~ModuleLibrary() {
  if (handle_) dlclose(handle_);
}

template <class Fn>
void ModuleLibrary::find(Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(dlsym(handle_, name));
  // Only the first missing export is kept in error_; later lookups still run and leave their own
  // pointers null.
  if (!fn && error_.empty()) error_ = std::string("missing export ") + name;
}

}  // namespace chatcore_host
