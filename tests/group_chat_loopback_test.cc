// Group chat through the whole module after a login (A), with another member
// as a plain wire client (B), against the group servers and the group chat
// relay on loopback with the manual clock: B's message reaches A once however
// many copies come; A's message reaches B as 825 and A hears the server's
// answer once; an unanswered message is given up with a report that carries
// UDP link 3's address; typing notices travel both ways. The stored group
// messages and offline group actions are fetched and deleted through the
// module, and a saved group-temporary message is reported.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/gchat.h"
#include "chatcore/gchat_msg_cache.h"
#include "chat/chat_records.h"
#include "chatcore/im_chat.h"
#include "chatcore/goffline_action.h"
#include "chatcore/goffline_msg.h"
#include "chatcore/module_msg.h"
#include "groups/gchat_packets.h"
#include "groups/gchat_test_support.h"
#include "groups/goffline_action.h"
#include "groups/group_list.h"
#include "login/im_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "tests/support/strand_settle.h"
#include "testserver/front_server.h"
#include "testserver/group_chat_server.h"
#include "testserver/group_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using Strings = std::vector<std::string>;

using grouptest::kUserA;
using grouptest::kUserB;
using grouptest::SavedNotices;

// Used as both the group id and the folder id in every call and packet here, so lines read "5 5"
// and the duplicate report reads gid=5,fid=5.
constexpr uint32_t kGid = 5;

// B's message as the relay hands it on.
std::string NotifyFromB(uint32_t seqId, const std::string& text) {
  testserver::WireWriter w;
  // The sender, 1700000000 and 1700000000123 are the SenderId, sendTime and ts the cache names in
  // its duplicate report, so this copy matches the message the relay already delivered.
  w.u32(kGid).u32(kGid).u32(seqId).u32(0).u32(kUserB).u32(1700000000).u64(1700000000123ull);
  w.varstr(text).varstr("").varstr("").u32(0).u32(0).u32(0).u32(0);
  return testserver::MakePacket(testserver::kUriGChatMsgNotify, w.bytes());
}

// Group 5 is owned by A, and B is its other member; front, groups, rosters, module, peer and cap
// come from grouptest::GroupRig. One GChatRecorder listens on both the message cache and the group
// chat service, so each test reads a single list of lines.
class GroupChatLoopbackTest : public grouptest::GroupRig {
 protected:
  GroupChatLoopbackTest() {
    rosters.befriend(kUserA, kUserB);
    // Stored on the test servers before any login, so they hold the data when SetUp logs both
    // users in.
    groups.setGroup({kGid, kUserA, {kUserA, kUserB}, {}, {}, {}});
    makeModule(host);
    cache = module->getGChatMsgCache();
    chat = module->getGChat();
    // Registered before SetUp logs in, so lines produced right after login are not missed.
    cache->addWatcher(&seen);
    chat->addWatcher(&seen);
  }
  // Watchers come off before stop(), since seen is destroyed right after this body and the module
  // must not keep a pointer to it.
  ~GroupChatLoopbackTest() override {
    cache->removeWatcher(&seen);
    chat->removeWatcher(&seen);
    stop();
  }

  // A failed ASSERT inside a helper only returns from that helper, so ASSERT_NO_FATAL_FAILURE is
  // what stops a test from running without a login.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loginA());
    ASSERT_NO_FATAL_FAILURE(loginB());
  }

  // Built after the base, so front and groups already exist; its switches and counters are what
  // the tests steer and check.
  testserver::GroupChatServices relay{front, groups};
  testhost::NullHost host;
  protocol::testing::GChatRecorder seen;
  protocol::IGChatMsgCacheHost* cache = nullptr;
  protocol::IGChatHost* chat = nullptr;
};

// B sends, and the relay answers B and notifies A; then a second notify with identical values goes
// straight to A, which must log it as duplicated and still hold one line.
TEST_F(GroupChatLoopbackTest, AMembersMessageRelayedTwiceReachesTheHostOnce) {
  testserver::WireWriter w;
  w.u32(0x01000000).u32(kGid).u32(kGid).u32(3).varstr("from b").varstr("").varstr("").u32(0).u32(0).u32(0).u32(0);
  w.u32(4008000);
  peer->send(testserver::kUriGChatMsg, w.bytes());
  ASSERT_TRUE(Until([&] { return !peer->bodies(testserver::kUriGChatMsgRes).empty(); }));
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  // The copy of the other link.
  ASSERT_TRUE(front.sendToUser(kUserA, NotifyFromB(3, "from b")));
  const std::string duplicate =
      "[protocol::gmsgcache::CGChatMsgCache::OnGChatMsg] Duplicated msg. SenderId=100002,sendTime=1700000000,"
      "ts=1700000000123,gid=5,fid=5";
  // Waiting for exactly one duplicate report ensures the copy was handled, so the size check below
  // cannot pass early.
  ASSERT_TRUE(Until([&] { return cap.count(1, duplicate) == 1; }));
  ASSERT_EQ(seen.lines.size(), 1u);
  EXPECT_EQ(seen.lines[0].rfind("msg 100002 ", 0), 0u) << seen.lines[0];
  EXPECT_NE(seen.lines[0].find(" 5 5 from b"), std::string::npos) << seen.lines[0];
}

TEST_F(GroupChatLoopbackTest, OurMessageReachesTheOtherMemberAndTheAnswerReachesTheHostOnce) {
  // The third argument, 1, is the sequence id that comes back in B's notify and in A's "res 5 5 1"
  // line.
  cache->SendChatMsg(kGid, kGid, 1, protocol::MsgTextRecord{"hello group", "", "", 0, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return !peer->bodies(testserver::kUriGChatMsgNotify).empty(); }));
  protocol::gmsgcache::GChatMsgNotify got;
  ASSERT_TRUE(sox::StringToPacket(peer->bodies(testserver::kUriGChatMsgNotify)[0], got));
  EXPECT_EQ(got.senderId, kUserA);
  EXPECT_EQ(got.gid, kGid);
  EXPECT_EQ(got.seqId, 1u);
  EXPECT_EQ(got.body.text1, "hello group");
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  EXPECT_EQ(seen.lines[0].rfind("res 5 5 1 ", 0), 0u) << seen.lines[0];
  // The re-send schedule has nothing left to do.
  strandtest::AdvanceSettled(200000);
  strandtest::Settle();
  EXPECT_EQ(seen.lines.size(), 1u);
  EXPECT_EQ(relay.messagesSeen(), 1u);
}

TEST_F(GroupChatLoopbackTest, AnUnansweredMessageIsReportedWithUdpLinkThreesAddress) {
  // The silenced relay still counts messages in messagesSeen but never answers, so A keeps
  // re-sending.
  relay.silence(true);
  cache->SendChatMsg(kGid, kGid, 2, protocol::MsgTextRecord{"lost", "", "", 0, 0, 0, 0});
  for (int tick = 0; tick < 19; ++tick) {
    strandtest::AdvanceSettled(10000);
    strandtest::Settle();
  }
  ASSERT_TRUE(Until([&] { return front.script().count(protocol::gmsgcache::kUriGChatTimeoutReport) == 1; }));
  EXPECT_TRUE(Until([&] { return relay.messagesSeen() == 7; }));  // the first send and 6 re-sends over TCP
  for (const auto& arrival : front.script().arrivals()) {
    if (arrival.uri != protocol::gmsgcache::kUriGChatTimeoutReport) continue;
    const std::optional<testserver::PacketView> view = testserver::ReadPacket(arrival.bytes);
    ASSERT_TRUE(view);
    // Body order: group, folder, the link's address, then the lost message's sequence id.
    testserver::WireReader r(view->body);
    EXPECT_EQ(r.u32(), kGid);
    EXPECT_EQ(r.u32(), kGid);
    EXPECT_EQ(r.u32(), 0x0100007Fu);  // 127.0.0.1 in network order
    EXPECT_EQ(r.u32(), 2u);
  }
  // The host hears the failure once, with the message's text, and never a "res" line.
  EXPECT_EQ(seen.lines, (Strings{"timeout 5 5 2 lost"}));
}

// A's notice must reach B starting with A's uid. B's notice back, written with A's uid, must reach
// A's observer as a line naming B, 100002.
TEST_F(GroupChatLoopbackTest, TypingNoticesTravelBothWays) {
  chat->SendInputStatus(kUserB);
  ASSERT_TRUE(Until([&] { return !peer->bodies(testserver::kUriGChatInputStatus).empty(); }));
  const std::string notice = peer->bodies(testserver::kUriGChatInputStatus)[0];
  testserver::WireReader r(notice);
  EXPECT_EQ(r.u32(), kUserA);
  testserver::WireWriter w;
  w.u32(kUserA);
  peer->send(testserver::kUriGChatInputStatus, w.bytes());
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  EXPECT_EQ(seen.lines, (Strings{"inputstatus 100002"}));
}

// Each stored message becomes "sender time contextId text", with the UTF-16 text turned into
// UTF-8.
class StoredMessages final : public protocol::IChatWatcher {
 public:
  void onArriveGOfflineMsg(const std::vector<protocol::GOfflineMsgItem>& items) override {
    for (const auto& i : items) {
      events.push_back(std::to_string(i.senderUid) + " " + std::to_string(i.time) + " " +
                       std::to_string(i.text.contextId) + " " + protocol::im::testing::Utf8(i.text.text));
    }
  }
  std::vector<std::string> events;
};

// Packed twice: the text record is the envelope's body, and the packed envelope is the string the
// fetch answer carries.
TEST_F(GroupChatLoopbackTest, StoredGroupMessagesReachTheChatObserversAndAreDeleted) {
  StoredMessages chatSeen;
  module->getImChat()->addWatcher(&chatSeen);
  protocol::im::ImTextChat text;
  text.text = u"while you were away";
  protocol::im::GChatMsgEnvelope envelope;
  envelope.groupId = kGid;
  envelope.receiverId = kUserA;
  envelope.body = sox::PacketToString(text);
  const std::string stored = sox::PacketToString(envelope);
  // stored is captured by value because the handler stays on the script after this function's
  // locals are gone.
  front.script().on(protocol::im::kUriGetGOfflineMsg, [stored](testserver::Session& from, const testserver::Arrival&) {
    testserver::WireWriter w;
    // The expected line shows where the values land: kUserB is the sender, 1700000000 the time and
    // the trailing 9 the context id.
    w.u32(200).u32(1).u32(kUserB).u32(0).u32(1700000000).u32(0).varstr(stored).u32(9);
    from.reply(protocol::im::kUriGOfflineMsgList, w.bytes());
  });
  module->getGofflineMsg()->Get();
  ASSERT_TRUE(Until([&] { return !chatSeen.events.empty(); }));
  EXPECT_EQ(chatSeen.events, (Strings{"100002 1700000000 9 while you were away"}));
  EXPECT_TRUE(Until([&] { return front.script().count(protocol::im::kUriDelGOfflineMsg) == 1; }));
  module->getImChat()->removeWatcher(&chatSeen);
}

// SavedNotices writes group, sender, then the second and first leading values: "5 100002 4 200".
TEST_F(GroupChatLoopbackTest, ASavedNoticeReachesTheOfflineStoresObservers) {
  SavedNotices saved;
  module->getGofflineMsg()->addWatcher(&saved);
  testserver::WireWriter w;
  w.u32(200).u32(4).u32(kUserB).u32(kGid);
  ASSERT_TRUE(front.sendToUser(kUserA, testserver::MakePacket(protocol::im::kUriGOfflineMsgSaved, w.bytes())));
  ASSERT_TRUE(Until([&] { return !saved.lines.empty(); }));
  EXPECT_EQ(saved.lines, (Strings{"5 100002 4 200"}));
  module->getGofflineMsg()->removeWatcher(&saved);
}

// An empty answer must send no delete; an answer with a record must be deleted even though that
// record is not replayed.
TEST_F(GroupChatLoopbackTest, OfflineActionsAreFetchedAndDeletedOnlyWhenThereWereSome) {
  int answers = 0;
  front.script().on(protocol::goffline::CGofflineAction::kUriGet,
                    [&answers](testserver::Session& from, const testserver::Arrival&) {
                      testserver::WireWriter w;
                      w.u32(200);
                      // Only the first request gets the empty answer; every later one gets the
                      // one-record answer.
                      if (answers++ == 0) {
                        w.u32(0);
                      } else {
                        // One record of a URI no group service reads: skipped, still deleted.
                        w.u32(1).u32(0).u32(kUserA).u32(2052).u32(4).varstr32(std::string(4, '\0'));
                      }
                      from.reply(protocol::goffline::CGofflineAction::kUriRes, w.bytes());
                    });
  // The ok log shows that the empty answer was fully handled before the check that no delete went
  // out.
  module->getGofflineAction()->Get();
  ASSERT_TRUE(Until([&] {
    return cap.count(1, "[CGofflineAction::protocol::goffline::CGofflineAction::OnGetOfflineActionRes] ok") == 1;
  }));
  EXPECT_EQ(front.script().count(protocol::goffline::CGofflineAction::kUriDelete), 0u);
  module->getGofflineAction()->Get();
  ASSERT_TRUE(Until([&] { return front.script().count(protocol::goffline::CGofflineAction::kUriDelete) == 1; }));
  EXPECT_EQ(cap.count(1, "offline action uri 2052 not replayable"), 1u);
}

}  // namespace

namespace {

// Lines of the group chat observers that start with `head`.
size_t LinesStartingWith(const protocol::testing::GChatRecorder& seen, const std::string& head) {
  size_t n = 0;
  for (const std::string& line : seen.lines) n += line.rfind(head, 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(GroupChatLoopbackTest, TheServedHistoryGivesSummaryRecentAndLatestPlainAndCompressed) {
  cache->SendChatMsg(kGid, kGid, 1, protocol::MsgTextRecord{"one", "", "", 0, 0, 0, 0});
  // Waiting before the second send keeps the history in the order one, two, which the checks index
  // by.
  ASSERT_TRUE(Until([&] { return LinesStartingWith(seen, "res 5 5 1 ") == 1; }));
  cache->SendChatMsg(kGid, kGid, 2, protocol::MsgTextRecord{"two", "", "", 0, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return LinesStartingWith(seen, "res 5 5 2 ") == 1; }));
  const std::vector<testserver::GroupChatRecord> kept = relay.history(kGid, kGid);
  ASSERT_EQ(kept.size(), 2u);
  seen.lines.clear();

  cache->GetGChatPopInfo(kGid, kGid);
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  // The summary carries the number of kept messages, 2, and the newest one's send time.
  EXPECT_EQ(seen.lines[0], "popinfo 5 5 2 " + std::to_string(kept[1].sendTime));
  seen.lines.clear();

  // From the start, at most one.
  cache->GetGChatMsgRecent(kGid, kGid, protocol::GChatRecentQuery{0, 0, 1, 0});
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  const std::string first = std::to_string(kept[0].ts);
  // Asking from the start for at most one gives the oldest ts as both bounds and one entry.
  EXPECT_EQ(seen.lines[0], "recent 5 5 2 " + first + " " + first + " #1");
  seen.lines.clear();

  cache->GetLatestChatMsgList(kGid, kGid, 1);
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  EXPECT_EQ(seen.lines, (Strings{"latest 5 5 100001:two"}));
  seen.lines.clear();

  // The compressed answer must decode to the same line, oldest first.
  relay.setZipped(true);
  cache->GetLatestChatMsgList(kGid, kGid, 10);
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  EXPECT_EQ(seen.lines, (Strings{"latest 5 5 100001:one 100001:two"}));
  // An empty folder answers with nothing in it.
  seen.lines.clear();
  // Folder 99 has no history, so nothing follows the group and folder.
  cache->GetLatestChatMsgList(kGid, 99, 10);
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  EXPECT_EQ(seen.lines, (Strings{"latest 5 99"}));
}

// Each refusal is set just before its own message and waited for, so each verdict applies to one
// message only.
TEST_F(GroupChatLoopbackTest, RefusedMessagesReachTheirSlotsAndAreNotSentAgain) {
  relay.refuseWithVerdict(0);
  cache->SendChatMsg(kGid, kGid, 3, protocol::MsgTextRecord{"a", "", "", 0, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return seen.lines.size() == 1; }));
  relay.refuseWithVerdict(2);
  cache->SendChatMsg(kGid, kGid, 4, protocol::MsgTextRecord{"b", "", "", 0, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return seen.lines.size() == 2; }));
  relay.refuseWithBan(600);
  cache->SendChatMsg(kGid, kGid, 5, protocol::MsgTextRecord{"c", "", "", 0, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return seen.lines.size() == 3; }));
  EXPECT_EQ(seen.lines, (Strings{"banned 5 5", "adminmode 5 5", "tempbanned 5 5 600"}));
  // A refused message left on the re-send schedule would push messagesSeen above 3 or cause a
  // timeout report within these 200000.
  for (int tick = 0; tick < 20; ++tick) {
    strandtest::AdvanceSettled(10000);
    strandtest::Settle();
  }
  EXPECT_EQ(relay.messagesSeen(), 3u);
  EXPECT_EQ(front.script().count(protocol::gmsgcache::kUriGChatTimeoutReport), 0u);
  EXPECT_EQ(seen.lines.size(), 3u);
  // Nothing refused reached the other member or the history.
  EXPECT_TRUE(peer->bodies(testserver::kUriGChatMsgNotify).empty());
  EXPECT_TRUE(relay.history(kGid, kGid).empty());
}

// In probe mode the relay acknowledges B's message through the statistics service; the test waits
// for that single ack, then for A's line.
TEST_F(GroupChatLoopbackTest, AProbeIsAcknowledgedThroughTheStatisticsServiceAndNotShown) {
  relay.probe(true);
  testserver::WireWriter w;
  w.u32(0x01000000).u32(kGid).u32(kGid).u32(8).varstr("probed").varstr("").varstr("").u32(0).u32(0).u32(0).u32(0);
  w.u32(4008000);
  peer->send(testserver::kUriGChatMsg, w.bytes());
  ASSERT_TRUE(Until([&] { return relay.statAcks() == 1; }));
  ASSERT_TRUE(Until([&] { return !seen.lines.empty(); }));
  strandtest::Settle();
  ASSERT_EQ(seen.lines.size(), 1u);
  EXPECT_NE(seen.lines[0].find(" 5 5 probed"), std::string::npos) << seen.lines[0];
}

}  // namespace
