#pragma once
// Cuts a TCP byte stream into whole packets by the u32 total length at the
// front of each packet (little-endian, header included). The length is checked
// as soon as its four bytes are in; a length out of bounds is reported before
// anything is allocated for it. The bounds come from whoever makes the framer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace strand {

// Lengths a stream may announce, header included.
struct PacketBounds {
  uint32_t minLength = 0;
  uint32_t maxLength = 0;
};

class StreamFramer {
 public:
  enum class Status { kNeedMore, kPacket, kBadLength };

  explicit StreamFramer(PacketBounds bounds) : bounds_(bounds) {}

  // Where the next read goes. Large enough for the rest of an announced packet
  // and more, so a big packet is read in few calls and its bytes are moved at
  // most once, however few arrive at a time.
  std::span<uint8_t> writable();
  // `n` bytes were written at the front of writable().
  void commit(size_t n);

  // The packet at the front: kPacket with `packet` set (valid until the next
  // call of writable, commit or consume); kNeedMore; or kBadLength with
  // `announced` set to the length the stream announced.
  Status next(std::span<const uint8_t>* packet, uint32_t* announced) const;
  // Drops the packet that next() returned.
  void consume();

  size_t buffered() const { return end_ - begin_; }
  // Bytes moved from one place in memory to another so far.
  size_t movedBytes() const { return moved_; }

 private:
  uint32_t frontLength() const;
  bool validLength(uint32_t length) const { return length >= bounds_.minLength && length <= bounds_.maxLength; }
  // Moves the buffered bytes to the front of a buffer of at least `size` bytes.
  void rebase(size_t size);

  PacketBounds bounds_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t moved_ = 0;
};

}  // namespace strand
