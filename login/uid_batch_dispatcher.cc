/*
 * Implements UidBatchDispatcher. addBatch copies a uid list into a batch on batches_, sizes its
 * chunks and delivers the first chunk at once; the 500 ms tick started in the constructor then
 * delivers one chunk per batch whose interval has passed. A batch is removed when its list is
 * empty. Batches are looked up by serial at every step, because a receiver's OnBatchKey may add
 * batches or clear the list. The static instance is set only through SetInstance and is cleared
 * when that dispatcher is destroyed.
 */
#include "login/uid_batch_dispatcher.h"

#include <algorithm>

#include "platform/host_loop.h"

namespace protocol::im {
namespace {

constexpr uint32_t kTickMs = 500;
constexpr uint32_t kMinChunk = 100;

UidBatchDispatcher* g_instance = nullptr;

}  // namespace

UidBatchDispatcher::UidBatchDispatcher() : timer_(this, &UidBatchDispatcher::OnTick) {
  timer_.restart(kTickMs);
}

UidBatchDispatcher::~UidBatchDispatcher() {
  timer_.stopTimer();
  if (g_instance == this) g_instance = nullptr;
}

void UidBatchDispatcher::SetInstance(UidBatchDispatcher* instance) { g_instance = instance; }

UidBatchDispatcher* UidBatchDispatcher::instance() { return g_instance; }

// Splits the list over the window's 500 ms ticks with at least 100 uids a chunk: 1000 uids over
// 2000 ms gives 4 parts of 250; 150 uids over 5000 ms gives 15, raised to 100; a window under 500
// ms counts as one part.
uint32_t UidBatchDispatcher::ChunkSize(size_t count, uint32_t windowMs) {
  const size_t parts = std::max(windowMs, kTickMs) / kTickMs;
  return static_cast<uint32_t>(std::max<size_t>(kMinChunk, count / parts));
}

void UidBatchDispatcher::addBatch(const std::string& name, BatchKeyTarget* target,
                                  const std::vector<uint32_t>& uids, uint32_t windowMs) {
  if (target == nullptr || uids.empty()) return;
  auto batch = std::make_unique<UidBatch>();
  batch->name = name;
  batch->target = target;
  batch->uids = uids;
  batch->windowMs = windowMs;
  batch->lastDelivery = hostloop::GetTickCount();
  batch->chunkSize = ChunkSize(uids.size(), windowMs);
  batch->serial = nextSerial_++;
  const uint64_t serial = batch->serial;
  // Listed before the first delivery, so a clear() inside the receiver drops it.
  batches_.push_back(std::move(batch));
  deliver(serial);
}

void UidBatchDispatcher::clear() { batches_.clear(); }

UidBatch* UidBatchDispatcher::find(uint64_t serial) {
  auto it = std::find_if(batches_.begin(), batches_.end(),
                         [serial](const auto& batch) { return batch->serial == serial; });
  return it == batches_.end() ? nullptr : it->get();
}

// Moves the next chunk out, hands it over and drops the batch once it is empty.
// The receiver may add batches or clear the list meanwhile.
void UidBatchDispatcher::deliver(uint64_t serial) {
  UidBatch* batch = find(serial);
  if (batch == nullptr) return;
  const size_t take = std::min<size_t>(batch->chunkSize, batch->uids.size());
  std::vector<uint32_t> chunk(batch->uids.begin(), batch->uids.begin() + take);
  batch->uids.erase(batch->uids.begin(), batch->uids.begin() + take);
  batch->lastDelivery = hostloop::GetTickCount();
  // The name is copied because the batch may be destroyed during the callback.
  const std::string tag = batch->name;
  batch->target->OnBatchKey(tag, chunk);
  // Removal searches by serial again instead of using batch, which may no longer exist.
  batches_.remove_if([serial](const auto& b) { return b->serial == serial && b->uids.empty(); });
}

void UidBatchDispatcher::OnTick() {
  // Serials are copied first so that changes made by receivers do not invalidate the loop.
  std::vector<uint64_t> serials;
  serials.reserve(batches_.size());
  for (const auto& batch : batches_) serials.push_back(batch->serial);
  for (uint64_t serial : serials) {
    const UidBatch* batch = find(serial);
    if (batch == nullptr) continue;
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    if (hostloop::GetTickCount() - batch->lastDelivery < batch->interval) continue;
    deliver(serial);
  }
}

}  // namespace protocol::im
