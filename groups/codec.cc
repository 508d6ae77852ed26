/*
 * Turns an ascending uid set into gaps and writes them in one of three byte layouts, then reads
 * them back under a cap. Gaps feeds EncodeNone (words), EncodeVBytes (seven-bit groups) or
 * EncodeRice, which cuts the gaps into blocks and lets RiceBlock choose, for each block, between a
 * Rice coding built with BitWords and raw words. Decoding goes through Reader, whose has() is
 * checked before every read, and DecodeAll picks the decoder from the header's codec id. Every
 * decoder rebuilds uids through AppendGap, whose running sum of gap + 1 undoes Gaps. Encode tries
 * the allowed codings in the order Rice, VBytes, None.
 */
#include "groups/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/module_log.h"

namespace protocol::ginfo {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kRiceHeaderSize = 8;
// A parameter byte with this bit set marks a block stored as m plain words. The decoder tests the
// bit, not the whole byte, and accepts k only up to 31.
constexpr uint8_t kRawBlock = 64;
constexpr uint32_t kMaxUnaryRun = 40;  // 8 + the bit length of a 32-bit d
constexpr int kMaxVByteGroup = 5;

// Example: {5, 9} gives gaps 4 and 3. A uid of 0 gives 0xFFFFFFFF, which AppendGap's wrapping sum
// turns back into 0.
std::vector<uint32_t> Gaps(const std::set<uint32_t>& uids) {
  std::vector<uint32_t> gaps;
  gaps.reserve(uids.size());
  uint32_t prev = 0;
  for (uint32_t uid : uids) {
    gaps.push_back(uid - prev - 1);
    prev = uid;
  }
  return gaps;
}

// Bytes are appended in host order, and Reader's memcpy reads them back the same way.
void PutU16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

std::string Header(uint32_t n, uint16_t id) {
  std::string out;
  PutU32(out, n);
  PutU16(out, id);
  return out;
}

uint32_t BitLength(uint64_t v) { return static_cast<uint32_t>(std::bit_width(v)); }

// Bits written into 32-bit words, most or least significant bit first.
class BitWords {
 public:
  // Fills each word from bit 31 downward, so the k-bit low fields sit one after another, high bit
  // first. This matches the decoder's bit 31 - p % 32.
  void putMsbFirst(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) put(((value >> i) & 1) != 0, 31 - bits_ % 32);
  }
  // Fills each word from bit 0 upward. Once a word is stored little-endian, bit q of the stream is
  // bit q % 8 of byte q / 8, which is how HighBits reads it.
  void putLsbFirst(bool bit) { put(bit, bits_ % 32); }
  uint64_t bits() const { return bits_; }
  const std::vector<uint32_t>& words() const { return words_; }

 private:
  // A new zero word is opened at every multiple of 32 bits, so the final word is padded with
  // zeros.
  void put(bool bit, uint32_t position) {
    if (bits_ % 32 == 0) words_.push_back(0);
    if (bit) words_.back() |= 1u << position;
    ++bits_;
  }
  std::vector<uint32_t> words_;
  uint64_t bits_ = 0;
};

// The Rice code of h: h ones and a zero for h up to 8; else, with d = h - 8
// of bit length L, 8 + L ones, a zero, and d's L - 1 low bits.
uint64_t RiceCodeBits(uint32_t h) {
  if (h <= 8) return h + 1;
  // Example: h = 11, d = 3, L = 2 gives 10 ones, a zero and one bit, 12 bits = 8 + 2 * 2.
  return 8 + 2 * uint64_t{BitLength(h - 8)};
}

void PutRiceCode(BitWords& high, uint32_t h) {
  if (h <= 8) {
    for (uint32_t i = 0; i < h; ++i) high.putLsbFirst(true);
    high.putLsbFirst(false);
    return;
  }
  const uint32_t d = h - 8;
  const uint32_t length = BitLength(d);
  for (uint32_t i = 0; i < 8 + length; ++i) high.putLsbFirst(true);
  high.putLsbFirst(false);
  // The top bit of d is always 1 and is implied by the run length. Example: d = 3 writes only bit
  // 0. For h = 9, d = 1 and no bits follow the 9 ones.
  for (uint32_t i = length - 1; i-- > 0;) high.putLsbFirst(((d >> i) & 1) != 0);
}

// One block: its parameter byte and its words.
uint8_t RiceBlock(const uint32_t* gaps, uint32_t m, std::string& data) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < m; ++i) sum += gaps[i];
  // k is the bit length of the mean gap minus one. Example: mean 100 has bit length 7, so k = 6. A
  // mean of 0 or 1 gives k = 0 and an empty low part. Callers always pass m of at least 1.
  uint32_t k = BitLength(sum / m);
  if (k > 0) --k;
  const uint64_t lowWords = (uint64_t{m} * k + 31) / 32;
  // The high part must end before this many bits, so the block never takes more words than m raw
  // gaps would.
  const uint64_t budget = 32 * uint64_t{m} - 32 * lowWords;
  BitWords low;
  BitWords high;
  for (uint32_t i = 0; i < m && k > 0; ++i) low.putMsbFirst(gaps[i] & ((1u << k) - 1), k);
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t h = gaps[i] >> k;
    // The check comes before each code is written. Once the next code would reach the budget,
    // everything written so far is dropped, the m gaps go out raw and the parameter is 64.
    if (high.bits() + RiceCodeBits(h) >= budget) {
      for (uint32_t j = 0; j < m; ++j) PutU32(data, gaps[j]);
      return kRawBlock;
    }
    PutRiceCode(high, h);
  }
  // A block is stored as all its low words followed by its high words. The decoder derives
  // lowWords from m and k and finds the high part right after it.
  for (uint32_t w : low.words()) PutU32(data, w);
  for (uint32_t w : high.words()) PutU32(data, w);
  return static_cast<uint8_t>(k);
}

void LogEncoded(const char* prefix, const char* codec, uint32_t raw, size_t size) {
  ModuleLog::Write(1, "[Codec::Encode] Encoded. %sCodec:%s, Size=%u -> %u", prefix, codec, raw,
                   static_cast<uint32_t>(size));
}

// Reads the string without ever leaving it.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Written so that offset + len is never computed, so huge values cannot wrap.
  bool has(uint64_t offset, uint64_t len) const { return offset <= data_.size() && len <= data_.size() - offset; }
  // u32, u16 and u8 do no bounds checks of their own. Every caller first proves the range with
  // has() or with a size bound.
  uint32_t u32(uint64_t offset) const {
    uint32_t v;
    std::memcpy(&v, data_.data() + offset, sizeof v);
    return v;
  }
  uint16_t u16(uint64_t offset) const {
    uint16_t v;
    std::memcpy(&v, data_.data() + offset, sizeof v);
    return v;
  }
  uint8_t u8(uint64_t offset) const { return static_cast<uint8_t>(data_[offset]); }
  size_t size() const { return data_.size(); }

 private:
  std::string_view data_;
};

bool Fail(const char* why, size_t size) {
  ModuleLog::Write(3, "[Codec::Decode] Invalid data (%s), size:%u", why, static_cast<uint32_t>(size));
  return false;
}

// Overflow wraps modulo 2^32, the same arithmetic as Gaps, so a gap of 0xFFFFFFFF adds 0.
void AppendGap(std::vector<uint32_t>& uids, uint32_t& sum, uint32_t gap) {
  sum += gap + 1;
  uids.push_back(sum);
}

// The data is the list: as many gaps as whole words follow the header,
// whatever count the header gives.
uint32_t NoneGaps(const Reader& r) { return static_cast<uint32_t>((r.size() - kHeaderSize) / 4); }

// The header's count is ignored, and one to three trailing bytes that do not form a word are
// skipped.
bool DecodeNone(const Reader& r, uint32_t take, std::vector<uint32_t>& uids) {
  take = std::min(take, NoneGaps(r));
  uids.reserve(take);
  uint32_t sum = 0;
  for (uint64_t i = 0, off = kHeaderSize; i < take; ++i, off += 4) AppendGap(uids, sum, r.u32(off));
  return true;
}

// Every byte with its high bit set ends a gap, whatever count the header
// gives; bytes after the last such byte end no gap. The gaps past the ones
// taken are only counted.
bool DecodeVBytes(const Reader& r, uint32_t take, std::vector<uint32_t>& uids, uint32_t& gaps) {
  // Each gap takes at least one byte, which caps the reservation even when take is huge.
  uids.reserve(std::min<uint64_t>(take, r.size() - kHeaderSize));
  uint32_t sum = 0;
  uint32_t value = 0;
  int groupBytes = 0;
  gaps = 0;
  for (uint64_t off = kHeaderSize; off < r.size(); ++off) {
    const uint8_t byte = r.u8(off);
    // The five-byte limit is checked for every group, including those past take that are only
    // counted.
    if (++groupBytes > kMaxVByteGroup) return Fail("VBytes group above 5 bytes", r.size());
    // Groups are read seven bits at a time, low bits first. Example: bytes 0x2C 0x82 give 44 | 2
    // << 7 = 300.
    if (gaps < take) value |= static_cast<uint32_t>(byte & 0x7F) << (7 * (groupBytes - 1));
    if ((byte & 0x80) == 0) continue;
    if (gaps < take) AppendGap(uids, sum, value);
    ++gaps;
    value = 0;
    groupBytes = 0;
  }
  return true;
}

// Bits of a block's high part: bit q of the part is bit q mod 8 of its byte q / 8.
class HighBits {
 public:
  HighBits(const Reader& r, uint64_t start) : r_(r), start_(start) {}
  bool next(bool& bit) {
    const uint64_t byte = start_ + q_ / 8;
    if (!r_.has(byte, 1)) return false;
    bit = ((r_.u8(byte) >> (q_ % 8)) & 1) != 0;
    ++q_;
    return true;
  }
  uint64_t count() const { return q_; }

 private:
  const Reader& r_;
  uint64_t start_;
  uint64_t q_ = 0;
};

// Reads one block at `offset`; `offset` moves past it.
bool DecodeRiceBlock(const Reader& r, uint8_t param, uint32_t m, uint64_t& offset, uint32_t& sum,
                     std::vector<uint32_t>& uids) {
  if ((param & kRawBlock) != 0) {
    if (!r.has(offset, 4 * uint64_t{m})) return Fail("raw block past the end", r.size());
    for (uint32_t i = 0; i < m; ++i, offset += 4) AppendGap(uids, sum, r.u32(offset));
    return true;
  }
  if (param > 31) return Fail("bad block parameter", r.size());
  const uint32_t k = param;
  const uint64_t lowWords = (uint64_t{m} * k + 31) / 32;
  if (!r.has(offset, 4 * lowWords)) return Fail("low part past the end", r.size());
  HighBits high(r, offset + 4 * lowWords);
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t lowField = 0;
    for (uint32_t b = 0; b < k; ++b) {
      const uint64_t p = uint64_t{i} * k + b;
      // Low field i is the bits i*k through i*k + k - 1 of the low part. has() checked lowWords
      // earlier, so each word read here is inside the data.
      const uint32_t word = r.u32(offset + 4 * (p / 32));
      lowField = (lowField << 1) | ((word >> (31 - p % 32)) & 1);
    }
    uint32_t ones = 0;
    bool bit = true;
    while (true) {
      if (!high.next(bit)) return Fail("high part past the end", r.size());
      if (!bit) break;
      if (++ones > kMaxUnaryRun) return Fail("unary run above 40", r.size());
    }
    uint64_t h = ones;
    // A run of 8 + L ones is followed by L - 1 more bits after the zero. Example: ten ones then
    // bit 1 give d = 0b11 = 3, so h = 11.
    if (ones >= 9) {
      uint64_t d = 1;
      for (uint32_t j = 0; j < ones - 9; ++j) {
        if (!high.next(bit)) return Fail("high part past the end", r.size());
        d = (d << 1) | (bit ? 1 : 0);
      }
      h = 8 + d;
    }
    AppendGap(uids, sum, static_cast<uint32_t>((h << k) | lowField));
  }
  // The high part was padded to whole words when written, so the offset moves by whole words. The
  // check that follows catches padding that runs past the data.
  const uint64_t highWords = (high.count() + 31) / 32;
  offset += 4 * (lowWords + highWords);
  if (offset > r.size()) return Fail("block past the end", r.size());
  return true;
}

bool DecodeRice(const Reader& r, uint32_t take, std::vector<uint32_t>& uids) {
  if (!r.has(0, kRiceHeaderSize)) return Fail("Rice header", r.size());
  const uint32_t n = r.u32(0);
  const uint16_t blockSize = r.u16(6);
  if (blockSize == 0) return Fail("block size 0", r.size());
  const uint64_t fullBlocks = n / blockSize;
  const uint32_t tail = n % blockSize;
  // One parameter byte per full block plus one more, even when there is no tail. This check makes
  // every r.u8 parameter read in range.
  uint64_t offset = kRiceHeaderSize + fullBlocks + 1;
  if (offset > r.size()) return Fail("parameter bytes past the end", r.size());
  uint32_t sum = 0;
  // Blocks stop once take is reached. Example: take 200 with 128-gap blocks decodes 256 and is
  // trimmed to 200 below.
  for (uint64_t i = 0; i < fullBlocks && uids.size() < take; ++i) {
    if (!DecodeRiceBlock(r, r.u8(kRiceHeaderSize + i), blockSize, offset, sum, uids)) return false;
  }
  if (tail != 0 && uids.size() < take &&
      !DecodeRiceBlock(r, r.u8(kRiceHeaderSize + fullBlocks), tail, offset, sum, uids)) {
    return false;
  }
  if (uids.size() > take) uids.resize(take);
  return true;
}

}  // namespace

std::string Codec::EncodeNone(const std::set<uint32_t>& uids) {
  std::string out = Header(static_cast<uint32_t>(uids.size()), kNone);
  for (uint32_t gap : Gaps(uids)) PutU32(out, gap);
  return out;
}

std::string Codec::EncodeVBytes(const std::set<uint32_t>& uids) {
  std::string out = Header(static_cast<uint32_t>(uids.size()), kVBytes);
  for (uint32_t gap : Gaps(uids)) {
    while (gap >= 0x80) {
      out.push_back(static_cast<char>(gap & 0x7F));
      gap >>= 7;
    }
    out.push_back(static_cast<char>(gap | 0x80));
  }
  return out;
}

std::string Codec::EncodeRice(const std::set<uint32_t>& uids) {
  const std::vector<uint32_t> gaps = Gaps(uids);
  const uint32_t n = static_cast<uint32_t>(gaps.size());
  std::string out = Header(n, kRice);
  PutU16(out, kRiceBlockSize);
  const uint32_t fullBlocks = n / kRiceBlockSize;
  const uint32_t tail = n % kRiceBlockSize;
  const size_t params = out.size();
  // Reserves one parameter byte for each full block plus a tail byte, which stays 0 when n divides
  // evenly.
  out.append(fullBlocks + 1, '\0');
  std::string data;
  for (uint32_t i = 0; i < fullBlocks; ++i) {
    out[params + i] = static_cast<char>(RiceBlock(gaps.data() + size_t{i} * kRiceBlockSize, kRiceBlockSize, data));
  }
  if (tail != 0) {
    out[params + fullBlocks] = static_cast<char>(RiceBlock(gaps.data() + size_t{fullBlocks} * kRiceBlockSize, tail, data));
  }
  return out + data;
}

std::string Codec::Encode(const std::set<uint32_t>& uids, uint16_t flags) {
  // raw is the size of the None coding: 4 bytes per uid plus the 6-byte header.
  const uint32_t raw = 4 * static_cast<uint32_t>(uids.size()) + 6;
  const char* prefix = "";
  std::string last;
  if ((flags & kRice) != 0) {
    // 64 bytes means at least 15 uids (66 bytes), since 14 uids give only 62. Rice is logged even
    // when it is not chosen.
    if (raw >= 64 || flags == kRice) {
      std::string rice = EncodeRice(uids);
      LogEncoded("", "Rice", raw, rice.size());
      if (rice.size() < raw) return rice;
      last = std::move(rice);
    } else {
      prefix = "Too small for Codec:Rice. ";
    }
  }
  if ((flags & kVBytes) != 0) {
    std::string vbytes = EncodeVBytes(uids);
    LogEncoded(prefix, "VBytes", raw, vbytes.size());
    // VBytes is accepted at equal size, while Rice must be strictly smaller.
    if (vbytes.size() <= raw) return vbytes;
    last = std::move(vbytes);
  }
  if ((flags & kNone) != 0) {
    LogEncoded(prefix, "None", raw, raw);
    return EncodeNone(uids);
  }
  // Without None, this is the last coding tried, or an empty string if no allowed coding ran.
  return last;
}

bool Codec::DecodeAll(std::string_view data, std::vector<uint32_t>& uids, uint32_t maxUids, uint32_t& held) {
  const Reader r(data);
  held = 0;
  if (!r.has(0, kHeaderSize)) return Fail("header", data.size());
  // held is the number of whole words for None, of ended groups for VBytes and the header's count
  // for Rice.
  switch (r.u16(4)) {
    case kNone:
      held = NoneGaps(r);
      return DecodeNone(r, maxUids, uids);
    case kVBytes:
      return DecodeVBytes(r, maxUids, uids, held);
    case kRice:
      held = r.u32(0);
      return DecodeRice(r, maxUids, uids);
    default:
      // An unknown id returns false without a log line.
      return false;
  }
}

}  // namespace protocol::ginfo
