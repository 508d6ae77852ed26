/*
 * Grows, resizes, overwrites and frees PackBuffer storage, and keeps the process-wide block
 * counters. grow is the only place that allocates: it copies out of the owner's lent buffer into
 * malloc'd blocks, or reallocs heap storage. It adds the new blocks to the current count and
 * raises the peak, and free subtracts them again.
 */
#include "engine/pack_buffer.h"

#include <atomic>
#include <cstdlib>

#include "engine/packet_error.h"

namespace sox {

namespace {

std::atomic<uint32_t> g_current_blocks{0};
std::atomic<uint32_t> g_peak_blocks{0};

void CountBlocks(uint32_t added) {
  const uint32_t now = g_current_blocks.fetch_add(added, std::memory_order_relaxed) + added;
  uint32_t peak = g_peak_blocks.load(std::memory_order_relaxed);
  // On failure the exchange reloads peak, and the loop retries only while this count is still
  // higher, so concurrent growers leave the largest count.
  while (now > peak && !g_peak_blocks.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

uint32_t PackBuffer::CurrentBlocks() { return g_current_blocks.load(std::memory_order_relaxed); }
uint32_t PackBuffer::PeakBlocks() { return g_peak_blocks.load(std::memory_order_relaxed); }

bool PackBuffer::grow(size_t len) {
  if (len <= capacity_ - size_) return true;
  // Blocks hold the whole data: exactly as many as it needs.
  const uint64_t new_blocks = (uint64_t{size_} + len + kBlockSize - 1) / kBlockSize;
  if (new_blocks > kMaxBlocks) return false;
  void* storage;
  // The lent buffer did not come from malloc, so it cannot be realloc'd; a buffer with no storage
  // at all goes to realloc, which allocates.
  if (data_ != nullptr && data_ == inline_) {
    storage = std::malloc(new_blocks * kBlockSize);
    if (storage != nullptr && size_ != 0) std::memcpy(storage, data_, size_);
  } else {
    // realloc keeps the old bytes and, for large buffers, moves pages instead of copying.
    storage = std::realloc(data_, new_blocks * kBlockSize);
  }
  // On failure nothing has changed: the old storage and size stay, and the caller reports
  // overflow.
  if (storage == nullptr) return false;
  // Only the added blocks are counted; blocks_ is 0 while the data sits in the lent buffer.
  CountBlocks(static_cast<uint32_t>(new_blocks - blocks_));
  data_ = static_cast<char*>(storage);
  blocks_ = static_cast<uint32_t>(new_blocks);
  capacity_ = new_blocks * kBlockSize;
  return true;
}

void PackBuffer::resize(size_t n) {
  if (n > size_) {
    if (!grow(n - size_)) throw PackError("resize buffer overflow");
    std::memset(data_ + size_, 0, n - size_);
  }
  size_ = static_cast<uint32_t>(n);
}

void PackBuffer::replace(size_t pos, const void* bytes, size_t len) {
  if (pos < size_ && pos + len < size_) {
    std::memcpy(data_ + pos, bytes, len);
    return;
  }
  const uint32_t old_size = size_;
  // The data is cut first so that append writes at pos; if append fails it writes nothing, so
  // restoring the size restores the data.
  if (pos < size_) size_ = static_cast<uint32_t>(pos);
  if (!append(bytes, len)) {
    size_ = old_size;
    throw PackError("replace buffer overflow");
  }
}

void PackBuffer::free() {
  // The lent buffer is not freed; the buffer then returns to it, or to no storage with zero
  // capacity.
  if (data_ != inline_) {
    std::free(data_);
    g_current_blocks.fetch_sub(blocks_, std::memory_order_relaxed);
  }
  data_ = inline_;
  capacity_ = inlineCapacity_;
  blocks_ = 0;
  size_ = 0;
}

}  // namespace sox
