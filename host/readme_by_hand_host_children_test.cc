// The README's "by hand" recipe, run as a person pastes it: the test server
// started with the README's command line, the host started with the README's
// command line (only the ports it says to fill in are filled in), the
// README's commands pasted into it, and the lines the README says it prints
// looked for in what it printed. The commands run in a folder whose
// build/release/ leads to this build, so the text runs unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/host_child.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;
using hostchild::Joined;

std::vector<std::string> ReadmeLines() {
  std::ifstream in(CHATCORE_README);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the first fenced block after the first line that starts
// with `intro`; empty when there is none.
std::vector<std::string> BlockAfter(const std::vector<std::string>& readme, const std::string& intro) {
  auto at = std::find_if(readme.begin(), readme.end(), [&](const std::string& l) { return l.rfind(intro, 0) == 0; });
  at = std::find_if(at, readme.end(), [](const std::string& l) { return l.rfind("```", 0) == 0; });
  if (at == readme.end()) return {};
  std::vector<std::string> block;
  for (++at; at != readme.end() && at->rfind("```", 0) != 0; ++at) block.push_back(*at);
  return block;
}


void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
}

class ReadmeByHandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work / "build" / "release");
    fs::create_directory_symlink(CHATCORE_BIN_DIR, work / "build" / "release" / "bin");
    fs::create_directory_symlink(CHATCORE_TESTSERVER_DIR, work / "build" / "release" / "testserver");
  }
  void TearDown() override { fs::remove_all(work); }

  // A program that runs `text` as a shell does, in the work folder.
  std::string Program(const std::string& name, const std::string& text) {
    const fs::path program = work / name;
    std::ofstream(program) << "#!/bin/sh\ncd " << work.string() << " || exit 1\n" << text << "\n";
    fs::permissions(program, fs::perms::owner_all);
    return program.string();
  }

  TempDataDir data;
  fs::path work = data.path() / "by-hand";
};

TEST_F(ReadmeByHandTest, TheRecipeWorksWhenPasted) {
  const std::vector<std::string> readme = ReadmeLines();
  const std::vector<std::string> server = BlockAfter(readme, "In one terminal, start the test servers");
  const std::vector<std::string> host = BlockAfter(readme, "In a second terminal, start the example host");
  const std::vector<std::string> commands = BlockAfter(readme, "Then paste these commands into the host");
  const std::vector<std::string> printed = BlockAfter(readme, "Among the host's lines are these");
  ASSERT_FALSE(server.empty() || host.empty() || commands.empty() || printed.empty())
      << "the README's by-hand blocks are missing";

  HostChild servers(Program("servers", Joined(server)), {});
  const auto lbsTcp = servers.waitFor("lbs-tcp (\\d+)", 60);
  const auto lbsUdp = servers.waitFor("lbs-udp (\\d+)", 60);
  ASSERT_TRUE(lbsTcp && lbsUdp) << Joined(servers.lines());

  std::string start = Joined(host);
  Replace(start, "<lbs-tcp>", (*lbsTcp)[1]);
  Replace(start, "<lbs-udp>", (*lbsUdp)[1]);
  HostChild child(Program("host", start), {});
  for (const std::string& line : commands) child.send(line);

  const auto missing = [&] {
    const std::vector<std::string> lines = child.lines();
    std::vector<std::string> left;
    for (const std::string& line : printed) {
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) left.push_back(line);
    }
    return left;
  };
  EXPECT_TRUE(testwait::SpinUntil([&] { return missing().empty(); }, 90000))
      << "not printed:\n" << Joined(missing()) << "the host printed:\n" << Joined(child.lines());
  for (const std::string& line : child.lines()) EXPECT_EQ(line.rfind("error ", 0), std::string::npos) << line;
}

}  // namespace
