#pragma once
// A service's table of 10 error listeners, and the module object's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "chatcore/error_listener.h"

namespace protocol {

class ErrorListenerList : public IErrorListenerList {
 public:
  static constexpr int kSlots = 10;

  ErrorListenerList() = default;
  ErrorListenerList(const ErrorListenerList&) = delete;
  ErrorListenerList& operator=(const ErrorListenerList&) = delete;
  virtual ~ErrorListenerList() = default;

  void add(IErrorListener* listener) override;
  void remove(IErrorListener* listener) override;
  // Slot order; a slot is read when the loop reaches it.
  void notify(uint32_t kind, uint32_t code);
  IErrorListener* at(int slot) const { return slots_[static_cast<size_t>(slot)]; }

 private:
  std::array<IErrorListener*, kSlots> slots_{};
};

// The module object's list: each report keeps its path and reason for
// lastError, then reaches the listeners.
class ModuleErrorListenerList final : public IModuleErrorListenerList {
 public:
  ModuleErrorListenerList() = default;
  ModuleErrorListenerList(const ModuleErrorListenerList&) = delete;
  ModuleErrorListenerList& operator=(const ModuleErrorListenerList&) = delete;
  ~ModuleErrorListenerList() = default;

  void add(IErrorListener* listener) override { listeners_.add(listener); }
  void remove(IErrorListener* listener) override { listeners_.remove(listener); }
  bool lastError(uint32_t kind, std::string& path, std::string& reason) override;
  // The reason is the system's text for `error`, or `reason` when given.
  void report(uint32_t kind, int error, const std::string& path);
  void report(uint32_t kind, int error, const std::string& path, const std::string& reason);

 private:
  struct Told {
    std::string path;
    std::string reason;
  };
  ErrorListenerList listeners_;
  std::map<uint32_t, Told> told_;
};

}  // namespace protocol
