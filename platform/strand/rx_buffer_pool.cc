/*
 * Keeps two process-wide free lists behind one mutex: fixed-size receive buffers and frame
 * vectors. A take pops the buffer given back most recently, or else allocates (a receive buffer)
 * or returns an empty vector (a frame). A give-back keeps the buffer while its list holds fewer
 * than 256 entries; otherwise the buffer is freed as it goes out of scope.
 */
#include "platform/strand/rx_buffer_pool.h"

#include <mutex>
#include <vector>

namespace strand {
namespace {

// Enough for the blocks of a full window waiting for the writer.
constexpr size_t kMaxKept = 256;

// Frames smaller than this (requests, answers) are not worth keeping.
constexpr size_t kMinKeptFrame = 16u << 10;
constexpr size_t kMaxKeptFrame = 2 * kRxBufferBytes;

struct Pool {
  std::mutex lock;
  std::vector<std::unique_ptr<uint8_t[]>> kept;
  std::vector<std::vector<uint8_t>> frames;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // buffers may come back until exit
  return *pool;
}

}  // namespace

std::unique_ptr<uint8_t[]> TakeRxBuffer() {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.kept.empty()) {
      std::unique_ptr<uint8_t[]> buffer = std::move(pool.kept.back());
      pool.kept.pop_back();
      return buffer;
    }
  }
  // Allocated outside the lock, so a miss does not hold up other threads; the contents are
  // uninitialized.
  return std::unique_ptr<uint8_t[]>(new uint8_t[kRxBufferBytes]);
}

void GiveBackRxBuffer(std::unique_ptr<uint8_t[]> buffer) {
  if (!buffer) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.kept.size() < kMaxKept) pool.kept.push_back(std::move(buffer));
}

std::vector<uint8_t> TakeFrameBuffer() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.frames.empty()) return {};
  std::vector<uint8_t> frame = std::move(pool.frames.back());
  pool.frames.pop_back();
  return frame;
}

void GiveBackFrameBuffer(std::vector<uint8_t>&& frame) {
  // Only capacities from 16 KiB to 131072 bytes are kept, and the check runs before locking.
  if (frame.capacity() < kMinKeptFrame || frame.capacity() > kMaxKeptFrame) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.frames.size() < kMaxKept) pool.frames.push_back(std::move(frame));
}

}  // namespace strand
