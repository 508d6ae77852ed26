#include "platform/strand/rx_buffer_pool.h"

#include <mutex>
#include <vector>

namespace strand {
namespace {

// Enough for the blocks of a full window waiting for the writer.
constexpr size_t kMaxKept = 256;

struct Pool {
  std::mutex lock;
  std::vector<std::unique_ptr<uint8_t[]>> kept;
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
  return std::unique_ptr<uint8_t[]>(new uint8_t[kRxBufferBytes]);
}

void GiveBackRxBuffer(std::unique_ptr<uint8_t[]> buffer) {
  if (!buffer) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.kept.size() < kMaxKept) pool.kept.push_back(std::move(buffer));
}

}  // namespace strand
