/*
 * Drives CGChat through a fixture that wires it to recording routes, a recording watcher and a
 * form dispatcher, then checks what goes out and what comes back. Time is the host loop's manual
 * clock, advanced by hand, so timeouts are tested by counting timer ticks without waiting. The
 * cases cover the message envelope and its one-time timeout report, replacement of a pending
 * message that has the same msgId, Reset dropping pending messages silently, and typing notices in
 * both directions.
 */
#include "groups/gchat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "chat/chat_records.h"
#include "engine/shared_packets.h"
#include "engine/win_data_handler.h"
#include "groups/gchat_test_support.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::gchat {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;
using protocol::testing::GChatRecorder;
using Strings = std::vector<std::string>;

class GChatTest : public ::testing::Test {
 protected:
  // The manual clock is switched on before CGChat is built, so its timer counts from the same zero
  // the tests advance from. Routes and watcher are set before any send, and addForms lets Deliver
  // reach the object's handlers.
  GChatTest() {
    hostloop::UseManualClock();
    chat = std::make_unique<CGChat>();
    chat->SetRoutes(&routes);
    chat->addWatcher(&seen);
    dispatcher.addForms(CGChat::GetFormTable(), chat.get());
  }

  // Every field gets a fixed value so the envelope test can check that imId survives marshalling;
  // only the text varies between tests.
  static GChatText Text(const std::u16string& text) {
    GChatText t;
    t.text = text;
    t.extraText = u"x";
    t.extraValue = 3;
    t.imId = 9;
    return t;
  }

  LogCapture cap;
  FakeGChatRoutes routes;
  WinDataHandler dispatcher;
  GChatRecorder seen;
  std::unique_ptr<CGChat> chat;
};

TEST_F(GChatTest, AMessageGoesInItsEnvelopeByTheServiceRouteAndIsReportedTimedOutOnce) {
  hostloop::Advance(4000);  // the timer runs from construction: the first tick comes 6 s after the send
  chat->SendMessage(5, 100002, 77, Text(u"hello"));
  const auto sent = routes.of(CGChat::kUriMessage);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].route, FakeGChatRoutes::kServices);
  EXPECT_EQ(sent[0].uids, (std::vector<uint32_t>{5}));
  EXPECT_EQ(sent[0].services, (std::vector<uint32_t>{51}));
  im::GChatMsgEnvelope envelope;
  ASSERT_TRUE(sox::StringToPacket(sent[0].body, envelope));
  EXPECT_EQ(envelope.groupId, 5u);
  EXPECT_EQ(envelope.receiverId, 100002u);
  EXPECT_EQ(envelope.msgId, 77u);
  EXPECT_EQ(envelope.extra, 0u);
  im::ImTextChat text;
  ASSERT_TRUE(sox::StringToPacket(envelope.body, text));
  EXPECT_EQ(text.text, u"hello");
  EXPECT_EQ(text.imId, 9u);

  // From 4 s to 170 s the 10 s ticks at 10, 20 … 170 s make seventeen, and none of them reaches
  // the timeout. The tick at 180 s is 176 s after the send and reports it.
  hostloop::Advance(166000);  // 17 ticks
  EXPECT_TRUE(seen.lines.empty());
  hostloop::Advance(10000);  // 176 s after the send
  EXPECT_EQ(seen.lines, (Strings{"sendtimeout 5 100002 77 hello"}));
  EXPECT_EQ(cap.count(1, "[CGChat::TimeArrive] gchat msg timeout: Gid(5)-ReceiverId(100002)-MsgId(77)"), 1u);
  // Ten more minutes show the entry was dropped after its one report, and pendingCount confirms
  // nothing is left.
  hostloop::Advance(600000);
  EXPECT_EQ(seen.lines.size(), 1u);
  EXPECT_EQ(chat->pendingCount(), 0u);
}

TEST_F(GChatTest, TheSameMsgIdKeepsOneEntryWithTheLaterTextAndAFreshCount) {
  chat->SendMessage(5, 100002, 77, Text(u"first"));
  hostloop::Advance(100000);
  // The second send reuses msgId 77 at 100 s. Had the first entry's count continued, the report
  // would have come by 200 s. It arrives only by 280 s, carrying the second group, receiver and
  // text.
  chat->SendMessage(6, 100003, 77, Text(u"second"));
  hostloop::Advance(100000);
  EXPECT_TRUE(seen.lines.empty());
  hostloop::Advance(80000);
  EXPECT_EQ(seen.lines, (Strings{"sendtimeout 6 100003 77 second"}));
}

TEST_F(GChatTest, ResetReportsNothing) {
  chat->SendMessage(5, 100002, 77, Text(u"hello"));
  chat->Reset();
  hostloop::Advance(400000);
  EXPECT_TRUE(seen.lines.empty());
}

TEST_F(GChatTest, TypingNoticesGoOutOnTcpAndComeInToSlotFour) {
  chat->SendInputStatus(100002);
  const auto sent = routes.of(CGChat::kUriInputStatus);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].route, FakeGChatRoutes::kTcp);
  // Compares the marshalled body byte for byte, so any change to the packet layout fails here.
  EXPECT_EQ(Hex(sent[0].body), Hex(Bytes("A2860100")));
  // The incoming notice goes through the dispatcher's form table, the same path a server packet
  // takes, and reaches the watcher as one line.
  Deliver(dispatcher, CGChat::kUriInputStatus, Uint32Packet(100003));
  EXPECT_EQ(seen.lines, (Strings{"inputstatus 100003"}));
}

}  // namespace
}  // namespace protocol::gchat
