/*
 * Encodes the input three bytes at a time into four alphabet characters, each taking six bits of
 * the 24-bit group. A final one or two bytes are zero-filled to a full group, and the characters
 * they cannot fill become '='.
 */
#include "engine/base64_encoder.h"

#include <cstdint>

namespace protocol {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encoder::encode(const void* data, size_t length) const {
  const auto* in = static_cast<const uint8_t*>(data);
  std::string out;
  // This is the exact output size: 4 bytes give 8 characters.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  size_t left = length - i;
  if (left == 0) return out;
  uint32_t group = in[i] << 16;
  if (left == 2) group |= in[i + 1] << 8;
  out += kAlphabet[group >> 18];
  out += kAlphabet[(group >> 12) & 0x3F];
  // One leftover byte 0xFF makes group 0xFF0000, indexes 63 and 48, giving "/w==".
  out += left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
  out += '=';
  return out;
}

}  // namespace protocol
