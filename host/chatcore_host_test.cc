// chatcore-host as a person runs it: commands on standard input, one line per
// event on standard output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kBinDir = CHATCORE_BIN_DIR;

struct HostRun {
  int status;
  std::vector<std::string> lines;
};

HostRun RunHost(const std::string& input, const std::string& args = "") {
  fs::path in = fs::temp_directory_path() / ("chatcore-host-in-" + std::to_string(getpid()));
  fs::path out = fs::temp_directory_path() / ("chatcore-host-out-" + std::to_string(getpid()));
  std::ofstream(in) << input;
  std::string command = (kBinDir / "chatcore-host").string() + " " + args + " < " + in.string() + " > " +
                        out.string() + " 2>/dev/null";
  HostRun run{std::system(command.c_str()), {}};
  std::ifstream result(out);
  for (std::string line; std::getline(result, line);) run.lines.push_back(line);
  fs::remove(in);
  fs::remove(out);
  return run;
}

TEST(ChatcoreHost, RunsTheCommandsAndPrintsOneLinePerEvent) {
  HostRun run = RunHost("# a comment\n\nid\nsetuid 42\nreset\npunch\npunch\nquit\nid\n");
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> expected = {
      "loaded id=120100", "module id=120100", "setuid uid=42", "reset", "punch", "punch", "released",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(ChatcoreHost, ReportsBadCommandsAndGoesOn) {
  HostRun run = RunHost("bogus\nsetuid\nsetuid -1\nsetuid 4294967296\nsetuid 12x\nid 5\nsetuid 1 2\nsetuid 4294967295");
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> expected = {
      "loaded id=120100",
      "error unknown command: bogus (try help)",
      "error setuid needs a user id from 0 to 4294967295",
      "error setuid needs a user id from 0 to 4294967295",
      "error setuid needs a user id from 0 to 4294967295",
      "error setuid needs a user id from 0 to 4294967295",
      "error id takes no argument",
      "error too many arguments: setuid 1 2",
      "setuid uid=4294967295",  // the last line needs no newline
      "released",                // end of input releases the module
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(ChatcoreHost, HelpListsEveryCommand) {
  HostRun run = RunHost("help\n");
  ASSERT_GE(run.lines.size(), 2u);
  std::vector<std::string> commands;
  for (const std::string& line : run.lines) {
    if (line.rfind("help ", 0) == 0) commands.push_back(line.substr(5, line.find(':') - 5));
  }
  const std::vector<std::string> expected = {"help", "id", "setuid N", "reset", "punch", "quit"};
  EXPECT_EQ(commands, expected);
}

TEST(ChatcoreHost, SaysWhyWhenTheLibraryCannotBeLoaded) {
  HostRun run = RunHost("id\n", "--lib /nonexistent/libchatcore.so");
  EXPECT_NE(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].rfind("error ", 0), 0u) << run.lines[0];
}

}  // namespace
