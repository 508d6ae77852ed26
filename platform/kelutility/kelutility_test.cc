/*
 * Tests the crypto wrappers through the public calls: RSA key generation, reading the public
 * parts, a public-encrypt and private-decrypt round trip, rejected inputs, Blowfish CBC with zero
 * padding and IV chaining, and random fills. Keys are held in KeyPtr, so each one is freed through
 * kelUtilityrf even when an ASSERT returns early.
 */
#include "platform/kelutility/kelutility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/bytes.h"

namespace {

using namespace kelBaseFunc;

// Lets unique_ptr release a key pair through the library's own free call.
struct KeyFree {
  void operator()(RsaKey* key) const { kelUtilityrf(key); }
};
using KeyPtr = std::unique_ptr<RsaKey, KeyFree>;

// 512 bits with exponent 3, the shape the header gives for the UDP links.
KeyPtr MakeKey() { return KeyPtr(kelUtilityrgk(512, 3, nullptr, nullptr)); }

// A failed read is recorded as a test failure and yields an empty string.
std::string Part(const RsaKey* key, RsaPart part) {
  std::string out;
  EXPECT_TRUE(kelUtilitybb(key, part, &out));
  return out;
}

TEST(KelUtilityRsa, KeyPairOf512BitsWithExponentThree) {
  KeyPtr key = MakeKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(kelUtilityrck(key.get()), 1);
  const std::string n = Part(key.get(), RsaPart::kModulus);
  // 512 bits gives 64 bytes, and the set top bit shows the modulus really uses all 512 bits.
  EXPECT_EQ(n.size(), 64u);
  EXPECT_NE(static_cast<unsigned char>(n[0]) & 0x80, 0);
  // Exponent 3 has two significant bits and so fits in the single byte 03.
  EXPECT_EQ(Hex(Part(key.get(), RsaPart::kPublicExponent)), "03");
  EXPECT_EQ(kelUtilityrck(nullptr), -1);
  // A null key is refused before the output pointer is used.
  EXPECT_FALSE(kelUtilitybb(nullptr, RsaPart::kModulus, nullptr));
}

TEST(KelUtilityRsa, SameSeedTextStillGivesDifferentKeys) {
  const std::string seed(64, 'x');
  // The same text is mixed in before each key. Since it is only extra input, the two moduli still
  // differ.
  kelUtilityrs(seed.data(), static_cast<int>(seed.size()));
  KeyPtr a = MakeKey();
  kelUtilityrs(seed.data(), static_cast<int>(seed.size()));
  KeyPtr b = MakeKey();
  ASSERT_TRUE(a && b);
  EXPECT_NE(Part(a.get(), RsaPart::kModulus), Part(b.get(), RsaPart::kModulus));
}

TEST(KelUtilityRsa, PrivateDecryptionUndoesPublicEncryption) {
  KeyPtr key = MakeKey();
  ASSERT_TRUE(key);
  const std::string n = Part(key.get(), RsaPart::kModulus);
  const std::string e = Part(key.get(), RsaPart::kPublicExponent);
  const std::string secret = Bytes("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  std::string cipher;
  // The ciphertext is as long as the 64-byte modulus.
  ASSERT_EQ(kelUtilityrpe(n, e, secret, &cipher), 64);
  std::string plain;
  // The 16-byte secret comes back, with its length as the return value.
  EXPECT_EQ(kelUtilityrpd(cipher, &plain, key.get(), kRsaPkcs1Padding), 16);
  EXPECT_EQ(plain, secret);
}

TEST(KelUtilityRsa, BadCiphertextsAndPaddingsFail) {
  KeyPtr key = MakeKey();
  KeyPtr other = MakeKey();
  ASSERT_TRUE(key && other);
  std::string cipher;
  // This text is encrypted under the other key, so decrypting it with key must fail the padding
  // check.
  ASSERT_GT(kelUtilityrpe(Part(other.get(), RsaPart::kModulus), Part(other.get(), RsaPart::kPublicExponent),
                          "0123456789abcdef", &cipher),
            0);
  std::string plain;
  EXPECT_EQ(kelUtilityrpd(cipher, &plain, key.get(), kRsaPkcs1Padding), -1);
  // An empty ciphertext, one of 200 bytes (longer than the modulus), padding kind 3 (only 1 is
  // accepted), a null key and an empty modulus are each rejected with -1.
  EXPECT_EQ(kelUtilityrpd("", &plain, key.get(), kRsaPkcs1Padding), -1);
  EXPECT_EQ(kelUtilityrpd(std::string(200, 'a'), &plain, key.get(), kRsaPkcs1Padding), -1);
  EXPECT_EQ(kelUtilityrpd(cipher, &plain, key.get(), 3), -1);
  EXPECT_EQ(kelUtilityrpd(cipher, &plain, nullptr, kRsaPkcs1Padding), -1);
  EXPECT_EQ(kelUtilityrpe("", "\x03", "x", &cipher), -1);
}

TEST(KelUtilityBlowfish, CbcMatchesTheReferenceVectorAndPadsTheLastBlock) {
  const std::string key = Bytes("01 23 45 67 89 AB CD EF F0 E1 D2 C3 B4 A5 96 87");
  BlowfishKey schedule;
  ASSERT_TRUE(kelUtilitybsk(&schedule, 16, reinterpret_cast<const unsigned char*>(key.data())));
  // 29 bytes including the trailing NUL. The last partial block is padded to 32, which is why out
  // holds 32 bytes.
  const std::string plain("7654321 Now is the time for \0", 29);
  unsigned char iv[8];
  const std::string iv0 = Bytes("FE DC BA 98 76 54 32 10");
  std::memcpy(iv, iv0.data(), 8);
  std::string out(32, '\0');
  ASSERT_TRUE(kelUtilitybce(reinterpret_cast<const unsigned char*>(plain.data()),
                            reinterpret_cast<unsigned char*>(out.data()), plain.size(), &schedule, iv, 1));
  EXPECT_EQ(Hex(out),
            "6B 77 B4 D6 30 06 DE E6 05 B1 56 E2 74 03 97 93 "
            "58 DE B9 E7 15 46 16 D9 59 F1 65 2B D5 FF 92 CC");
  // The IV is left as the last ciphertext block, bytes 24 to 31 of out.
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(iv), 8)), "59 F1 65 2B D5 FF 92 CC");

  // The IV is reset, because the encryption advanced it.
  std::memcpy(iv, iv0.data(), 8);
  std::string back(32, '\0');
  ASSERT_TRUE(kelUtilitybce(reinterpret_cast<const unsigned char*>(out.data()),
                            reinterpret_cast<unsigned char*>(back.data()), out.size(), &schedule, iv, 0));
  // Decryption returns the three zero pad bytes too, so trimming them is up to the caller.
  EXPECT_EQ(back, plain + std::string(3, '\0'));
}

TEST(KelUtilityBlowfish, RefusesMissingScheduleBadKeysAndPartialDecryption) {
  BlowfishKey empty;
  unsigned char iv[8] = {};
  unsigned char buf[16] = {};
  // A schedule never set by kelUtilitybsk is refused.
  EXPECT_FALSE(kelUtilitybce(buf, buf, 8, &empty, iv, 1));
  const unsigned char k[57] = {};
  // Key lengths 0 and 57 fall outside 1 to 56.
  EXPECT_FALSE(kelUtilitybsk(&empty, 0, k));
  EXPECT_FALSE(kelUtilitybsk(&empty, 57, k));
  BlowfishKey schedule;
  ASSERT_TRUE(kelUtilitybsk(&schedule, 16, k));
  // Decryption needs whole 8-byte blocks, and 7 is not one.
  EXPECT_FALSE(kelUtilitybce(buf, buf, 7, &schedule, iv, 0));
  // A zero length encrypts nothing and succeeds, leaving the IV untouched.
  EXPECT_TRUE(kelUtilitybce(buf, buf, 0, &schedule, iv, 1));
}

TEST(KelUtilityRandom, FillsTheBuffer) {
  unsigned char a[16] = {};
  unsigned char b[16] = {};
  EXPECT_NE(kelUtilityrb(a, 16), 0);
  EXPECT_NE(kelUtilityrb(b, 16), 0);
  // Two fills of 16 bytes are expected to differ.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
  EXPECT_EQ(kelUtilityrb(nullptr, 16), 0);
}

}  // namespace
