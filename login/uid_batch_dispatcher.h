#pragma once
// Hands long uid lists to their receivers in chunks, one chunk per batch every
// 500 ms, so a request about thousands of buddies goes out as several small
// ones. One per module, reachable process-wide through instance().

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/timer_sense.h"
#include "login/batch_key_target.h"

namespace protocol::im {

struct UidBatch {
  std::string name;
  BatchKeyTarget* target = nullptr;  // not owned
  std::vector<uint32_t> uids;        // still to deliver
  uint32_t windowMs = 0;
  uint32_t lastDelivery = 0;  // GetTickCount ms
  uint32_t interval = 500;
  uint32_t chunkSize = 0;
  uint64_t serial = 0;  // identifies the batch across re-entrant changes
};

class UidBatchDispatcher {
 public:
  UidBatchDispatcher();
  ~UidBatchDispatcher();
  UidBatchDispatcher(const UidBatchDispatcher&) = delete;
  UidBatchDispatcher& operator=(const UidBatchDispatcher&) = delete;

  static void SetInstance(UidBatchDispatcher* instance);
  static UidBatchDispatcher* instance();

  // Delivers the first chunk at once; the rest follows on the timer.
  void addBatch(const std::string& name, BatchKeyTarget* target, const std::vector<uint32_t>& uids,
                uint32_t windowMs);
  // Drops every pending batch.
  void clear();

  size_t PendingCount() const { return batches_.size(); }

  void OnTick();

 private:
  static uint32_t ChunkSize(size_t count, uint32_t windowMs);
  UidBatch* find(uint64_t serial);
  void deliver(uint64_t serial);

  TimerSense timer_;
  uint64_t nextSerial_ = 1;
  std::list<std::unique_ptr<UidBatch>> batches_;
};

}  // namespace protocol::im
