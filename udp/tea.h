#pragma once
// TEA (Wheeler and Needham) as the UDP channels use it: a 16-byte key read as
// four little-endian 32-bit words, 8-byte blocks read as two little-endian
// words, the input zero-padded to whole blocks. Every caller passes 32 rounds.

#include <cstdint>
#include <string>
#include <string_view>

namespace tea {

// Largest input either direction accepts; more is a failure, not an allocation.
inline constexpr size_t kMaxInput = 16u << 20;

// Output: the input zero-padded to a multiple of 8, enciphered block by block
// (empty input gives empty output). False when the key has fewer than 16
// bytes (only the first 16 are used) or the input is too long.
bool Encrypt(std::string_view input, std::string_view key, uint32_t rounds, std::string& output);

// The inverse: output has the ciphertext's length, the sender's zero padding
// included. Also false when the input is not whole blocks.
bool Decrypt(std::string_view input, std::string_view key, uint32_t rounds, std::string& output);

}  // namespace tea
