/*
 * Enciphers and deciphers byte strings with TEA. Encrypt and Decrypt check their inputs, then hand
 * Apply one block function; Apply reads the key once into four words, copies the input into the
 * output, zero-pads it to whole 8-byte blocks and rewrites each block in place with the caller's
 * round count.
 */
#include "udp/tea.h"

#include <cstring>

namespace tea {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;
constexpr size_t kBlock = 8;
constexpr size_t kKeySize = 16;

struct Key {
  uint32_t k[4];
};

// Reads four bytes as a word in host byte order. memcpy avoids an unaligned access through a cast
// pointer.
uint32_t Load(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store(char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

Key ReadKey(std::string_view key) { return {{Load(key.data()), Load(key.data() + 4), Load(key.data() + 8), Load(key.data() + 12)}}; }

// Each round first advances sum, then mixes z into y and the new y into z, so decryption has to
// undo z before y.
void EncryptBlock(char* block, const Key& key, uint32_t rounds) {
  uint32_t y = Load(block);
  uint32_t z = Load(block + 4);
  uint32_t sum = 0;
  const uint32_t* k = key.k;
  for (uint32_t i = 0; i < rounds; ++i) {
    sum += kDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  Store(block, y);
  Store(block + 4, z);
}

void DecryptBlock(char* block, const Key& key, uint32_t rounds) {
  uint32_t y = Load(block);
  uint32_t z = Load(block + 4);
  // 0xC6EF3720 for the 32 rounds every caller uses; derived from the count so
  // that any count decrypts what it encrypted.
  uint32_t sum = kDelta * rounds;
  const uint32_t* k = key.k;
  for (uint32_t i = 0; i < rounds; ++i) {
    // This undoes the rounds in reverse: z first, using the still-current y, then y, then sum is
    // stepped down. Unsigned wraparound makes kDelta * rounds equal the sum encryption ended with.
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kDelta;
  }
  Store(block, y);
  Store(block + 4, z);
}

template <void (*Run)(char*, const Key&, uint32_t)>
bool Apply(std::string_view input, std::string_view key, uint32_t rounds, std::string& output) {
  // Both checks run before output is written, so a refused call leaves the caller's string as it
  // was.
  if (key.size() < kKeySize || input.size() > kMaxInput) return false;
  const Key k = ReadKey(key);
  output.assign(input.data(), input.size());
  // Rounds the length up to a multiple of 8: 5 bytes become (5 + 7) / 8 * 8 = 8, and the three
  // added bytes are zero. Decrypt input has already passed the whole-block check, so nothing is
  // added there.
  output.resize((input.size() + kBlock - 1) / kBlock * kBlock, '\0');
  for (size_t at = 0; at < output.size(); at += kBlock) Run(output.data() + at, k, rounds);
  return true;
}

}  // namespace

bool Encrypt(std::string_view input, std::string_view key, uint32_t rounds, std::string& output) {
  return Apply<EncryptBlock>(input, key, rounds, output);
}

bool Decrypt(std::string_view input, std::string_view key, uint32_t rounds, std::string& output) {
  if (input.size() % kBlock != 0) return false;
  return Apply<DecryptBlock>(input, key, rounds, output);
}

}  // namespace tea
