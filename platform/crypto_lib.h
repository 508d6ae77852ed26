#pragma once
// libcrypto, loaded the first time the module needs it rather than with the
// module: loading it (and binding its thousands of symbols) was the largest
// single part of a host's start, and a session that never hashes, encrypts
// or draws random bytes needs none of it.
//
//   const crypto_lib::Api* c = crypto_lib::Get();
//   if (c == nullptr || c->EVP_Digest(...) != 1) return {};

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace crypto_lib {

// Every libcrypto function the module calls.
#define CHATCORE_CRYPTO_FUNCTIONS(X)                                                                          \
  X(BN_bin2bn) X(BN_bn2bin) X(BN_free) X(BN_is_zero) X(BN_new) X(BN_num_bits) X(BN_set_word)                \
  X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_set_key_length) X(EVP_CIPHER_CTX_set_padding) \
  X(EVP_CIPHER_fetch) X(EVP_CipherInit_ex2) X(EVP_CipherUpdate)                                             \
  X(EVP_Digest) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_EncodeBlock)           \
  X(EVP_MD_CTX_free) X(EVP_MD_CTX_new) X(EVP_md5)                                                           \
  X(EVP_PKEY_CTX_free) X(EVP_PKEY_CTX_new_from_name) X(EVP_PKEY_CTX_new_from_pkey)                          \
  X(EVP_PKEY_CTX_set1_rsa_keygen_pubexp) X(EVP_PKEY_CTX_set_rsa_keygen_bits) X(EVP_PKEY_CTX_set_rsa_padding) \
  X(EVP_PKEY_check) X(EVP_PKEY_decrypt) X(EVP_PKEY_decrypt_init) X(EVP_PKEY_encrypt) X(EVP_PKEY_encrypt_init) \
  X(EVP_PKEY_free) X(EVP_PKEY_fromdata) X(EVP_PKEY_fromdata_init) X(EVP_PKEY_get_bn_param) X(EVP_PKEY_keygen) \
  X(EVP_PKEY_keygen_init)                                                                                   \
  X(OPENSSL_cleanse) X(OPENSSL_thread_stop)                                                                 \
  X(OSSL_LIB_CTX_new) X(OSSL_PARAM_BLD_free) X(OSSL_PARAM_BLD_new) X(OSSL_PARAM_BLD_push_BN)                \
  X(OSSL_PARAM_BLD_to_param) X(OSSL_PARAM_free) X(OSSL_PROVIDER_load)                                       \
  X(RAND_add) X(RAND_bytes)

struct Api {
#define CHATCORE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  CHATCORE_CRYPTO_FUNCTIONS(CHATCORE_CRYPTO_MEMBER)
#undef CHATCORE_CRYPTO_MEMBER
};

// Loads libcrypto on the first call (from any thread) and keeps it to the end
// of the process. Null when it or one of its functions cannot be found: the
// caller then fails as it would on an OpenSSL error.
const Api* Get();

// The functions if libcrypto is loaded already, else null; never loads it.
const Api* IfLoaded();

}  // namespace crypto_lib
