/*
 * Exercises the base library through its public calls: string-table ids, delivery of records to a
 * record sink, the perf level, and the layout of a log line. The sinks and the level are
 * process-wide, so each test puts them back as it found them.
 */
#include "platform/kelbase.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Kelbase, StringTableGivesOneIdPerText) {
  uint16_t a = Perf::AddToStrTable("protocol::Kelbase::A");
  uint16_t b = Perf::AddToStrTable("protocol::Kelbase::B");
  EXPECT_NE(a, b);
  EXPECT_NE(a, 0);
  EXPECT_EQ(Perf::AddToStrTable("protocol::Kelbase::A"), a);
  EXPECT_EQ(Perf::GetStrTableText(b), "protocol::Kelbase::B");
  EXPECT_EQ(Perf::GetStrTableText(0), "");
  // Null is stored as the empty text, so both calls return one id.
  EXPECT_EQ(Perf::AddToStrTable(nullptr), Perf::AddToStrTable(""));
}

TEST(Kelbase, RecordsReachTheSinkWithTheirFields) {
  std::vector<Perf::RecordEntry> got;
  Perf::SetRecordSink([&](const Perf::RecordEntry& e) { got.push_back(e); });
  Perf::Record(Perf::kRecordEnter, 1, 7, 8);
  Perf::Record(Perf::kRecordLeave, 1, 7, 8);
  // After the sink is cleared, the third record goes nowhere, which leaves two entries.
  Perf::SetRecordSink(nullptr);
  Perf::Record(Perf::kRecordEnter, 1, 7, 8);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, Perf::kRecordEnter);
  EXPECT_EQ(got[1].type, Perf::kRecordLeave);
  EXPECT_EQ(got[1].nameId, 7);
  EXPECT_EQ(got[1].categoryId, 8);
  // Counters are stamped at each call, so they never decrease from one record to the next.
  EXPECT_LE(got[0].counter, got[1].counter);
}

TEST(Kelbase, PerfLevelStartsOffAndCanBeRaised) {
  EXPECT_EQ(Perf::GetPerfLogLevel(), 0);
  Perf::SetPerfLogLevel(2);
  EXPECT_EQ(Perf::GetPerfLogLevel(), 2);
  // Set back to 0 because the level is shared by every test in the process.
  Perf::SetPerfLogLevel(0);
}

TEST(Kelbase, DoLogFormatsOneLineWithItsSource) {
  std::vector<std::string> lines;
  kelbase::SetLogSink([&](int level, std::string_view line) {
    EXPECT_EQ(level, 1);
    lines.emplace_back(line);
  });
  DoLog(1, "ImMsg", "im_search.cc", 42, "protocol::im::IMSearch::GetImChatMsgs", u"uid 5 \u4e2d");
  kelbase::SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // Only the tail is compared, since the timestamp prefix changes. The non-ASCII character arrives
  // as its UTF-8 bytes.
  const std::string tail = "[1] ImMsg protocol::im::IMSearch::GetImChatMsgs (im_search.cc:42) uid 5 \xE4\xB8\xAD";
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

}  // namespace
