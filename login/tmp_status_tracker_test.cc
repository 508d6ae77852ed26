/*
 * Tests the tracker on a manual clock with fake listeners that record each report. The buddy fake
 * also records the keys it is asked for, returns a settable shown status, and can run a hook
 * inside a report to touch or clear the tracker. SetUp fetches the process-wide tracker and
 * TearDown releases it, so no state passes between tests.
 */
#include "login/tmp_status_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

struct Report {
  uint32_t uid;
  int32_t status;
  bool operator==(const Report&) const = default;
};

struct FakeBuddyList : BuddyStatusListener {
  std::vector<Report> reports;
  std::vector<std::u16string> asked;
  uint32_t shown = 1;
  // Runs after the report is recorded, from inside the tracker's report loop.
  std::function<void(uint32_t)> onReport;
  void NotifyStatusChange(uint32_t uid, uint32_t status) override {
    reports.push_back({uid, static_cast<int32_t>(status)});
    if (onReport) onReport(uid);
  }
  uint32_t getShownStatus(const std::u16string& key) override {
    asked.push_back(key);
    return shown;
  }
};

struct FakeGUserStats : GroupStatusListener {
  std::vector<Report> reports;
  void NotifyUserStatus(uint32_t uid, int32_t status) override { reports.push_back({uid, status}); }
};

class TmpStatusTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the clock manual, the tracker's 30 s ticks fire only through hostloop::Advance.
    hostloop::UseManualClock();
    tracker = TmpStatusTracker::GetInstance();
    tracker->SetBuddyList(&buddies);
    tracker->SetGUserStats(&groups);
  }
  // Release deletes the tracker, so the next test's GetInstance builds a fresh one.
  void TearDown() override { TmpStatusTracker::Release(); }

  LogCapture cap;
  FakeBuddyList buddies;
  FakeGUserStats groups;
  TmpStatusTracker* tracker = nullptr;
};

TEST_F(TmpStatusTrackerTest, FirstActivityReportsZeroOnceAndStartsTheTimer) {
  EXPECT_FALSE(tracker->isTracked(42));
  tracker->touch(42);
  EXPECT_TRUE(tracker->isTracked(42));
  EXPECT_TRUE(tracker->IsTimerRunning());
  hostloop::Advance(100000);
  // A second touch of a tracked uid adds no report.
  tracker->touch(42);
  EXPECT_EQ(buddies.reports, (std::vector<Report>{{42, 0}}));
  EXPECT_EQ(groups.reports, (std::vector<Report>{{42, 0}}));
  EXPECT_TRUE(cap.has(1, "[TmpStaus] User: 42 status change to 0."));
}

TEST_F(TmpStatusTrackerTest, QuietUserIsReportedAtTheNextTickWithTheBuddyListStatus) {
  tracker->touch(7);  // starts the 30 s tick
  hostloop::Advance(10000);
  tracker->touch(42);
  // Now at 150 s; the ticks from 30 to 150 s found nobody quiet for 180 s.
  hostloop::Advance(140000);
  tracker->touch(7);  // stays: quiet for only 60 s at the tick of 210 s
  buddies.shown = 2;
  hostloop::Advance(50000);  // 42 is quiet for 190 s, but was for 170 s at the tick of 180 s
  EXPECT_EQ(buddies.reports.size(), 2u);
  hostloop::Advance(10000);  // tick at 210 s: 42 quiet for 200 s
  EXPECT_EQ(buddies.reports, (std::vector<Report>{{7, 0}, {42, 0}, {42, 2}}));
  EXPECT_EQ(groups.reports, buddies.reports);
  // The buddy list is asked only about the uid that expired, using the key built from it.
  EXPECT_EQ(buddies.asked, std::vector<std::u16string>{u"42_@U"});
  EXPECT_TRUE(cap.has(1, "[TmpStaus] User: 42 status change to 2."));
  EXPECT_FALSE(tracker->isTracked(42));
  EXPECT_TRUE(tracker->isTracked(7));
  EXPECT_TRUE(tracker->IsTimerRunning());

  hostloop::Advance(120000);  // 7 expires at 330 s; the emptied map stops the timer
  EXPECT_FALSE(tracker->isTracked(7));
  EXPECT_FALSE(tracker->IsTimerRunning());
}

TEST_F(TmpStatusTrackerTest, RemoveOfTheLastUserStopsTheTimerWithoutAReport) {
  tracker->touch(42);
  // Removing an untracked uid changes nothing; the timer keeps running for 42.
  tracker->remove(99);
  EXPECT_TRUE(tracker->IsTimerRunning());
  tracker->remove(42);
  EXPECT_FALSE(tracker->IsTimerRunning());
  hostloop::Advance(300000);
  // A removed uid gets no later report.
  EXPECT_EQ(buddies.reports, (std::vector<Report>{{42, 0}}));
}

TEST_F(TmpStatusTrackerTest, ClearForgetsEveryone) {
  tracker->touch(1);
  tracker->touch(2);
  tracker->clear();
  EXPECT_FALSE(tracker->isTracked(1));
  EXPECT_FALSE(tracker->IsTimerRunning());
  hostloop::Advance(300000);
  // Only the two touch reports exist: clear reports nothing.
  EXPECT_EQ(buddies.reports.size(), 2u);
}

TEST_F(TmpStatusTrackerTest, ListenerMayTouchOrClearWhileTheTickReports) {
  tracker->touch(1);
  tracker->touch(2);
  tracker->touch(3);
  buddies.reports.clear();
  buddies.onReport = [&](uint32_t uid) {
    if (uid == 1) tracker->touch(1);  // active again right as it expires
    if (uid == 2) tracker->clear();   // 3 is due too but is gone now
  };
  // The tick at 180 s finds all three quiet for exactly 180 s and handles them in uid order.
  hostloop::Advance(180000);
  // 1 is reported with shown status 1, then re-touched and reported 0. 2 is reported, then clear
  // empties the map, so the re-check skips 3 and the timer stops.
  EXPECT_EQ(buddies.reports, (std::vector<Report>{{1, 1}, {1, 0}, {2, 1}}));
  EXPECT_FALSE(tracker->isTracked(3));
  EXPECT_FALSE(tracker->IsTimerRunning());
}

TEST_F(TmpStatusTrackerTest, MissingListenersAreSkipped) {
  tracker->SetBuddyList(nullptr);
  tracker->SetGUserStats(nullptr);
  tracker->touch(5);
  // With no buddy list, the expiry reports status 2, the tracker's fallback.
  hostloop::Advance(210000);
  EXPECT_TRUE(cap.has(1, "[TmpStaus] User: 5 status change to 0."));
  EXPECT_TRUE(cap.has(1, "[TmpStaus] User: 5 status change to 2."));
  tracker->SetGUserStats(&groups);
  tracker->touch(6);
  // A listener set later gets only the reports made after it was set.
  EXPECT_EQ(groups.reports, (std::vector<Report>{{6, 0}}));
}

TEST_F(TmpStatusTrackerTest, WallClockJumpExpiresNobody) {
  tracker->touch(42);
  // Only the Unix time jumps a day; the monotonic time the tracker uses stays where it was.
  hostloop::UseManualClock(hostloop::MonotonicMs(), hostloop::UnixTimeMs() + 24 * 3600 * 1000LL);
  hostloop::Advance(30000);
  EXPECT_TRUE(tracker->isTracked(42));
}

TEST(TmpStatusTrackerInstance, ReleaseMakesANewTrackerNextTime) {
  hostloop::UseManualClock();
  TmpStatusTracker::GetInstance()->touch(8);
  TmpStatusTracker::Release();
  EXPECT_FALSE(TmpStatusTracker::GetInstance()->isTracked(8));
  // Releases again so this tracker does not outlive the test.
  TmpStatusTracker::Release();
}

}  // namespace
}  // namespace protocol::im
