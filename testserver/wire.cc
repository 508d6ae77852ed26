/*
 * Encodes and decodes little-endian integers, length-prefixed strings and the 10-byte packet
 * header. WireWriter appends to a growing string and returns itself so calls chain. WireReader
 * consumes a string_view from the front and throws WireError when fewer bytes are left than a read
 * asks for, leaving the view untouched by that read.
 */
#include "testserver/wire.h"

namespace testserver {

WireWriter& WireWriter::u8(uint8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}

// Low byte first, so u16(0x1234) appends 0x34 then 0x12, and the wider widths split the same way
// into halves.
WireWriter& WireWriter::u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
WireWriter& WireWriter::u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
WireWriter& WireWriter::u64(uint64_t v) { return u32(v & 0xffffffff).u32(v >> 32); }

WireWriter& WireWriter::raw(std::string_view bytes) {
  out_.append(bytes);
  return *this;
}

WireWriter& WireWriter::varstr(std::string_view bytes) {
  return u16(static_cast<uint16_t>(bytes.size())).raw(bytes);
}

WireWriter& WireWriter::varstr32(std::string_view bytes) {
  return u32(static_cast<uint32_t>(bytes.size())).raw(bytes);
}

WireWriter& WireWriter::patchU32(size_t at, uint32_t v) {
  // at() throws std::out_of_range unless all four bytes lie inside what was already written.
  for (size_t i = 0; i < 4; ++i) out_.at(at + i) = static_cast<char>(v >> (8 * i));
  return *this;
}

uint64_t WireReader::little(size_t n) {
  if (in_.size() < n) throw WireError("packet runs short");
  uint64_t v = 0;
  // Bytes 0x10 0x00 0x00 0x00 read as a u32 give 16.
  for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<uint8_t>(in_[i])) << (8 * i);
  in_.remove_prefix(n);
  return v;
}

uint8_t WireReader::u8() { return static_cast<uint8_t>(little(1)); }
uint16_t WireReader::u16() { return static_cast<uint16_t>(little(2)); }
uint32_t WireReader::u32() { return static_cast<uint32_t>(little(4)); }
uint64_t WireReader::u64() { return little(8); }

std::string WireReader::raw(size_t n) {
  if (in_.size() < n) throw WireError("packet runs short");
  std::string out(in_.substr(0, n));
  in_.remove_prefix(n);
  return out;
}

std::string WireReader::varstr() { return raw(u16()); }
std::string WireReader::varstr32() { return raw(u32()); }

std::string MakePacket(uint32_t uri, std::string_view body, uint16_t resCode) {
  WireWriter w;
  // The length field counts header and body: a 6-byte body gives 16.
  w.reserve(kHeaderBytes + body.size()).u32(static_cast<uint32_t>(kHeaderBytes + body.size())).u32(uri).u16(resCode).raw(body);
  return w.take();
}

std::optional<PacketView> ReadPacket(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  WireReader r(bytes);
  PacketView view;
  view.length = r.u32();
  view.uri = r.u32();
  view.resCode = r.u16();
  // The body is every byte after the header, whatever view.length says, and it views the caller's
  // bytes, so it lives only as long as they do.
  view.body = bytes.substr(kHeaderBytes);
  return view;
}

}  // namespace testserver
