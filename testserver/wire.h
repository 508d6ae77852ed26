#pragma once
// The test servers' own little-endian encoding of packets, written from the
// wire tables and kept apart from the module's marshalling on purpose: a
// mistake made on one side shows up against the other.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testserver {

constexpr uint16_t kResOk = 200;
constexpr size_t kHeaderBytes = 10;

class WireWriter {
 public:
  WireWriter& u8(uint8_t v);
  WireWriter& u16(uint16_t v);
  WireWriter& u32(uint32_t v);
  WireWriter& u64(uint64_t v);
  WireWriter& raw(std::string_view bytes);
  // u16 length, then the bytes.
  WireWriter& varstr(std::string_view bytes);
  // u32 length, then the bytes.
  WireWriter& varstr32(std::string_view bytes);

  const std::string& bytes() const { return out_; }
  // Room for n more bytes: a big body is copied once, not regrown.
  WireWriter& reserve(size_t n) {
    out_.reserve(out_.size() + n);
    return *this;
  }
  // Overwrites the u32 at `at` (a length known only once the rest is written).
  WireWriter& patchU32(size_t at, uint32_t v);
  // The bytes, moved out; the writer is empty afterwards.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws WireError when the bytes run short.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : in_(bytes) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  std::string raw(size_t n);
  std::string varstr();
  std::string varstr32();
  size_t left() const { return in_.size(); }

 private:
  uint64_t little(size_t n);
  std::string_view in_;
};

// Header (u32 total length, u32 URI, u16 result code) and body.
std::string MakePacket(uint32_t uri, std::string_view body, uint16_t resCode = kResOk);

struct PacketView {
  uint32_t length = 0;
  uint32_t uri = 0;
  uint16_t resCode = 0;
  std::string_view body;
};
// Null when the bytes are shorter than a header.
std::optional<PacketView> ReadPacket(std::string_view bytes);

}  // namespace testserver
