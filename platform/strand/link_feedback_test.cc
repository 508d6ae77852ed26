#include "platform/strand/link_feedback.h"

#include <gtest/gtest.h>

namespace strand {
namespace {

TEST(LinkFeedbackTest, ReportsBandwidthAndRoundTripEachPeriod) {
  LinkFeedback f;
  EXPECT_TRUE(f.sample({30'000, 0}, 1'000'000).empty());             // starts the period
  EXPECT_TRUE(f.sample({30'000, 500'000}, 2'500'000).empty());       // not yet two seconds
  std::vector<Feedback> out = f.sample({30'000, 2'048'000}, 3'000'000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, kFeedbackBandwidth);
  EXPECT_EQ(out[0].value & 0xFFFFFFFF, 1000u);  // 2048000 bytes in 2 s
  EXPECT_EQ(out[0].value >> 32, 30u);
  // The next period counts only its own bytes.
  out = f.sample({45'000, 2'048'000 + 409'600}, 7'000'000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value & 0xFFFFFFFF, 100u);
  EXPECT_EQ(out[0].value >> 32, 45u);
}

TEST(LinkFeedbackTest, ASlowRoundTripAlsoWarnsAndNothingComesBeforeAMeasurement) {
  LinkFeedback f;
  f.sample({0, 0}, 0);
  EXPECT_TRUE(f.sample({0, 0}, 3'000'000).empty());  // no round trip measured yet
  std::vector<Feedback> out = f.sample({1'500'000, 10 * 1024}, 5'000'000);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].code, kFeedbackTtlWarn);
  EXPECT_EQ(out[0].value, 1500u);
  EXPECT_EQ(out[1].code, kFeedbackBandwidth);
  EXPECT_EQ(out[1].value >> 32, 1500u);
  // Counters that went back (a new association) start a new period.
  EXPECT_TRUE(f.sample({20'000, 5}, 8'000'000).empty());
  EXPECT_EQ(f.sample({20'000, 5 + 4096}, 10'000'000).size(), 1u);
}

}  // namespace
}  // namespace strand
