#pragma once
// Byte strings written and compared as hexadecimal text ("07 00 00 00").

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

// "0D 00 51" -> the bytes 0x0D 0x00 0x51; spaces and commas are ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex");
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex digits");
  return out;
}

// The bytes as upper-case hexadecimal pairs separated by spaces.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", c);
    if (!out.empty()) out.push_back(' ');
    out += pair;
  }
  return out;
}
