#pragma once
// A service's table of 10 error listeners.

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace protocol
