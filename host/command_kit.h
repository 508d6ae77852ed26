#pragma once
// What the host's command groups share: the table their help lines and
// command names come from, number arguments, and the key=value fields of
// their output lines (each with its leading blank; id lists comma-separated).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/parse_number.h"

namespace chatcore_host {

struct CommandHelp {
  const char* name;
  const char* usage;
  const char* text;
};

// One "help USAGE: TEXT" line per command of `table`.
template <size_t N>
void PrintHelp(const CommandHelp (&table)[N], const std::function<void(const std::string&)>& out) {
  for (const CommandHelp& c : table) out(std::string("help ") + c.usage + ": " + c.text);
}

template <size_t N>
bool InTable(const CommandHelp (&table)[N], const std::string& name) {
  for (const CommandHelp& c : table) {
    if (name == c.name) return true;
  }
  return false;
}

// words[first..last) as numbers; false when one is not a number.
inline bool Numbers(const std::vector<std::string>& words, size_t first, size_t last, std::vector<uint32_t>& out) {
  for (size_t i = first; i < last && i < words.size(); ++i) {
    uint32_t v = 0;
    if (!ParseNumber(words[i], v)) return false;
    out.push_back(v);
  }
  return true;
}

inline std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

template <class C>
std::string List(const char* key, const C& values) {
  std::string text = std::string(" ") + key + "=";
  bool first = true;
  for (uint32_t v : values) {
    text.append(first ? "" : ",").append(std::to_string(v));
    first = false;
  }
  return text;
}

}  // namespace chatcore_host
