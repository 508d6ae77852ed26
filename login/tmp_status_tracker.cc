/*
 * Keeps a map from uid to the monotonic time of its last activity, and reports status 0 to the
 * buddy and group listeners when a uid first enters it. A 30 s timer runs only while the map is
 * non-empty. At each tick, every uid quiet for at least 180 s is dropped and reported with the
 * status the buddy list shows. Because expiry is checked only at ticks, a uid can stay up to one
 * tick past 180 s. One tracker lives in a function-local holder, created by GetInstance and
 * deleted by Release.
 */
#include "login/tmp_status_tracker.h"

#include <memory>
#include <vector>

#include "engine/module_log.h"
#include "engine/node_key.h"
#include "platform/host_loop.h"

namespace protocol::im {
namespace {

constexpr uint32_t kTickMs = 30000;
constexpr uint64_t kQuietMs = 180000;
// What the buddy list shows for a user it knows nothing about.
constexpr int32_t kUnknownStatus = 2;

std::unique_ptr<TmpStatusTracker>& Holder() {
  static std::unique_ptr<TmpStatusTracker> holder;
  return holder;
}

}  // namespace

TmpStatusTracker* TmpStatusTracker::GetInstance() {
  auto& holder = Holder();
  if (!holder) holder.reset(new TmpStatusTracker());
  return holder.get();
}

void TmpStatusTracker::Release() {
  auto& holder = Holder();
  // Clearing first stops the timer before the object is deleted.
  if (holder) holder->clear();
  holder.reset();
}

TmpStatusTracker::TmpStatusTracker() : timer_(this, &TmpStatusTracker::onTimer) {}

TmpStatusTracker::~TmpStatusTracker() { stopTimer(); }

void TmpStatusTracker::touch(uint32_t uid) {
  // insert_or_assign's second is true only for a uid not yet tracked, so a repeat touch refreshes
  // the time but reports nothing.
  const bool added = lastActive_.insert_or_assign(uid, hostloop::MonotonicMs()).second;
  // Checks the flag, so touching while the timer runs does not restart its 30 s period.
  if (!IsTimerRunning()) startTimer();
  if (added) reportStatus(uid, 0);
}

bool TmpStatusTracker::isTracked(uint32_t uid) const { return lastActive_.count(uid) != 0; }

void TmpStatusTracker::remove(uint32_t uid) {
  lastActive_.erase(uid);
  if (lastActive_.empty()) stopTimer();
}

void TmpStatusTracker::clear() {
  lastActive_.clear();
  stopTimer();
}

void TmpStatusTracker::reportStatus(uint32_t uid, int32_t status) {
  if (buddyList_ != nullptr) buddyList_->NotifyStatusChange(uid, static_cast<uint32_t>(status));
  if (gUserStats_ != nullptr) gUserStats_->NotifyUserStatus(uid, status);
  ModuleLog::Write(1, "[TmpStaus] User: %u status change to %d.", uid, status);
}

int32_t TmpStatusTracker::ShownStatus(uint32_t uid) {
  if (buddyList_ == nullptr) return kUnknownStatus;
  // The key is built from the uid; the tests see u"42_@U" for 42.
  return static_cast<int32_t>(buddyList_->getShownStatus(MakeBuddyKey(uid)));
}

void TmpStatusTracker::onTimer() {
  const uint64_t now = hostloop::MonotonicMs();
  // Reports may touch, remove or clear: collect the quiet users first and
  // check each one again before dropping it.
  std::vector<uint32_t> quiet;
  for (const auto& [uid, last] : lastActive_) {
    // Monotonic times only; e.g. last activity at 10000 and now 210000 gives 200000, past 180000.
    if (now - last >= kQuietMs) quiet.push_back(uid);
  }
  for (uint32_t uid : quiet) {
    auto entry = lastActive_.find(uid);
    if (entry == lastActive_.end() || now - entry->second < kQuietMs) continue;
    // Erased before reporting, so a listener that touches the uid re-adds it as new, and it is
    // reported 0 again.
    lastActive_.erase(entry);
    reportStatus(uid, ShownStatus(uid));
  }
  // Checked after the loop, since listeners may have changed the map during it.
  if (lastActive_.empty()) stopTimer();
}

void TmpStatusTracker::startTimer() {
  timer_.restart(kTickMs);
  timerRunning_ = true;
}

void TmpStatusTracker::stopTimer() {
  timer_.stopTimer();
  timerRunning_ = false;
}

}  // namespace protocol::im
