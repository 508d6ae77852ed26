// The registry stand-in's "registry.json", any content: a value found is a
// string of the two string types within the length bound.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/commonlib/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  std::u16string text;
  const auto r = commonlib::registry::QueryStringValueIn(
      json, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Blizzard Entertainment\\World of Warcraft", "InstallPath", text);
  if (r == commonlib::registry::RegResult::kOk && text.size() > commonlib::registry::kMaxRegistryText) {
    __builtin_trap();
  }
  return 0;
}
