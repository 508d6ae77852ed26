#pragma once
// Stand-in for the read-only registry look-ups (RegOpenKeyExW,
// RegQueryValueExW): "registry.json" in the application-data folder, never
// written by the module.
//
//   {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\Product":
//       {"InstallPath": {"type": "REG_SZ", "data": "/games/product/"}}}}
//
// Root, key path and value name are matched ignoring ASCII case, as the
// registry does. At most kMaxRegistryFileBytes of the file are read.
// QueryStringValue gives the text of a REG_SZ or REG_EXPAND_SZ value (as
// stored, unexpanded) of at most kMaxRegistryText UTF-16 units; every other
// case is a failure with its reason. Any thread.

#include <cstddef>
#include <filesystem>
#include <string>

namespace commonlib::registry {

inline constexpr size_t kMaxRegistryFileBytes = 1u << 20;
inline constexpr size_t kMaxRegistryText = 259;  // 260 with the terminator

enum class RegResult {
  kOk,
  kNoFile,       // missing or larger than kMaxRegistryFileBytes
  kParseError,
  kNoKey,
  kNoValue,
  kWrongType,    // not REG_SZ or REG_EXPAND_SZ, or data that is not a string
  kTooLong,
};

const char* RegResultText(RegResult result);

// Reads registry.json from `dataDir`.
RegResult QueryStringValue(const std::filesystem::path& dataDir, const std::string& root, const std::string& keyPath,
                           const std::string& valueName, std::u16string& text);

// The same on the file's bytes (for tests and fuzzing).
RegResult QueryStringValueIn(const std::string& json, const std::string& root, const std::string& keyPath,
                             const std::string& valueName, std::u16string& text);

}  // namespace commonlib::registry
