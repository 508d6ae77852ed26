// The app channels over loopback: the module object as init assembles it,
// logged in as B, and a plain TCP client of the link server as A. App byte
// messages and actions, offline app messages and actions, app status,
// general app data, plug-in data and the clients of backend services 150
// and 169 cross the link server's app side.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/app_chat.h"
#include "chatcore/app_status.h"
#include "chatcore/backend_services.h"
#include "chatcore/general_app.h"
#include "chatcore/plugin_service.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "login/forward_packets.h"
#include "module/im_module_imp.h"
#include "services/app/app_packets.h"
#include "services/app/app_test_support.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/peer_client.h"
#include "testserver/app_channels_server.h"
#include "testserver/front_server.h"
#include "testserver/im_wire.h"
#include "testserver/lbs_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using logintest::PeerClient;
using protocol::app::testing::ChatBytes;
using protocol::app::testing::RecordingAppHandler;
using protocol::app::testing::RecordingStatusHandler;
using Lines = std::vector<std::string>;

constexpr uint32_t kUserA = 100001;  // the plain client
constexpr uint32_t kUserB = 100002;  // the module
// The app id used by the handlers, the byte messages and the status and offline tests.
constexpr uint32_t kApp = 40;

// Serialises an app byte message. In the offline-action test, flags 1 are kept for an offline peer
// and flags 0 are not.
std::string AppBin(uint32_t first, uint32_t appId, const std::string& body, uint32_t sender, uint32_t peer,
                   uint32_t flags) {
  protocol::AppChatBinPacket bin;
  bin.first = first;
  bin.appId = appId;
  bin.body = body;
  bin.sender = sender;
  bin.peer = peer;
  bin.flags = flags;
  return sox::PacketToString(bin);
}

// The first and second ids and the second data are fixed, so two records differ only in appId and
// firstData.
protocol::AppDataRecord Record(uint16_t appId, std::string first) {
  protocol::AppDataRecord r;
  r.appId = appId;
  r.first = 1;
  r.firstData = std::move(first);
  r.second = 2;
  r.secondData = "second";
  return r;
}

struct App18Watcher final : protocol::IApp18Watcher {
  void onApp18Value(uint32_t sender, uint32_t value) override {
    heard.push_back(std::to_string(sender) + "=" + std::to_string(value));
  }
  Lines heard;
};

struct DataWatcher final : protocol::IGeneralAppWatcher {
  void onAppDataRes(const protocol::AppDataRecord& record) override { server.push_back(record); }
  void onUserAppData(uint32_t uid, const protocol::AppDataRecord& record) override {
    users.emplace_back(uid, record);
  }
  std::vector<protocol::AppDataRecord> server;
  std::vector<std::pair<uint32_t, protocol::AppDataRecord>> users;
};

struct PluginWatcher final : protocol::IPluginDataWatcher {
  void OnPluginData(const uint32_t& param2, const uint32_t& uri, const std::string& data) override {
    heard.push_back(std::to_string(param2) + " " + std::to_string(uri) + " " + data);
  }
  Lines heard;
};

struct Answers150 final : protocol::IService150Watcher {
  void onRes4(uint32_t d, uint32_t b, uint32_t c, uint32_t e) override {
    heard.push_back(std::to_string(d) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(e));
  }
  Lines heard;
};

struct Answers169 final : protocol::IService169Watcher {
  void onRes9(uint32_t a, uint32_t b, const std::string& c, const std::string& d, uint32_t e) override {
    heard.push_back(std::to_string(a) + " " + std::to_string(b) + " " + c + " " + d + " " + std::to_string(e));
  }
  Lines heard;
};

class AppChannelsLoopbackTest : public ::testing::Test {
 protected:
  // front is declared before apps and a, so its port exists when they are built. The load balancer
  // lists that port, so the module's login reaches the front server.
  AppChannelsLoopbackTest() : apps(front), a(front.port()) {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    SetLbsLoopbackEnv(lbs);
    // The module is built only after the environment points at the loopback balancer; each getter
    // then returns a host interface the tests drive.
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    chat = module->getIMAppChat();
    app18 = module->getApp18Client();
    status = module->getAppStatus();
    data = module->getGeneralApp();
    plugin = module->getPluginService();
  }
  // The watchers are members declared after the module, so the member destructors would destroy
  // them first while they are still registered. Removing them and destroying the module here
  // avoids that.
  ~AppChannelsLoopbackTest() override {
    if (app18) app18->removeWatcher(&app18Watcher);
    if (data) data->removeWatcher(&dataWatcher);
    if (plugin) plugin->removeWatcher(&pluginWatcher);
    module.reset();
  }

  // Each interface is checked before any watcher is attached or A logs in.
  void SetUp() override {
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(app18, nullptr);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(module->getService150Proxy(), nullptr);
    ASSERT_NE(module->getService169Proxy(), nullptr);
    app18->addWatcher(&app18Watcher);
    data->addWatcher(&dataWatcher);
    plugin->addWatcher(&pluginWatcher);
    // The wait ensures the front server holds A's session before any test sends from A or to B.
    a.login(kUserA);
    ASSERT_TRUE(Until([&] { return front.sessionOf(kUserA).has_value(); }));
  }

  // B's own uid is handed to the module before its two-step login, and the wait ends once the
  // module reports itself logged in.
  void LoginB() {
    protocol::OwnUidMsg own;
    own.uid = kUserB;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(kUserB, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
  }

  // A's packets of `uri` once `count` have come.
  std::vector<std::string> AGets(uint32_t uri, size_t count) {
    std::vector<std::string> bodies;
    // Until may give up, in which case the bodies seen so far are returned and each caller checks
    // the count.
    Until([&] {
      bodies = a.bodies(uri);
      return bodies.size() >= count;
    });
    return bodies;
  }

  LogCapture cap;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::AppChannelServices apps;
  PeerClient a;
  logintest::RecordingHost host;
  std::unique_ptr<protocol::ImModuleImp> module;
  protocol::IAppChatHost* chat = nullptr;
  protocol::IApp18ClientHost* app18 = nullptr;
  protocol::IAppStatusHost* status = nullptr;
  protocol::IGeneralAppHost* data = nullptr;
  protocol::IPluginServiceHost* plugin = nullptr;
  App18Watcher app18Watcher;
  DataWatcher dataWatcher;
  PluginWatcher pluginWatcher;
};

TEST_F(AppChannelsLoopbackTest, App18ValuesCrossTheServerWithTheSenderItStamped) {
  LoginB();
  // A claims another sender; the server names him.
  a.send(testserver::AppChannelServices::kUriAppBin,
         AppBin(1, 18, std::string("\x07\x00\x00\x00", 4), 4242, kUserB, 0));
  // A named 4242 as the sender, but B hears 100001, which is A's uid as stamped by the server.
  ASSERT_TRUE(Until([&] { return !app18Watcher.heard.empty(); }));
  EXPECT_EQ(app18Watcher.heard, Lines{"100001=7"});

  // B's reply reaches A with B stamped as sender and A as peer.
  EXPECT_TRUE(app18->Send(kUserA, 9));
  const std::vector<std::string> got = AGets(testserver::AppChannelServices::kUriAppBin, 1);
  ASSERT_EQ(got.size(), 1u);
  protocol::AppChatBinPacket bin;
  ASSERT_TRUE(sox::StringToPacket(got[0], bin));
  EXPECT_EQ(bin.first, 1u);
  EXPECT_EQ(bin.appId, 18u);
  EXPECT_EQ(bin.body, std::string("\x09\x00\x00\x00", 4));
  EXPECT_EQ(bin.sender, kUserB);
  EXPECT_EQ(bin.peer, kUserA);
}

TEST_F(AppChannelsLoopbackTest, ForwardedByteMessagesReachTheHandlerOnlyWhenTheyNameTheirSender) {
  LoginB();
  RecordingAppHandler handler(kApp);
  chat->RegisterHandler(&handler);
  // Each forward carries a byte message for app 40 that claims `claimed` as its sender, while the
  // forward itself comes from A.
  auto forward = [&](uint32_t seqId, uint32_t claimed, const std::string& text) {
    protocol::PCS_ForwardToPeer p;
    p.bits = 0x51;
    p.from = kUserA;
    p.to = kUserB;
    p.seqId = seqId;
    p.svid = 36;
    p.uri = protocol::AppChatBinPacket::kUri;
    p.body = AppBin(5, kApp, text, claimed, kUserB, 0);
    a.send(protocol::PCS_ForwardToPeer::kUri, sox::PacketToString(p));
  };
  // The forged message names 999 and is dropped with a log line; only the honest one reaches the
  // handler.
  forward(1, 999, "forged");
  forward(2, kUserA, "honest");
  ASSERT_TRUE(Until([&] { return !handler.calls.empty(); }));
  EXPECT_EQ(handler.calls, Lines{"h bin 100001 5 honest"});
  EXPECT_EQ(cap.countContaining("OnRecvBin: appid=40 names sender 999 but came from user 100001, dropped"), 1u);

  // B's own byte message reaches A forwarded, naming B.
  const uint32_t peer = kUserA;
  chat->SayBinToPeer(&handler, &peer, 3, "back");
  const std::vector<std::string> got = AGets(protocol::PCS_ForwardToPeer::kUri, 1);
  ASSERT_FALSE(got.empty());
  protocol::PCS_ForwardToPeer p;
  ASSERT_TRUE(sox::StringToPacket(got[0], p));
  EXPECT_EQ(p.from, kUserB);
  protocol::AppChatBinPacket bin;
  ASSERT_TRUE(sox::StringToPacket(p.body, bin));
  EXPECT_EQ(bin.sender, kUserB);
  EXPECT_EQ(bin.body, "back");
  chat->UnregisterHandler(&handler);
}

TEST_F(AppChannelsLoopbackTest, ActionsKeptForAnOfflineUserArriveOnceAndAreAcknowledgedOnce) {
  // Three messages with flags 1 and one with flags 0 go to B while B is offline, and the server
  // keeps only the three.
  a.send(testserver::AppChannelServices::kUriAppBin, AppBin(9, kApp, "a", kUserA, kUserB, 1));
  a.send(testserver::AppChannelServices::kUriAppBin, AppBin(3, kApp, "b", kUserA, kUserB, 1));
  a.send(testserver::AppChannelServices::kUriAppBin, AppBin(9, kApp, "c", kUserA, kUserB, 1));
  a.send(testserver::AppChannelServices::kUriAppBin, AppBin(4, kApp, "unsaved", kUserA, kUserB, 0));
  ASSERT_TRUE(Until([&] { return apps.keptActions(kUserB, kApp).size() == 3; }));
  LoginB();
  RecordingAppHandler handler(kApp);
  chat->RegisterHandler(&handler);
  // The kept actions arrive in the order they were sent. Their first values 9, 3, 9 are
  // acknowledged in one ack as {3, 9}, and the server then holds none.
  chat->GetOfflineAction(&handler, {});
  ASSERT_TRUE(Until([&] { return !apps.actionAcks().empty(); }));
  EXPECT_EQ(handler.calls, (Lines{"h bin 100001 9 a", "h bin 100001 3 b", "h bin 100001 9 c"}));
  EXPECT_EQ(apps.actionAcks(), (std::vector<std::vector<uint32_t>>{{3, 9}}));
  EXPECT_TRUE(apps.keptActions(kUserB, kApp).empty());
  chat->UnregisterHandler(&handler);
}

TEST_F(AppChannelsLoopbackTest, OfflineMessagesReachEveryHandlerAndAreAcknowledgedOnce) {
  for (uint32_t i = 0; i < 3; ++i) {
    // Each offline message comes from A and carries 20 + i, 30 + i and the text m0, m1 or m2.
    apps.addOfflineMsg(kUserB, kApp, {kUserA, 20 + i, 30 + i, ChatBytes(u"m" + std::u16string(1, u'0' + i))});
  }
  LoginB();
  RecordingAppHandler first(kApp, "1");
  RecordingAppHandler second(kApp, "2");
  chat->RegisterHandler(&first);
  chat->RegisterHandler(&second);
  // Asking through the first handler also reaches the second. Both record the count line and three
  // messages, and the server gets one ack and keeps nothing.
  chat->GetOfflineMsgCount(&first);
  chat->GetOfflineMsg(&first);
  ASSERT_TRUE(Until([&] { return apps.offlineMsgAcks() == 1; }));
  EXPECT_EQ(first.calls, (Lines{"1 msgcount 100001:3", "1 offline 100001 40 30 20 m0", "1 offline 100001 40 31 21 m1",
                                "1 offline 100001 40 32 22 m2"}));
  EXPECT_EQ(second.calls.size(), 4u);
  EXPECT_EQ(apps.offlineMsgCount(kUserB, kApp), 0u);
  chat->UnregisterHandler(&first);
  chat->UnregisterHandler(&second);
}

TEST_F(AppChannelsLoopbackTest, AppLoginStatusChangesAndOtherUsersStatus) {
  LoginB();
  RecordingStatusHandler handler(kApp);
  status->RegisterHandler(&handler);
  // Before LoginApp the status reads 2, and after the login answer it reads 1.
  EXPECT_EQ(status->GetAppStatus(&handler), 2u);
  status->LoginApp(&handler, 1);
  ASSERT_TRUE(Until([&] { return !handler.calls.empty(); }));
  EXPECT_EQ(status->GetAppStatus(&handler), 1u);

  // A logs in to the app; B asks for A's status.
  testserver::WireWriter login;
  // A's own app login for app 40 with status 3, which B later sees in the users line.
  login.u32(kApp).u16(3);
  a.send(10775, login.bytes());
  // Waits for the server's reply to A, so A's status is set before B asks for it.
  AGets(11031, 1);
  status->RequestUserStatus(&handler, {kUserA, 5});
  ASSERT_TRUE(Until([&] { return handler.calls.size() == 2; }));
  // A server-pushed change for B reaches the handler as its third call and leaves B's status at 2.
  apps.pushAppStatusChange(kUserB, kApp, 5);
  ASSERT_TRUE(Until([&] { return handler.calls.size() == 3; }));
  EXPECT_EQ(handler.calls, (Lines{"login 1", "users 100001:3", "change 2"}));
  EXPECT_EQ(status->GetAppStatus(&handler), 2u);
  status->UnregisterHandler(&handler);
}

TEST_F(AppChannelsLoopbackTest, GeneralAppDataForTheServerAndBetweenUsers) {
  LoginB();
  // 70000 bytes, more than 65535, still make the round trip to the server and back unchanged.
  data->SendDataToSrv(Record(3, std::string(70000, 's')));
  ASSERT_TRUE(Until([&] { return !dataWatcher.server.empty(); }));
  EXPECT_EQ(dataWatcher.server[0], Record(3, std::string(70000, 's')));

  // A's data for B arrives pushed, naming A.
  testserver::WrapView wrap;
  wrap.uri = 827;
  protocol::app::AppDataForUser message;
  message.uid = kUserB;
  message.record = Record(4, "from a");
  wrap.payload = sox::PacketToString(message);
  // The wrapped message names B as its target, and the watcher reports it as coming from A, the
  // connection that sent it.
  wrap.ids = {kUserB};
  wrap.svid = 59;
  wrap.task = 77;
  a.send(testserver::kUriWrap, testserver::MakeWrap(wrap));
  ASSERT_TRUE(Until([&] { return !dataWatcher.users.empty(); }));
  EXPECT_EQ(dataWatcher.users[0].first, kUserA);
  EXPECT_EQ(dataWatcher.users[0].second, Record(4, "from a"));
}

TEST_F(AppChannelsLoopbackTest, PluginDataAndFlagFourWrappedAnswersReachTheObservers) {
  LoginB();
  // Plugin data sent with param2 9 comes back with 9 and uri 0x1234, which is 4660.
  plugin->SendPluginData(0x1234, 7, 9, "abc");
  ASSERT_TRUE(Until([&] { return !pluginWatcher.heard.empty(); }));
  // Wrapped sends come back with param2 0; 0x2201 is 8705 and 0x2202 is 8706.
  plugin->SendAuto(0x2201, {kUserA}, 88, "wrapped");
  ASSERT_TRUE(Until([&] { return pluginWatcher.heard.size() == 2; }));
  plugin->SendTCP(0x2202, {}, 88, "once");
  ASSERT_TRUE(Until([&] { return pluginWatcher.heard.size() == 3; }));
  EXPECT_EQ(pluginWatcher.heard, (Lines{"9 4660 abc", "0 8705 wrapped", "0 8706 once"}));
}

TEST_F(AppChannelsLoopbackTest, Service150And169RoundTrips) {
  // The canned answers for the two services are set before B logs in.
  apps.setServiceAnswer(1174, std::string("\x07\x01\x00\x00\x00\x02\x00\x00\x00\x09\x03\x00\x00\x00", 14));
  apps.setServiceAnswer(2473, std::string("\x01\x02\x00\x00\x00\x01\x00x\x01\x00y\x05\x00\x00\x00", 15));
  LoginB();
  Answers150 answers150;
  Answers169 answers169;
  module->getService150Proxy()->setWatcher(&answers150);
  module->getService169Proxy()->setWatcher(&answers169);
  // Each request returns 0 at once, and the answers arrive later through the watchers.
  EXPECT_EQ(module->getService150Proxy()->Req3(kUserB, 5), 0);
  EXPECT_EQ(module->getService169Proxy()->Req8(kUserB, "q"), 0);
  ASSERT_TRUE(Until([&] { return !answers150.heard.empty() && !answers169.heard.empty(); }));
  EXPECT_EQ(answers150.heard, Lines{"9 1 2 3"});
  EXPECT_EQ(answers169.heard, Lines{"1 2 x y 5"});
  // The watchers are detached before the local recorders go out of scope.
  module->getService150Proxy()->setWatcher(nullptr);
  module->getService169Proxy()->setWatcher(nullptr);
}

}  // namespace
