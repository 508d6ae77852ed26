#include "platform/strand/crc32_fold.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace strand {
namespace {

// zlib's crc32 over any length (its calls take an unsigned int).
uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t len) {
  uLong c = crc;
  while (len > 0) {
    const uInt chunk = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
    c = crc32(c, data, chunk);
    data += chunk;
    len -= chunk;
  }
  return static_cast<uint32_t>(c);
}

#if defined(__x86_64__)

// x^n mod P (P = 0x104C11DB7), bit-reflected and shifted left by one, as the
// reflected carry-less products need it.
constexpr uint64_t FoldConstant(uint32_t n) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if ((r >> i) & 1) reflected |= uint64_t{1} << (31 - i);
  }
  return reflected << 1;
}

// A 16-byte lane moved D bits on: its low half times x^(D+32), its high half
// times x^(D-32) (mod P, in the reflected order).
constexpr uint64_t kFold512Low = FoldConstant(512 + 32);
constexpr uint64_t kFold512High = FoldConstant(512 - 32);
constexpr uint64_t kFold128Low = FoldConstant(128 + 32);
constexpr uint64_t kFold128High = FoldConstant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                       next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Four lanes of 16 bytes are folded over the data, then into one; the 16
// bytes left stand for everything before them, and zlib finishes from there.
// The lanes hold the first 64 bytes (the start value already in), or what
// stands for all bytes before `data`.
__attribute__((target("pclmul,sse2"))) uint32_t FoldLanes(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                          const uint8_t* data, size_t len) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (len >= 64) {
    x0 = Fold(x0, k512, Load(data));
    x1 = Fold(x1, k512, Load(data + 16));
    x2 = Fold(x2, k512, Load(data + 32));
    x3 = Fold(x3, k512, Load(data + 48));
    data += 64;
    len -= 64;
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x = Fold(x0, k128, x1);
  x = Fold(x, k128, x2);
  x = Fold(x, k128, x3);
  while (len >= 16) {
    x = Fold(x, k128, Load(data));
    data += 16;
    len -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  // The lanes carry the starting register already: zlib goes on from zero.
  const uint32_t folded = ZlibCrc(0xFFFFFFFFu, rest, sizeof rest);
  return ZlibCrc(folded, data, len);
}

// len >= 64.
__attribute__((target("pclmul,sse2"))) uint32_t FoldCrc(uint32_t crc, const uint8_t* data, size_t len) {
  const __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  return FoldLanes(x0, Load(data + 16), Load(data + 32), Load(data + 48), data + 64, len - 64);
}

// The same four times as wide where the processor multiplies four lanes at
// once: four registers of four lanes fold 256 bytes a step, then fold into
// one register, whose lanes go on as the four lanes above.
constexpr uint64_t kFold2048Low = FoldConstant(2048 + 32);
constexpr uint64_t kFold2048High = FoldConstant(2048 - 32);

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) inline __m512i FoldWide(__m512i lanes, __m512i k,
                                                                                   __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11),
                                   next, 0x96);
}

// The pair (high, low) in each of the four lanes. Set lane by lane: GCC 12's
// broadcast and extract intrinsics start from an "undefined" register that
// its -Wuninitialized reports once they are inlined.
__attribute__((target("avx512f"))) inline __m512i Broadcast(uint64_t high, uint64_t low) {
  const auto h = static_cast<long long>(high);
  const auto l = static_cast<long long>(low);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// len >= 256.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) uint32_t FoldCrcWide(uint32_t crc, const uint8_t* data,
                                                                                size_t len) {
  __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
  __m512i z1 = _mm512_loadu_si512(data + 64);
  __m512i z2 = _mm512_loadu_si512(data + 128);
  __m512i z3 = _mm512_loadu_si512(data + 192);
  data += 256;
  len -= 256;
  const __m512i k2048 = Broadcast(kFold2048High, kFold2048Low);
  while (len >= 256) {
    z0 = FoldWide(z0, k2048, _mm512_loadu_si512(data));
    z1 = FoldWide(z1, k2048, _mm512_loadu_si512(data + 64));
    z2 = FoldWide(z2, k2048, _mm512_loadu_si512(data + 128));
    z3 = FoldWide(z3, k2048, _mm512_loadu_si512(data + 192));
    data += 256;
    len -= 256;
  }
  const __m512i k512 = Broadcast(kFold512High, kFold512Low);
  z1 = FoldWide(z0, k512, z1);
  z2 = FoldWide(z1, k512, z2);
  z3 = FoldWide(z2, k512, z3);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, z3);
  return FoldLanes(lanes[0], lanes[1], lanes[2], lanes[3], data, len);
}

bool HasWideCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("pclmul");
  return has;
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

#endif

// Below this zlib's tables are as quick.
constexpr size_t kFoldFrom = 256;
// Below this the narrow lanes are as quick.
constexpr size_t kWideFrom = 512;

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t len) {
#if defined(__x86_64__)
  if (len >= kWideFrom && HasWideCarrylessMultiply()) return FoldCrcWide(crc, data, len);
  if (len >= kFoldFrom && HasCarrylessMultiply()) return FoldCrc(crc, data, len);
#endif
  return ZlibCrc(crc, data, len);
}

}  // namespace strand
