/*
 * Tests drive CIMAppChat through its public calls and through a ModuleWinDataHandler holding the
 * form tables of both the chat and a CImForwardToPeer, so a packet delivered by uri reaches the
 * chat either directly or after the forwarder unwraps it. Requests on the link are read back from
 * a FakeSender as uri plus hex body, forwarded byte messages from FakePeerRoutes, and handler
 * callbacks from RecordingAppHandler's call lines. LogCapture lets several tests pin exact log
 * wording.
 */
#include "services/app/im_app_chat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "chat/im_search_packets.h"
#include "engine/module_win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/login_test_fakes.h"
#include "platform/host_loop.h"
#include "services/app/app_test_support.h"
#include "services/app/im_app18_client.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::app {
namespace {

using protocol::testing::Decode;
using protocol::testing::Deliver;
using protocol::testing::FakePeerRoutes;
using protocol::testing::FakeSender;
using protocol::testing::ForwardedFrom;
using testing::ChatBytes;
using testing::RecordingAppHandler;
using Lines = std::vector<std::string>;

constexpr uint32_t kOwn = 100001;
constexpr uint32_t kPeer = 100002;
constexpr uint32_t kApp = 40;

// Builds an incoming byte message; peer is always kOwn because every delivered message is
// addressed to the user under test.
AppChatBinPacket Bin(uint32_t first, uint32_t appId, std::string body, uint32_t sender, uint32_t flags = 0) {
  AppChatBinPacket bin;
  bin.first = first;
  bin.appId = appId;
  bin.body = std::move(body);
  bin.sender = sender;
  bin.peer = kOwn;
  bin.flags = flags;
  return bin;
}

class AppChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
    routes.uid = kOwn;
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    forwarder->AllowPeerUri(AppChatBinPacket::kUri);
    chat.link().set(&sender);
    chat.SetForwardToPeer(forwarder.get());
    chat.SetMyUid(kOwn);
    // With both tables registered, a delivered PCS_ForwardToPeer goes to the forwarder and its
    // inner AppChatBinPacket then reaches the chat, which the byte-message test relies on.
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(CIMAppChat::GetFormTable(), &chat);
  }
  void TearDown() override {
    forwarder.reset();
    WinTimerRegistry::Destroy();
  }

  // The requests sent on the link since the last call, as "uri hex".
  Lines Sent() {
    Lines out;
    for (const auto& p : sender.sent) out.push_back(std::to_string(p.uri) + " " + Hex(p.body));
    // Clearing after each read makes every call return only what was sent since the previous one.
    sender.sent.clear();
    return out;
  }

  ModuleWinDataHandler dispatcher;
  FakeSender sender;
  FakePeerRoutes routes;
  std::unique_ptr<CImForwardToPeer> forwarder;
  CIMAppChat chat;
};

TEST_F(AppChatTest, RequestsCarryTheHandlersAppIdOnTheLink) {
  RecordingAppHandler h(kApp);
  chat.GetOfflineMsg(&h);
  chat.GetOfflineMsgCount(&h);
  chat.GetOfflineActionCount(&h);
  chat.GetOfflineAction(&h, {7, 3});
  // Every body starts with 28 00 00 00, the handler's app id 40 as a little-endian word;
  // GetOfflineAction adds the id count 2 and then the ids 7 and 3 in the order given.
  EXPECT_EQ(Sent(), (Lines{"407 28 00 00 00", "919 28 00 00 00", "1687 28 00 00 00",
                           "2455 28 00 00 00 02 00 00 00 07 00 00 00 03 00 00 00"}));
}

TEST_F(AppChatTest, AppActionKeepsTheSaveBitAloneInTheFlags) {
  RecordingAppHandler h(kApp);
  struct Case {
    uint8_t save;
    const char* flags;
  };
  // A save of 7 gives flags 01 00 00 00 like 1 does, so the flags word carries a single bit, while
  // the log line still shows the raw save value.
  for (const Case& c : {Case{0, "00 00 00 00"}, Case{1, "01 00 00 00"}, Case{7, "01 00 00 00"}}) {
    LogCapture cap;
    EXPECT_TRUE(chat.AppAction(&h, kPeer, 0x0203, "xy", c.save));
    // Body traced: 03 02 00 00 is uri 0x0203, 28 00 00 00 app id 40, 02 00 the two-byte length of
    // "xy", 78 79 its bytes, A1 86 01 00 and A2 86 01 00 the uids 100001 and 100002, then the
    // flags word; the log writes 0x0203 as 2|3, high byte then low.
    EXPECT_EQ(Sent(), Lines{std::string("10788 03 02 00 00 28 00 00 00 02 00 78 79 A1 86 01 00 A2 86 01 00 ") +
                            c.flags});
    EXPECT_TRUE(cap.has(1, "AppAction: appid:40 peer:100002 uri:2|3 save:" + std::to_string(c.save) + " send ok."));
  }
}

TEST_F(AppChatTest, App18SendsOneValueAsActionOneAndReportsOnlyWholeValuesOfActionOne) {
  ImApp18Client app18;
  app18.Attach(&chat);
  EXPECT_TRUE(app18.Send(kPeer, 7));
  // Send(kPeer, 7) becomes an action with uri 1 for app 18 (12 00 00 00) whose four-byte body
  // carries the value 7, followed by both uids and zero flags.
  EXPECT_EQ(Sent(), Lines{"10788 01 00 00 00 12 00 00 00 04 00 07 00 00 00 A1 86 01 00 A2 86 01 00 00 00 00 00"});

  struct Watcher : IApp18Watcher {
    void onApp18Value(uint32_t from, uint32_t value) override {
      heard.push_back(std::to_string(from) + "=" + std::to_string(value));
    }
    Lines heard;
  } watcher;
  app18.addWatcher(&watcher);
  LogCapture cap;
  // Only the first delivery is reported: the second has first word 2 rather than 1, and the third
  // has first word 1 but only two bytes, so it is logged and dropped.
  Deliver(dispatcher, AppChatBinPacket::kUri, Bin(1, 18, std::string("\x09\x00\x00\x00", 4), kPeer));
  Deliver(dispatcher, AppChatBinPacket::kUri, Bin(2, 18, std::string("\x05\x00\x00\x00", 4), kPeer));
  Deliver(dispatcher, AppChatBinPacket::kUri, Bin(1, 18, std::string("\x05\x00", 2), kPeer));
  EXPECT_EQ(watcher.heard, Lines{"100002=9"});
  EXPECT_EQ(cap.countContaining("[ImApp18Client] value from 100002 has 2 bytes, not reported"), 1u);
  app18.removeWatcher(&watcher);
}

TEST_F(AppChatTest, ByteMessageFromAPeerMustNameHimTheServerIsTrusted) {
  RecordingAppHandler h(kApp);
  chat.RegisterHandler(&h);
  LogCapture cap;
  // Forwarded by kPeer: once honest, once claiming to be someone else.
  Deliver(dispatcher, PCS_ForwardToPeer::kUri, ForwardedFrom(kPeer, kOwn, 1, AppChatBinPacket::kUri,
                                                              Bin(5, kApp, "hi", kPeer)));
  Deliver(dispatcher, PCS_ForwardToPeer::kUri, ForwardedFrom(kPeer, kOwn, 2, AppChatBinPacket::kUri,
                                                              Bin(6, kApp, "forged", 4242)));
  // Handed on by the server: taken as it is.
  Deliver(dispatcher, AppChatBinPacket::kUri, Bin(8, kApp, "kept", 4242));
  // Call lines read "h bin sender first body": the honest forwarded message and the server's
  // arrive, the forged one naming 4242 does not, although the server may name 4242 freely.
  EXPECT_EQ(h.calls, (Lines{"h bin 100002 5 hi", "h bin 4242 8 kept"}));
  EXPECT_EQ(cap.countContaining("OnRecvBin: appid=40 names sender 4242 but came from user 100002, dropped"), 1u);
  EXPECT_TRUE(cap.has(1, "OnRecvBin: appid=40, peerId=100002, bin.size()=2"));
}

TEST_F(AppChatTest, SayBinToPeerGoesThroughTheForwarderWithTheOwnUid) {
  RecordingAppHandler h(kApp);
  const uint32_t peer = kPeer;
  // The value 99 becomes the bin's first word, the handler supplies app id 40 and the sender is
  // the uid given to SetMyUid.
  chat.SayBinToPeer(&h, &peer, 99, "abc");
  ASSERT_EQ(routes.sent.size(), 1u);
  const PCS_ForwardToPeer forward = Decode<PCS_ForwardToPeer>(routes.sent[0].body);
  EXPECT_EQ(forward.uri, AppChatBinPacket::kUri);
  EXPECT_EQ(forward.to, kPeer);
  const AppChatBinPacket bin = Decode<AppChatBinPacket>(forward.body);
  EXPECT_EQ(bin.first, 99u);
  EXPECT_EQ(bin.appId, kApp);
  EXPECT_EQ(bin.body, "abc");
  EXPECT_EQ(bin.sender, kOwn);
  EXPECT_EQ(bin.peer, kPeer);
  EXPECT_EQ(bin.flags, 0u);
}

TEST_F(AppChatTest, BodiesTooLongForTheirFieldAreLoggedAndNothingLeaves) {
  RecordingAppHandler h(kApp);
  const uint32_t peer = kPeer;
  // 65536 is one more than the two-byte length field can hold, so both calls refuse it; 65535
  // still goes out.
  const std::string big(65536, 'x');
  LogCapture cap;
  EXPECT_FALSE(chat.AppAction(&h, kPeer, 1, big, 0));
  chat.SayBinToPeer(&h, &peer, 1, big);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(routes.sent.empty());
  // The refused AppAction logs its uri 10788 as 42|36, high byte then low.
  EXPECT_EQ(cap.countContaining("request uri:42|36 not sent"), 1u);
  EXPECT_EQ(cap.countContaining("[CIMAppChat::SayBinToPeer] appid=40 body of 65536 bytes does not fit, not sent"), 1u);
  // The largest that fits still goes.
  EXPECT_TRUE(chat.AppAction(&h, kPeer, 1, std::string(65535, 'x'), 0));
}

TEST_F(AppChatTest, NullArgumentsAreRefusedWithALogLine) {
  LogCapture cap;
  const uint32_t peer = kPeer;
  chat.RegisterHandler(nullptr);
  chat.GetOfflineMsg(nullptr);
  EXPECT_FALSE(chat.AppAction(nullptr, kPeer, 1, "", 0));
  chat.SayBinToPeer(nullptr, &peer, 1, "");
  RecordingAppHandler h(kApp);
  chat.SayBinToPeer(&h, nullptr, 1, "");
  chat.DelFriendMsg(0, u"1_@U", u"2_@U", {u"m"}, nullptr);
  EXPECT_EQ(chat.SayToPeer(nullptr, kPeer, TextChat{}), 0u);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(routes.sent.empty());
  // Seven calls, seven lines: a null handler in RegisterHandler, GetOfflineMsg, AppAction,
  // SayBinToPeer and SayToPeer, a null peer pointer in SayBinToPeer and a null value pointer in
  // DelFriendMsg.
  EXPECT_EQ(cap.countContaining("refused"), 7u);
}

TEST_F(AppChatTest, DelFriendMsgSendsOnlyWhenBothKeysNameUsers) {
  const uint32_t value = 77;
  struct Case {
    std::u16string a;
    std::u16string b;
    bool sent;
  };
  for (const Case& c : {Case{u"5_@U", u"6_@U", true}, Case{u"5_@U", u"x", false}, Case{u"", u"6_@U", false},
                        Case{u"0", u"6", false}}) {
    LogCapture cap;
    chat.DelFriendMsg(123, c.a, c.b, {u"m1", u"\u00e9"}, &value);
    ASSERT_EQ(sender.sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      EXPECT_EQ(cap.countContaining("[CIMAppChat::DelFriendMsg] a key names no user, not sent"), 1u);
      continue;
    }
    const im::PSS_DelMsg del = Decode<im::PSS_DelMsg>(sender.sent[0].body);
    EXPECT_EQ(sender.sent[0].uri, 311u);
    EXPECT_EQ(del.uid, 5u);
    EXPECT_EQ(del.bid, 6u);
    EXPECT_EQ(del.reqValue, 77u);
    EXPECT_EQ(del.msgIds, (std::vector<std::string>{"m1", "\xC3\xA9"}));
    EXPECT_TRUE(cap.has(1, "[IMSearch::DelFriendMsg]: send PSS_DelMsg bid=[6] ok!"));
    sender.sent.clear();
  }
}

TEST_F(AppChatTest, SayToPeerOnlyForAppIdsThatFitTheChatTypeByte) {
  struct Case {
    uint32_t appId;
    const char* line;
  };
  // Ids 16 and 256 fall outside kFirstTextAppId..kLastTextAppId and are refused first; 17 and 255
  // pass that check and stop only because the fixture never calls SetTextService. Both paths
  // return 0.
  for (const Case& c : {Case{16, "cannot travel as chat"}, Case{256, "cannot travel as chat"},
                        Case{17, "no text service"}, Case{255, "no text service"}}) {
    RecordingAppHandler h(c.appId);
    LogCapture cap;
    EXPECT_EQ(chat.SayToPeer(&h, kPeer, TextChat{}), 0u);
    EXPECT_EQ(cap.countContaining(c.line), 1u) << c.appId;
    EXPECT_TRUE(cap.has(1, "[CIMAppChat::SayToPeer]: peerid=100002,appid=" + std::to_string(c.appId) + " begin"));
  }
}

TEST_F(AppChatTest, OfflineMessagesReachEveryHandlerAndAreAcknowledgedOnce) {
  RecordingAppHandler a(kApp, "a");
  RecordingAppHandler b(kApp, "b");
  RecordingAppHandler other(kApp + 1, "o");
  chat.RegisterHandler(&a);
  chat.RegisterHandler(&b);
  chat.RegisterHandler(&other);
  AppOfflineMsgList list;
  list.appId = kApp;
  for (uint32_t i = 1; i <= 3; ++i) list.records.push_back({});
  for (uint32_t i = 0; i < 3; ++i) {
    list.records[i].sender = 10 + i;
    list.records[i].second = 20 + i;
    list.records[i].third = 30 + i;
    list.records[i].text = ChatBytes(u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  }
  LogCapture cap;
  Deliver(dispatcher, 663, list);
  // Call lines read sender, app id, third, second, text, so the handler gets the record's third
  // field before its second; both app-40 handlers get every record, the app-41 one none.
  EXPECT_EQ(a.calls, (Lines{"a offline 10 40 30 20 t0", "a offline 11 40 31 21 t1", "a offline 12 40 32 22 t2"}));
  EXPECT_EQ(b.calls.size(), 3u);
  EXPECT_TRUE(other.calls.empty());
  // One acknowledgement for the whole list, carrying only the app id.
  EXPECT_EQ(Sent(), Lines{"1431 28 00 00 00"});
  EXPECT_TRUE(cap.has(1, "App: offline msg res. appid:40 num:3"));

  // An unreadable record ends the handling: no later record, no acknowledgement, no line.
  a.calls.clear();
  list.records[1].text = "\x01";
  LogCapture cap2;
  Deliver(dispatcher, 663, list);
  EXPECT_EQ(a.calls, Lines{"a offline 10 40 30 20 t0"});
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(cap2.countContaining("App: offline msg res."), 0u);

  // An empty list is not acknowledged.
  list.records.clear();
  Deliver(dispatcher, 663, list);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(AppChatTest, OfflineActionsAreAcknowledgedOnceWithTheirFirstWordsAscending) {
  RecordingAppHandler h(kApp);
  chat.RegisterHandler(&h);
  AppOfflineActionList list;
  list.appId = kApp;
  list.actions = {Bin(9, kApp, "a", 5), Bin(3, kApp, "b", 6), Bin(9, kApp, "c", 5)};
  LogCapture cap;
  Deliver(dispatcher, 2711, list);
  EXPECT_EQ(h.calls, (Lines{"h bin 5 9 a", "h bin 6 3 b", "h bin 5 9 c"}));
  // The acknowledgement holds the distinct first words ascending: count 2, then 3 and 9, though
  // the actions themselves were handed on as 9, 3, 9.
  EXPECT_EQ(Sent(), Lines{"2967 28 00 00 00 02 00 00 00 03 00 00 00 09 00 00 00"});
  EXPECT_TRUE(cap.has(1, "AppAction: offline msg res. appid:40 num:3"));
  list.actions.clear();
  Deliver(dispatcher, 2711, list);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(AppChatTest, CountsReachTheirSlots) {
  RecordingAppHandler h(kApp);
  chat.RegisterHandler(&h);
  Uint32WithMapPacket counts;
  counts.value = kApp;
  counts.values = {{1, 2}, {3, 4}};
  LogCapture cap;
  Deliver(dispatcher, 1175, counts);
  Deliver(dispatcher, 1943, counts);
  Deliver(dispatcher, 2199, counts);
  // Uris 1175, 1943 and 2199 reach the message-count answer, the action-count answer and the
  // action-count notice, each with the map unchanged.
  EXPECT_EQ(h.calls, (Lines{"h msgcount 1:2 3:4", "h actioncount 1:2 3:4", "h actionnotify 1:2 3:4"}));
  EXPECT_TRUE(cap.has(1, "App: offlie msg count res. appid:40 num:2"));
  EXPECT_TRUE(cap.has(1, "AppAction: get offline action count ok. appid:40 num:2"));
  EXPECT_TRUE(cap.has(1, "AppAction: notify offline action count. appid:40 num:2"));
}

TEST_F(AppChatTest, HandlersRegisteredTwiceAreCalledTwiceAndUnregisterTakesOnlyTheGivenOne) {
  RecordingAppHandler a(kApp, "a");
  RecordingAppHandler b(kApp, "b");
  chat.RegisterHandler(&a);
  chat.RegisterHandler(&b);
  chat.RegisterHandler(&a);
  // a, registered twice, is called twice per message; one UnregisterHandler(&a) removes both
  // entries, since afterwards a gets nothing while b still does.
  chat.OnAppMessageArrive(kApp, 5, TextChat{{}, u"x", 1}, 2, 3, 4);
  EXPECT_EQ(a.calls, (Lines{"a msg 5 x 2 3 4", "a msg 5 x 2 3 4"}));
  EXPECT_EQ(b.calls.size(), 1u);
  chat.UnregisterHandler(&a);
  a.calls.clear();
  b.calls.clear();
  chat.OnAppMessageArrive(kApp, 5, TextChat{}, 2, 3, 4);
  EXPECT_TRUE(a.calls.empty());
  EXPECT_EQ(b.calls.size(), 1u);
}

TEST_F(AppChatTest, HandlersMayRegisterAndUnregisterInsideACallback) {
  RecordingAppHandler a(kApp, "a");
  RecordingAppHandler b(kApp, "b");
  RecordingAppHandler late(kApp, "late");
  chat.RegisterHandler(&a);
  chat.RegisterHandler(&b);
  // The first removes the second and adds a third: the second is not called
  // any more, the third only from the next message on.
  bool first = true;
  a.during = [&] {
    if (!first) return;
    first = false;
    chat.UnregisterHandler(&b);
    chat.RegisterHandler(&late);
  };
  // Traced: a runs first and removes b before b's turn, so b is skipped; late is added during the
  // walk but only visited from the next message on.
  chat.OnAppMessageArrive(kApp, 5, TextChat{}, 0, 0, 0);
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_TRUE(b.calls.empty());
  EXPECT_TRUE(late.calls.empty());
  // A handler that removes itself is still safe to walk past.
  late.during = [&] { chat.UnregisterHandler(&late); };
  // Here late is called once and removes itself, so the next message reaches only a: a totals 3
  // calls, late 1.
  chat.OnAppMessageArrive(kApp, 5, TextChat{}, 0, 0, 0);
  chat.OnAppMessageArrive(kApp, 5, TextChat{}, 0, 0, 0);
  EXPECT_EQ(a.calls.size(), 3u);
  EXPECT_EQ(late.calls.size(), 1u);
}

}  // namespace
}  // namespace protocol::app
