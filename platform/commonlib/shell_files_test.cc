/*
 * Tests the file and shell helpers inside a per-process temporary folder that the fixture creates
 * and removes. Cases cover copying over a link and folder creation's error codes. Others cover
 * link-preserving deletion, enumeration order, link skipping and the depth cap. The rest cover the
 * containment check and the file-data writer with its MD5 digest.
 */
#include "platform/commonlib/shell_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/commonlib/file_data.h"

namespace {

namespace fs = std::filesystem;
using namespace commonlib;

// Reads the whole file in binary. A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed before creation so a leftover folder from an earlier run with the same pid cannot
    // affect the test.
    root = fs::temp_directory_path() / ("shell_files_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(ShellFilesTest, CopyReplacesWholeAndNeverWritesThroughALink) {
  std::ofstream(root / "from") << "new";
  std::ofstream(root / "victim") << "keep";
  // `to` is a link to `victim`. The copy must replace the link and leave victim's bytes as they
  // were.
  fs::create_symlink(root / "victim", root / "to");
  EXPECT_TRUE(ushell::CopyFile(root / "from", root / "to"));
  EXPECT_EQ(ReadAll(root / "to"), "new");
  EXPECT_FALSE(fs::is_symlink(root / "to"));
  EXPECT_EQ(ReadAll(root / "victim"), "keep");
  // A missing source fails at open.
  EXPECT_FALSE(ushell::CopyFile(root / "missing", root / "to"));
  // open succeeds on a folder, but the S_ISREG check after fstat refuses it.
  EXPECT_FALSE(ushell::CopyFile(root, root / "to")) << "a folder is no file";
}

TEST_F(ShellFilesTest, CreateFolderTreeReportsErrno) {
  EXPECT_EQ(ushell::CreateFolderTree(root / "a/b/c"), 0);
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  // The second call finds the folder and returns EEXIST.
  EXPECT_EQ(ushell::CreateFolderTree(root / "a/b/c"), EEXIST);
  std::ofstream(root / "file") << "x";
  // A regular file in the parent chain makes creation fail. Only a nonzero errno is required, not
  // a specific one.
  EXPECT_NE(ushell::CreateFolderTree(root / "file/sub"), 0);
}

TEST_F(ShellFilesTest, DeleteTreeRemovesLinksNotTheirTargets) {
  fs::create_directories(root / "outside");
  std::ofstream(root / "outside/keep") << "x";
  fs::create_directories(root / "tree/sub");
  std::ofstream(root / "tree/sub/f") << "x";
  // The link inside the tree points at a folder outside it.
  fs::create_directory_symlink(root / "outside", root / "tree/link");
  ushell::DeleteTree(root / "tree");
  EXPECT_FALSE(fs::exists(root / "tree"));
  // The link is removed itself, so the file it pointed to remains.
  EXPECT_TRUE(fs::exists(root / "outside/keep"));
}

TEST_F(ShellFilesTest, EnumerateWalksRegularFilesWithoutFollowingLinks) {
  fs::create_directories(root / "acc/a/SavedVariables");
  fs::create_directories(root / "acc/b");
  fs::create_directories(root / "outside");
  std::ofstream(root / "acc/a/SavedVariables/x.lua") << "1";
  std::ofstream(root / "acc/b/y.lua") << "2";
  std::ofstream(root / "outside/z.lua") << "3";
  // Links to a folder and to a file are both skipped by the walk.
  fs::create_directory_symlink(root / "outside", root / "acc/link");
  fs::create_symlink(root / "outside/z.lua", root / "acc/b/zlink.lua");
  std::vector<std::string> seen;
  ushell::EnumerateFiles(root / "acc", true, [&](const fs::path& folder, const std::string& name) {
    seen.push_back(fs::relative(folder / name, root / "acc").string());
  });
  // Walk reports acc's files (none), then a's subtree in full, then b. zlink.lua is a link and is
  // left out.
  EXPECT_EQ(seen, (std::vector<std::string>{"a/SavedVariables/x.lua", "b/y.lua"}));
  seen.clear();
  // The root itself is a link, so EnumerateFiles returns before walking.
  ushell::EnumerateFiles(root / "acc/link", true, [&](const fs::path&, const std::string& n) { seen.push_back(n); });
  EXPECT_TRUE(seen.empty()) << "a linked root is not walked";
}

TEST_F(ShellFilesTest, EnumerateStopsAtItsDepth) {
  fs::path deep = root;
  // Builds a chain of 18 nested folders named d, each holding a file f.
  for (int i = 0; i < ushell::kMaxEnumerateDepth + 2; ++i) {
    deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "f") << "x";
  }
  size_t files = 0;
  ushell::EnumerateFiles(root, true, [&](const fs::path&, const std::string&) { ++files; });
  // The root holds no file. Chain folders at depths 1 through 15 each report one f, giving 15.
  EXPECT_EQ(files, static_cast<size_t>(ushell::kMaxEnumerateDepth - 1));
}

TEST_F(ShellFilesTest, InsideWithoutLinks) {
  fs::create_directories(root / "game/WTF/Account");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "game/WTF/Account/link");
  // The base has a trailing slash, and the path's missing components x and y.lua pass.
  EXPECT_TRUE(ushell::IsInsideWithoutLinks(root / "game/", root / "game/WTF/Account/x/y.lua"));
  // A path equal to the base counts as inside.
  EXPECT_TRUE(ushell::IsInsideWithoutLinks(root / "game", root / "game"));
  EXPECT_FALSE(ushell::IsInsideWithoutLinks(root / "game", root / "game/WTF/Account/link/y.lua"));
  // Normalizes to root/outside, which fails the component match against game.
  EXPECT_FALSE(ushell::IsInsideWithoutLinks(root / "game", root / "game/../outside"));
  // A sibling that shares the prefix as text is not inside.
  EXPECT_FALSE(ushell::IsInsideWithoutLinks(root / "game", root / "gameX/a"));
  // A path above the base is not inside.
  EXPECT_FALSE(ushell::IsInsideWithoutLinks(root / "game/WTF/Account", root / "game/WTF"));
}

TEST_F(ShellFilesTest, WriteFileDataAndMd5) {
  // The expected digests are those of "abc" and of empty contents, in lowercase hex. A missing
  // file gives an empty string.
  EXPECT_TRUE(ufile::WriteFileData(root / "f", "abc"));
  EXPECT_EQ(ReadAll(root / "f"), "abc");
  EXPECT_EQ(ufile::GetFileMD5(root / "f"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(ufile::WriteFileData(root / "f", ""));
  EXPECT_EQ(ufile::GetFileMD5(root / "f"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ufile::GetFileMD5(root / "missing"), "");
  EXPECT_FALSE(ufile::WriteFileData(root / "no/such/folder/f", "x"));
  // Only f may remain in the folder, so the writer leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "no temporary left";
}

}  // namespace
