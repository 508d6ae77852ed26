/*
 * Hashes bytes with MD5 through libcrypto and writes the digest as lower-case hex. It returns an
 * empty string when libcrypto is unavailable or the digest fails.
 */
#include "platform/md5.h"

#include "platform/crypto_lib.h"

namespace commonlib::encrypt {

std::string md5(const void* bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const crypto_lib::Api* c = crypto_lib::Get();
  if (c == nullptr || !c->EVP_Digest(bytes, length, digest, &size, c->EVP_md5(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  // Each byte becomes two digits, high nibble first, so 0x3A gives "3a" and a 16-byte digest gives
  // 32 characters.
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

}  // namespace commonlib::encrypt
