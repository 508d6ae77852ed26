// The chat's smaller services over loopback: the assembled module logged in
// as A, a plain TCP client as B. B's forwarded voice request, friend marks
// and notices reach A's observers only where a user may send them; A's
// history, delete, security and verify-code requests are answered by the
// link server; pushed system messages are acknowledged.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "chat/chat_notice_packets.h"
#include "chat/chat_records.h"
#include "chat/sys_msg_packets.h"
#include "chat/verify_code_packets.h"
#include "chat/voice_packets.h"
#include "chatcore/im_search.h"
#include "chatcore/msg_secure.h"
#include "chatcore/sys_msg.h"
#include "chatcore/voice_manager.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/forward_packets.h"
#include "login/route_packets.h"
#include "login/user_list_request.h"
#include "module/im_module_imp.h"
#include "tests/support/link_harness.h"
#include "tests/support/lbs_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/peer_client.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/chat_services_server.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/workset_server.h"

namespace {

using linktest::Until;
using logintest::PeerClient;
using Events = std::vector<std::string>;

constexpr uint32_t kUserA = 100001;  // the module
constexpr uint32_t kUserB = 100002;  // the plain client
constexpr uint32_t kUserC = 100003;  // named by B, never logged in

// Converts the UTF-16 texts to std::string through the library's own conversion, so they fit the
// event lines.
std::string U(const std::u16string& text) { return protocol::WStringToString(text); }

// Every observer of the services under test, one line per callback.
class Recorder final : public protocol::IMSearchWatcher,
                       public protocol::ImVoiceWatcher,
                       public protocol::MsgSecureWatcher,
                       public protocol::SysMsgWatcher,
                       public protocol::IChatWatcher {
 public:
  void onImChatMsgs(const uint32_t& sum, const std::vector<protocol::ChatHistoryItem>& items,
                    const uint32_t& reqId) override {
    // Records the total, the request id, then userA:text for each returned item in order, for
    // example "history 3 9 100001_@U:m0 100001_@U:m1".
    std::string line = "history " + std::to_string(sum) + " " + std::to_string(reqId);
    for (const auto& i : items) line += " " + U(i.userA) + ":" + U(i.text.text);
    add(line);
  }
  void onDelFriendMsg(const uint32_t& value, const bool& success) override {
    add("deleted " + std::to_string(value) + (success ? " ok" : " failed"));
  }
  void onImVoiceStartReq(const uint32_t& value, const uint32_t& caller, const std::string& data) override {
    add("voice " + std::to_string(value) + " " + std::to_string(caller) + " " + data);
  }
  void onMsgSecureConfig(const uint32_t& config) override { add("config " + std::to_string(config)); }
  void onBindMobileCheck(const bool& bound) override { add(bound ? "bound" : "unbound"); }
  void onVerifyCodeSet(const uint32_t& task, const uint32_t& ret) override {
    add("codeset " + std::to_string(task) + " " + std::to_string(ret));
  }
  void onMsgSecureConfigSet(const bool& result) override { add(result ? "configset yes" : "configset no"); }
  void onSysNotice(const uint32_t& type, const std::u16string&, const std::u16string&, const std::u16string& title,
                   const std::u16string&) override {
    add("notice " + std::to_string(type) + " " + U(title));
  }
  void onPopMessage(const uint32_t& type, const std::u16string& text) override {
    add("pop " + std::to_string(type) + " " + U(text));
  }
  void onSysMsgV1(const std::u16string& text) override { add("v1 " + U(text)); }
  void onArriveInputStatus(const std::u16string& peer) override { add("typing " + U(peer)); }
  void onArriveFriendMark(const std::u16string& peer, const std::string& text) override {
    add("mark " + U(peer) + " " + text);
  }
  void onArrivePeerNotice(const std::u16string& peer, const std::u16string& text) override {
    add("peernotice " + U(peer) + " " + U(text));
  }
  // Only the first value and the data size are recorded; the ids and the data itself are ignored.
  void onSayToGrpPeerVerifyCodeRes(const uint32_t& first, const uint64_t&, const uint32_t&, const uint64_t&,
                                   const uint64_t&, const char* const&, const uint32_t& size) override {
    add("verifycode " + std::to_string(first) + " " + std::to_string(size));
  }

  bool has(const std::string& line) const { return std::find(events.begin(), events.end(), line) != events.end(); }
  Events events;

 private:
  void add(std::string line) { events.push_back(std::move(line)); }
};

class ChatServicesLoopbackTest : public ::testing::Test {
 protected:
  // workset and services attach to front, which is declared before them and so is constructed
  // first.
  ChatServicesLoopbackTest()
      : workset(front),
        services(front),
        lbsEnv(lbs) {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  }

  void SetUp() override {
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    // Each service must exist before a watcher is added to it. A failed ASSERT ends SetUp before
    // the null pointer is dereferenced.
    ASSERT_NE(module->getIMSearch(), nullptr);
    ASSERT_NE(module->getVoiceManager(), nullptr);
    ASSERT_NE(module->getMsgSecure(), nullptr);
    ASSERT_NE(module->getSysMsg(), nullptr);
    module->getIMSearch()->addWatcher(&seen);
    module->getVoiceManager()->addWatcher(&seen);
    module->getMsgSecure()->addWatcher(&seen);
    module->getSysMsg()->addWatcher(&seen);
    // Every watcher is attached before the own uid and the login, so anything pushed during login
    // is recorded.
    module->getImChat()->addWatcher(&seen);
    protocol::OwnUidMsg own;
    own.uid = kUserA;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(kUserA, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
    peer = std::make_unique<PeerClient>(front.port());
    peer->login(kUserB);
    ASSERT_TRUE(Until([&] { return front.sessionOf(kUserB).has_value(); }));
  }

  void TearDown() override {
    module->getIMSearch()->removeWatcher(&seen);
    module->getVoiceManager()->removeWatcher(&seen);
    module->getMsgSecure()->removeWatcher(&seen);
    module->getSysMsg()->removeWatcher(&seen);
    module->getImChat()->removeWatcher(&seen);
    module.reset();
  }

  // B forwards `inner` to A through the server.
  void Forward(uint32_t uri, const sox::Marshallable& inner) {
    peer->send(protocol::PCS_ForwardToPeer::kUri,
               sox::PacketToString(protocol::testing::ForwardedFrom(kUserB, kUserA, ++seq, uri, inner)));
  }
  // Polls until the exact line has been recorded.
  bool Heard(const std::string& line) {
    return Until([&] { return seen.has(line); });
  }

  TempDataDir data;
  LogCapture log;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::WorksetServices workset;
  testserver::ChatServicesServer services;
  LbsLoopbackEnv lbsEnv;
  logintest::RecordingHost host;
  Recorder seen;
  std::unique_ptr<protocol::ImModuleImp> module;
  std::unique_ptr<PeerClient> peer;
  uint32_t seq = 0;
};

TEST_F(ChatServicesLoopbackTest, WhatBForwardsReachesAOnlyWhereAUserMaySendIt) {
  protocol::UintPairStringPacket call;
  call.first = 7;
  call.second = kUserB;
  call.text = "sdp";
  // The caller field names B, who is the sender, so the voice request is passed on.
  Forward(protocol::im::voice_uri::kStartReq, call);
  ASSERT_TRUE(Heard("voice 7 100002 sdp"));

  protocol::im::FriendMarkPacket mark;
  // The mark claims to come from C but is sent by B, so it is dropped and logged.
  mark.fromUid = kUserC;
  mark.text = "not mine";
  Forward(protocol::im::notice_uri::kFriendMark, mark);
  protocol::im::SysMsgNotice notice;
  notice.title = "fake";
  // Type 5 is no pop message, so this forwarded notice is dropped. Type 101 below is passed on as
  // a pop.
  notice.type = 5;
  Forward(protocol::im::sys_uri::kNotice, notice);
  notice.type = 101;
  notice.text = "hello";
  Forward(protocol::im::sys_uri::kNotice, notice);
  ASSERT_TRUE(Heard("pop 101 hello"));
  mark.fromUid = kUserB;
  mark.text = "mine";
  Forward(protocol::im::notice_uri::kFriendMark, mark);
  ASSERT_TRUE(Heard("mark 100002_@U mine"));
  // The whole list is checked after the last forward is heard, which shows the two dropped packets
  // produced no event.
  EXPECT_EQ(seen.events, (Events{"voice 7 100002 sdp", "pop 101 hello", "mark 100002_@U mine"}));
  EXPECT_TRUE(log.has(2, "[imChat::onOrloFriendMark] from uid:100003 sent by user 100002, dropped"));
  EXPECT_TRUE(log.has(3, "[sysMsg::onGetSysMsg] type:5 forwarded by user 100002 is no pop message, dropped"));
}

TEST_F(ChatServicesLoopbackTest, HistoryAndDeletesAreAnswered) {
  // Stores three records from A to B with the texts m0, m1 and m2.
  for (uint32_t i = 0; i < 3; ++i) {
    testserver::ChatServicesServer::HistoryRecord r;
    r.userA = kUserA;
    r.userB = kUserB;
    protocol::TextChat chat;
    chat.text = u"m" + protocol::StringToWString(std::to_string(i));
    r.body = sox::PacketToString(protocol::im::TextChat4Im(chat, 0));
    services.addHistory(r);
  }
  protocol::IImSearchHost* search = module->getIMSearch();
  // Against three stored records, the call with 1 and 2 returns m0 and m1 and the call with 2 and
  // 2 returns m2. Both report the total of 3.
  search->GetImChatMsgs(u"100001_@U", u"100002_@U", 1, 2, 9, "");
  ASSERT_TRUE(Heard("history 3 9 100001_@U:m0 100001_@U:m1"));
  // The second answer comes back zipped and must still be read.
  services.setZippedHistory(true);
  // A code no port, time or id in the log can contain.
  search->GetImChatMsgs(u"100001_@U", u"100002_@U", 2, 2, 10, "vq-Code7");
  ASSERT_TRUE(Heard("history 3 10 100001_@U:m2"));
  ASSERT_EQ(services.searches().size(), 2u);
  // An empty verify code is sent as "NULL".
  EXPECT_EQ(services.searches()[0].verifyCode, "NULL");
  EXPECT_EQ(services.searches()[1].verifyCode, "vq-Code7");
  EXPECT_EQ(log.countContaining("vq-Code7"), 0u);

  services.setDeleteResult(3);
  search->DelFriendMsg(u"100001_@U", u"100002_@U", {u"a", u"b"}, 11);
  ASSERT_TRUE(Heard("deleted 11 failed"));
}

TEST_F(ChatServicesLoopbackTest, SecurityRequestsAreAnsweredByTheBackend) {
  // The answers are given in request order: 42 becomes the config, 1 bound, 6 the code-set result
  // and 1 the config-set yes.
  services.setSecureAnswers({42, 1, 0, 6, 1});
  protocol::IMsgSecureHost* secure = module->getMsgSecure();
  secure->GetMsgSecureConfig();
  ASSERT_TRUE(Heard("config 42"));
  secure->CheckBindMobile();
  ASSERT_TRUE(Heard("bound"));
  secure->SetVerifyCode(5, 7, "0000", 0);
  ASSERT_TRUE(Heard("codeset 5 6"));
  secure->SetMsgSecureConfig(1, "0000");
  ASSERT_TRUE(Heard("configset yes"));
  // The checks cover the envelopes' uid lists and, for the second, its first body byte.
  const std::vector<testserver::EnvelopeView> envelopes = services.envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  EXPECT_EQ(envelopes[1].uids, (std::vector<uint32_t>{0}));
  EXPECT_EQ(envelopes[1].body.substr(0, 1), std::string("\x02", 1));
  EXPECT_EQ(envelopes[2].uids, (std::vector<uint32_t>{kUserA}));
}

TEST_F(ChatServicesLoopbackTest, PushedSystemMessagesAreAcknowledgedAndPeersCannotFakeThem) {
  protocol::UintPairStringPacket v1;
  v1.first = 5;
  v1.text = "maintenance";
  // The server pushes a v1 message with id 5. A shows it and acknowledges it with the pair (5, A).
  ASSERT_TRUE(services.push(kUserA, protocol::im::sys_uri::kV1, sox::PacketToString(v1)));
  ASSERT_TRUE(Heard("v1 maintenance"));
  ASSERT_TRUE(Until([&] { return services.acks().size() == 1; }));
  EXPECT_EQ(services.acks()[0], std::make_pair(5u, kUserA));

  // The same kind of message as a peer message: from the server it counts,
  // from B it is dropped.
  v1.first = 6;
  v1.text = "from B";
  // The same URI and body sent as an app-peer message from B. It is dropped and logged, so id 6 is
  // never acknowledged.
  front.sendToUser(kUserA, testserver::MakePacket(testserver::kUriAppPeer,
                                                  testserver::MakeAppPeerPacket(kUserB, kUserA, 25626,
                                                                                sox::PacketToString(v1))));
  v1.first = 7;
  v1.text = "app peer";
  // Sender 0 marks the message as the server's, so it is shown and acknowledged.
  front.sendToUser(kUserA, testserver::MakePacket(testserver::kUriAppPeer,
                                                  testserver::MakeAppPeerPacket(0, kUserA, 25626,
                                                                                sox::PacketToString(v1))));
  ASSERT_TRUE(Heard("v1 app peer"));
  ASSERT_TRUE(Until([&] { return services.acks().size() == 2; }));
  // The second acknowledgement is for id 7, which confirms B's message got none.
  EXPECT_EQ(services.acks()[1], std::make_pair(7u, kUserA));
  EXPECT_FALSE(seen.has("v1 from B"));
  EXPECT_TRUE(log.has(3, "[sysMsg::onAppPeerMsg] uri:25626 from user 100002 is the server's, dropped"));

  protocol::im::SysMsgNotice notice;
  notice.title = "news";
  notice.type = 3;
  // A notice of type 3 pushed by the server is shown as a notice, not as a pop.
  ASSERT_TRUE(services.push(kUserA, protocol::im::sys_uri::kNotice, sox::PacketToString(notice)));
  ASSERT_TRUE(Heard("notice 3 news"));
}

TEST_F(ChatServicesLoopbackTest, TypingPeerNoticesAndVerifyCodesCrossTheServer) {
  // B's typing packet names A as its receiver.
  peer->send(testserver::kUriTyping, sox::PacketToString(protocol::Uint32Packet(kUserA)));
  ASSERT_TRUE(Heard("typing 100002_@U"));

  // A user-list request carrying a peer notice from B to A, with the body (B, "bob").
  protocol::UserListRequest carrier;
  carrier.uri = protocol::im::notice_uri::kPeerNotice;
  carrier.from = kUserB;
  carrier.receivers = {kUserA};
  carrier.body = sox::PacketToString(protocol::UintStringPacket(kUserB, "bob"));
  peer->send(protocol::UserListRequest::kUri, sox::PacketToString(carrier));
  ASSERT_TRUE(Heard("peernotice 100002_@U bob"));

  module->getImChat()->SendPeerNotice(u"100002_@U");
  ASSERT_TRUE(Until([&] { return !peer->bodies(protocol::im::notice_uri::kPeerNotice).empty(); }));
  protocol::UintStringPacket got;
  ASSERT_TRUE(sox::StringToPacket(peer->bodies(protocol::im::notice_uri::kPeerNotice)[0], got));
  // A's own peer notice carries A's uid as its value.
  EXPECT_EQ(got.value, kUserA);

  protocol::PCS_SayToGrpPeerVerifyCodeRes answer;
  answer.first = 4;
  services.setVerifyCodeAnswer(sox::PacketToString(answer));
  module->getImChat()->SayToGrpPeerVerifyCode(1, 2, 3, u"code");
  // The answer's first value is 4. No code data is carried, so the recorded size is 0.
  ASSERT_TRUE(Heard("verifycode 4 0"));
}

}  // namespace
