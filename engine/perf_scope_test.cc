/*
 * Checks PERF_SCOPE through a record sink: nothing is written below level 1, each call at level 1
 * writes an enter and a leave record under one name id, and the leave record checks the level
 * again.
 */
#include "engine/perf_scope.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kelbase.h"

namespace {

std::vector<Perf::RecordEntry> records;

// The function's static ids are registered on its first call, even when no record is written.
void Instrumented() { PERF_SCOPE("protocol::channel::CUdpLinkManager::Start"); }

void LowersTheLevelInside() {
  PERF_SCOPE("protocol::Test::LowersTheLevelInside");
  Perf::SetPerfLogLevel(0);
}

class PerfScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records.clear();
    Perf::SetRecordSink([](const Perf::RecordEntry& e) { records.push_back(e); });
  }
  void TearDown() override {
    Perf::SetRecordSink(nullptr);
    // Resets the level so that a test which raised it does not affect the next one.
    Perf::SetPerfLogLevel(0);
  }
};

TEST_F(PerfScopeTest, RecordsEnterAndLeaveWhenTheLevelAllows) {
  Instrumented();
  EXPECT_TRUE(records.empty());
  Perf::SetPerfLogLevel(1);
  Instrumented();
  Instrumented();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, Perf::kRecordEnter);
  EXPECT_EQ(records[1].type, Perf::kRecordLeave);
  // The second call reuses the same static ids, so its name id matches the first.
  EXPECT_EQ(records[2].nameId, records[0].nameId);
  EXPECT_EQ(Perf::GetStrTableText(records[0].nameId), "protocol::channel::CUdpLinkManager::Start");
}

TEST_F(PerfScopeTest, LeaveChecksTheLevelAgain) {
  Perf::SetPerfLogLevel(1);
  LowersTheLevelInside();
  // The level drops to 0 inside, so the destructor's check skips the leave record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, Perf::kRecordEnter);
}

}  // namespace
