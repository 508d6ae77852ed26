#include "platform/strand/stream_framer.h"

#include <algorithm>
#include <cstring>

namespace strand {
namespace {

constexpr size_t kChunk = 64 * 1024;

bool ValidLength(uint32_t length) { return length >= kMinPacketLength && length <= kMaxPacketLength; }

}  // namespace

uint32_t StreamFramer::frontLength() const {
  const uint8_t* p = buf_.data() + begin_;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::span<uint8_t> StreamFramer::writable() {
  size_t have = buffered();
  size_t want = kChunk;
  if (have >= 4) {
    uint32_t length = frontLength();
    if (ValidLength(length) && length > have) want = std::max(want, length - have);
  }
  if (buf_.size() - end_ < want) {
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, have);
      begin_ = 0;
      end_ = have;
    }
    if (buf_.size() - end_ < want) buf_.resize(end_ + want);
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

void StreamFramer::commit(size_t n) { end_ = std::min(end_ + n, buf_.size()); }

StreamFramer::Status StreamFramer::next(std::span<const uint8_t>* packet, uint32_t* announced) const {
  size_t have = buffered();
  if (have < 4) return Status::kNeedMore;
  uint32_t length = frontLength();
  if (!ValidLength(length)) {
    *announced = length;
    return Status::kBadLength;
  }
  if (have < length) return Status::kNeedMore;
  *packet = {buf_.data() + begin_, length};
  return Status::kPacket;
}

void StreamFramer::consume() {
  if (buffered() < 4) return;
  begin_ += std::min<size_t>(frontLength(), buffered());
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  // Give back what one big packet needed.
  if (buf_.size() > 4 * kChunk) std::vector<uint8_t>(kChunk).swap(buf_);
}

}  // namespace strand
