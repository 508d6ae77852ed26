#pragma once
// kelutility: the stand-in for the maker's crypto library, on OpenSSL libcrypto.
//
// What the module expects of it:
// - Random numbers come from OpenSSL's generator, which seeds itself from the
//   operating system. kelUtilityrs only mixes caller bytes into it as extra
//   input: they are never counted as entropy and never replace the OS seed,
//   so a fixed seed text does not make keys predictable.
// - kelUtilityrgk makes an RSA key pair (512 bits with exponent 3 for the UDP
//   links); kelUtilityrck checks it (1 when sound), kelUtilityrf frees it.
//   A key pair handle is owned by whoever generated it.
// - kelUtilitybb gives the big-endian magnitude bytes of the public modulus or
//   exponent (exponent 3 gives the single byte 3).
// - kelUtilityrpd decrypts with the private key; padding kRsaPkcs1Padding is
//   PKCS #1 v1.5. Anything that does not decrypt and unpad is a failure.
// - kelUtilitybsk makes a Blowfish key schedule from 1 to 56 key bytes;
//   kelUtilitybce runs Blowfish in CBC mode over whole 8-byte blocks: a last
//   partial block is padded with zero bytes, so the output is the input length
//   rounded up to a multiple of 8. The IV is updated as OpenSSL's BF_cbc_encrypt
//   does (it ends as the last ciphertext block), so calls may be chained.
// - kelUtilityrb fills a buffer with random bytes; nonzero means success.
// All functions are safe from any thread; a key pair or key schedule must not
// be used by two threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelBaseFunc {

// An RSA key pair (opaque).
struct RsaKey;

// A Blowfish key schedule. Made by kelUtilitybsk; empty until then.
class BlowfishKey {
 public:
  BlowfishKey();
  ~BlowfishKey();
  BlowfishKey(const BlowfishKey&) = delete;
  BlowfishKey& operator=(const BlowfishKey&) = delete;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

inline constexpr int kRsaPkcs1Padding = 1;

enum class RsaPart { kModulus, kPublicExponent };

// Mixes `len` bytes into the random generator (never as its only seed).
void kelUtilityrs(const void* buf, int len);

// Frees the crypto state the library keeps for the calling thread (made again
// by its next call). For a long-lived thread that uses it once: such a thread
// may end only after the library's own clean-up at exit, too late to free it.
void kelUtilityReleaseThread();

// A new key pair of `bits` bits with public exponent `e`; null on failure.
// No progress callback is supported: pass null.
RsaKey* kelUtilityrgk(int bits, unsigned long e, void (*progress)(int, int, void*), void* arg);

// 1 when the key pair is consistent, 0 when it is not, -1 on error.
int kelUtilityrck(const RsaKey* key);

// Frees a key pair; null is ignored.
void kelUtilityrf(RsaKey* key);

// Writes the big-endian magnitude bytes of one public part into `out`.
// False when the key is null or has no such part.
bool kelUtilitybb(const RsaKey* key, RsaPart part, std::string* out);

// Decrypts `from` with the private key into `to`. Returns the plaintext
// length, or -1 on failure (bad padding, wrong length, unknown padding kind).
int kelUtilityrpd(std::string_view from, std::string* to, const RsaKey* key, int padding);

// The peer's side of kelUtilityrpd, for the test servers: encrypts `from`
// with PKCS #1 v1.5 padding under the public key (modulus, exponent), both
// big-endian magnitude bytes. Returns the ciphertext length, or -1 on failure.
int kelUtilityrpe(std::string_view modulus, std::string_view exponent, std::string_view from, std::string* to);

// Builds the key schedule of `len` key bytes. False when len is not 1 to 56
// or the cipher is not available.
bool kelUtilitybsk(BlowfishKey* key, int len, const unsigned char* data);

// CBC over `length` bytes of `in` into `out`, which must hold `length` rounded
// up to a multiple of 8. `ivec` is 8 bytes, updated as described above.
// `enc` nonzero encrypts, zero decrypts (decryption needs whole blocks).
// False on failure (no schedule, bad length); out is then unspecified.
bool kelUtilitybce(const unsigned char* in, unsigned char* out, size_t length, const BlowfishKey* key,
                   unsigned char* ivec, int enc);

// Fills buf with len random bytes; nonzero on success.
int kelUtilityrb(unsigned char* buf, int len);

}  // namespace kelBaseFunc
