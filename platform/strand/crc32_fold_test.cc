#include "platform/strand/crc32_fold.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace strand {
namespace {

uint32_t Zlib(uint32_t crc, const uint8_t* data, size_t len) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(len)));
}

// Every length around the lane and block sizes, at every alignment, from a
// fresh start and carried on from an earlier value, as zlib computes them.
TEST(Crc32Fold, GivesZlibsValuesForEveryLengthAndAlignment) {
  std::mt19937 random(26);
  std::vector<uint8_t> bytes(3 * 4096 + 64);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t len = 0; len <= 1200; ++len) {
    for (size_t offset = 0; offset < 16; offset += (len % 7 == 0 ? 1 : 5)) {
      const uint8_t* at = bytes.data() + offset;
      ASSERT_EQ(Crc32Update(0, at, len), Zlib(0, at, len)) << len << " at " << offset;
      ASSERT_EQ(Crc32Update(0x12345678, at, len), Zlib(0x12345678, at, len)) << len << " at " << offset;
    }
  }
  for (size_t len : {4095u, 4096u, 4097u, 12288u}) {
    EXPECT_EQ(Crc32Update(0, bytes.data() + 3, len), Zlib(0, bytes.data() + 3, len)) << len;
  }
  // All zeros and all ones, where a wrong constant cancels least.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    std::vector<uint8_t> same(70000, fill);
    EXPECT_EQ(Crc32Update(0, same.data(), same.size()), Zlib(0, same.data(), same.size()));
  }
  // Split anywhere, the parts give the whole.
  const uint32_t whole = Crc32Update(0, bytes.data(), bytes.size());
  for (size_t cut : {1u, 63u, 64u, 300u, 5000u}) {
    EXPECT_EQ(Crc32Update(Crc32Update(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole) << cut;
  }
}

}  // namespace
}  // namespace strand
