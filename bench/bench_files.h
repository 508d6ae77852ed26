#pragma once
// Files for the transfer benchmarks: a source no part of which repeats
// another, and a check that what arrived is what was sent, byte for byte
// (a size proves nothing: a wrapped count or a stale tail keeps it).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace bench {

inline void WriteNoise(const std::filesystem::path& path, size_t bytes, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<uint64_t> chunk((1u << 20) / sizeof(uint64_t));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t done = 0; done < bytes;) {
    for (uint64_t& word : chunk) word = gen();
    const size_t n = std::min(bytes - done, chunk.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

inline bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream inA(a, std::ios::binary);
  std::ifstream inB(b, std::ios::binary);
  if (!inA || !inB) return false;
  std::vector<char> bufA(1u << 20);
  std::vector<char> bufB(bufA.size());
  for (;;) {
    inA.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
    inB.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
    const std::streamsize n = inA.gcount();
    if (n != inB.gcount() || !std::equal(bufA.begin(), bufA.begin() + n, bufB.begin())) return false;
    if (n == 0) return true;
  }
}

}  // namespace bench
