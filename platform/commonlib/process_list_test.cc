/*
 * Tests the /proc process source in two ways. The first builds a fake /proc tree of pid folders in
 * a temporary directory and checks which entries come back opened with an image path, and which
 * come back not opened with an errno. The second runs a child process from a renamed copy of sleep
 * and polls the process-wide source until that child shows up under the real /proc.
 */
#include "platform/commonlib/process_list.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using commonlib::usystem::FoundProcess;
using commonlib::usystem::ProcProcessSource;

class FakeProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("fake_proc_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Builds one fake pid folder with an exe symlink and a cmdline file. An empty `exe` skips the
  // link, so reading it fails. The cmdline is written in binary so its NUL separators between argv
  // words survive.
  void Process(const std::string& pid, const std::string& exe, const std::string& cmdline) {
    fs::create_directories(root / pid);
    if (!exe.empty()) fs::create_symlink(exe, root / pid / "exe");
    std::ofstream(root / pid / "cmdline", std::ios::binary) << cmdline;
  }

  fs::path root;
};

TEST_F(FakeProcTest, FindsByExeOrLoaderArgv0IgnoringCase) {
  // The explicit length 21 keeps the embedded NUL: 18 path characters, the NUL, then "-x". A plain
  // literal would stop at the NUL.
  Process("10", "/games/wow/WoW.exe", std::string("/games/wow/WoW.exe\0-x", 21));
  Process("11", "/games/other/wow.EXE", "wow.EXE");
  // Here the exe link names a loader, so the match has to come from the first cmdline word, which
  // is an absolute Linux path.
  Process("12", "/usr/bin/wine64-preloader", std::string("/games/linux/WoW.exe\0", 21));
  // This entry matches by name, but its first word is a Windows path, so it is listed as not
  // opened.
  Process("13", "/usr/bin/wine64-preloader", std::string("C:\\Games\\WoW\\WoW.exe\0", 21));
  Process("14", "", "/games/hidden/WoW.exe");  // exe link unreadable
  Process("15", "/usr/bin/sleep", "sleep");
  Process("self", "/games/wow/WoW.exe", "");  // not a pid
  std::vector<FoundProcess> found = ProcProcessSource(root).FindProcesses("WOW.exe");
  std::map<std::string, bool> byPath;
  // Counts the not-opened entries. Each one must carry a nonzero errno.
  size_t closed = 0;
  for (const FoundProcess& p : found) {
    if (p.opened) {
      byPath[p.imagePath] = true;
    } else {
      ++closed;
      EXPECT_NE(p.error, 0);
    }
  }
  // Pids 10, 11 and 12 are opened. Pid 15 has another name and "self" is no pid, so both are
  // absent. That leaves 13 and 14 as the two not-opened entries.
  EXPECT_EQ(byPath, (std::map<std::string, bool>{{"/games/wow/WoW.exe", true},
                                                 {"/games/other/wow.EXE", true},
                                                 {"/games/linux/WoW.exe", true}}));
  EXPECT_EQ(closed, 2u) << "a Windows argv[0] and an unreadable entry cannot be opened";
  // An empty name matches no process.
  EXPECT_TRUE(ProcProcessSource(root).FindProcesses("").empty());
}

// A real process: a copy of sleep named as the game, in a folder of its own.
TEST(RealProcTest, FindsACopyOfSleepNamedAsTheGame) {
  // The pid suffix keeps the folder apart from other runs. The lookup below uses a different
  // letter case from the copied file's name.
  const fs::path dir = fs::temp_directory_path() / ("real_proc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path exe = dir / "WoW.exe";
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls because the child may not have exec'd the copy yet. Until it does, its exe link still
  // names the test binary.
  const bool found = testwait::SpinUntil([&] {
    for (const FoundProcess& p : commonlib::usystem::ProcessSource().FindProcesses("wow.exe")) {
      if (p.opened && p.imagePath == exe.string()) return true;
    }
    return false;
  });
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(dir);
  EXPECT_TRUE(found);
}

}  // namespace
