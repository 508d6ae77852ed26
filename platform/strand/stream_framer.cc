#include "platform/strand/stream_framer.h"

#include <algorithm>
#include <cstring>

namespace strand {
namespace {

// The buffer's usual size, and the least room a read is offered beyond the
// rest of the packet at the front.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMinRoom = 16 * 1024;

}  // namespace

uint32_t StreamFramer::frontLength() const {
  const uint8_t* p = buf_.get() + begin_;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StreamFramer::rebase(size_t size) {
  size_t have = buffered();
  if (size != size_) {
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (have) std::memcpy(bigger.get(), buf_.get() + begin_, have);
    moved_ += have;
    buf_ = std::move(bigger);
    size_ = size;
  } else if (begin_ > 0 && have) {
    std::memmove(buf_.get(), buf_.get() + begin_, have);
    moved_ += have;
  }
  begin_ = 0;
  end_ = have;
}

std::span<uint8_t> StreamFramer::writable() {
  size_t have = buffered();
  size_t need = kMinRoom;
  if (have >= 4) {
    uint32_t length = frontLength();
    if (validLength(length) && length > have) need += length - have;
  }
  // Bytes are moved only when the room left at the end is too small. Room for
  // the whole rest of the front packet plus kMinRoom stays enough until that
  // packet is in, so its bytes are moved once at most, whatever the read sizes.
  if (size_ - end_ < need) rebase(std::max({kChunk, have + need, size_}));
  return {buf_.get() + end_, size_ - end_};
}

void StreamFramer::commit(size_t n) { end_ = std::min(end_ + n, size_); }

StreamFramer::Status StreamFramer::next(std::span<const uint8_t>* packet, uint32_t* announced) const {
  size_t have = buffered();
  if (have < 4) return Status::kNeedMore;
  uint32_t length = frontLength();
  if (!validLength(length)) {
    *announced = length;
    return Status::kBadLength;
  }
  if (have < length) return Status::kNeedMore;
  *packet = {buf_.get() + begin_, length};
  return Status::kPacket;
}

void StreamFramer::consume() {
  if (buffered() < 4) return;
  begin_ += std::min<size_t>(frontLength(), buffered());
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  // Give back what one big packet needed.
  if (size_ > 4 * kChunk) rebase(kChunk);
}

}  // namespace strand
