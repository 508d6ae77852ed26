/*
 * Checks the TEA functions against fixed ciphertexts, the padding rule, key length handling, the
 * refusal of partial blocks, and a round count other than 32.
 */
#include "udp/tea.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"

namespace {

const std::string kZeroKey(16, '\0');
const std::string kCountingKey = Bytes("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

std::string Enc(std::string_view in, std::string_view key) {
  std::string out;
  EXPECT_TRUE(tea::Encrypt(in, key, 32, out));
  return out;
}

TEST(Tea, KnownVectors) {
  EXPECT_EQ(Hex(Enc(std::string(8, '\0'), kZeroKey)), "0A 3A EA 41 40 A9 BA 94");
  // Five bytes are padded with three zero bytes, so exactly one 8-byte block comes out.
  EXPECT_EQ(Hex(Enc("abcde", kCountingKey)), "5D 17 6C FF 1A D6 B6 37");
}

TEST(Tea, OutputIsPaddedToWholeBlocksAndDecryptsWithThePadding) {
  struct Case {
    size_t in;
    size_t out;
  };
  // Each case pairs an input length with its padded length; for example, 17 bytes give (17 + 7) /
  // 8 * 8 = 24.
  for (const Case c : {Case{0, 0}, Case{1, 8}, Case{5, 8}, Case{8, 8}, Case{16, 16}, Case{17, 24}}) {
    std::string plain(c.in, '\0');
    for (size_t i = 0; i < c.in; ++i) plain[i] = static_cast<char>('a' + i % 26);
    const std::string cipher = Enc(plain, kCountingKey);
    EXPECT_EQ(cipher.size(), c.out) << c.in;
    std::string back;
    ASSERT_TRUE(tea::Decrypt(cipher, kCountingKey, 32, back));
    // Decrypt hands back the padding too, so the expected text is the plaintext followed by out -
    // in zero bytes.
    EXPECT_EQ(back, plain + std::string(c.out - c.in, '\0'));
  }
}

TEST(Tea, ShortKeysFailAndLongKeysUseTheirFirstSixteenBytes) {
  std::string out = "untouched";
  EXPECT_FALSE(tea::Encrypt("abcde", kCountingKey.substr(0, 15), 32, out));
  EXPECT_FALSE(tea::Decrypt(std::string(8, 'x'), kCountingKey.substr(0, 15), 32, out));
  EXPECT_FALSE(tea::Encrypt("abcde", "", 32, out));
  // ReadKey reads only the first 16 bytes, so the four extra ones change nothing.
  EXPECT_EQ(Enc("abcde", kCountingKey + "ABCD"), Enc("abcde", kCountingKey));
}

TEST(Tea, DecryptRefusesPartialBlocks) {
  std::string out;
  EXPECT_FALSE(tea::Decrypt(std::string(7, 'x'), kZeroKey, 32, out));
  EXPECT_FALSE(tea::Decrypt(std::string(9, 'x'), kZeroKey, 32, out));
  // Empty input counts as zero whole blocks, so it succeeds and the output is empty.
  EXPECT_TRUE(tea::Decrypt("", kZeroKey, 32, out));
  EXPECT_TRUE(out.empty());
}

TEST(Tea, OtherRoundCountsStillRoundTrip) {
  std::string cipher;
  std::string back;
  ASSERT_TRUE(tea::Encrypt("12345678", kCountingKey, 16, cipher));
  // DecryptBlock derives its starting sum from the count, so 16 rounds undo 16 rounds.
  ASSERT_TRUE(tea::Decrypt(cipher, kCountingKey, 16, back));
  EXPECT_EQ(back, "12345678");
}

}  // namespace
