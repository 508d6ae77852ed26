#pragma once
// The marshalling library: structures are their fields, little-endian, written
// one after another with no tags, padding or alignment.
//
//   Marshallable  base of every packet structure (marshal / unmarshal / trace)
//   Pack          writer appending to a PackBuffer
//   Unpack        reader over bytes it does not own; fetches are zero-copy
//
// Containers are in engine/containers.h.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "engine/pack_buffer.h"
#include "engine/packet_error.h"

namespace sox {

static_assert(std::endian::native == std::endian::little,
              "the wire is little-endian and integers are copied as they lie in memory");

class Pack;
class Unpack;

class Marshallable {
 public:
  virtual ~Marshallable() = default;
  virtual void marshal(Pack& pk) const = 0;
  // Unpack advances although it is passed as const.
  virtual void unmarshal(const Unpack& up) = 0;
  virtual std::ostream& trace(std::ostream& os) const;

 protected:
  Marshallable() = default;
  Marshallable(const Marshallable&) = default;
  Marshallable& operator=(const Marshallable&) = default;
  Marshallable(Marshallable&&) = default;
  Marshallable& operator=(Marshallable&&) = default;
};

[[noreturn]] void ThrowPackError(const char* text);
[[noreturn]] void ThrowUnpackError(const char* text);

class Pack {
 public:
  // Writes start at the buffer's current size plus `reserve` zero bytes (room
  // for a header filled in afterwards).
  explicit Pack(PackBuffer& buffer, size_t reserve = 0) : buffer_(buffer), offset_(buffer.size() + reserve) {
    buffer_.resize(offset_);
  }
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;

  // What this writer has written so far.
  char* data() { return buffer_.data() + offset_; }
  const char* data() const { return buffer_.data() + offset_; }
  size_t size() const { return buffer_.size() - offset_; }
  size_t offset() const { return offset_; }
  PackBuffer& buffer() { return buffer_; }

  Pack& push(const void* bytes, size_t len) {
    if (!buffer_.append(bytes, len)) ThrowPackError("append buffer overflow");
    return *this;
  }
  Pack& push_uint8(uint8_t v) { return pushFixed(v); }
  Pack& push_uint16(uint16_t v) { return pushFixed(v); }
  Pack& push_uint32(uint32_t v) { return pushFixed(v); }
  Pack& push_uint64(uint64_t v) { return pushFixed(v); }
  // Room for len more bytes at once, for a record whose size is known; the
  // pushes that follow still check, but never grow.
  Pack& reserve(size_t len) {
    if (!buffer_.reserve(len)) ThrowPackError("append buffer overflow");
    return *this;
  }
  Pack& push_bool(bool v) { return push_uint8(v ? 1 : 0); }

  // uint16 length, then the bytes; len must be below 0x10000.
  Pack& push_varstr(const void* bytes, size_t len) {
    if (len > 0xFFFF) ThrowPackError("push_varstr: varstr too big");
    const uint16_t prefix = static_cast<uint16_t>(len);
    if (!buffer_.appendPrefixed<sizeof prefix>(&prefix, bytes, len)) ThrowPackError("append buffer overflow");
    return *this;
  }
  Pack& push_varstr(std::string_view s) { return push_varstr(s.data(), s.size()); }
  // uint32 length, then the bytes.
  Pack& push_varstr32(const void* bytes, size_t len) {
    const uint32_t prefix = static_cast<uint32_t>(len);
    if (!buffer_.appendPrefixed<sizeof prefix>(&prefix, bytes, len)) ThrowPackError("append buffer overflow");
    return *this;
  }
  Pack& push_varstr32(std::string_view s) { return push_varstr32(s.data(), s.size()); }
  // uint32 byte count, then the UTF-16 code units; no terminator.
  Pack& push_wstring(std::u16string_view s) { return push_varstr32(s.data(), s.size() * sizeof(char16_t)); }

  Pack& operator<<(uint8_t v) { return push_uint8(v); }
  Pack& operator<<(uint16_t v) { return push_uint16(v); }
  Pack& operator<<(uint32_t v) { return push_uint32(v); }
  Pack& operator<<(uint64_t v) { return push_uint64(v); }
  Pack& operator<<(bool v) { return push_bool(v); }
  Pack& operator<<(const std::string& s) { return push_varstr(s); }
  Pack& operator<<(const std::u16string& s) { return push_wstring(s); }
  Pack& operator<<(const Marshallable& m) {
    m.marshal(*this);
    return *this;
  }
  // A pointer (a string literal too) would otherwise be written as a bool.
  template <class T>
  Pack& operator<<(const T*) = delete;

 private:
  template <class T>
  Pack& pushFixed(T v) {
    if (!buffer_.appendFixed<sizeof(T)>(&v)) ThrowPackError("append buffer overflow");
    return *this;
  }

  PackBuffer& buffer_;
  size_t offset_;
};

class Unpack {
 public:
  Unpack(const void* bytes, size_t len) : cursor_(static_cast<const char*>(bytes)), remaining_(len) {}
  Unpack(const Unpack&) = delete;
  Unpack& operator=(const Unpack&) = delete;

  // The unread bytes.
  const char* data() const { return cursor_; }
  size_t size() const { return remaining_; }
  bool empty() const { return remaining_ == 0; }

  uint8_t pop_uint8() const { return pop<uint8_t>("pop_uint8: not enough data"); }
  uint16_t pop_uint16() const { return pop<uint16_t>("pop_uint16: not enough data"); }
  uint32_t pop_uint32() const { return pop<uint32_t>("pop_uint32: not enough data"); }
  uint64_t pop_uint64() const { return pop<uint64_t>("pop_uint64: not enough data"); }
  bool pop_bool() const { return pop_uint8() != 0; }

  // Returns a pointer to the next len bytes inside the input and skips them.
  const char* pop_fetch_ptr(size_t len) const {
    if (len > remaining_) ThrowUnpackError("pop_fetch_ptr: not enough data");
    const char* p = cursor_;
    cursor_ += len;
    remaining_ -= len;
    return p;
  }

  // uint16 length, then the bytes: as a view into the input, or copied.
  std::string_view pop_varstr_ptr() const { return fetch(pop_uint16()); }
  std::string pop_varstr() const { return std::string(pop_varstr_ptr()); }
  // uint32 length, then the bytes.
  std::string_view pop_varstr32_ptr() const { return fetch(pop_uint32()); }
  std::string pop_varstr32() const { return std::string(pop_varstr32_ptr()); }
  // uint32 byte count, then UTF-16 code units; an odd last byte is dropped.
  std::u16string pop_wstring() const {
    const std::string_view bytes = pop_varstr32_ptr();
    std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
    return s;
  }

  const Unpack& operator>>(uint8_t& v) const { return (v = pop_uint8(), *this); }
  const Unpack& operator>>(uint16_t& v) const { return (v = pop_uint16(), *this); }
  const Unpack& operator>>(uint32_t& v) const { return (v = pop_uint32(), *this); }
  const Unpack& operator>>(uint64_t& v) const { return (v = pop_uint64(), *this); }
  const Unpack& operator>>(bool& v) const { return (v = pop_bool(), *this); }
  const Unpack& operator>>(std::string& s) const {
    const std::string_view v = pop_varstr_ptr();
    s.assign(v.data(), v.size());
    return *this;
  }
  const Unpack& operator>>(std::u16string& s) const { return (s = pop_wstring(), *this); }
  const Unpack& operator>>(Marshallable& m) const {
    m.unmarshal(*this);
    return *this;
  }

 private:
  template <class T>
  T pop(const char* error) const {
    if (remaining_ < sizeof(T)) ThrowUnpackError(error);
    T v;
    std::memcpy(&v, cursor_, sizeof v);
    cursor_ += sizeof v;
    remaining_ -= sizeof v;
    return v;
  }
  std::string_view fetch(size_t len) const { return std::string_view(pop_fetch_ptr(len), len); }

  mutable const char* cursor_;
  mutable size_t remaining_;
};

// Marshals m into `out` (replacing its content). PackError passes to the caller.
void PacketToString(const Marshallable& m, std::string& out);
std::string PacketToString(const Marshallable& m);
// Unmarshals m from the bytes; false on UnpackError (m may be partly filled).
// Bytes left over are ignored.
bool StringToPacket(std::string_view bytes, Marshallable& m);

}  // namespace sox
