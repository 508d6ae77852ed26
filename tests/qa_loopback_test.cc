// The question-and-answer service over loopback: two users in one world. A
// is the module object as init assembles it, logged in through the load
// balancer; B is a plain TCP client of the link server with a service of his
// own. The server relays questions, answers, world chat, input states and
// results between them.

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "chatcore/qa_system.h"
#include "engine/module_win_data_handler.h"
#include "engine/request_packet.h"
#include "login/forward_packets.h"
#include "login/request_sender.h"
#include "module/im_module_imp.h"
#include "services/qa/qa_packets.h"
#include "services/qa/qa_system.h"
#include "services/qa/qa_test_watcher.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/peer_client.h"
#include "testserver/front_server.h"
#include "testserver/im_wire.h"
#include "testserver/lbs_server.h"
#include "testserver/qa_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using protocol::qa::CQASystem;
using protocol::qa::QaRecorder;

constexpr uint32_t kUserA = 100001;  // the module
constexpr uint32_t kUserB = 100002;  // the plain client
constexpr uint32_t kWorld = 1;

// User B: logs in with a wrapped login request; his service sends on the
// socket and takes what the server sends through a dispatcher of its own,
// read whenever the test polls.
class QaPeer final : public protocol::IRequestSender {
 public:
  QaPeer(uint16_t port, uint32_t uid) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket_, asio::buffer(logintest::WrappedLoginPacket(uid)));
    qa.link().set(this);
    qa.SetMyUid(uid);
    qa.addWatcher(&watcher);
    dispatcher.addForms(CQASystem::GetFormTable(), &qa);
  }

  bool send(protocol::RequestPacket& packet) override {
    packet.writeHeader();
    asio::write(socket_, asio::buffer(packet.data(), packet.size()));
    return true;
  }

  // Hands every whole packet received so far to the dispatcher.
  void poll() {
    char chunk[4096];
    while (socket_.available() > 0) buffer_.append(chunk, socket_.read_some(asio::buffer(chunk)));
    while (std::optional<testserver::PacketView> view = testserver::ReadPacket(buffer_)) {
      if (view->length < testserver::kHeaderBytes || buffer_.size() < view->length) break;
      dispatcher.onRawData(buffer_.data(), view->length, nullptr);
      buffer_.erase(0, view->length);
    }
  }

  CQASystem qa;
  QaRecorder watcher;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  protocol::ModuleWinDataHandler dispatcher;
};

class QaLoopbackTest : public ::testing::Test {
 protected:
  QaLoopbackTest() : services(front) {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    SetLbsLoopbackEnv(lbs);
    services.setWorld({3, kWorld, 0, "Harbor", 0, "welcome"});
    services.setCitizen(kUserA, {100, 0, "alice"});
    services.setCitizen(kUserB, {10, 5, "bob"});
    services.setResultExp({{kUserB, 12}});
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
  }
  ~QaLoopbackTest() override {
    if (qa) qa->removeWatcher(&watcherA);
    module.reset();
  }

  void SetUp() override {
    qa = module->getQASystem();
    ASSERT_NE(qa, nullptr);
    qa->addWatcher(&watcherA);
    protocol::OwnUidMsg own;
    own.uid = kUserA;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(kUserA, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
    b = std::make_unique<QaPeer>(front.port(), kUserB);
  }

  // Runs the module's loop and B's reading until `pred` holds.
  bool Both(const std::function<bool()>& pred) {
    return Until([&] {
      b->poll();
      return pred();
    });
  }

  LogCapture cap;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::QaServices services;
  logintest::RecordingHost host;
  std::unique_ptr<protocol::ImModuleImp> module;
  protocol::IQASystemHost* qa = nullptr;
  QaRecorder watcherA;
  std::unique_ptr<QaPeer> b;
};

TEST_F(QaLoopbackTest, QuestionsAnswersChatAndRewardsFlowBetweenTwoUsers) {
  qa->ListenWorld(kWorld);
  b->qa.ListenWorld(kWorld);
  b->qa.GetCitizenInfo();
  ASSERT_TRUE(Both([&] { return services.listeners(kWorld).size() == 2 && !b->watcher.events.empty(); }));
  EXPECT_EQ(b->watcher.events, (std::vector<std::string>{"11 cid=100002 coins=10 exp=5"}));

  // A asks: he gets the server's qid, B the question.
  qa->SendQuestion("why is the sea salty?", "alice", 7, 3, 30, kWorld);
  ASSERT_TRUE(Both([&] { return !watcherA.questions.empty() && !b->watcher.questions.empty(); }));
  EXPECT_EQ(watcherA.events, (std::vector<std::string>{"16 taskid=7 qid=1 extra=0"}));
  EXPECT_EQ(b->watcher.events.back(), "17 qid=1 cid=100001 extra=0");
  const protocol::QAQuestionInfo& asked = b->watcher.questions[0];
  EXPECT_EQ(asked.content, "why is the sea salty?");
  EXPECT_EQ(asked.nickname, "alice");
  EXPECT_EQ(asked.reward, 30u);
  EXPECT_EQ(asked.wid, kWorld);
  EXPECT_NE(asked.time, 0u);
  EXPECT_TRUE(cap.has(1, "CQASystem receive question res, wid:1 qid:1 cid:100001 time:" +
                             std::to_string(watcherA.questions[0].time) + " reward:30 worldname:Harbor"));

  // B types and answers; A hears both. B chats in the world; A hears it.
  const protocol::MsgTextRecord answer{"rivers", "font", "", 1, 2, 3, 4};
  b->qa.SendInputStatus(kWorld, 1);
  b->qa.SendAnswerMsg(kWorld, 1, 55, kUserA, answer, 0);
  b->qa.SendChatMsg(kWorld, 56, protocol::MsgTextRecord{"hello all", "", "", 0, 0, 0, 0});
  ASSERT_TRUE(Both([&] { return watcherA.messages.size() == 2; }));
  EXPECT_EQ(watcherA.events, (std::vector<std::string>{"16 taskid=7 qid=1 extra=0", "23 qid=1 cid=100002",
                                                       "21 qid=1 from=100002", "22 wid=1 from=100002"}));
  EXPECT_EQ(watcherA.messages[0].text, answer);
  EXPECT_EQ(watcherA.messages[0].seqid, 55u);
  EXPECT_NE(watcherA.messages[0].timestamp, 0u);
  EXPECT_EQ(watcherA.messages[1].text.text1, "hello all");

  // A rewards B: B's loaded account grows by the reward and the experience.
  qa->SendResult(kWorld, 1, {protocol::QAResultInfo{kUserB, "bob", 0, 30, 0, 0}});
  ASSERT_TRUE(Both([&] { return b->watcher.results.size() == 1; }));
  const std::vector<std::string> rewarded = {"24 add=30 sub=0 exp=12", "20 qid=1 n=1"};
  EXPECT_EQ(std::vector<std::string>(b->watcher.events.end() - 2, b->watcher.events.end()), rewarded);
  EXPECT_EQ(b->qa.coins(), 40u);
  EXPECT_EQ(b->qa.exp(), 17u);
  EXPECT_EQ(services.citizen(kUserB).coins, 40u);
  EXPECT_NE(b->watcher.results[0][0].adopttime, 0u);

  // What was said is kept: the asker reads the answers, B the world's chat.
  qa->GetAnswerMsg(kWorld, 1, 0, 10);
  b->qa.GetRecentChatMsg(kWorld, 10);
  qa->GetMemberOnline(kWorld);
  ASSERT_TRUE(Both([&] { return watcherA.has("25 wid=1 n=2") && b->watcher.has("12 wid=1 n=1"); }));
  EXPECT_TRUE(watcherA.has("13 wid=1 qid=1 n=1"));
  // Nothing of A's own came back to him.
  for (const std::string& e : watcherA.events) EXPECT_NE(e.rfind("17 ", 0), 0u) << e;
}

TEST_F(QaLoopbackTest, WorldsAndListsComeFromTheServersStore) {
  services.setWorld({3, 2, 0, "Cove", kWorld, ""});
  services.setMyWorlds(kUserA, {2});
  services.setMainList({{1, "games"}});
  services.setSidGameids({{9, {3, 4}}});
  qa->GetMyWorld(0);
  qa->GetMainList();
  qa->GetSidGameid();
  qa->SetGameid(3);
  ASSERT_TRUE(Until([&] { return watcherA.has("3 worlds=2") && watcherA.has("9 n=1") && watcherA.has("2 n=1"); }));
  ASSERT_TRUE(Until([&] { return services.gameids().count(kUserA) == 1; }));
  EXPECT_EQ(services.gameids().at(kUserA), 3u);

  // A listened world the service has no information of is left out.
  qa->ListenWorld(3);
  watcherA.events.clear();
  qa->GetMyWorld(0);
  EXPECT_EQ(watcherA.events, (std::vector<std::string>{"3 worlds=2"}));
  EXPECT_TRUE(cap.has(3, "CQASystem wid:3 has no world info"));

  // A game id list forgets the worlds: the next my-world request goes out.
  ASSERT_TRUE(services.pushGameidList(kUserA, {3}));
  ASSERT_TRUE(Until([&] { return watcherA.has("1 n=1"); }));
  watcherA.events.clear();
  qa->GetMyWorld(0);
  ASSERT_TRUE(Until([&] { return watcherA.has("3 worlds=2"); }));
  EXPECT_TRUE(watcherA.has("3 worlds=2"));
}

// Other users may forward packets to the user; none of these URIs is taken
// from them.
TEST_F(QaLoopbackTest, PeersCannotForwardQuestionAndAnswerMessages) {
  const uint32_t uris[] = {1207,  1719,  83382, 80822, 82358, 82870, 78774, 81846, 84406,
                           84918, 85686, 77496, 78008, 77241, 77753, 79798, 79542, 83638,
                           85174, 80054, 85942, 76984, 76986, 77242, 77243, 77499};
  protocol::qa::PCS_QAQuestion question;
  question.question.qid = 9;
  uint32_t seq = 0;
  for (uint32_t uri : uris) {
    const protocol::PCS_ForwardToPeer p = protocol::testing::ForwardedFrom(kUserB, kUserA, ++seq, uri, question);
    front.sendToUser(kUserA, testserver::MakePacket(protocol::PCS_ForwardToPeer::kUri, sox::PacketToString(p)));
  }
  ASSERT_TRUE(Until([&] { return cap.countContaining("not taken from peers, dropped.") == std::size(uris); }));
  EXPECT_TRUE(watcherA.events.empty());
}

}  // namespace
