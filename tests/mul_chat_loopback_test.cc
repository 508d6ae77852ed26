// Multi-person chat over loopback through the link server's multi-chat
// service: the assembled module logged in as A, plain TCP clients as B, C
// (and D). Chats are created in both versions, messages are acknowledged or
// not, members come, leave and drop out, and a status notice reaches A
// through the wrapped user-list fan-out.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chat/mul_chat_manager.h"
#include "chat/mul_chat_test_support.h"
#include "chatcore/module_msg.h"
#include "chatcore/mul_chat.h"
#include "engine/text_convert.h"
#include "login/user_list_request.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/null_host.h"
#include "tests/support/peer_client.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/front_server.h"
#include "testserver/im_wire.h"
#include "testserver/lbs_server.h"
#include "testserver/mul_chat_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using protocol::StringToWString;
using logintest::PeerClient;
using protocol::im::CMulChatManager;
using protocol::im::MulChatMembers;
using protocol::UintStringPacket;
using protocol::im::testing::Members;
using protocol::im::testing::MulChatRecorder;
using protocol::im::testing::People;
using Events = std::vector<std::string>;
namespace im = protocol::im;

constexpr uint32_t kA = 100001;  // the module
constexpr uint32_t kB = 100002;
constexpr uint32_t kC = 100003;
constexpr uint32_t kD = 100004;

template <class P>
P Decode(const std::string& body) {
  P packet;
  EXPECT_TRUE(sox::StringToPacket(body, packet));
  return packet;
}

UintStringPacket Rec(uint32_t uid, std::string nick) { return UintStringPacket(uid, std::move(nick)); }

class MulChatLoopbackTest : public ::testing::Test {
 protected:
  MulChatLoopbackTest() {
    // With the manual clock at 1700000000000 ms, relayed messages carry the send time 1700000000
    // in seconds.
    hostloop::UseManualClock(1000, 1700000000000);
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    // The server stamps this sub-second part on relayed messages. With send time 1700000000 the
    // module reports 1700000000123456, that is 1700000000 * 1000000 + 123456.
    server.setSubSecond(123456);
  }
  // The watcher is removed and the module destroyed while the front server still runs; the front
  // server stops only after that.
  ~MulChatLoopbackTest() override {
    // The check covers a test where SetUp never made the module.
    if (module) mc()->removeWatcher(&seen);
    module.reset();
    front.stop();
  }

  // Order matters: the own uid goes in before the watcher and the nick, and A must be logged in
  // before B and C connect. Stored member lists therefore begin with 100001:alice.
  void SetUp() override {
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    protocol::OwnUidMsg own;
    own.uid = kA;
    own.flag = 1;
    module->handleMessage(&own);
    mc()->addWatcher(&seen);
    mc()->SetMyNick(u"alice");
    module->getImLogin()->login(kA, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    // If login never completes, the assertion aborts the test here, so no peers connect.
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
    b = peer(kB);
    c = peer(kC);
  }

  // Connects a plain TCP client to the front port as `uid` and waits until the front server holds
  // a session for it. A timeout is only recorded, because this helper returns a value.
  std::unique_ptr<PeerClient> peer(uint32_t uid) {
    auto client = std::make_unique<PeerClient>(front.port());
    client->login(uid);
    EXPECT_TRUE(Until([&] { return front.sessionOf(uid).has_value(); }));
    return client;
  }

  protocol::IMulChatHost* mc() { return module->getMulChatManager(); }
  // The cast to the concrete manager reaches store() and tracker(), which the host interface does
  // not offer.
  const CMulChatManager& manager() { return static_cast<CMulChatManager&>(*mc()); }
  // Formats the locally stored members, for example "[100001:alice,100002:bob,100003:carol]".
  std::string stored(const std::string& chat) {
    MulChatMembers members;
    manager().store().GetMembers(chat, members, false);
    return Members(members);
  }
  // Matches the line anywhere among the recorded events, not only the latest one.
  bool heard(const std::string& line) {
    return Until([&] { return std::find(seen.events.begin(), seen.events.end(), line) != seen.events.end(); });
  }
  // A chat of A, B and C made by A in the given version; its id.
  std::string created(bool v2) {
    const auto invitees = People({{kB, u"bob"}, {kC, u"carol"}});
    seen.events.clear();
    v2 ? mc()->CreateMulChat2(9, invitees) : mc()->CreateMulChat(9, invitees);
    EXPECT_TRUE(Until([&] { return !seen.events.empty(); }));
    const std::string line = seen.events.empty() ? "" : seen.events[0];
    seen.events.clear();
    const size_t at = line.find("mc-");
    return at == std::string::npos ? "" : line.substr(at, line.find(' ', at) - at);
  }
  // Ten seconds of the manual clock, letting the network catch up.
  void tenSeconds() {
    strandtest::AdvanceSettled(10000);
    strandtest::Settle();
  }

  // Declaration order matters: `server` takes `front` and `lbsEnv` takes `lbs`, so both must be
  // built first.
  TempDataDir data;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::MulChatServer server{front};
  LbsLoopbackEnv lbsEnv{lbs};
  testhost::NullHost host;
  MulChatRecorder seen;
  std::unique_ptr<protocol::ImModuleImp> module;
  std::unique_ptr<PeerClient> b;
  std::unique_ptr<PeerClient> c;
};

TEST_F(MulChatLoopbackTest, CreatingInEitherVersionStoresTheCreatorAndTheOnlineInvitees) {
  ASSERT_NE(mc(), nullptr);
  // D never logs in, so dave ends up in the second bracket of the event and stays out of the
  // stored members.
  mc()->CreateMulChat(1, People({{kB, u"bob"}, {kC, u"carol"}, {kD, u"dave"}}));
  ASSERT_TRUE(heard("created 1 0 mc-1 [100002:bob,100003:carol] [100004:dave]"));
  EXPECT_EQ(stored("mc-1"), "[100001:alice,100002:bob,100003:carol]");
  // B gets exactly one invitation, and it names A with the nick set in SetUp.
  ASSERT_TRUE(Until([&] { return b->bodies(im::kUriMulChatInvited).size() == 1; }));
  const im::MulChatInviteReq invitation = Decode<im::MulChatInviteReq>(b->bodies(im::kUriMulChatInvited)[0]);
  EXPECT_EQ(invitation.inviter.value, kA);
  EXPECT_EQ(invitation.inviter.text, "alice");

  mc()->CreateMulChat2(2, People({{kB, u"bob"}, {kC, u"carol"}}));
  ASSERT_TRUE(heard("created 2 0 mc-2 [100002:bob,100003:carol] []"));
  EXPECT_EQ(stored("mc-2"), "[100001:alice,100002:bob,100003:carol]");
  // The version-2 creation reaches C through the version-2 invitation uri.
  EXPECT_TRUE(Until([&] { return c->bodies(im::kUriMulChatInvited2).size() == 1; }));
}

TEST_F(MulChatLoopbackTest, AMemberWhoNeverAcksIsReportedSixtyToSeventySecondsLaterAndLeavingThenIsSafe) {
  const std::string chat = created(true);
  // C's acknowledgements never reach A, so only B can be reported as delivered.
  server.dropAcksFrom(kC);
  // Key 5 comes back as the sequence number in the msgid, delivered and undelivered events.
  mc()->SayToMembers2(StringToWString(chat), protocol::TextChat{{}, u"hello", 0}, 5);
  ASSERT_TRUE(Until([&] {
    return !b->bodies(im::kUriMulChatMessage2).empty() && !c->bodies(im::kUriMulChatMessage2).empty();
  }));
  const im::MulChatMessage2 relayed = Decode<im::MulChatMessage2>(b->bodies(im::kUriMulChatMessage2)[0]);
  EXPECT_EQ(relayed.sendTime, 1700000000u);
  EXPECT_EQ(relayed.subSecond, 123456u);
  ASSERT_TRUE(heard("msgid " + chat + " 5 1700000000 1700000000123456"));

  // Each member acknowledges with the sender's uid and sequence number 5. The server drops C's
  // acknowledgement.
  for (PeerClient* member : {b.get(), c.get()}) {
    im::StringUintUintPacket ack;
    ack.text = chat;
    ack.first = kA;
    ack.second = 5;
    member->send(im::kUriMulChatMessageAck, sox::PacketToString(ack));
  }
  ASSERT_TRUE(heard("delivered " + chat + " 100002:bob 5"));
  // The host leaves the chat from inside the report.
  seen.hook = [&](const std::string& line) {
    if (line.rfind("undelivered", 0) == 0) mc()->LeaveMulChat2(StringToWString(chat));
  };
  seen.events.clear();
  // No report after 50 seconds; the sixth step, reaching 60 seconds, brings it.
  for (int i = 0; i < 5; ++i) tenSeconds();
  EXPECT_TRUE(seen.events.empty());
  tenSeconds();
  EXPECT_EQ(seen.events, Events{"undelivered " + chat + " 100003:carol 5 hello"});
  // After the leave from inside the report, the tracker has stopped and the chat is gone from the
  // store.
  EXPECT_FALSE(manager().tracker().isRunning());
  EXPECT_FALSE(manager().store().HasChat(chat));
  ASSERT_TRUE(Until([&] { return !b->bodies(im::kUriMulChatLeft2).empty(); }));
  EXPECT_EQ(Decode<im::MulChatMemberPacket>(b->bodies(im::kUriMulChatLeft2)[0]).member.value, kA);
  // Another 30 seconds pass without a repeated report.
  for (int i = 0; i < 3; ++i) tenSeconds();
  EXPECT_EQ(seen.events.size(), 1u);
}

TEST_F(MulChatLoopbackTest, ReceivedMessagesAreAckedAndOnlyMembersVersion1MessagesDelivered) {
  const std::string chat2 = created(true);
  im::MulChatMessage2 msg;
  msg.chatId = chat2;
  msg.members = {Rec(kA, "alice"), Rec(kB, "bob"), Rec(kC, "carol")};
  msg.sender = Rec(kB, "bob");
  // The body is a serialized text-chat packet; the module reports its text "hi all".
  msg.body = sox::PacketToString(im::TextChatPacket(protocol::TextChat{{}, u"hi all", 0}));
  msg.seqId = 7;
  msg.sendTime = 1700000000;
  b->send(im::kUriMulChatMessage2, sox::PacketToString(msg));
  // Version 2 events carry the stamped value 1700000000123456 after the sequence number 7.
  ASSERT_TRUE(heard("message " + chat2 + " 100002:bob 1700000000 7 1700000000123456 hi all"));
  ASSERT_TRUE(Until([&] { return !b->bodies(im::kUriMulChatMessageAck).empty(); }));
  const im::StringUintUintPacket ack = Decode<im::StringUintUintPacket>(b->bodies(im::kUriMulChatMessageAck)[0]);
  EXPECT_EQ(ack.text, chat2);
  // In the received acknowledgement, `first` is A's uid even though the incoming message named B
  // as sender.
  EXPECT_EQ(ack.first, kA);  // the server names the acknowledging member
  EXPECT_EQ(ack.second, 7u);

  // Version 1 without a guid, from a member; then from a stranger.
  const std::string chat1 = created(false);
  msg.chatId = chat1;
  msg.seqId = 8;
  b->send(im::kUriMulChatMessage, sox::PacketToString(msg));
  // Version 1 carries 0 in place of the stamp.
  ASSERT_TRUE(heard("message " + chat1 + " 100002:bob 1700000000 8 0 hi all"));
  std::unique_ptr<PeerClient> d = peer(kD);
  msg.sender = Rec(kD, "dave");
  msg.seqId = 9;
  d->send(im::kUriMulChatMessage, sox::PacketToString(msg));
  // D is not in the chat. The server still acknowledges D's message, and after settling the last
  // event is still B's, so A reported nothing from D.
  ASSERT_TRUE(Until([&] { return !d->bodies(im::kUriMulChatMessageAck).empty(); }));
  strandtest::Settle();
  EXPECT_EQ(seen.events.back(), "message " + chat1 + " 100002:bob 1700000000 8 0 hi all");
}

TEST_F(MulChatLoopbackTest, InvitationsOfTheOwnUserAndOfOthers) {
  im::MulChatCreateReq create;
  create.key = 4;
  create.creator = Rec(kB, "bob");
  create.invitees = {Rec(kA, "alice"), Rec(kC, "carol")};
  b->send(im::kUriMulChatCreate2, sox::PacketToString(create));
  // The membersinvited event lists only C besides A and ends in 1. A later invite in this test
  // ends in 0.
  ASSERT_TRUE(heard("membersinvited mc-1 100002:bob [100003:carol] 1"));
  // invitedto comes first and carries the whole list: creator, A, then C.
  EXPECT_EQ(seen.events, (Events{"invitedto mc-1 100002:bob [100002:bob,100001:alice,100003:carol]",
                                 "membersinvited mc-1 100002:bob [100003:carol] 1"}));
  EXPECT_EQ(stored("mc-1"), "[100001:alice,100002:bob,100003:carol]");

  std::unique_ptr<PeerClient> d = peer(kD);
  im::MulChatInviteReq invite;
  invite.chatId = "mc-1";
  invite.inviter = Rec(kB, "bob");
  invite.invitees = {Rec(kD, "dave")};
  seen.events.clear();
  b->send(im::kUriMulChatInvite2, sox::PacketToString(invite));
  // Only one event follows, and the store gains dave at the end.
  ASSERT_TRUE(heard("membersinvited mc-1 100002:bob [100004:dave] 0"));
  EXPECT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(stored("mc-1"), "[100001:alice,100002:bob,100003:carol,100004:dave]");
}

TEST_F(MulChatLoopbackTest, AMemberGoingOfflineDissolvesAChatOfThree) {
  const std::string chat = created(false);
  // Closing C's connection takes it offline, and A hears C leave.
  c->close();
  ASSERT_TRUE(heard("dissolved " + chat + " 100002:bob"));
  // With two members left, A hears the dissolve, naming B, and drops the chat.
  EXPECT_EQ(seen.events, (Events{"left " + chat + " 100003:carol", "dissolved " + chat + " 100002:bob"}));
  EXPECT_FALSE(manager().store().HasChat(chat));
}

TEST_F(MulChatLoopbackTest, ATopicForAnUnknownChatOfTwoOnlyReportsTheTopic) {
  // The chat exists only on the server, so A's store does not know it.
  const std::string chat = server.openChat(false, {{kA, "alice"}, {kB, "bob"}});
  im::MulChatTopicPacket topic;
  topic.chatId = chat;
  topic.topic = "\xD6\xD0\xCE\xC4";
  topic.members = {Rec(kA, "alice"), Rec(kB, "bob")};
  b->send(im::kUriMulChatTopic, sox::PacketToString(topic));
  // The reported topic bytes differ from the sent ones, so the module converts the topic before
  // reporting it.
  ASSERT_TRUE(heard("topic " + chat + " \xE4\xB8\xAD\xE6\x96\x87"));
  EXPECT_EQ(seen.events.size(), 1u);
  // A reports only the topic and stores nothing for the unknown chat.
  EXPECT_FALSE(manager().store().HasChat(chat));
}

TEST_F(MulChatLoopbackTest, StatusNoticesTravelThroughTheWrappedUserListAndQueriesAreAnswered) {
  const std::string chat = created(false);
  // B receives the value 0x103 as status 3.
  mc()->ChangeMyStatus(StringToWString(chat), 0x103);
  ASSERT_TRUE(Until([&] {
    return !b->bodies(im::kUriMulChatMemberStatus).empty() && !c->bodies(im::kUriMulChatMemberStatus).empty();
  }));
  const im::MulChatMemberStatusPacket mine =
      Decode<im::MulChatMemberStatusPacket>(b->bodies(im::kUriMulChatMemberStatus)[0]);
  EXPECT_EQ(mine.uid, kA);
  EXPECT_EQ(mine.status, 3);

  // B's notice, wrapped as the module wraps its own.
  im::MulChatMemberStatusPacket notice;
  notice.chatId = chat;
  notice.uid = kB;
  notice.status = 4;
  protocol::UserListRequest list;
  list.uri = im::kUriMulChatMemberStatus;
  list.from = kB;
  list.receivers = {kA};
  list.body = sox::PacketToString(notice);
  testserver::WrapView wrap;
  wrap.uri = protocol::UserListRequest::kUri;
  wrap.payload = sox::PacketToString(list);
  wrap.ids = {kB};
  wrap.svid = 36;
  wrap.task = 2;
  b->send(testserver::kUriWrap, testserver::MakeWrap(wrap));
  ASSERT_TRUE(heard("status " + chat + " 100002 4"));

  // The query is answered with statuses 0 for both B and C, recorded after B's earlier notice of
  // 4.
  mc()->GetMemberStatus(StringToWString(chat));
  ASSERT_TRUE(heard("status " + chat + " 100003 0"));
  EXPECT_EQ(seen.events, (Events{"status " + chat + " 100002 4", "status " + chat + " 100002 0",
                                 "status " + chat + " 100003 0"}));
}

}  // namespace
