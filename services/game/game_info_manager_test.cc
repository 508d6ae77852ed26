/*
 * Exercises CGameInfoManager against a fake process list and a log capture. It checks the order
 * and wording of the merge logs, which states survive a closed game, and the folder used for an
 * unopenable process. It also checks the folder, seqId and privilege helpers.
 */
#include "services/game/game_info_manager.h"

#include <gtest/gtest.h>

#include "services/game/game_test_support.h"
#include "tests/support/log_capture.h"

namespace protocol::imgame {
namespace {

constexpr char kFn[] = "protocol::imgame::CGameInfoManager::UpdateState";

// Builds the expected UpdateState log line for type 0.
std::string Line(const char* what, const std::u16string& folder) {
  return std::string("[CGameInfoManager::") + kFn + "] " + what + "(0), seqId(" + PathToBase64(folder) + ")";
}

TEST(GameInfoManagerTest, MergeLogsStartClosedAndClose) {
  LogCapture cap;
  gametest::FakeProcesses procs;
  CGameInfoManager manager(&procs);
  procs.Run("/a/WoW.exe");
  procs.Run("/c/WoW.exe");
  EXPECT_TRUE(manager.UpdateState(0));
  procs.StopAll();
  procs.Run("/b/WoW.exe");
  // Clearing here keeps only the second merge's lines.
  cap.clear();
  EXPECT_TRUE(manager.UpdateState(0));
  std::vector<std::string> lines;
  for (const auto& l : cap.lines()) lines.push_back(l.text);
  // The merge walks folders in sorted order. /a/ ends while /b/ is still ahead in the running set,
  // so it logs closed; /c/ ends after that set is used up, so it logs close.
  EXPECT_EQ(lines, (std::vector<std::string>{Line("closed", u"/a/"), Line("start", u"/b/"), Line("close", u"/c/")}));
  EXPECT_EQ(manager.GetInstalls(0), (InstallMap{{u"/b/", Started}}));
  // Scanning the same processes again pairs every folder, so there is no change.
  EXPECT_FALSE(manager.UpdateState(0)) << "nothing changed";
  EXPECT_EQ(procs.names().back(), "WoW.exe");
}

TEST(GameInfoManagerTest, PluginReadyBecomesClosedStartedIsErased) {
  gametest::FakeProcesses procs;
  CGameInfoManager manager(&procs);
  procs.Run("/ready/WoW.exe");
  procs.Run("/ready/WoW.exe");  // two processes of one folder: one folder
  procs.Run("/Ready/WoW.exe");  // letter case makes another folder
  procs.Run("/started/WoW.exe");
  manager.UpdateState(0);
  EXPECT_EQ(manager.GetInstalls(0).size(), 3u);
  // Only /ready/ becomes PluginReady. The calls for an unknown folder and an unknown type change
  // nothing.
  manager.SetInstallState(0, u"/ready/", PluginReady);
  manager.SetInstallState(0, u"/unknown/", PluginReady);
  manager.SetInstallState(7, u"/ready/", PluginReady);
  procs.StopAll();
  EXPECT_TRUE(manager.UpdateState(0));
  // After StopAll, /ready/ is kept as Closed, while /Ready/ and /started/, still Started, are
  // erased.
  EXPECT_EQ(manager.GetInstalls(0), (InstallMap{{u"/ready/", Closed}}));
  manager.RemoveInstall(0, u"/ready/");
  EXPECT_TRUE(manager.GetInstalls(0).empty());
  EXPECT_TRUE(manager.GetInstalls(5).empty());
}

TEST(GameInfoManagerTest, UnopenableProcessCountsFromLastInstallPath) {
  LogCapture cap;
  gametest::FakeProcesses procs;
  CGameInfoManager manager(&procs);
  procs.RunUnopenable();
  // Without a last install path, the unopenable process adds no folder.
  EXPECT_TRUE(manager.GetRunningProcessInfo(0).empty());
  manager.SetLastInstallPath(0, u"/registry/wow/");
  EXPECT_EQ(manager.GetRunningProcessInfo(0), (std::set<std::u16string>{u"/registry/wow/"}));
  EXPECT_TRUE(cap.has(1,
                      "[CGameInfoManager::protocol::imgame::CGameInfoManager::GetRunningProcessInfo] OpenProcess "
                      "failed with error code 13, try again"));
  EXPECT_TRUE(cap.has(1,
                      "[CGameInfoManager::protocol::imgame::CGameInfoManager::GetRunningProcessInfo] OpenProcess "
                      "failed again with error code 13"));
  EXPECT_TRUE(manager.GetRunningProcessInfo(1).empty()) << "no executable name for other types";
  // Reading a type with no entry returns an empty path.
  EXPECT_EQ(manager.GetLastInstallPath(1), u"");
}

TEST(GameInfoManagerTest, FoldersEndInOneSlash) {
  EXPECT_EQ(FolderOfImage(u"/games/wow/WoW.exe"), u"/games/wow/");
  EXPECT_EQ(FolderOfImage(u"/games/wow//WoW.exe"), u"/games/wow/");
  EXPECT_EQ(FolderOfImage(u"/WoW.exe"), u"/");
  // A path with no '/' gives an empty folder, which RunningFolders skips.
  EXPECT_EQ(FolderOfImage(u"WoW.exe"), u"");
}

TEST(GameInfoManagerTest, PathToBase64TakesLowBytes) {
  EXPECT_EQ(PathToBase64(u"C:\\"), "Qzpc");
  // U+0141 keeps its low byte 0x41 ('A'); UTF-8 would give two other bytes.
  EXPECT_EQ(PathToBase64(u"\u0141"), "QQ==");
  const std::u16string longPath(5000, u'/');
  // 5000 units give 6668 characters, four for every three units, rounded up.
  EXPECT_EQ(PathToBase64(longPath).size(), (longPath.size() + 2) / 3 * 4) << "sized from the input";
}

TEST(GameInfoManagerTest, DebugPrivilegeIsNeverRaised) {
  LogCapture cap;
  // The call always fails and leaves its reason in the log at level 1.
  EXPECT_FALSE(EnableDebugPrivilege());
  EXPECT_TRUE(cap.has(1,
                      "[CGameInfoManager::protocol::imgame::EnableDebugPrivilege] LookupPrivilegeValue failed with "
                      "error code 1314"));
}

}  // namespace
}  // namespace protocol::imgame
