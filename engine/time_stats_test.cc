/*
 * Tests the response-time singleton under a manual clock: matching each kind of pair, ignoring
 * unmeasured and unstamped URIs, replacing a stamp with a newer one, and keeping only the newest
 * records.
 */
#include "engine/time_stats.h"

#include <gtest/gtest.h>

#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

class TimeStatsTest : public testing::Test {
 protected:
  // The instance is shared by the whole process, so each test first drops what earlier tests left
  // behind.
  void SetUp() override {
    hostloop::UseManualClock();
    stats.clear();
  }
  timeStats& stats = timeStats::instance();
};

TEST(TimeStatsCreationTest, FirstUseLogsTheCreation) {
  LogCapture cap;
  timeStats& a = timeStats::instance();
  EXPECT_EQ(&a, &timeStats::instance());
  // Logged once, by whichever use came first in this process.
  EXPECT_LE(cap.count(1, "timeStats: Create a new instance"), 1u);
  cap.clear();
  timeStats::instance();
  EXPECT_EQ(cap.size(), 0u);
}

TEST_F(TimeStatsTest, MatchesAnswersToStampedRequests) {
  struct Case {
    uint32_t request, response;
  };
  // Pairs with different URIs, and one whose request and answer share a URI.
  const Case cases[] = {{4353, 29185}, {6916, 2308}, {11010, 19202}, {264, 71944}, {25346, 25346}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    stats.clear();
    stats.stampRequest(c.request);
    hostloop::Advance(40);
    // The address is stored as given, with no change of byte order.
    stats.matchResponse(c.response, 0x0100007F, 4000);
    const auto records = stats.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].requestUri, c.request);
    EXPECT_EQ(records[0].responseUri, c.response);
    EXPECT_EQ(records[0].elapsedMs, 40u);
    EXPECT_EQ(records[0].address, 0x0100007Fu);
    EXPECT_EQ(records[0].port, 4000);
  }
}

TEST_F(TimeStatsTest, IgnoresWhatWasNotStampedOrNotMeasured) {
  // timesResponse says beforehand whether matchResponse would record.
  EXPECT_FALSE(stats.timesResponse(29185));
  stats.matchResponse(29185, 0, 0);  // no send of 4353 before
  // 5457 is in no pair, so its stamp is never stored.
  stats.stampRequest(5457);         // not a measured request
  EXPECT_FALSE(stats.timesResponse(5457));
  stats.matchResponse(5457, 0, 0);
  stats.stampRequest(4353);
  EXPECT_FALSE(stats.timesResponse(2308));
  stats.matchResponse(2308, 0, 0);  // another pair's answer
  EXPECT_TRUE(stats.records().empty());
  EXPECT_TRUE(stats.timesResponse(29185));
  stats.matchResponse(29185, 0, 0);
  EXPECT_FALSE(stats.timesResponse(29185));
  // The first match erased the stamp, so this second answer records nothing.
  stats.matchResponse(29185, 0, 0);  // one stamp, one record
  EXPECT_EQ(stats.records().size(), 1u);
}

TEST_F(TimeStatsTest, ANewerStampReplacesTheOlder) {
  stats.stampRequest(4353);
  hostloop::Advance(100);
  stats.stampRequest(4353);
  hostloop::Advance(30);
  stats.matchResponse(29185, 0, 0);
  ASSERT_EQ(stats.records().size(), 1u);
  // Measured from the second stamp: 30 ms, not 130.
  EXPECT_EQ(stats.records()[0].elapsedMs, 30u);
}

TEST_F(TimeStatsTest, KeepsTheNewest1024Records) {
  for (uint32_t i = 0; i < 3000; ++i) {
    stats.stampRequest(8450);
    hostloop::Advance(1);
    stats.matchResponse(8450, i, 0);
  }
  const auto records = stats.records();
  ASSERT_EQ(records.size(), timeStats::kMaxRecords);
  // 3000 records pass through 1024 slots: the oldest kept is number 1976, that is 3000 - 1024, and
  // the newest is 2999.
  EXPECT_EQ(records.front().address, 3000u - 1024u);
  EXPECT_EQ(records.back().address, 2999u);
}

}  // namespace
}  // namespace protocol
