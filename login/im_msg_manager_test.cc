/*
 * Drives the duplicate filter on a manual host clock and checks its answers and log lines. The
 * tests cover repeats per sender, the cap boundary where cap + 1 ids pass, forgetting at 1200
 * seconds when a sweep runs, Reset, and the sweep timer starting with the first message and
 * stopping once empty.
 */
#include "login/im_msg_manager.h"

#include <gtest/gtest.h>

#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

class ImMsgManagerTest : public ::testing::Test {
 protected:
  // The manual clock starts at 1000 ms, which the later tests count as second 1.
  void SetUp() override { hostloop::UseManualClock(1000, 1700000000000); }
};

TEST_F(ImMsgManagerTest, RefusesRepeatsPerSender) {
  CImMsgManager filter(10);
  LogCapture cap;
  EXPECT_FALSE(filter.IsInvalidMsg(1, 50));
  EXPECT_TRUE(filter.IsInvalidMsg(1, 50));
  EXPECT_FALSE(filter.IsInvalidMsg(2, 50));
  EXPECT_TRUE(cap.has(1, "[CImMsgManager::IsInvalidMsg]: user(1)-seqId(50) stored."));
  EXPECT_TRUE(cap.has(1, "[CImMsgManager::IsInvalidMsg]: user(1)-seqId(50) is exsist."));
}

TEST_F(ImMsgManagerTest, RefusesASenderHoldingMoreThanTheCap) {
  CImMsgManager filter(3);
  // Cap 3 stores the four ids 0 to 3, so the next new id is refused and logged as more than cap +
  // 1 = 4.
  for (uint32_t seq = 0; seq < 4; ++seq) EXPECT_FALSE(filter.IsInvalidMsg(7, seq)) << seq;
  LogCapture cap;
  EXPECT_TRUE(filter.IsInvalidMsg(7, 100));
  EXPECT_TRUE(cap.has(4, "[CImMsgManager::IsInvalidMsg]: user(7) send more than 4 messages in 20 min."));
  // The cap is per sender: another uid with the same seqId passes.
  EXPECT_FALSE(filter.IsInvalidMsg(8, 100));
}

TEST_F(ImMsgManagerTest, ForgetsAfterTwentyMinutesAndOnReset) {
  CImMsgManager filter(10);
  filter.IsInvalidMsg(1, 1);
  hostloop::Advance(600000);
  filter.IsInvalidMsg(2, 1);
  hostloop::Advance(600000);  // sender 1's seqId is 1200 s old at this sweep
  // Sender 2's id is only 600 s old, so it survives the sweep and one sender remains.
  EXPECT_EQ(filter.senderCount(), 1u);
  // The forgotten id is stored anew, while sender 2's id still counts as a repeat.
  EXPECT_FALSE(filter.IsInvalidMsg(1, 1));
  EXPECT_TRUE(filter.IsInvalidMsg(2, 1));

  LogCapture cap;
  filter.Reset();
  EXPECT_TRUE(cap.has(1, "[CImMsgManager::Reset] ok."));
  EXPECT_EQ(filter.senderCount(), 0u);
  // After Reset the same id is new again.
  EXPECT_FALSE(filter.IsInvalidMsg(2, 1));
}

TEST_F(ImMsgManagerTest, Cap600LetsThrough601AndRefusesThe602nd) {
  CImMsgManager filter(600);
  for (uint32_t seq = 1; seq <= 600; ++seq) ASSERT_FALSE(filter.IsInvalidMsg(9, seq)) << seq;
  // After 600 stores the count is not above the cap, so a 601st id still passes.
  EXPECT_FALSE(filter.IsOverCap(9, 601));
  ASSERT_FALSE(filter.IsInvalidMsg(9, 601));
  // Over the cap only for new ids of that sender, and only asked: nothing stored.
  EXPECT_TRUE(filter.IsOverCap(9, 602));
  EXPECT_FALSE(filter.IsOverCap(9, 300));
  EXPECT_FALSE(filter.IsOverCap(10, 602));
  EXPECT_EQ(filter.senderCount(), 1u);
  LogCapture cap;
  EXPECT_TRUE(filter.IsInvalidMsg(9, 602));
  EXPECT_TRUE(cap.has(4, "[CImMsgManager::IsInvalidMsg]: user(9) send more than 601 messages in 20 min."));
  // A known id is reported as a repeat, not as over the cap, because the repeat test comes first.
  EXPECT_TRUE(filter.IsInvalidMsg(9, 300));
  EXPECT_TRUE(cap.has(1, "[CImMsgManager::IsInvalidMsg]: user(9)-seqId(300) is exsist."));
}

TEST_F(ImMsgManagerTest, KeepsAnId1199SecondsOldSweepsOne1200SecondsOldAndStopsWhenEmpty) {
  CImMsgManager filter(600);
  EXPECT_FALSE(filter.isSweeping());
  hostloop::Advance(1000);  // second 2: the sweeps come at seconds 62, 122, ... 1202
  filter.IsInvalidMsg(3, 1);
  EXPECT_TRUE(filter.isSweeping());
  hostloop::Advance(1000);  // second 3
  filter.IsInvalidMsg(4, 1);
  hostloop::Advance(1199000);  // the sweep at second 1202
  EXPECT_FALSE(filter.IsInvalidMsg(3, 1));  // 1200 s old: forgotten, stored anew
  EXPECT_TRUE(filter.IsInvalidMsg(4, 1));   // 1199 s old: kept
  filter.Reset();
  filter.IsInvalidMsg(5, 1);
  // Reset stopped the timer and the next message restarted it; the sweep 1200 s after that message
  // forgets it, and the empty map stops the timer.
  hostloop::Advance(1260000);
  EXPECT_EQ(filter.senderCount(), 0u);
  EXPECT_FALSE(filter.isSweeping());
  EXPECT_FALSE(filter.IsInvalidMsg(5, 1));
  EXPECT_TRUE(filter.isSweeping());
}

}  // namespace
}  // namespace protocol
