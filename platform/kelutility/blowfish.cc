// Blowfish lives in OpenSSL 3's legacy provider. It is loaded into a library
// context of our own, so the process's default context (and whatever the host
// does with OpenSSL) is left as it is.

#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/crypto_lib.h"
#include "platform/kelutility/kelutility.h"

namespace kelBaseFunc {

namespace {

constexpr size_t kBlock = 8;
constexpr int kMaxKeyBytes = 56;

// The legacy cipher, fetched once; null when the provider is missing.
const EVP_CIPHER* BlowfishCbc() {
  static const EVP_CIPHER* const cipher = []() -> const EVP_CIPHER* {
    const crypto_lib::Api* c = crypto_lib::Get();
    OSSL_LIB_CTX* const ctx = c ? c->OSSL_LIB_CTX_new() : nullptr;
    if (ctx == nullptr || c->OSSL_PROVIDER_load(ctx, "legacy") == nullptr) return nullptr;
    return c->EVP_CIPHER_fetch(ctx, "BF-CBC", nullptr);
  }();
  return cipher;
}

// Set once the cipher exists, which needs libcrypto loaded.
const crypto_lib::Api& Crypto() { return *crypto_lib::IfLoaded(); }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { Crypto().EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

struct BlowfishKey::Impl {
  unsigned char key[kMaxKeyBytes];
  int len;
};

BlowfishKey::BlowfishKey() = default;
BlowfishKey::~BlowfishKey() {
  // A key is only ever set with libcrypto loaded.
  if (impl) Crypto().OPENSSL_cleanse(impl->key, sizeof impl->key);
}

bool kelUtilitybsk(BlowfishKey* key, int len, const unsigned char* data) {
  if (key == nullptr || data == nullptr || len < 1 || len > kMaxKeyBytes || BlowfishCbc() == nullptr) return false;
  auto impl = std::make_unique<BlowfishKey::Impl>();
  std::memcpy(impl->key, data, static_cast<size_t>(len));
  impl->len = len;
  key->impl = std::move(impl);
  return true;
}

bool kelUtilitybce(const unsigned char* in, unsigned char* out, size_t length, const BlowfishKey* key,
                   unsigned char* ivec, int enc) {
  const EVP_CIPHER* cipher = BlowfishCbc();
  if (key == nullptr || !key->impl || in == nullptr || out == nullptr || ivec == nullptr || cipher == nullptr) {
    return false;
  }
  if (!enc && length % kBlock != 0) return false;
  const size_t whole = length / kBlock * kBlock;
  const size_t padded = (length + kBlock - 1) / kBlock * kBlock;
  if (padded > static_cast<size_t>(INT32_MAX)) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(Crypto().EVP_CIPHER_CTX_new());
  if (!ctx || Crypto().EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, enc ? 1 : 0, nullptr) != 1 ||
      Crypto().EVP_CIPHER_CTX_set_key_length(ctx.get(), key->impl->len) != 1 ||
      Crypto().EVP_CipherInit_ex2(ctx.get(), nullptr, key->impl->key, ivec, -1, nullptr) != 1 ||
      Crypto().EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return false;
  }
  // Chain as BF_cbc_encrypt does: the next IV is the last ciphertext block
  // (taken before a decryption in place overwrites it).
  unsigned char next[kBlock] = {};
  if (!enc && padded > 0) std::memcpy(next, in + padded - kBlock, kBlock);
  int n = 0;
  if (whole > 0 && Crypto().EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(whole)) != 1) return false;
  if (padded > whole) {
    unsigned char last[kBlock] = {};
    std::memcpy(last, in + whole, length - whole);
    if (Crypto().EVP_CipherUpdate(ctx.get(), out + whole, &n, last, kBlock) != 1) return false;
  }
  if (padded == 0) return true;
  std::memcpy(ivec, enc ? out + padded - kBlock : next, kBlock);
  return true;
}

}  // namespace kelBaseFunc
