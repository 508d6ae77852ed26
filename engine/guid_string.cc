/*
 * Builds a random version-4 GUID string from 16 bytes of getrandom, in upper case, with the last
 * eight bytes as one 16-digit group.
 */
#include "engine/guid_string.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace protocol {

std::string MakeGuidString() {
  uint8_t b[16];
  // A short or failed read yields an empty string rather than a partly random GUID.
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return {};
  // Version 4 (random) and the RFC 4122 variant, as the system's GUIDs carry.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // b[0] is widened first because shifting it as an int by 24 would overflow for bytes of 0x80 and
  // above.
  uint32_t data1 = (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  unsigned data2 = (b[4] << 8) | b[5];
  unsigned data3 = (b[6] << 8) | b[7];
  char text[36];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text, 35);
}

}  // namespace protocol
