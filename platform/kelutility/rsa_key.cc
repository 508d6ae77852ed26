/*
 * Wraps RSA operations of OpenSSL 3's EVP_PKEY interface behind an opaque RsaKey handle that owns
 * one EVP_PKEY. kelUtilityrgk creates keys; check, part export, decryption and free take a key;
 * kelUtilityrpe builds a temporary public key from raw modulus and exponent bytes to encrypt.
 * Entries that can run before any key exists go through crypto_lib::Get, while the key-taking ones
 * only test IfLoaded. Each operation builds a fresh EVP_PKEY_CTX from the key, so a handle carries
 * no per-call state. OpenSSL's results are mapped to -1/0/1, byte lengths or bool.
 */
#include <memory>

#include "platform/crypto_lib.h"
#include "platform/kelutility/kelutility.h"

namespace kelBaseFunc {

// Owns pkey. It is freed only through kelUtilityrf.
struct RsaKey {
  EVP_PKEY* pkey = nullptr;
};

namespace {

// Every entry point below makes sure libcrypto is loaded before it calls this:
// those that can come first load it, the others take a key that needed it.
const crypto_lib::Api& C() { return *crypto_lib::IfLoaded(); }
// Key-taking entries return their failure value when this is false rather than use an unloaded
// table.
bool Loaded() { return crypto_lib::IfLoaded() != nullptr; }

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { C().EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { C().BN_free(bn); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// A new context per call, with the default library context. Callers must check it for null.
CtxPtr ContextOf(const RsaKey* key) { return CtxPtr(C().EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr)); }

}  // namespace

RsaKey* kelUtilityrgk(int bits, unsigned long e, void (*)(int, int, void*), void*) {
  if (crypto_lib::Get() == nullptr) return nullptr;
  CtxPtr ctx(C().EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BnPtr exponent(C().BN_new());
  // The smart pointers free ctx and exponent on every return below.
  if (!ctx || !exponent || C().BN_set_word(exponent.get(), e) != 1) return nullptr;
  // These calls report errors as zero or negative, hence the <= 0 tests.
  if (C().EVP_PKEY_keygen_init(ctx.get()) <= 0 || C().EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      C().EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0) {
    return nullptr;
  }
  EVP_PKEY* pkey = nullptr;
  // On success keygen allocates pkey, which the new handle takes over. The caller frees it with
  // kelUtilityrf.
  if (C().EVP_PKEY_keygen(ctx.get(), &pkey) <= 0) return nullptr;
  return new RsaKey{pkey};
}

int kelUtilityrck(const RsaKey* key) {
  if (key == nullptr || key->pkey == nullptr || !Loaded()) return -1;
  CtxPtr ctx = ContextOf(key);
  if (!ctx) return -1;
  // EVP_PKEY_check gives 1 for a consistent key, 0 for an inconsistent one and a negative value on
  // error. These map to 1, 0 and -1.
  const int ok = C().EVP_PKEY_check(ctx.get());
  if (ok < 0) return -1;
  return ok == 1 ? 1 : 0;
}

void kelUtilityrf(RsaKey* key) {
  if (key == nullptr) return;
  // A key with pkey set was made with libcrypto loaded, so the test only matters for a handle
  // without one.
  if (key->pkey != nullptr && Loaded()) C().EVP_PKEY_free(key->pkey);
  delete key;
}

bool kelUtilitybb(const RsaKey* key, RsaPart part, std::string* out) {
  if (key == nullptr || key->pkey == nullptr || out == nullptr || !Loaded()) return false;
  // Only two parts exist, so any part other than kModulus reads the exponent.
  const char* name = part == RsaPart::kModulus ? OSSL_PKEY_PARAM_RSA_N : OSSL_PKEY_PARAM_RSA_E;
  BIGNUM* raw = nullptr;
  // The call allocates a new BIGNUM, which bn then frees on every path.
  if (C().EVP_PKEY_get_bn_param(key->pkey, name, &raw) != 1) return false;
  const BnPtr bn(raw);
  // The byte count is ceil(bits / 8): exponent 3 (2 bits) gives 1 byte and a 512-bit modulus gives
  // 64. BN_bn2bin writes big-endian with no leading zeros, filling exactly that many bytes.
  out->assign(static_cast<size_t>((C().BN_num_bits(bn.get()) + 7) / 8), '\0');
  C().BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out->data()));
  return true;
}

int kelUtilityrpd(std::string_view from, std::string* to, const RsaKey* key, int padding) {
  // Only kRsaPkcs1Padding is accepted. Any other padding kind fails.
  if (key == nullptr || key->pkey == nullptr || to == nullptr || padding != kRsaPkcs1Padding || !Loaded()) {
    return -1;
  }
  CtxPtr ctx = ContextOf(key);
  if (!ctx || C().EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      C().EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return -1;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(from.data());
  size_t len = 0;
  // A first call with null output asks for the largest possible length (the modulus size, e.g.
  // 64). The second call decrypts and sets len to the real plaintext length, e.g. 16.
  if (C().EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, from.size()) <= 0) return -1;
  to->assign(len, '\0');
  if (C().EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(to->data()), &len, in, from.size()) <= 0) {
    // On failure `to` is cleared so no half-written buffer is left behind.
    to->clear();
    return -1;
  }
  to->resize(len);
  return static_cast<int>(len);
}

int kelUtilityrpe(std::string_view modulus, std::string_view exponent, std::string_view from, std::string* to) {
  if (to == nullptr || crypto_lib::Get() == nullptr) return -1;
  const auto* n = reinterpret_cast<const unsigned char*>(modulus.data());
  const auto* e = reinterpret_cast<const unsigned char*>(exponent.data());
  BnPtr bn_n(C().BN_bin2bn(n, static_cast<int>(modulus.size()), nullptr));
  BnPtr bn_e(C().BN_bin2bn(e, static_cast<int>(exponent.size()), nullptr));
  // A zero modulus or exponent is rejected. An empty byte string is converted to zero, so it fails
  // here too.
  if (!bn_n || !bn_e || C().BN_is_zero(bn_n.get()) || C().BN_is_zero(bn_e.get())) return -1;
  OSSL_PARAM_BLD* bld = C().OSSL_PARAM_BLD_new();
  if (bld == nullptr) return -1;
  OSSL_PARAM* params = nullptr;
  if (C().OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
      C().OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1) {
    params = C().OSSL_PARAM_BLD_to_param(bld);
  }
  // The builder is freed whether or not params were built.
  C().OSSL_PARAM_BLD_free(bld);
  if (params == nullptr) return -1;
  EVP_PKEY* raw = nullptr;
  CtxPtr build(C().EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  const bool made = build && C().EVP_PKEY_fromdata_init(build.get()) == 1 &&
                    C().EVP_PKEY_fromdata(build.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
  C().OSSL_PARAM_free(params);
  if (!made) return -1;
  // A temporary handle on the stack, used only to reuse ContextOf. raw is freed directly below,
  // not through kelUtilityrf.
  const RsaKey key{raw};
  CtxPtr ctx = ContextOf(&key);
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(from.data());
  // The result stays -1 unless the second encrypt call succeeds.
  int result = -1;
  if (ctx && C().EVP_PKEY_encrypt_init(ctx.get()) > 0 &&
      C().EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
      C().EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, from.size()) > 0) {
    to->assign(len, '\0');
    if (C().EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(to->data()), &len, in, from.size()) > 0) {
      to->resize(len);
      result = static_cast<int>(len);
    }
  }
  C().EVP_PKEY_free(raw);
  return result;
}

}  // namespace kelBaseFunc
