/*
 * Keeps uids in first-seen order in a list, with a map from uid to list position so that repeats
 * are found without a scan.
 */
#include "buddies/non_buddy_records.h"

namespace protocol::im {

std::optional<uint32_t> NonBuddyRecords::note(uint32_t uid) {
  // A repeated uid changes neither the order nor the count.
  if (at_.count(uid)) return std::nullopt;
  at_[uid] = order_.insert(order_.end(), uid);
  // With bound 2, a third distinct uid makes the size 3, so the first uid is popped and returned.
  if (order_.size() <= bound_) return std::nullopt;
  const uint32_t oldest = order_.front();
  order_.pop_front();
  at_.erase(oldest);
  return oldest;
}

void NonBuddyRecords::clear() {
  order_.clear();
  at_.clear();
}

}  // namespace protocol::im
