// The game information collector through the whole module: logged in
// through the load balancer, service 101 on the link server, the add-on
// archive on a loopback HTTP server, a temporary game folder named by the
// registry stand-in, a fake process list and the manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chatcore/game_info_collector.h"
#include "login/forward_packets.h"
#include "module/im_module_imp.h"
#include "platform/commonlib/file_data.h"
#include "platform/commonlib/process_list.h"
#include "platform/commonlib/zip_test_support.h"
#include "platform/fetchlib/http_req_adv.h"
#include "platform/host_loop.h"
#include "services/game/game_info_collector.h"
#include "services/game/game_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/live_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_fixture.h"
#include "tests/support/peer_client.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/forward_relay.h"
#include "testserver/front_server.h"
#include "testserver/game_info_server.h"
#include "testserver/http_file_server.h"
#include "testserver/im_wire.h"
#include "testserver/lbs_server.h"

namespace {

namespace fs = std::filesystem;
using linktest::Until;
using testserver::GameInfoServices;
using testserver::HttpFileServer;

constexpr uint32_t kUser = 100001;
constexpr uint32_t kPeer = 100002;
// Tick advances the clock by exactly one of these periods, so each Tick gives the collector one
// check.
constexpr uint32_t kPeriod = protocol::imgame::CGameInfoCollector::kCheckPeriodMs;
constexpr char kFn[] = "protocol::imgame::CGameInfoCollector::";

// Builds the prefix the collector's log lines carry, e.g. Tagged("CheckGameStatus", "Stop") gives
// "[CGameInfoCollector::protocol::imgame::CGameInfoCollector::CheckGameStatus] Stop".
std::string Tagged(const char* op, const std::string& rest) {
  return std::string("[CGameInfoCollector::") + kFn + op + "] " + rest;
}

class GameInfoLoopbackTest : public ::testing::Test {
 protected:
  GameInfoLoopbackTest() {
    hostloop::UseManualClock();
    commonlib::usystem::SetProcessSource(&procs);
    game = data.path() / "game";
    fs::create_directories(game / "Interface/AddOns");
    gametest::WriteRegistry(data.path(), game.string());
    // A real zip whose .toc states version 2.1, matching the version that Allow gives the server.
    archive = Zip({{"RelationInfo.toc", "## Version: 2.1\n"}, {"RelationInfo.lua", "-- add-on\n"}});
    http.set("/addon.zip", {HttpFileServer::Kind::kBytes, archive, {}});
    // The load balancer sends the client to the front server's port.
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    protocol::OwnUidMsg own;
    own.uid = kUser;
    own.flag = 1;
    module->handleMessage(&own);
    collector = module->getGameInfoCollector();
    collector->addWatcher(&heard);
  }
  // Teardown runs in reverse: the watcher comes off before the module it belongs to is destroyed,
  // and the front server stops only after the module is gone.
  ~GameInfoLoopbackTest() override {
    collector->removeWatcher(&heard);
    module.reset();
    front.stop();
    commonlib::usystem::SetProcessSource(nullptr);
    hostloop::UseRealClock();
  }

  // The archive is written to a temporary file, read back as bytes and removed, so the data folder
  // holds no extra file.
  std::string Zip(const std::vector<ziptest::ZipEntry>& entries) {
    const fs::path tmp = data.path() / "made.zip";
    EXPECT_TRUE(ziptest::WriteZip(tmp, entries));
    std::string bytes = gametest::ReadFile(tmp);
    fs::remove(tmp);
    return bytes;
  }
  // GetFileMD5 takes a path, so the bytes go through a temporary file, which is removed
  // afterwards.
  std::string Md5(const std::string& bytes) {
    const fs::path tmp = data.path() / "md5.bin";
    gametest::WriteFile(tmp, bytes);
    std::string md5 = commonlib::ufile::GetFileMD5(tmp);
    fs::remove(tmp);
    return md5;
  }
  void LogIn() {
    module->getImLogin()->login(kUser, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));
  }
  // Sets the plugin answer (type 0, version 2.1, the url and md5), asks the collector, and waits
  // for exactly one more plugin answer at the watcher.
  void Allow(const std::string& url, const std::string& md5) {
    games.setPluginInfo({0, "2.1", url, md5, 1});
    const size_t before = heard.plugin.size();
    collector->GetPluginInfo(0);
    ASSERT_TRUE(Until([&] { return heard.plugin.size() == before + 1; }));
  }
  // One check period with the server answering its pings, then the network
  // until `pred`.
  bool Tick(const std::function<bool()>& pred) {
    return linktest::AdvanceWithLiveLink(static_cast<protocol::im::imLogin&>(*module->getImLogin()), kPeriod) &&
           Until(pred);
  }
  bool Logged(const std::string& line) {
    return Until([&] { return cap.has(1, line); });
  }
  // seqId is the base64 of the game folder path; the tests expect result 0 after a good install, 3
  // after an md5 mismatch and 7 after a refused archive.
  std::string InitLine(uint32_t result) const {
    return Tagged("CheckGameStatus", "plugin init. type:(0), seqId:(" +
                                         protocol::imgame::PathToBase64(GameFolder()) + "), result:(" +
                                         std::to_string(result) + ").");
  }
  // Each byte of the path becomes one char16_t and a slash is appended, e.g. "/tmp/d/game" gives
  // u"/tmp/d/game/".
  std::u16string GameFolder() const {
    std::u16string text;
    for (char c : game.string()) text.push_back(static_cast<char16_t>(c));
    return text + u'/';
  }
  fs::path AddOn() const { return game / "Interface/AddOns/RelationInfo"; }

  // Declared first, so the temporary folder is made before and removed after every member that
  // writes into it.
  TempDataDir data;
  LogCapture cap;
  gametest::FakeProcesses procs;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  // Registers its handlers on front, so it must be declared after front.
  GameInfoServices games{front};
  HttpFileServer http;
  LbsLoopbackEnv lbsEnv{lbs};
  logintest::RecordingHost host;
  gametest::GameRecorder heard;
  std::string archive;
  fs::path game;
  std::unique_ptr<protocol::ImModuleImp> module;
  protocol::IGameInfoCollectorHost* collector = nullptr;
};

TEST_F(GameInfoLoopbackTest, DownloadInstallAndReportWhenTheGameEnds) {
  LogIn();
  procs.Run((game / "WoW.exe").string());
  Allow(http.url("/addon.zip"), Md5(archive));
  // The watcher hears type 0 with status 1.
  EXPECT_EQ(heard.plugin.back(), (std::pair<uint32_t, uint32_t>{0, 1}));
  // The plugin-info request went out exactly once, with this body.
  EXPECT_EQ(games.requests(GameInfoServices::kUriPluginInfoReq), (std::vector<std::string>{Bytes("00 01 00 00 00")}));
  // The download's completion installs into the folder the registry names.
  ASSERT_TRUE(Until([&] { return fs::exists(AddOn() / "RelationInfo.toc"); }));
  // The archive was fetched exactly once.
  EXPECT_EQ(http.hits("/addon.zip"), 1);
  EXPECT_EQ(gametest::ReadFile(AddOn() / "RelationInfo.lua"), "-- add-on\n");
  // The temporary archive is removed after a good install.
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/_tmp.7z"));

  // The first check sees the game running: the add-on is current.
  ASSERT_TRUE(Tick([&] { return cap.has(1, InitLine(0)); }));
  // Two account folders, each with its own saved-variables file.
  gametest::WriteFile(game / "WTF/Account/ALICE/SavedVariables/RelationInfo.lua",
                      "RelationInfoDB = \"alice-data\"\n");
  gametest::WriteFile(game / "WTF/Account/BOB/SavedVariables/RelationInfo.lua", "RelationInfoDB = \"bob\"\n");

  // The game ends: one report per account file.
  procs.StopAll();
  // Once the game has stopped, the next check sends one report per account file.
  ASSERT_TRUE(Tick([&] { return games.requests(GameInfoServices::kUriReport).size() == 2; }));
  EXPECT_EQ(Hex(games.requests(GameInfoServices::kUriReport)[0]),
            "00 00 00 00 00 0A 00 61 6C 69 63 65 2D 64 61 74 61");
  EXPECT_EQ(Hex(games.requests(GameInfoServices::kUriReport)[1]), "00 00 00 00 00 03 00 62 6F 62");
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "Stop")));
}

TEST_F(GameInfoLoopbackTest, WrongMd5InstallsNothing) {
  LogIn();
  Allow(http.url("/addon.zip"), Md5("something else"));
  // The md5 check fails right after the download, before any game runs.
  ASSERT_TRUE(Logged("[CGameInfoCollector::VerifyPlugin] md5 don't match, type:(0)"));
  procs.Run((game / "WoW.exe").string());
  // The next check, with the game running, reports result 3 and installs nothing.
  ASSERT_TRUE(Tick([&] { return cap.has(1, InitLine(3)); }));
  EXPECT_FALSE(fs::exists(AddOn()));
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/_tmp.7z"));
  // The failing check fetched the archive a second time.
  ASSERT_TRUE(Until([&] { return http.hits("/addon.zip") == 2; })) << "the check fetched again";
}

TEST_F(GameInfoLoopbackTest, ArchiveLeavingTheAddOnFolderIsRefused) {
  // The "../evil" entry would land in Interface rather than in the add-on folder.
  const std::string evil = Zip({{"RelationInfo.toc", "## Version: 2.1\n"}, {"../evil", "x"}});
  http.set("/evil.zip", {HttpFileServer::Kind::kBytes, evil, {}});
  LogIn();
  Allow(http.url("/evil.zip"), Md5(evil));
  // The download succeeded, and the archive stays on disk as _tmp.7z because nothing was extracted
  // from it.
  ASSERT_TRUE(Until([&] { return fs::exists(game / "Interface/AddOns/_tmp.7z"); }));
  procs.Run((game / "WoW.exe").string());
  // The check refuses the archive with result 7; neither the add-on nor the escaping file exists
  // at any level.
  ASSERT_TRUE(Tick([&] { return cap.has(1, InitLine(7)); }));
  EXPECT_FALSE(fs::exists(AddOn()));
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/evil"));
  EXPECT_FALSE(fs::exists(game / "Interface/evil"));
}

TEST_F(GameInfoLoopbackTest, OnlyHttpIsFetched) {
  gametest::WriteFile(data.path() / "local.zip", archive);
  LogIn();
  // A file url is refused outright with a "download fail" line, even though its md5 matches.
  Allow("file://" + (data.path() / "local.zip").string(), Md5(archive));
  ASSERT_TRUE(Logged(Tagged("OnHttpReqAdvCompleted", "download fail. url:file://" +
                                                         (data.path() / "local.zip").string())));
  EXPECT_FALSE(fs::exists(data.path() / "RelationInfo"));
  // A redirect to a file url is refused as well.
  http.set("/moved", {HttpFileServer::Kind::kRedirect, {}, "file://" + (data.path() / "local.zip").string()});
  // An md5 of "x" can never match; what the test checks is the failure logged for the redirecting
  // url itself.
  Allow(http.url("/moved"), "x");
  ASSERT_TRUE(Logged(Tagged("OnHttpReqAdvCompleted", "download fail. url:" + http.url("/moved"))));
  EXPECT_FALSE(fs::exists(data.path() / "RelationInfo"));
}

TEST_F(GameInfoLoopbackTest, FailedDownloadsKeepTheEarlierArchive) {
  LogIn();
  // The archive from an earlier fetch, which no failed download may replace.
  gametest::WriteFile(data.path() / "RelationInfo", "earlier");
  // Three failures: a body cut off after 10 bytes, a body one byte over the limit, and /missing,
  // which the server does not have.
  http.set("/cut", {HttpFileServer::Kind::kCutOff, archive.substr(0, 10), {}});
  http.set("/big", {HttpFileServer::Kind::kBytes, std::string(fetchlib::kMaxHttpBodyBytes + 1, 'z'), {}});
  http.set("/empty", {HttpFileServer::Kind::kBytes, "", {}});
  for (const char* path : {"/cut", "/big", "/missing"}) {
    Allow(http.url(path), "x");
    ASSERT_TRUE(Logged(Tagged("OnHttpReqAdvCompleted", std::string("download fail. url:") + http.url(path))));
  }
  // An empty body is logged as "empty data" rather than "download fail".
  Allow(http.url("/empty"), "x");
  ASSERT_TRUE(Logged(Tagged("OnHttpReqAdvCompleted", "empty data. url:" + http.url("/empty"))));
  EXPECT_EQ(gametest::ReadFile(data.path() / "RelationInfo"), "earlier");
  // The fetcher's temporary bodies start with "fetch_"; none may be left in the data folder.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data.path())) {
    if (e.path().filename().string().rfind("fetch_", 0) == 0) left.push_back(e.path().string());
  }
  EXPECT_TRUE(left.empty()) << "no temporary body is left";
}

TEST_F(GameInfoLoopbackTest, SlowDownloadIsCancelledWithTheModule) {
  // A request the server never completes.
  http.set("/slow", {HttpFileServer::Kind::kSlow, {}, {}});
  LogIn();
  Allow(http.url("/slow"), "x");
  ASSERT_TRUE(Until([&] { return http.hits("/slow") == 1; }));
  EXPECT_EQ(fetchlib::LiveHttpRequests(), 1u);
  collector->removeWatcher(&heard);
  // Destroying the module cancels its live request.
  module.reset();
  EXPECT_EQ(fetchlib::LiveHttpRequests(), 0u);
  // A fresh module and collector, so the fixture's destructor still has a watcher to remove and a
  // module to reset.
  module = std::make_unique<protocol::ImModuleImp>();
  module->init();
  collector = module->getGameInfoCollector();
  collector->addWatcher(&heard);
}

// The game ended since the last check: the logout's last check reports it,
// and the report reaches the server before the link goes.
TEST_F(GameInfoLoopbackTest, TheLogoutsLastCheckReachesTheServer) {
  // A matching archive and a .toc stating 2.1 are already on disk, so nothing is downloaded.
  gametest::WriteFile(data.path() / "RelationInfo", archive);
  gametest::WriteFile(AddOn() / "RelationInfo.toc", "## Version: 2.1\n");
  gametest::WriteFile(AddOn() / "mine", "left alone");
  LogIn();
  procs.Run((game / "WoW.exe").string());
  Allow(http.url("/addon.zip"), Md5(archive));
  ASSERT_TRUE(Tick([&] { return cap.has(1, InitLine(0)); }));
  EXPECT_EQ(http.hits("/addon.zip"), 0) << "the archive on disk matched";
  EXPECT_EQ(gametest::ReadFile(AddOn() / "mine"), "left alone") << "the add-on naming the version stays";
  // An account file sitting directly in the account folder is reported too.
  gametest::WriteFile(game / "WTF/Account/A/RelationInfo.lua", "RelationInfoDB = \"last\"\n");
  procs.StopAll();
  // logout runs one last check; the report must leave before the link closes, which the missing
  // dispatch-failure line confirms.
  module->getImLogin()->logout();
  ASSERT_TRUE(Until([&] { return games.requests(GameInfoServices::kUriReport).size() == 1; }));
  EXPECT_EQ(Hex(games.requests(GameInfoServices::kUriReport)[0]), "00 00 00 00 00 04 00 6C 61 73 74");
  EXPECT_TRUE(cap.has(1, "[CGameInfoCollector::Report] type:(0), success."));
  EXPECT_FALSE(cap.has(1, "ImLogin: dispatch faild. Im logout."));
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "Stop")));
  // The timer is gone: nothing scans any more.
  const int scans = procs.scans();
  strandtest::AdvanceSettled(2 * kPeriod);
  EXPECT_EQ(procs.scans(), scans);
}

TEST_F(GameInfoLoopbackTest, BottomInfoAndConfigThroughTheServer) {
  LogIn();
  // Two entries for id 1; the watcher's map keeps the first, "first".
  games.setBottomInfo({{1, "first"}, {1, "again"}, {2, "two"}});
  collector->GetBottomInfo(1);  // the game never started: nothing is asked
  collector->GetBottomInfo(2);
  // The single request for id 2 yields one answer holding both ids.
  ASSERT_TRUE(Until([&] { return heard.bottom.size() == 1; }));
  EXPECT_EQ(heard.bottom[0], (std::map<uint32_t, std::string>{{1, "first"}, {2, "two"}}));
  EXPECT_EQ(games.requests(GameInfoServices::kUriBottomReq), (std::vector<std::string>{Bytes("00 00 00 00 02")}));

  // With config status 2, SetGameBuddyConfig removes the add-on's .toc and the watcher hears {0,
  // 2}.
  games.setConfigStatus(2);
  gametest::WriteFile(AddOn() / "RelationInfo.toc", "x");
  collector->SetGameBuddyConfig(0, 6);
  ASSERT_TRUE(Until([&] { return heard.config.size() == 1; }));
  EXPECT_EQ(heard.config[0], (std::pair<uint32_t, uint32_t>{0, 2}));
  EXPECT_FALSE(fs::exists(AddOn() / "RelationInfo.toc"));
  EXPECT_EQ(games.requests(GameInfoServices::kUriConfigReq), (std::vector<std::string>{Bytes("06 00 00 00 00")}));
}

TEST_F(GameInfoLoopbackTest, PluginInfoForwardedByAPeerIsDropped) {
  LogIn();
  // A second client logs in as kPeer; its first wrapped packet shows it is on the link.
  logintest::PeerClient peer(front.port());
  peer.login(kPeer);
  ASSERT_TRUE(Until([&] { return !peer.bodies(testserver::kUriWrap).empty(); }));
  // A forwarded packet from the peer that carries a plugin-info response addressed to the user.
  protocol::PCS_ForwardToPeer p;
  p.bits = 0x51;
  p.from = kPeer;
  p.to = kUser;
  p.seqId = 1;
  p.svid = 36;
  p.uri = GameInfoServices::kUriPluginInfoRes;
  p.body = GameInfoServices::PluginInfoBody({0, "9", "http://127.0.0.1:1/x", "x", 1});
  peer.send(testserver::kUriForward, sox::PacketToString(p));
  // The collector logs the drop once, the watcher hears nothing and no allow status is logged.
  ASSERT_TRUE(Until([&] { return cap.countContaining("not taken from peers, dropped.") == 1; }));
  EXPECT_TRUE(heard.plugin.empty());
  EXPECT_EQ(cap.countContaining("allow status"), 0u);
}

}  // namespace
