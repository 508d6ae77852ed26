#include "login/im_msg_manager.h"

#include <gtest/gtest.h>

#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

class ImMsgManagerTest : public ::testing::Test {
 protected:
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
  for (uint32_t seq = 0; seq < 4; ++seq) EXPECT_FALSE(filter.IsInvalidMsg(7, seq)) << seq;
  LogCapture cap;
  EXPECT_TRUE(filter.IsInvalidMsg(7, 100));
  EXPECT_TRUE(cap.has(4, "[CImMsgManager::IsInvalidMsg]: user(7) send more than 1500 messages in 20 min."));
  EXPECT_FALSE(filter.IsInvalidMsg(8, 100));
}

TEST_F(ImMsgManagerTest, ForgetsAfterTwentyMinutesAndOnReset) {
  CImMsgManager filter(10);
  filter.IsInvalidMsg(1, 1);
  hostloop::Advance(600000);
  filter.IsInvalidMsg(2, 1);
  hostloop::Advance(600000);  // sender 1's seqId is 1200 s old at this sweep
  EXPECT_EQ(filter.senderCount(), 1u);
  EXPECT_FALSE(filter.IsInvalidMsg(1, 1));
  EXPECT_TRUE(filter.IsInvalidMsg(2, 1));

  LogCapture cap;
  filter.Reset();
  EXPECT_TRUE(cap.has(1, "[CImMsgManager::Reset] ok."));
  EXPECT_EQ(filter.senderCount(), 0u);
  EXPECT_FALSE(filter.IsInvalidMsg(2, 1));
}

}  // namespace
}  // namespace protocol
