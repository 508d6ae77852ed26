/*
 * Exercises CCommonFun against a temporary application-data folder. It covers paths and folder
 * creation, whole-file saves, appending loads and their bounds, failed writes that keep the old
 * file, folders removed while in use, damaged files set aside at the next save, links, folder
 * checks, and the performance scope around a load. Helpers read files back and count folder
 * entries, so a test can show that no temporary file was left. Many tests match exact log lines,
 * so changing a message text breaks them. The damaged-file tests rely on the order: load, then an
 * optional MarkDamaged, then save.
 */
#include "engine/common_fun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/text_convert.h"
#include "platform/kelbase.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace fs = std::filesystem;
using protocol::CCommonFun;

namespace {

// Paths go through their narrow form and StringToWString, so expected paths compare in the same
// wide form that CCommonFun returns.
std::u16string Wide(const fs::path& p) { return protocol::StringToWString(p.string()); }

// Reads the whole file as bytes; a missing file gives an empty string rather than an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts every entry in the folder, files and folders alike; a count of 1 after a save shows that
// nothing was left beside the target.
size_t FilesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Each test gets its own TempDataDir, and the tests treat data.path() as the application-data
// folder, as the first test checks.
class CommonFunTest : public ::testing::Test {
 protected:
  TempDataDir data;
};

TEST_F(CommonFunTest, UserFilePathIsTheUsersFolderInTheAppDataFolder) {
  std::u16string path = CCommonFun::GetUserFilePath(123, u"headerlistrecord");
  EXPECT_EQ(path, Wide(data.path() / "users/123/headerlistrecord"));
  // Placing a path already creates the user's folder, before any file is saved.
  EXPECT_TRUE(fs::is_directory(data.path() / "users/123"));
  // The folder form keeps its trailing separator.
  EXPECT_EQ(CCommonFun::GetUserDataDir(u"77"), Wide(data.path() / "users/77/"));
}

TEST_F(CommonFunTest, SavedBytesLoadBackAppendedToTheBuffer) {
  std::u16string path = CCommonFun::GetUserFilePath(5, u"cache.dat");
  std::string bytes(2500, '\0');
  // The cast wraps i * 7 modulo 256, so the bytes include zeros and values above 127 that must
  // survive the round trip unchanged.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, bytes));
  std::string buffer = "head";
  // SIZE_MAX sets no practical bound; the loaded bytes follow the existing "head" rather than
  // replacing it.
  ASSERT_TRUE(CCommonFun::LoadBinFile(path, buffer, SIZE_MAX));
  EXPECT_EQ(buffer, "head" + bytes);
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, "short"));  // replaces, never leaves a tail
  buffer.clear();
  ASSERT_TRUE(CCommonFun::LoadBinFile(path, buffer, SIZE_MAX));
  EXPECT_EQ(buffer, "short");
  EXPECT_EQ(FilesIn(data.path() / "users/5"), 1u);  // no temporary file left behind
}

TEST_F(CommonFunTest, EmptyFileLoadsAsAnEmptyBuffer) {
  std::u16string path = CCommonFun::GetUserFilePath(5, u"empty");
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, ""));
  std::string buffer;
  EXPECT_TRUE(CCommonFun::LoadBinFile(path, buffer, SIZE_MAX));
  EXPECT_TRUE(buffer.empty());
}

TEST_F(CommonFunTest, LoadFailuresLeaveTheBufferAlone) {
  std::string buffer = "keep";
  // A missing file and a folder in the file's place both fail without touching the buffer.
  EXPECT_FALSE(CCommonFun::LoadBinFile(Wide(data.path() / "missing"), buffer, SIZE_MAX));
  fs::create_directories(data.path() / "folder");
  EXPECT_FALSE(CCommonFun::LoadBinFile(Wide(data.path() / "folder"), buffer, SIZE_MAX));  // a read error
  EXPECT_EQ(buffer, "keep");
}

TEST_F(CommonFunTest, ABoundedLoadReadsNoFurtherThanItsBound) {
  std::u16string path = CCommonFun::GetUserFilePath(9, u"bounded.dat");
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, std::string(5000, 'b')));
  std::string buffer = "keep";
  // The bound is inclusive: the 5000-byte file fails at 4999 and loads at 5000, appended after the
  // untouched "keep".
  EXPECT_FALSE(CCommonFun::LoadBinFile(path, buffer, 4999));
  EXPECT_EQ(buffer, "keep");
  EXPECT_TRUE(CCommonFun::LoadBinFile(path, buffer, 5000));
  EXPECT_EQ(buffer, "keep" + std::string(5000, 'b'));
}

TEST_F(CommonFunTest, FailedWriteKeepsTheOldFile) {
  std::u16string path = CCommonFun::GetUserFilePath(9, u"list.dat");
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, "old contents"));
  LogCapture cap;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // With SIGXFSZ ignored, writing past the file-size limit makes the write fail instead of ending
  // the process.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // A 100-byte limit lets the write begin but stops the 1000-byte save partway through.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool saved = CCommonFun::SaveBinFile(path, std::string(1000, 'n'));
  // Restored right after the save, so nothing else in the run writes under the 100-byte limit.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  // The old contents survive and the folder holds only the target, so the partly written file did
  // not stay behind.
  EXPECT_EQ(Slurp(data.path() / "users/9/list.dat"), "old contents");
  EXPECT_EQ(FilesIn(data.path() / "users/9"), 1u);
  // The failure is logged at level 1 with this exact text.
  EXPECT_TRUE(cap.has(1, "Save header to file fail."));
}

// The user's folder is made once, not at every file placed in it: one
// removed while in use is made again by the next save.
TEST_F(CommonFunTest, AUserFolderRemovedWhileInUseIsMadeAgainByTheNextSave) {
  const std::u16string path = CCommonFun::GetUserFilePath(11, u"list.dat");
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, "first"));
  // The user's folder is removed first, then the whole users folder; the path call does not make
  // either again, so the load finds the file missing and the save has to rebuild every level.
  for (const char* removed : {"users/11", "users"}) {
    SCOPED_TRACE(removed);
    fs::remove_all(data.path() / removed);
    const std::u16string again = CCommonFun::GetUserFilePath(11, u"list.dat");
    EXPECT_EQ(again, path);
    std::string buffer;
    // A missing file is not marked damaged, so the save that follows writes in place.
    EXPECT_FALSE(CCommonFun::LoadBinFile(again, buffer, 1024));
    // The removed folder's name doubles as the file contents, which tells the two rounds apart.
    ASSERT_TRUE(CCommonFun::SaveBinFile(again, removed));
    EXPECT_EQ(Slurp(data.path() / "users/11/list.dat"), removed);
  }
}

TEST_F(CommonFunTest, SaveFailsWhenTheFolderIsMissingOrTheTargetIsAFolder) {
  LogCapture cap;
  fs::path work = data.path() / "work";
  // A missing folder on a path outside the user folders is not made, so this save fails.
  EXPECT_FALSE(CCommonFun::SaveBinFile(Wide(work / "nowhere/file"), "x"));
  fs::create_directories(work / "taken/inner");
  // A folder standing where the file belongs is left whole, with its contents.
  EXPECT_FALSE(CCommonFun::SaveBinFile(Wide(work / "taken"), "x"));
  EXPECT_TRUE(fs::is_directory(work / "taken/inner"));
  EXPECT_EQ(FilesIn(work), 1u);  // only "taken": no temporary file left behind
  // Each of the two failures logs one level-1 line.
  EXPECT_EQ(cap.count(1, "Save header to file fail."), 2u);
}

// A file that is there but not taken in is the user's: the next save sets it
// aside whole (over an older one) before it writes; a file read whole, or a
// missing one, is saved in place.
TEST_F(CommonFunTest, AFileNotTakenInIsKeptAsideAtTheNextSave) {
  LogCapture cap;
  const std::u16string path = CCommonFun::GetUserFilePath(7, u"list.dat");
  const fs::path file = data.path() / "users/7/list.dat";
  const fs::path aside = data.path() / "users/7/list.dat.damaged";
  // An older aside file is placed first, so each round shows the new aside replacing it.
  std::ofstream(aside) << "an older damaged file";
  struct Case {
    const char* name;
    std::string bytes;
    bool readerRejects;
  };
  // The oversized file fails inside LoadBinFile, which marks it; the wrong-form file loads, and
  // only the caller's MarkDamaged marks it.
  for (const Case& c : {Case{"oversized", std::string(2000, 'x'), false}, Case{"wrong form", "garbage", true}}) {
    SCOPED_TRACE(c.name);
    // Log lines are cleared for each round, so the level-2 match belongs to this case.
    cap.clear();
    // Written straight to disk rather than through SaveBinFile, so the only mark comes from this
    // round's load.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    std::string buffer;
    const bool read = CCommonFun::LoadBinFile(path, buffer, 1024);
    // Oversized expects false and wrong form expects true, which is why the result is compared
    // with readerRejects.
    EXPECT_EQ(read, c.readerRejects);
    if (c.readerRejects) CCommonFun::MarkDamaged(path, "no list");
    // The save first moves the marked file to list.dat.damaged, over the older one, and then
    // writes "new" at the original name.
    ASSERT_TRUE(CCommonFun::SaveBinFile(path, "new"));
    EXPECT_EQ(Slurp(file), "new");
    EXPECT_EQ(Slurp(aside), c.bytes);
    // The logged reason is the caller's text to MarkDamaged, or for an oversized file the bound,
    // shown as 1024 because that was this load's maxBytes.
    const std::string why = c.readerRejects ? "no list" : "larger than 1024 bytes";
    EXPECT_TRUE(cap.has(2, "protocol::CCommonFun " + file.string() + " was not read (" + why + "), kept aside as " +
                               aside.string()));
    // Set aside once: the new file is saved over as any other.
    ASSERT_TRUE(CCommonFun::SaveBinFile(path, "newer"));
    // The mark is used up by the first save: the aside still holds this round's original bytes.
    EXPECT_EQ(Slurp(aside), c.bytes);
  }

  // Read whole, or missing: saved in place.
  fs::remove(aside);
  std::string buffer;
  // The 5-byte "newer" file is read whole within 1024, which clears any mark, so the next save
  // writes in place.
  ASSERT_TRUE(CCommonFun::LoadBinFile(path, buffer, 1024));
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, "again"));
  const std::u16string missing = CCommonFun::GetUserFilePath(7, u"missing.dat");
  EXPECT_FALSE(CCommonFun::LoadBinFile(missing, buffer, 1024));
  ASSERT_TRUE(CCommonFun::SaveBinFile(missing, "first"));
  EXPECT_EQ(Slurp(file), "again");
  // Only list.dat and missing.dat remain, so neither save set a file aside.
  EXPECT_EQ(FilesIn(data.path() / "users/7"), 2u);
}

// A link is read through to its file; a link that leads nowhere is not a
// missing file: it is the user's, kept aside at the next save.
TEST_F(CommonFunTest, LinksAreReadThroughAndADanglingOneIsKeptAside) {
  LogCapture cap;
  const fs::path folder = data.path() / "users/8";
  const std::u16string linked = CCommonFun::GetUserFilePath(8, u"linked.dat");
  const std::u16string dangling = CCommonFun::GetUserFilePath(8, u"dangling.dat");
  std::ofstream(data.path() / "real.dat", std::ios::binary) << "through the link";
  // The link targets sit outside the user's folder; GetUserFilePath above already made users/8, so
  // the links can be created in it.
  fs::create_symlink(data.path() / "real.dat", folder / "linked.dat");
  fs::create_symlink(data.path() / "nowhere.dat", folder / "dangling.dat");

  std::string buffer;
  ASSERT_TRUE(CCommonFun::LoadBinFile(linked, buffer, 1024));
  EXPECT_EQ(buffer, "through the link");
  buffer = "keep";
  // A dangling link leaves the buffer alone, as a missing file does, but unlike a missing file it
  // is marked damaged.
  EXPECT_FALSE(CCommonFun::LoadBinFile(dangling, buffer, 1024));
  EXPECT_EQ(buffer, "keep");

  // The link itself is renamed aside, still a link, and "new" is written at its name.
  ASSERT_TRUE(CCommonFun::SaveBinFile(dangling, "new"));
  EXPECT_EQ(Slurp(folder / "dangling.dat"), "new");
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.dat.damaged"));
  // For a dangling link the logged reason is the system text for ENOENT.
  EXPECT_TRUE(cap.has(2, "protocol::CCommonFun " + (folder / "dangling.dat").string() + " was not read (" +
                             std::strerror(ENOENT) + "), kept aside as " + (folder / "dangling.dat.damaged").string()));
  // A link read whole is saved over as any other file: nothing kept aside.
  ASSERT_TRUE(CCommonFun::SaveBinFile(linked, "saved"));
  EXPECT_FALSE(fs::exists(folder / "linked.dat.damaged"));
  // Only the dangling link produced a set-aside line.
  EXPECT_EQ(cap.countContaining("was not read"), 1u);
}

TEST_F(CommonFunTest, ADamagedFileThatCannotBeSetAsideIsNotWrittenOver) {
  LogCapture cap;
  const std::u16string path = CCommonFun::GetUserFilePath(7, u"list.dat");
  const fs::path file = data.path() / "users/7/list.dat";
  std::ofstream(file) << std::string(2000, 'x');
  // A non-empty folder at the aside name makes the rename fail.
  fs::create_directories(data.path() / "users/7/list.dat.damaged/inside");
  std::string buffer;
  // 2000 bytes against a 1024-byte bound marks the file.
  EXPECT_FALSE(CCommonFun::LoadBinFile(path, buffer, 1024));
  EXPECT_FALSE(CCommonFun::SaveBinFile(path, "new"));
  // The mark outlives a failed save, so the second save refuses too and logs again.
  EXPECT_FALSE(CCommonFun::SaveBinFile(path, "new"));  // still held
  EXPECT_EQ(Slurp(file), std::string(2000, 'x'));
  EXPECT_EQ(cap.countContaining("cannot be kept aside as"), 2u);
  // Once the way is free, it goes aside.
  fs::remove_all(data.path() / "users/7/list.dat.damaged");
  // With the blocking folder gone, the still-marked file is set aside and the save goes through.
  ASSERT_TRUE(CCommonFun::SaveBinFile(path, "new"));
  EXPECT_EQ(Slurp(data.path() / "users/7/list.dat.damaged"), std::string(2000, 'x'));
}

TEST_F(CommonFunTest, AUserFolderThatCannotBeMadeIsNamedWithItsReason) {
  std::string folder;
  int error = 0;
  // A passing check makes the folder along the way, as the next line shows.
  EXPECT_TRUE(CCommonFun::CheckUserDataDir(42, folder, error));
  EXPECT_TRUE(fs::is_directory(data.path() / "users/42"));
  // Removed after a check that found it in place: the next check makes it again.
  for (const char* removed : {"users/42", "users"}) {
    SCOPED_TRACE(removed);
    fs::remove_all(data.path() / removed);
    EXPECT_TRUE(CCommonFun::CheckUserDataDir(42, folder, error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::is_directory(data.path() / "users/42"));
  }

  std::ofstream(data.path() / "plain") << "a file";
  {
    // Inside this scope the application-data folder comes from CHATCORE_DATA_DIR, here a path
    // under a plain file, so the check fails with ENOTDIR and names that folder.
    ScopedEnv under("CHATCORE_DATA_DIR", (data.path() / "plain/data").c_str());
    EXPECT_FALSE(CCommonFun::CheckUserDataDir(42, folder, error));
    EXPECT_EQ(folder, (data.path() / "plain/data").string());
    EXPECT_EQ(error, ENOTDIR);
  }
  // A file where the user's folder belongs.
  std::ofstream(data.path() / "users/43") << "a file";
  // The application-data folder is usable again, but users/43 is a file, so the user's folder is
  // the one named.
  EXPECT_FALSE(CCommonFun::CheckUserDataDir(43, folder, error));
  EXPECT_EQ(folder, (data.path() / "users/43").string());
  EXPECT_EQ(error, ENOTDIR);
}

TEST_F(CommonFunTest, LoadIsAPerformanceScope) {
  std::vector<Perf::RecordEntry> got;
  // Every performance record is collected here for the test to inspect.
  Perf::SetRecordSink([&](const Perf::RecordEntry& e) { got.push_back(e); });
  Perf::SetPerfLogLevel(1);
  std::string buffer;
  // Even a load that fails at once on a missing file opens and closes the scope.
  CCommonFun::LoadBinFile(Wide(data.path() / "missing"), buffer, SIZE_MAX);
  Perf::SetPerfLogLevel(0);
  // At level 0 this load records nothing, so both records come from the first load.
  CCommonFun::LoadBinFile(Wide(data.path() / "missing"), buffer, SIZE_MAX);
  Perf::SetRecordSink(nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, Perf::kRecordEnter);
  EXPECT_EQ(got[1].type, Perf::kRecordLeave);
  EXPECT_EQ(got[0].level, 1);
  EXPECT_EQ(Perf::GetStrTableText(got[0].nameId), "protocol::CCommonFun::LoadBinFile");
  // The scope is recorded under an empty category.
  EXPECT_EQ(Perf::GetStrTableText(got[0].categoryId), "");
}

}  // namespace
