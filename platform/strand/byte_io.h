#pragma once
// Little-endian reading and writing of the records Strand parses itself (the
// file engine's frames, the records the module hands over, the resume file).
// A reader never reads past its end and never sizes anything by a count it
// has not checked against the bytes left; a short read marks it failed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace strand {

class ByteWriter {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { raw(&v, 2); }
  void u32(uint32_t v) { raw(&v, 4); }
  void u64(uint64_t v) { raw(&v, 8); }
  void raw(const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + len);
  }
  // u16 length, then the bytes (cut at 65535).
  void str16(const std::string& s) {
    const size_t len = s.size() > 0xFFFF ? 0xFFFF : s.size();
    u16(static_cast<uint16_t>(len));
    raw(s.data(), len);
  }
  // u32 byte count, then UTF-16 code units.
  void wstr(const std::u16string& s) {
    u32(static_cast<uint32_t>(s.size() * 2));
    raw(s.data(), s.size() * 2);
  }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t len) : p_(data), left_(len) {}

  bool ok() const { return ok_; }
  size_t left() const { return left_; }
  const uint8_t* cursor() const { return p_; }

  uint8_t u8() { return num<uint8_t>(); }
  uint16_t u16() { return num<uint16_t>(); }
  uint32_t u32() { return num<uint32_t>(); }
  uint64_t u64() { return num<uint64_t>(); }
  bool boolean() { return u8() != 0; }
  std::string str16(size_t maxLen = 0xFFFF) { return text(u16(), maxLen); }
  std::string str32(size_t maxLen) { return text(u32(), maxLen); }
  std::u16string wstr(size_t maxBytes) {
    const std::string bytes = text(u32(), maxBytes);
    std::u16string s(bytes.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  const uint8_t* take(size_t len) {
    if (!ok_ || len > left_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* at = p_;
    p_ += len;
    left_ -= len;
    return at;
  }
  // A count of elements of at least `minBytes` each: fails when it exceeds
  // `maxCount` or the bytes left.
  uint32_t count(uint32_t maxCount, size_t minBytes) {
    const uint32_t n = u32();
    if (!ok_ || n > maxCount || (minBytes && n > left_ / minBytes)) ok_ = false;
    return ok_ ? n : 0;
  }
  void fail() { ok_ = false; }

 private:
  template <class T>
  T num() {
    T v{};
    if (const uint8_t* at = take(sizeof(T))) std::memcpy(&v, at, sizeof(T));
    return v;
  }
  std::string text(size_t len, size_t maxLen) {
    if (len > maxLen) {
      ok_ = false;
      return {};
    }
    const uint8_t* at = take(len);
    return at ? std::string(reinterpret_cast<const char*>(at), len) : std::string();
  }

  const uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

}  // namespace strand
