#pragma once
// Shows a user who was just active towards us (chat, auto reply, voice call,
// P2P) with status 0 for a while, whatever the buddy list says; after 180 s of
// quiet the user is dropped and his buddy-list status is reported again.
// One per process, created on first use.

#include <cstdint>
#include <map>

#include "engine/timer_sense.h"
#include "login/buddy_status_listener.h"
#include "login/group_status_listener.h"

namespace protocol::im {

class TmpStatusTracker {
 public:
  static TmpStatusTracker* GetInstance();
  // Clears and deletes the process-wide tracker; the next GetInstance makes a new one.
  static void Release();

  ~TmpStatusTracker();
  TmpStatusTracker(const TmpStatusTracker&) = delete;
  TmpStatusTracker& operator=(const TmpStatusTracker&) = delete;

  // Status listeners; not owned. A listener not set yet is skipped.
  void SetBuddyList(BuddyStatusListener* buddyList) { buddyList_ = buddyList; }
  void SetGUserStats(GroupStatusListener* gUserStats) { gUserStats_ = gUserStats; }

  void touch(uint32_t uid);
  bool isTracked(uint32_t uid) const;
  void remove(uint32_t uid);
  void clear();
  void reportStatus(uint32_t uid, int32_t status);

  bool IsTimerRunning() const { return timerRunning_; }

  void onTimer();

 private:
  TmpStatusTracker();
  void startTimer();
  void stopTimer();
  int32_t ShownStatus(uint32_t uid);

  TimerSense timer_;
  std::map<uint32_t, uint64_t> lastActive_;  // uid -> monotonic ms of last activity
  bool timerRunning_ = false;
  BuddyStatusListener* buddyList_ = nullptr;
  GroupStatusListener* gUserStats_ = nullptr;
};

}  // namespace protocol::im
