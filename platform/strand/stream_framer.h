#pragma once
// Cuts a TCP byte stream into whole packets by the u32 total length at the
// front of each packet (little-endian, header included). The length is checked
// as soon as its four bytes are in; a length out of bounds is reported before
// anything is allocated for it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Constants only: the one header of bounds on outside input.
#include "engine/limits.h"

namespace strand {

constexpr uint32_t kMinPacketLength = 10;
constexpr uint32_t kMaxPacketLength = protocol::kMaxPacketSize;

class StreamFramer {
 public:
  enum class Status { kNeedMore, kPacket, kBadLength };

  // Where the next read goes. Large enough for the rest of an announced packet,
  // so a big packet is read in few calls.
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

 private:
  uint32_t frontLength() const;
  // Moves the buffered bytes to the front of a buffer of at least `size` bytes.
  void rebase(size_t size);

  std::unique_ptr<uint8_t[]> buf_;
  size_t size_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace strand
