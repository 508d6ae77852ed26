/*
 * Checks UnZip against archives built in each test by ziptest::WriteZip. Each test gets its own
 * temporary root holding the archive and a game/target folder, removed again when the test ends.
 * The tests cover a normal unpack of files and nested folders, and names that would leave the
 * target folder. They also cover link and special-file entries and the limits on entry count and
 * unpacked bytes. The rest check links already inside the target, and input that is not an archive
 * or does not exist.
 */
#include "platform/commonlib/unzip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/commonlib/zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using commonlib::usystem::UnZip;
using ziptest::ZipEntry;

// Reads the whole file in binary mode, so the comparisons see the exact bytes.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UnZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel processes and tests out of each other's
    // folders. remove_all first clears anything an earlier run with the same id and name left
    // behind.
    root = fs::temp_directory_path() / ("unzip_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "game" / "target");
  }
  void TearDown() override { fs::remove_all(root); }

  bool Unpack(const std::vector<ZipEntry>& entries) {
    // This uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_TRUE(ziptest::WriteZip(root / "a.zip", entries));
    return UnZip(root / "a.zip", root / "game" / "target");
  }
  // Everything below root but the archive and the target folder's own files.
  size_t FilesOutsideTarget() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path() == root / "a.zip") continue;
      // A path outside target has a relative form that begins with "..". For example, root/evil
      // becomes "../../evil".
      const std::string rel = fs::relative(e.path(), root / "game" / "target").string();
      // Directories are not counted, so root/game itself (relative "..") is ignored.
      // symlink_status makes a link to a directory count as a file.
      if (rel.rfind("..", 0) == 0 && !fs::is_directory(e.symlink_status())) ++n;
    }
    return n;
  }

  fs::path root;
};

TEST_F(UnZipTest, UnpacksFilesAndFolders) {
  ASSERT_TRUE(Unpack({{"RelationInfo.toc", "## Version: 1.2\n"},
                      {"sub/", ""},
                      {"sub/deep/data.lua", std::string(100000, 'x')}}));
  EXPECT_EQ(ReadAll(root / "game/target/RelationInfo.toc"), "## Version: 1.2\n");
  EXPECT_EQ(ReadAll(root / "game/target/sub/deep/data.lua").size(), 100000u);
}

TEST_F(UnZipTest, RefusesEntriesThatLeaveTheFolderAndWritesNothing) {
  // The names cover parent steps, parent steps hidden after a real folder, absolute paths,
  // drive-letter forms, backslash separators and a bare "..".
  const std::vector<std::string> names = {"../evil", "ok/../../evil", "/tmp/evil", "C:evil", "c:/evil",
                                          "sub\\..\\..\\evil", ".."};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A good entry comes first, so the next line can tell whether anything was written before the
    // whole archive was checked.
    EXPECT_FALSE(Unpack({{"first.txt", "a"}, {name, "evil"}}));
    EXPECT_FALSE(fs::exists(root / "game/target/first.txt")) << "checked whole before writing";
    EXPECT_EQ(FilesOutsideTarget(), 0u);
    // Each name is tested in a fresh archive.
    fs::remove(root / "a.zip");
  }
}

TEST_F(UnZipTest, RefusesLinksAndSpecialFiles) {
  // The mode goes in the upper 16 bits of the external attributes. For a link entry, its bytes are
  // the link target.
  EXPECT_FALSE(Unpack({{"link", "/etc/passwd", S_IFLNK | 0777}}));
  fs::remove(root / "a.zip");
  EXPECT_FALSE(Unpack({{"fifo", "", S_IFIFO | 0644}}));
  fs::remove(root / "a.zip");
  // A plain file that records a mode is still accepted, so the refusals above come from the entry
  // type, not from having a mode.
  EXPECT_TRUE(Unpack({{"plain", "p", S_IFREG | 0644}}));
  EXPECT_FALSE(fs::exists(root / "game/target/link"));
}

TEST_F(UnZipTest, BoundsEntriesAndUnpackedBytes) {
  std::vector<ZipEntry> many;
  // Using <= builds kMaxArchiveEntries + 1 entries, one over the limit.
  for (uint64_t i = 0; i <= commonlib::usystem::kMaxArchiveEntries; ++i) many.push_back({std::to_string(i), ""});
  EXPECT_FALSE(Unpack(many));
  fs::remove(root / "a.zip");
  // Highly compressible: a small archive that unpacks beyond the bound.
  EXPECT_FALSE(Unpack({{"big", std::string(commonlib::usystem::kMaxArchiveBytes + 1, '\0')}}));
  fs::remove(root / "a.zip");
  // Neither entry is over the limit alone. Two halves each rounded down plus one sum to at least
  // kMaxArchiveBytes + 1.
  EXPECT_FALSE(Unpack({{"half1", std::string(commonlib::usystem::kMaxArchiveBytes / 2 + 1, '\0')},
                       {"half2", std::string(commonlib::usystem::kMaxArchiveBytes / 2 + 1, '\0')}}));
}

TEST_F(UnZipTest, DoesNotWriteThroughALinkInTheFolder) {
  fs::create_directories(root / "outside");
  // target/sub is a directory link that leads to root/outside.
  fs::create_directory_symlink(root / "outside", root / "game/target/sub");
  EXPECT_FALSE(Unpack({{"sub/x", "evil"}}));
  fs::create_symlink(root / "outside/file", root / "game/target/file");
  // This reuses the archive from the previous step, now with a file link in target as well as the
  // directory link.
  EXPECT_FALSE(UnZip(root / "a.zip", root / "game/target"));
  fs::remove(root / "a.zip");
  EXPECT_FALSE(Unpack({{"file", "evil"}}));
  // Neither link was written through.
  EXPECT_TRUE(fs::is_empty(root / "outside"));
}

TEST_F(UnZipTest, NotAnArchiveFails) {
  // This is a file that exists but holds plain text.
  std::ofstream(root / "a.zip") << "not a zip";
  EXPECT_FALSE(UnZip(root / "a.zip", root / "game/target"));
  EXPECT_FALSE(UnZip(root / "missing.zip", root / "game/target"));
}

}  // namespace
