/*
 * Drives the collector end to end on a manual host clock. A temporary data folder holds a fake
 * registry value and a game folder, and fake processes stand in for the running game. A fake
 * sender records every packet, and a recorder watcher keeps every callback. Responses are packed
 * with a header and fed through the real form table, so routing and unpacking are exercised too.
 * Tick advances one check period and waits for the worker scan; tests then inspect the add-on
 * folder, the sent bodies as hex, the log capture and the install states.
 */
#include "services/game/game_info_collector.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "engine/module_win_data_handler.h"
#include "login/login_test_fakes.h"
#include "platform/commonlib/file_data.h"
#include "platform/commonlib/zip_test_support.h"
#include "platform/host_loop.h"
#include "platform/utf.h"
#include "services/game/game_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/wait.h"

namespace protocol::imgame {
namespace {

namespace fs = std::filesystem;
using protocol::testing::FakeSender;

constexpr char kFn[] = "protocol::imgame::CGameInfoCollector::";
constexpr uint32_t kPeriod = CGameInfoCollector::kCheckPeriodMs;

// Rebuilds the collector's full log tag, with the class prefix appearing twice, exactly as Fn and
// the format strings produce it.
std::string Tagged(const char* op, const std::string& rest) {
  return std::string("[CGameInfoCollector::") + kFn + op + "] " + rest;
}

// Writes the entries as a zip in the temp folder, under a name keyed by the process id, reads the
// bytes back and deletes the file.
std::string ZipBytes(const std::vector<ziptest::ZipEntry>& entries) {
  const fs::path tmp = fs::temp_directory_path() / ("zip_bytes_" + std::to_string(::getpid()));
  EXPECT_TRUE(ziptest::WriteZip(tmp, entries));
  std::string bytes = gametest::ReadFile(tmp);
  fs::remove(tmp);
  return bytes;
}

// Hashes through the same GetFileMD5 the collector uses, so the text compares equal to the
// collector's own result.
std::string Md5Of(const std::string& bytes) {
  const fs::path tmp = fs::temp_directory_path() / ("md5_bytes_" + std::to_string(::getpid()));
  gametest::WriteFile(tmp, bytes);
  std::string md5 = commonlib::ufile::GetFileMD5(tmp);
  fs::remove(tmp);
  return md5;
}

// Upper-cases an MD5 text to show that the collector's comparison ignores case.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class GameInfoCollectorTest : public ::testing::Test {
 protected:
  GameInfoCollectorTest() {
    // The manual clock lets Advance reach a tick without real waiting.
    hostloop::UseManualClock(0, 1700000000000);
    game = data.path() / "game";
    gameText = platform::Utf8ToUtf16(game.string()) + u'/';
    fs::create_directories(game / "Interface/AddOns");
    // The registry value names the game folder, so GetWowInstallPath succeeds until a test removes
    // or rewrites it.
    gametest::WriteRegistry(data.path(), game.string());
    // The archive's .toc carries version 1.0, the version every PluginInfo sends, so a fresh
    // install counts as current afterwards.
    archive = ZipBytes({{"RelationInfo.toc", "## Interface: 1\n## Version: 1.0\n"}, {"RelationInfo.lua", "-- code\n"}});
    collector = std::make_unique<CGameInfoCollector>(&procs);
    collector->link().set(&sender);
    collector->addWatcher(&watcher);
    // Responses go through the collector's real form table.
    dispatcher.addForms(CGameInfoCollector::GetFormTable(), collector.get());
  }
  ~GameInfoCollectorTest() override {
    // The collector is destroyed first, while the manual clock is still in place.
    collector.reset();
    hostloop::UseRealClock();
  }

  void Deliver(uint32_t uri, const std::string& body, uint16_t res = 200) {
    sox::PackBuffer buffer;
    sox::Pack pk(buffer);
    // The header is a 32-bit length, the URI and a 16-bit result code: 4 + 4 + 2 = 10 bytes, so a
    // 5-byte body gives a length of 15.
    pk << static_cast<uint32_t>(body.size() + 10) << uri << res;
    pk.push(body.data(), body.size());
    dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  }
  // The default URL points at port 1 on the loopback address;
  // WrongMd5InstallsNothingAndFetchesAgain shows it ending in a failed download.
  void PluginInfo(uint8_t status, const std::string& md5, const std::string& url = "http://127.0.0.1:1/none",
                  uint8_t type = 0) {
    GetGamePluginInfoRes res;
    res.gameType = type;
    res.version = "1.0";
    res.url = url;
    res.md5 = md5;
    res.status = status;
    Deliver(GetGamePluginInfoRes::kUri, sox::PacketToString(res));
  }
  // Returns the bodies sent with one URI, as hex text in send order.
  std::vector<std::string> Sent(uint32_t uri) const {
    std::vector<std::string> bodies;
    for (const auto& s : sender.sent) {
      if (s.uri == uri) bodies.push_back(Hex(s.body));
    }
    return bodies;
  }
  // The archive already downloaded, the server allowing, the game running.
  void ReadyToInstall(const std::string& archiveBytes, const std::string& md5) {
    // The archive is written first, so the start's VerifyPlugin finds it and, when the MD5
    // matches, no download starts.
    gametest::WriteFile(collector->downloadFile(), archiveBytes);
    PluginInfo(1, md5);
    procs.Run((game / "WoW.exe").string());
  }
  // One check period; the scan's result is acted on once it is back.
  void Tick() {
    hostloop::Advance(kPeriod);
    // Waits up to 10000 for the worker's result to be handled on the host loop.
    EXPECT_TRUE(hostloop::RunUntil([&] { return !collector->scanInFlight(); }, 10000));
  }
  // True once every download has completed and left requests_.
  bool WaitForDownloads() {
    return testwait::Until([&] { return collector->requestsInFlight() == 0; });
  }
  fs::path AddOn() const { return game / "Interface/AddOns/RelationInfo"; }

  TempDataDir data;
  LogCapture cap;
  FakeSender sender;
  gametest::FakeProcesses procs;
  gametest::GameRecorder watcher;
  ModuleWinDataHandler dispatcher;
  fs::path game;
  std::u16string gameText;
  std::string archive;
  std::unique_ptr<CGameInfoCollector> collector;
};

TEST_F(GameInfoCollectorTest, RequestBodies) {
  collector->GetPluginInfo(0);
  collector->GetPluginInfo(1);
  collector->SetGameBuddyConfig(0, 0x102);
  collector->SetGameBuddyConfig(1, 1);
  collector->GetBottomInfo(1);  // never started: nothing
  collector->GetBottomInfo(2);
  collector->GetBottomInfo(3);
  // Only type 0 plugin info, config type 0 and bottom info type 2 go out. The config value 0x102
  // is cut to its low byte, 02.
  EXPECT_EQ(Sent(357), (std::vector<std::string>{"00 01 00 00 00"}));
  EXPECT_EQ(Sent(1637), (std::vector<std::string>{"02 00 00 00 00"}));
  EXPECT_EQ(Sent(1125), (std::vector<std::string>{"00 00 00 00 02"}));
  EXPECT_EQ(sender.sent.size(), 3u);
  EXPECT_TRUE(cap.has(1, Tagged("GetPluginInfo", "type:(1)")));
  // Starting the collector records the install folder, which lets type 1 through.
  PluginInfo(1, Md5Of(archive));
  collector->GetBottomInfo(1);
  EXPECT_EQ(Sent(1125).back(), "00 00 00 00 01");
  EXPECT_TRUE(cap.has(1, Tagged("GetBottomInfo", "type:(1)")));
}

TEST_F(GameInfoCollectorTest, PluginInfoAnswers) {
  // Another game: logged, nothing else.
  PluginInfo(1, "x", "u", 1);
  EXPECT_TRUE(cap.has(1, Tagged("OnGetGamePluginInfoRes", "type:(1), allow status:(1)")));
  EXPECT_TRUE(watcher.plugin.empty());
  // Without the status byte: 0.
  GetGamePluginInfoRes res;
  res.version = "1.0";
  std::string body = sox::PacketToString(res);
  // Dropping the last byte removes the status byte. The handler still runs and reports 0.
  body.pop_back();
  Deliver(GetGamePluginInfoRes::kUri, body);
  EXPECT_EQ(watcher.plugin.back(), (std::pair<uint32_t, uint32_t>{0, 0}));
  // Not 200: no handler.
  Deliver(GetGamePluginInfoRes::kUri, body, 500);
  EXPECT_EQ(watcher.plugin.size(), 1u);
  EXPECT_FALSE(collector->timerRunning());
  // The game not installed: 0 and 2 become 3, 1 starts nothing.
  fs::remove(data.path() / "registry.json");
  // Statuses 0 and 2 map to 3, while 1 and 5 pass through. configStatus_ keeps each value as the
  // server sent it.
  for (uint8_t status : {0, 2, 1, 5}) {
    PluginInfo(status, "x");
    EXPECT_EQ(watcher.plugin.back().second, status == 0 || status == 2 ? 3u : status);
    EXPECT_EQ(collector->configStatus(), status) << "the server's value is kept";
  }
  EXPECT_FALSE(collector->timerRunning());
  // A relative or empty install path is no installation.
  for (const std::string path : {"games/wow", ""}) {
    gametest::WriteRegistry(data.path(), path);
    PluginInfo(0, "x");
    EXPECT_EQ(watcher.plugin.back().second, 3u);
  }
}

TEST_F(GameInfoCollectorTest, StartRecordsTheFolderAndLogsTheSystem) {
  collector->SetMyUid(100001);
  gametest::WriteFile(collector->downloadFile(), archive);
  PluginInfo(1, Md5Of(archive));
  EXPECT_TRUE(collector->timerRunning());
  EXPECT_EQ(collector->gameManager().GetLastInstallPath(0), gameText);
  EXPECT_TRUE(cap.has(1, Tagged("StartWowInfoColletor", "system:(XP/2000/2003), uid:(100001), seqId:(" +
                                                            PathToBase64(gameText) + ")")));
  EXPECT_EQ(collector->requestsInFlight(), 0u) << "a verified archive is not fetched again";
  EXPECT_EQ(watcher.plugin.back(), (std::pair<uint32_t, uint32_t>{0, 1}));
}

TEST_F(GameInfoCollectorTest, BottomInfoKeepsTheFirstOfARepeatedKey) {
  // Three entries arrive: key 1 "a", key 1 "b" and key 2 empty. The map keeps "a" for key 1, which
  // leaves two keys.
  Deliver(GetBottomInfoRes::kUri, Bytes("03 00 00 00  01 01 00 61  01 01 00 62  02 00 00"));
  ASSERT_EQ(watcher.bottom.size(), 1u);
  EXPECT_EQ(watcher.bottom[0], (std::map<uint32_t, std::string>{{1, "a"}, {2, ""}}));
  EXPECT_TRUE(cap.has(1, Tagged("OnGetBottomInfoRes", "info size:(2)")));
  // One entry logs its key instead of the size.
  Deliver(GetBottomInfoRes::kUri, Bytes("01 00 00 00  07 01 00 61"));
  EXPECT_TRUE(cap.has(1, Tagged("OnGetBottomInfoRes", "info type:(7)")));
  // A count beyond the body is an unpack error: nothing reaches the observer.
  Deliver(GetBottomInfoRes::kUri, Bytes("FF FF FF FF  01 01 00 61"));
  EXPECT_EQ(watcher.bottom.size(), 2u);
}

TEST_F(GameInfoCollectorTest, ConfigAnswers) {
  // Status 2 must delete only the add-on's .lua and .toc; other.lua remains.
  gametest::WriteFile(AddOn() / "RelationInfo.lua", "x");
  gametest::WriteFile(AddOn() / "RelationInfo.toc", "x");
  gametest::WriteFile(AddOn() / "other.lua", "x");
  Deliver(SetWowBuddyConfigRes::kUri, Bytes("02"));
  EXPECT_FALSE(fs::exists(AddOn() / "RelationInfo.lua"));
  EXPECT_FALSE(fs::exists(AddOn() / "RelationInfo.toc"));
  EXPECT_TRUE(fs::exists(AddOn() / "other.lua"));
  EXPECT_EQ(watcher.config.back(), (std::pair<uint32_t, uint32_t>{0, 2}));
  EXPECT_TRUE(cap.has(1, Tagged("OnSetWowBuddyConfigRes", "config status:(2)")));
  Deliver(SetWowBuddyConfigRes::kUri, Bytes("01"));
  EXPECT_TRUE(collector->timerRunning());
  // Without the registry value, status 2 reaches the watcher as 3, while the stored status stays
  // 2.
  fs::remove(data.path() / "registry.json");
  Deliver(SetWowBuddyConfigRes::kUri, Bytes("02"));
  EXPECT_EQ(watcher.config.back(), (std::pair<uint32_t, uint32_t>{0, 3}));
  EXPECT_EQ(collector->configStatus(), 2u);
}

TEST_F(GameInfoCollectorTest, InstallWhileTheGameRunsThenReportWhenItEnds) {
  ReadyToInstall(archive, Upper(Md5Of(archive)));  // MD5 texts compare ignoring case
  // Saved data from before the install must be gone once the install succeeds.
  gametest::WriteFile(game / "WTF/Account/old/RelationInfo.lua", "RelationInfoDB = \"stale\"\n");
  Tick();
  EXPECT_EQ(gametest::ReadFile(AddOn() / "RelationInfo.toc"), "## Interface: 1\n## Version: 1.0\n");
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/_tmp.7z"));
  EXPECT_FALSE(fs::exists(game / "WTF/Account/old/RelationInfo.lua")) << "saved data cleared at install";
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "plugin init. type:(0), seqId:(" + PathToBase64(gameText) +
                                                       "), result:(0).")));
  EXPECT_EQ(collector->gameManager().GetInstalls(0), (InstallMap{{gameText, PluginReady}}));

  // Three files: one is reported with "abc", one matches despite its letter case but logs fail,
  // and one with another name is ignored.
  gametest::WriteFile(game / "WTF/Account/ONE/RelationInfo.lua", "x = 1\nRelationInfoDB = \"abc\"\n");
  gametest::WriteFile(game / "WTF/Account/two/Realm/relationinfo.LUA", "RelationInfoDB = \"\"\n");
  gametest::WriteFile(game / "WTF/Account/two/Other.lua", "RelationInfoDB = \"no\"\n");
  procs.StopAll();
  Tick();
  // The value "abc" ends the body as 03 00 61 62 63: its length in two bytes, low byte first, then
  // the text.
  EXPECT_EQ(Sent(869), (std::vector<std::string>{"00 00 00 00 00 03 00 61 62 63"}));
  EXPECT_EQ(cap.count(1, "[CGameInfoCollector::Report] type:(0), success."), 1u);
  EXPECT_EQ(cap.count(1, "[CGameInfoCollector::Report] type:(0), fail."), 1u);
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "Stop")));
  EXPECT_TRUE(collector->gameManager().GetInstalls(0).empty());
}

TEST_F(GameInfoCollectorTest, CurrentVersionIsLeftAlone) {
  // A .toc already at 1.0 means nothing is touched: mine.lua stays and no copy is made.
  gametest::WriteFile(AddOn() / "RelationInfo.toc", "## Version: 1.0\n");
  gametest::WriteFile(AddOn() / "mine.lua", "keep");
  ReadyToInstall(archive, Md5Of(archive));
  Tick();
  EXPECT_EQ(gametest::ReadFile(AddOn() / "RelationInfo.toc"), "## Version: 1.0\n");
  EXPECT_TRUE(fs::exists(AddOn() / "mine.lua"));
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/_tmp.7z"));
  EXPECT_EQ(collector->gameManager().GetInstalls(0), (InstallMap{{gameText, PluginReady}}));
}

TEST_F(GameInfoCollectorTest, OlderVersionIsReplaced) {
  // Version 0.9 is stale, so the whole folder goes, old.lua with it.
  gametest::WriteFile(AddOn() / "RelationInfo.toc", "## Version: 0.9\n");
  gametest::WriteFile(AddOn() / "old.lua", "x");
  ReadyToInstall(archive, Md5Of(archive));
  Tick();
  EXPECT_FALSE(fs::exists(AddOn() / "old.lua"));
  EXPECT_TRUE(fs::exists(AddOn() / "RelationInfo.lua"));
}

TEST_F(GameInfoCollectorTest, WrongMd5InstallsNothingAndFetchesAgain) {
  // The server's MD5 text differs from the archive's, so the start already fetches the archive
  // again.
  ReadyToInstall(archive, "00000000000000000000000000000000");
  // That first download fails against port 1 and leaves requests_.
  EXPECT_TRUE(WaitForDownloads());
  Tick();
  EXPECT_TRUE(cap.has(1, "[CGameInfoCollector::VerifyPlugin] md5 don't match, type:(0)"));
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "plugin init. type:(0), seqId:(" + PathToBase64(gameText) +
                                                       "), result:(3).")));
  EXPECT_FALSE(fs::exists(AddOn()));
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/_tmp.7z"));
  // The install stays Started for a later try.
  EXPECT_EQ(collector->gameManager().GetInstalls(0), (InstallMap{{gameText, Started}}));
  EXPECT_TRUE(WaitForDownloads());
  EXPECT_TRUE(cap.has(1, Tagged("OnHttpReqAdvCompleted", "download fail. url:http://127.0.0.1:1/none")));
}

TEST_F(GameInfoCollectorTest, ArchiveLeavingItsFolderFailsWithSeven) {
  // An entry named ../evil makes UnZip fail, so nothing lands next to the add-on folder.
  const std::string evil = ZipBytes({{"RelationInfo.toc", "## Version: 1.0\n"}, {"../evil", "x"}});
  ReadyToInstall(evil, Md5Of(evil));
  Tick();
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "plugin init. type:(0), seqId:(" + PathToBase64(gameText) +
                                                       "), result:(7).")));
  EXPECT_FALSE(fs::exists(AddOn()));
  EXPECT_FALSE(fs::exists(game / "Interface/AddOns/evil"));
  EXPECT_TRUE(fs::exists(game / "Interface/AddOns/_tmp.7z")) << "the copy stays after a failed unpack";
}

TEST_F(GameInfoCollectorTest, VerifiedFlagNeverLetsOtherBytesIn) {
  ReadyToInstall(archive, Md5Of(archive));  // verified at the start
  const std::string other = ZipBytes({{"RelationInfo.toc", "## Version: 6.6\n"}});
  gametest::WriteFile(collector->downloadFile(), other);  // replaced behind the collector's back
  Tick();
  // The cached verification skips hashing the replaced file, but the copy's own MD5 check stops
  // the unpack, giving result 7.
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "plugin init. type:(0), seqId:(" + PathToBase64(gameText) +
                                                       "), result:(7).")));
  EXPECT_FALSE(fs::exists(AddOn()));
  // A new MD5 text from the server needs a new check as well.
  gametest::WriteFile(collector->downloadFile(), archive);
  // A new MD5 text forces a fresh hash; the archive now on disk fails it, and a download starts.
  PluginInfo(1, Md5Of(other));
  EXPECT_TRUE(cap.has(1, "[CGameInfoCollector::VerifyPlugin] md5 don't match, type:(0)"));
  EXPECT_TRUE(WaitForDownloads());
}

TEST_F(GameInfoCollectorTest, InitResults) {
  // Walks InitGamePlugin's checks in their order, one result at a time.
  EXPECT_EQ(collector->InitGamePlugin(1, gameText), kUnknownGame);
  EXPECT_EQ(collector->InitGamePlugin(0, gameText), kInfoRequested);
  EXPECT_EQ(Sent(357).size(), 1u);
  EXPECT_TRUE(cap.has(1, Tagged("InitGamePlugin", "request info, type:(0)")));
  PluginInfo(2, Md5Of(archive));
  EXPECT_EQ(collector->InitGamePlugin(0, gameText), kNotAllowed);
  // Without Interface there is no AddOns folder, which gives 4.
  fs::remove_all(game / "Interface");
  gametest::WriteFile(collector->downloadFile(), archive);
  PluginInfo(1, Md5Of(archive));
  EXPECT_EQ(collector->InitGamePlugin(0, gameText), kNoAddOnsFolder);
  // With no archive, a download starts and 2 is returned.
  fs::remove(collector->downloadFile());
  EXPECT_EQ(collector->InitGamePlugin(0, gameText), kDownloadStarted);
  EXPECT_TRUE(WaitForDownloads());
}

TEST_F(GameInfoCollectorTest, LinkedFoldersAreNeitherWrittenNorCleared) {
  const fs::path outside = data.path() / "outside";
  gametest::WriteFile(outside / "RelationInfo.lua", "RelationInfoDB = \"secret\"\n");
  fs::create_directories(game / "WTF");
  // Account becomes a link to a folder outside the game.
  fs::create_directory_symlink(outside, game / "WTF/Account");
  ReadyToInstall(archive, Md5Of(archive));
  Tick();
  EXPECT_TRUE(fs::exists(outside / "RelationInfo.lua")) << "no delete through a linked account folder";
  procs.StopAll();
  Tick();
  EXPECT_TRUE(Sent(869).empty()) << "nothing read through it either";

  // A linked AddOns folder would take the add-on outside the game.
  fs::remove_all(game / "Interface/AddOns");
  fs::create_directory_symlink(outside, game / "Interface/AddOns");
  procs.Run((game / "WoW.exe").string());
  Tick();
  EXPECT_FALSE(fs::exists(outside / "RelationInfo"));
  EXPECT_TRUE(cap.has(1, Tagged("CheckGameStatus", "plugin init. type:(0), seqId:(" + PathToBase64(gameText) +
                                                       "), result:(4).")));
}

TEST_F(GameInfoCollectorTest, StopChecksOnlyAGameTheAddOnWasMadeReadyFor) {
  // Nothing tracked, then a game whose add-on is not ready yet: nothing to
  // report, so nothing is scanned.
  collector->Stop();
  // The MD5 mismatch keeps the install at Started.
  ReadyToInstall(archive, "00000000000000000000000000000000");
  Tick();
  EXPECT_EQ(collector->gameManager().GetInstalls(0), (InstallMap{{gameText, Started}}));
  // Stop with only a Started game makes no scan, yet it still stops the timer.
  const int before = procs.scans();
  collector->Stop();
  EXPECT_EQ(procs.scans(), before);
  EXPECT_FALSE(collector->timerRunning());
  EXPECT_TRUE(WaitForDownloads());
}

TEST_F(GameInfoCollectorTest, StopRunsTheLastCheckAndReportsWhatTheLinkTook) {
  struct Case {
    const char* name;
    bool accept;
    const char* line;
  };
  // Runs once with the link accepting and once refusing. The packet is tried both times, and only
  // the log line differs.
  for (const Case& c : {Case{"taken", true, "success."}, Case{"refused", false, "fail."}}) {
    SCOPED_TRACE(c.name);
    ReadyToInstall(archive, Md5Of(archive));
    Tick();
    ASSERT_EQ(collector->gameManager().GetInstalls(0), (InstallMap{{gameText, PluginReady}}));
    gametest::WriteFile(game / "WTF/Account/a/RelationInfo.lua", "RelationInfoDB = \"z\"\n");
    procs.StopAll();
    sender.sent.clear();
    sender.accept = c.accept;
    cap.clear();
    collector->Stop();
    EXPECT_FALSE(collector->timerRunning());
    // The value "z" goes out as length 1 followed by the byte 7A.
    EXPECT_EQ(Sent(869), (std::vector<std::string>{"00 00 00 00 00 01 00 7A"}));
    EXPECT_EQ(cap.count(1, std::string("[CGameInfoCollector::Report] type:(0), ") + c.line), 1u);
    EXPECT_EQ(cap.count(1, "[CGameInfoCollector::Report] type:(0), success."), c.accept ? 1u : 0u);
    EXPECT_TRUE(collector->gameManager().GetInstalls(0).empty());
    const int scans = procs.scans();
    // Two more periods pass without a scan, since Stop halted the timer.
    hostloop::Advance(2 * kPeriod);
    EXPECT_EQ(procs.scans(), scans) << "no tick after Stop";
  }
}

TEST_F(GameInfoCollectorTest, ThePeriodicScanRunsOffTheHostThread) {
  ReadyToInstall(archive, Md5Of(archive));
  Tick();
  // Exactly one scan ran, on a thread other than the test's.
  EXPECT_EQ(procs.scans(), 1);
  EXPECT_NE(procs.lastThread(), std::this_thread::get_id());
  EXPECT_EQ(collector->gameManager().GetInstalls(0), (InstallMap{{gameText, PluginReady}}));
}

// A scan on its way when the logout comes is never acted on.
TEST_F(GameInfoCollectorTest, AScanOnItsWayAtStopIsDropped) {
  ReadyToInstall(archive, Md5Of(archive));
  // Hold keeps the scan from finishing, so it is still in flight when Stop runs.
  procs.Hold(true);
  hostloop::Advance(kPeriod);
  EXPECT_TRUE(collector->scanInFlight());
  collector->Stop();
  procs.Hold(false);
  EXPECT_TRUE(hostloop::RunUntil([&] { return !collector->scanInFlight(); }, 10000));
  // The scan finished, but its result was dropped: no install is recorded and no add-on is
  // written.
  EXPECT_EQ(procs.scans(), 1);
  EXPECT_TRUE(collector->gameManager().GetInstalls(0).empty());
  EXPECT_FALSE(fs::exists(AddOn()));
}

TEST_F(GameInfoCollectorTest, UnpackableValueFails) {
  ReadyToInstall(archive, Md5Of(archive));
  Tick();
  // A 70000-byte value exceeds the 65535 that a 16-bit length can carry.
  gametest::WriteFile(game / "WTF/Account/a/RelationInfo.lua", "RelationInfoDB = \"" + std::string(70000, 'v') + "\"");
  procs.StopAll();
  Tick();
  EXPECT_TRUE(Sent(869).empty());
  EXPECT_TRUE(cap.has(1, "[CGameInfoCollector::Report] type:(0), fail."));
}

TEST_F(GameInfoCollectorTest, DestructionReleasesEveryDownload) {
  // With status 0 the game folder is known, but nothing starts.
  PluginInfo(0, "x", "http://127.0.0.1:1/a");
  collector->InitGamePlugin(0, gameText);  // configStatus 0: nothing
  // Each allowed answer with a non-matching MD5 starts one download, two in all.
  PluginInfo(1, "x", "http://127.0.0.1:1/a");
  PluginInfo(1, "x", "http://127.0.0.1:1/b");
  EXPECT_EQ(collector->requestsInFlight(), 2u);
  collector.reset();
  // No request is left alive after destruction.
  EXPECT_EQ(fetchlib::LiveHttpRequests(), 0u);
  hostloop::RunUntil([] { return false; }, 200);  // a completion on its way is dropped
}

}  // namespace
}  // namespace protocol::imgame
