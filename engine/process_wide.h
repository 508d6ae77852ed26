#pragma once
// A process-wide instance that other code reaches without the module object
// (the request time-out monitor, the retry manager, the black and block lists,
// ...). The service assembly sets it when it creates the object and clears it
// when it deletes that object, so nothing dangles after releaseModule.

namespace protocol {

template <class T>
class ProcessWide {
 public:
  static T* Get() { return instance_; }
  static void Set(T* object) { instance_ = object; }
  // Clears only while it still points at `object`.
  static void Clear(const T* object) {
    if (instance_ == object) instance_ = nullptr;
  }

 private:
  static inline T* instance_ = nullptr;
};

}  // namespace protocol
