/*
 * Tests the group offline message path end to end. The fixture wires an imChat and a CGofflineMsg
 * into one dispatcher, along with fake routes, block and black lists, a work set and recorders.
 * Each test delivers packets by URI and checks the recorded watcher events, the count of sent
 * packets and the captured log lines. The cases cover the get request, list handling for blocked,
 * undecodable, empty and failed lists, and saved notices for group temporary messages.
 */
#include "groups/goffline_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddies_test_support.h"
#include "buddies/work_set.h"
#include "chat/chat_records.h"
#include "chat/chat_test_support.h"
#include "chat/im_chat.h"
#include "engine/module_win_data_handler.h"
#include "groups/gchat_test_support.h"
#include "login/forward_test_fakes.h"
#include "login/req_timeout.h"
#include "login/tmp_status_tracker.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::gofflinemsg {
namespace {

using protocol::im::GChatMsgEnvelope;
using protocol::im::GOfflineMsgList;
using protocol::im::GOfflineMsgRecord;
using protocol::im::GOfflineMsgSaved;
using protocol::im::ImTextChat;
using protocol::testing::Deliver;
using Events = std::vector<std::string>;

// kMe is both the local uid set on the chat and the receiverId in every stored envelope; kBlocked
// is the uid put on the shield list in the blocking test.
constexpr uint32_t kMe = 100001;
constexpr uint32_t kBlocked = 100009;

class GOfflineMsgTest : public ::testing::Test {
 protected:
  // The manual clock is set first so that hostloop::Advance alone drives timers. Offline is
  // pointed at the already-configured chat. Both form tables go into one dispatcher so Deliver
  // reaches the right handler by URI.
  GOfflineMsgTest() {
    hostloop::UseManualClock();
    chat.SetRoutes(&chatRoutes);
    chat.reqTimeout().set(&monitor);
    chat.SetBlackList(&black);
    chat.SetBlockList(&block);
    chat.SetWorkSet(&workSet);
    chat.SetMyUid(kMe);
    chat.addWatcher(&seen);
    offline.SetRoutes(&routes);
    offline.SetImChat(&chat);
    offline.addWatcher(&saved);
    dispatcher.addForms(im::imChat::GetFormTable(), &chat);
    dispatcher.addForms(CGofflineMsg::GetFormTable(), &offline);
  }
  // Releases the shared TmpStatusTracker after each test so the next fixture does not inherit its
  // state.
  ~GOfflineMsgTest() override { im::TmpStatusTracker::Release(); }

  // Builds the stored blob: a text chat body serialized inside a GChatMsgEnvelope, which is itself
  // serialized. The expected event "[100003 1234 77 44 Serif ok]" takes its imId 44, font face and
  // text from this body.
  static std::string Stored(const std::u16string& text) {
    ImTextChat body;
    body.text = text;
    body.extraText = u"extra";
    body.font.face = u"Serif";
    body.imId = 44;
    GChatMsgEnvelope envelope;
    envelope.groupId = 5;
    envelope.receiverId = kMe;
    envelope.msgId = 9;
    envelope.body = sox::PacketToString(body);
    return sox::PacketToString(envelope);
  }
  // Every record gets time 1234 and contextId 77, which show up in the expected event strings.
  static GOfflineMsgRecord Record(uint32_t sender, std::string stored) {
    GOfflineMsgRecord r;
    r.senderUid = sender;
    r.time = 1234;
    r.stored = std::move(stored);
    r.contextId = 77;
    return r;
  }
  // Counts the packets with the given URI that went out through the chat routes; each bool match
  // adds 0 or 1.
  size_t sentCount(uint32_t uri) const {
    size_t n = 0;
    for (const auto& p : chatRoutes.sent) n += p.uri == uri;
    return n;
  }

  class SavedRecorder final : public IGOfflineMsgWatcher {
   public:
    // Flattens each saved notice to "contextId peerUid seqId result" so a test can compare whole
    // lines.
    void onGOfflineMsgSaved(uint32_t& contextId, uint32_t& peerUid, uint32_t& seqId, uint32_t& result) override {
      lines.push_back(std::to_string(contextId) + " " + std::to_string(peerUid) + " " + std::to_string(seqId) + " " +
                      std::to_string(result));
    }
    std::vector<std::string> lines;
  };

  TempDataDir data;
  LogCapture cap;
  imreqtimeout::CIMReqTimeout monitor;
  protocol::testing::FakePeerRoutes chatRoutes;
  protocol::testing::FakeGChatRoutes routes;
  im::CCDoBlackList black;
  im::CCDoBlockList block;
  im::CCDoWorkSet workSet;
  ModuleWinDataHandler dispatcher;
  im::testing::ChatRecorder seen;
  SavedRecorder saved;
  // Members are destroyed in reverse order, so chat and offline go before the lists, routes and
  // monitor they point at.
  im::imChat chat;
  CGofflineMsg offline;
};

// Two get calls are made, one on each object, yet each route records exactly one empty TCP
// request, one through the group routes and one through the chat routes.
TEST_F(GOfflineMsgTest, BothGetRequestsAreEmptyPacketsOnTcp) {
  offline.Get();
  chat.GetGOfflineMsg();
  ASSERT_EQ(routes.of(im::kUriGetGOfflineMsg).size(), 1u);
  EXPECT_EQ(routes.of(im::kUriGetGOfflineMsg)[0].route, protocol::testing::FakeGChatRoutes::kTcp);
  EXPECT_TRUE(routes.of(im::kUriGetGOfflineMsg)[0].body.empty());
  EXPECT_EQ(sentCount(im::kUriGetGOfflineMsg), 1u);
}

// Of three records, the blocked sender is dropped with a log line and the undecodable "\x01\x02"
// is dropped silently. Only 100003 reaches the watcher, and one delete still covers the whole
// list.
TEST_F(GOfflineMsgTest, BlockedSendersAndBrokenEnvelopesAreDroppedAndTheWholeListDeleted) {
  block.SetShieldList({kBlocked});
  GOfflineMsgList list;
  list.records = {Record(kBlocked, Stored(u"blocked")), Record(100002, "\x01\x02"), Record(100003, Stored(u"ok"))};
  Deliver(dispatcher, im::kUriGOfflineMsgList, list);
  EXPECT_EQ(seen.events, (Events{"gofflinemsgs [100003 1234 77 44 Serif ok]"}));
  EXPECT_EQ(sentCount(im::kUriDelGOfflineMsg), 1u);
  EXPECT_EQ(cap.count(1, "[imChat::OnGetGOfflineMsgRes] source uid in my blocklist!"), 1u);
}

// The empty list logs "ok" but sends nothing. Result 500 logs "failed" and its record is ignored.
TEST_F(GOfflineMsgTest, AnEmptyOrFailedListSendsNoDeleteAndCallsNoObserver) {
  GOfflineMsgList empty;
  Deliver(dispatcher, im::kUriGOfflineMsgList, empty);
  GOfflineMsgList failed;
  failed.result = 500;
  failed.records = {Record(100003, Stored(u"ok"))};
  Deliver(dispatcher, im::kUriGOfflineMsgList, failed);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(sentCount(im::kUriDelGOfflineMsg), 0u);
  EXPECT_EQ(cap.count(1, "[imChat::OnGetGOfflineMsgRes] ok"), 1u);
  EXPECT_EQ(cap.count(1, "[imChat::OnGetGOfflineMsgRes] failed"), 1u);
}

// Even when every record fails to decode, one delete is still sent.
TEST_F(GOfflineMsgTest, AListWhoseRecordsAllDropStillDeletesEverything) {
  GOfflineMsgList list;
  list.records = {Record(100002, "broken")};
  Deliver(dispatcher, im::kUriGOfflineMsgList, list);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(sentCount(im::kUriDelGOfflineMsg), 1u);
}

// SayToGrpPeer arms one message timer. The saved notice, whose result defaults to 200 per the
// expected line, is reported, acknowledged as grpack and clears the timer. Advancing the clock by
// 300000 then adds no failure event.
TEST_F(GOfflineMsgTest, ASavedGroupTemporaryMessageCountsAsArrivedAndIsNeverReportedFailed) {
  TextChat4Grp text;
  text.text = u"g";
  text.contextId = 77;
  chat.SayToGrpPeer(u"100002_@U", 3, 0, text);
  ASSERT_EQ(chat.msgTimer().size(), 1u);
  GOfflineMsgSaved notice;
  notice.seqId = 3;
  notice.peerUid = 100002;
  notice.contextId = 77;
  Deliver(dispatcher, im::kUriGOfflineMsgSaved, notice);
  EXPECT_EQ(saved.lines, (Events{"77 100002 3 200"}));
  EXPECT_EQ(seen.events, (Events{"grpack 100002_@U 3 77_@U"}));
  EXPECT_EQ(chat.msgTimer().size(), 0u);
  hostloop::Advance(300000);
  EXPECT_EQ(seen.events.size(), 1u);
}

// With result 404 only the saved watcher hears it. contextId reads 0 because it was left unset,
// and the message timer stays armed.
TEST_F(GOfflineMsgTest, ANoticeWithAnotherResultOnlyReachesTheObservers) {
  TextChat4Grp text;
  text.text = u"g";
  chat.SayToGrpPeer(u"100002_@U", 3, 0, text);
  GOfflineMsgSaved notice;
  notice.result = 404;
  notice.seqId = 3;
  notice.peerUid = 100002;
  Deliver(dispatcher, im::kUriGOfflineMsgSaved, notice);
  EXPECT_EQ(saved.lines, (Events{"0 100002 3 404"}));
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(chat.msgTimer().size(), 1u);
}

}  // namespace
}  // namespace protocol::gofflinemsg
