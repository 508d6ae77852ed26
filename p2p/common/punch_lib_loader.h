#pragma once
// Owns the loaded hole-punching library for the module object's lifetime.

#include <cstdint>
#include <filesystem>

#include "platform/punchkit/punchkit.h"

namespace protocol {

class PunchLibLoader {
 public:
  // Loads libpunchkit.so from the application root path.
  PunchLibLoader();
  // Loads libpunchkit.so from `folder`.
  explicit PunchLibLoader(const std::filesystem::path& folder);
  virtual ~PunchLibLoader();
  PunchLibLoader(const PunchLibLoader&) = delete;
  PunchLibLoader& operator=(const PunchLibLoader&) = delete;

  // The library's "CreateInstance" result; punchkit::kFail, leaving *out
  // untouched, when the library or its export is missing.
  uint32_t CreateInstance(const char* iid, punchkit::IPunchComponent** out);

  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace protocol
