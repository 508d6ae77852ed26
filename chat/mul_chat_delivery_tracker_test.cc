/*
 * Exercises the tracker on a manual clock, recording each missed member as "chat uid seq" so that
 * order and content can be compared directly.
 */
#include "chat/mul_chat_delivery_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_loop.h"

namespace protocol::im {
namespace {

using Events = std::vector<std::string>;

class DeliveryTrackerTest : public ::testing::Test {
 protected:
  DeliveryTrackerTest() { hostloop::UseManualClock(1000, 1700000000000); }

  static TextChat Said(const std::u16string& text) {
    TextChat chat;
    chat.text = text;
    return chat;
  }

  Events missed;
  MulChatDeliveryTracker tracker{[this](const std::string& chat, uint32_t uid, const TextChat&, uint32_t seqId) {
    missed.push_back(chat + " " + std::to_string(uid) + " " + std::to_string(seqId));
  }};
};

TEST_F(DeliveryTrackerTest, OneAckRemovesTheMemberFromEveryMessageWithItsSequenceId) {
  tracker.Add("mc-1", Said(u"a"), 1, {2, 3});
  // A second message with the same sequence id, so one acknowledgment reaches both.
  tracker.Add("mc-1", Said(u"b"), 1, {2});
  tracker.Add("mc-1", Said(u"c"), 2, {2});
  // Uid 2 leaves both seq 1 messages; "b" empties and is erased.
  tracker.Acknowledge("mc-1", 1, 2);
  EXPECT_EQ(tracker.pending("mc-1"), 2u);  // "a" waits for 3, "c" for 2
  tracker.Acknowledge("mc-9", 2, 2);        // another chat: nothing
  tracker.Acknowledge("mc-1", 2, 2);
  tracker.Acknowledge("mc-1", 1, 3);
  EXPECT_EQ(tracker.pending("mc-1"), 0u);
  // The last acknowledgment emptied the map, which stopped the timer.
  EXPECT_FALSE(tracker.isRunning());
}

TEST_F(DeliveryTrackerTest, LeavingMembersAndDroppedChatsAreForgottenSilently) {
  tracker.Add("mc-1", Said(u"a"), 1, {2, 3});
  tracker.Add("mc-2", Said(u"b"), 1, {2});
  tracker.RemoveUid("mc-1", 2);
  tracker.RemoveUid("mc-1", 3);
  EXPECT_EQ(tracker.pending("mc-1"), 0u);
  EXPECT_TRUE(tracker.isRunning());
  tracker.DropChat("mc-2");
  EXPECT_FALSE(tracker.isRunning());
  // Past the 60 s expiry nothing is reported, since removals never call the callback.
  hostloop::Advance(70000);
  EXPECT_TRUE(missed.empty());
}

TEST_F(DeliveryTrackerTest, AMessageExpiresAtTheFirstTickItIsSixtySecondsOld) {
  tracker.Add("mc-1", Said(u"a"), 1, {2, 3});
  hostloop::Advance(5000);
  tracker.Add("mc-1", Said(u"b"), 2, {3});  // 5 s younger: expires one tick later
  tracker.Add("mc-1", Said(u"e"), 3, {});   // nobody to wait for: not kept
  // Now 59999 ms in: the sixth tick, at 60000 ms, has not run yet.
  hostloop::Advance(54999);
  EXPECT_TRUE(missed.empty());
  hostloop::Advance(1);  // 60 s after the first
  // One report per missing member, in the uid order of the message.
  EXPECT_EQ(missed, (Events{"mc-1 2 1", "mc-1 3 1"}));
  EXPECT_TRUE(tracker.isRunning());
  hostloop::Advance(10000);
  EXPECT_EQ(missed.size(), 3u);
  EXPECT_EQ(missed.back(), "mc-1 3 2");
  // That tick took the last message, so the timer stopped.
  EXPECT_FALSE(tracker.isRunning());
}

TEST_F(DeliveryTrackerTest, ClearLeavesTheTimerToItsNextTick) {
  tracker.Add("mc-1", Said(u"a"), 1, {2});
  tracker.Clear();
  // Clear leaves running_ set; the following empty tick stops the timer.
  EXPECT_TRUE(tracker.isRunning());
  hostloop::Advance(10000);
  EXPECT_FALSE(tracker.isRunning());
  EXPECT_TRUE(missed.empty());
}

}  // namespace
}  // namespace protocol::im
