#pragma once
// Command arguments of the example host: a whole decimal number that fits T.

#include <charconv>
#include <string>

namespace chatcore_host {

template <class T>
bool ParseNumber(const std::string& text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace chatcore_host
