/*
 * Tests the P2P log's rotation, level filter and line limit, the name tables, and the helpers for
 * file fingerprints, file times, private addresses, local address discovery and text conversion.
 * The log is one process-wide state, so every log test ends with Close, through the fixture or
 * inside its loop, and the next Open starts afresh. The log tests write real files in the module
 * log directory; the helper tests use temporary files and set and unset environment settings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/common/transmit_names.h"
#include "platform/md5.h"

namespace {

using namespace protocol::p2p;
namespace fs = std::filesystem;

// Whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path LogDir() { return protocol::WStringToString(ModuleLog::GetLogDir()); }

// TearDown closes the shared log even when an assertion fails, so a test never inherits an open
// file or stale paths.
class P2PLogTest : public ::testing::Test {
 protected:
  void TearDown() override { P2PLog::Close(); }
};

TEST_F(P2PLogTest, RotatesOnlyAtOpenAndOnlyFromTheThreshold) {
  struct Case {
    const char* account;
    uint64_t size;
    bool rotated;
  };
  // One byte under the threshold is appended to; exactly the threshold rotates, since OpenCurrent
  // compares with >=.
  const Case cases[] = {{"rot-under", P2PLog::kRotateBytes - 1, false}, {"rot-at", P2PLog::kRotateBytes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    const fs::path current = LogDir() / (std::string("p2p.") + c.account + ".log");
    const fs::path backup = LogDir() / (std::string("p2p.") + c.account + ".old.log");
    // Removing a stale backup makes the exists check reflect only this Open.
    fs::remove(backup);
    { std::ofstream(current, std::ios::trunc) << std::string(c.size, 'x'); }
    P2PLog::Open(protocol::StringToWString(c.account));
    EXPECT_EQ(P2PLog::GetFilePaths(), std::make_pair(current.string(), backup.string()));
    EXPECT_EQ(P2PLog::ForLogin().GetFilePaths(), P2PLog::GetFilePaths());
    EXPECT_EQ(fs::exists(backup), c.rotated);
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(backup), c.size);
    }
    const std::string text = ReadAll(current.string());
    // Appending makes the file larger than what was written; after rotation it holds only the
    // short "opened" line.
    EXPECT_EQ(text.size() > c.size, !c.rotated);
    EXPECT_NE(text.find("p2p log opened: "), std::string::npos);
    P2PLog::Close();
  }
}

// Lines before Open and at level 0 are dropped, level 6 gets the blank name, an oversized line is
// cut by vsnprintf, and a second Open of the same file below the limit neither reopens it nor
// writes another "opened" line.
TEST_F(P2PLogTest, WritesLevelsAboveZeroWithTheirNamesAndKeepsTheFileOnASecondOpen) {
  const fs::path current = LogDir() / "p2p.levels.log";
  // Removing the file first makes the count of "opened" lines cover this run only.
  fs::remove(current);
  P2PLog::Write(kP2PInfo, "before open");
  P2PLog::Open(u"levels");
  P2PLog::Write(kP2PDebug, "debug line %d", 0);
  P2PLog::Write(kP2PInfo, "info line");
  P2PLog::Write(6, "six line");
  P2PLog::Write(kP2PError, "%s", std::string(5000, 'y').c_str());
  P2PLog::Open(u"levels");
  const std::string text = ReadAll(current.string());
  EXPECT_EQ(text.find("before open"), std::string::npos);
  EXPECT_EQ(text.find("debug line"), std::string::npos);
  EXPECT_NE(text.find(":info  - info line\n"), std::string::npos);
  // Level 6 falls to the default name, seven characters, so the text follows the dash directly.
  EXPECT_NE(text.find(":      -six line\n"), std::string::npos);
  // Of 5000 characters only kMaxLine - 1 survive; the last byte of the buffer holds the
  // terminator.
  EXPECT_NE(text.find(":ERROR - " + std::string(P2PLog::kMaxLine - 1, 'y') + "\n"), std::string::npos);
  size_t opened = 0;
  for (size_t at = text.find("p2p log opened"); at != std::string::npos; at = text.find("p2p log opened", at + 1)) ++opened;
  EXPECT_EQ(opened, 1u);
}

// Out-of-range indexes give the fallback text, and 255 has its own entry in the response and
// method tables.
TEST(P2PNames, TablesGiveTheLoggedTexts) {
  EXPECT_STREQ(P2PLog::LevelName(2), "notice -");
  EXPECT_STREQ(P2PLog::LevelName(3), "WARN  - ");
  EXPECT_STREQ(TransmitStateName(9), "dirver error");
  EXPECT_STREQ(TransmitStateName(13), "server ready");
  EXPECT_STREQ(TransmitStateName(14), "Unknown");
  EXPECT_STREQ(TransmitKindName(1), "Directory");
  EXPECT_STREQ(TransmitKindName(3), "Unknown");
  EXPECT_STREQ(TransmitResponseName(2), "Unknown");
  EXPECT_STREQ(TransmitResponseName(255), "Not support");
  EXPECT_EQ(TransmitMethodName(2), "BRIDGE_UDP2_4");
  EXPECT_EQ(TransmitMethodName(255), "NOT_RETRANS");
  EXPECT_EQ(TransmitMethodName(7), "UNKNOWN");
}

// The path is made of the pid and the byte count, so two TempFiles alive together need different
// sizes; the destructor closes the descriptor and removes the file.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    path_ = (fs::temp_directory_path() / ("p2p-fp-" + std::to_string(::getpid()) + "-" + std::to_string(bytes.size())))
                .string();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    fd_ = ::open(path_.c_str(), O_RDONLY);
  }
  ~TempFile() {
    ::close(fd_);
    fs::remove(path_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

// Bytes follow i * 7 + 3 wrapping at 256, so samples taken at different offsets differ.
std::string Bytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// 299 bytes is under the sampling threshold and is hashed whole; 300 is the smallest size that is
// sampled.
TEST(FileFingerprint, HashesTheWholeSmallFileOrItsThreeSamples) {
  const std::string b299 = Bytes(299), b300 = Bytes(300), b1000 = Bytes(1000);
  TempFile f299(b299), f300(b300), f1000(b1000);
  EXPECT_EQ(FileFingerprint(f299.fd()), commonlib::encrypt::md5(b299));
  // At 300 bytes the samples start at 0, 150 and 200.
  EXPECT_EQ(FileFingerprint(f300.fd()),
            commonlib::encrypt::md5(b300.substr(0, 100) + b300.substr(150, 100) + b300.substr(200, 100)));
  // At 1000 bytes the samples start at 0, size / 2 = 500 and size - 100 = 900.
  EXPECT_EQ(FileFingerprint(f1000.fd()),
            commonlib::encrypt::md5(b1000.substr(0, 100) + b1000.substr(500, 100) + b1000.substr(900, 100)));
  // The fingerprint leaves the file offset at the start.
  EXPECT_EQ(::lseek(f1000.fd(), 0, SEEK_CUR), 0);
  EXPECT_EQ(commonlib::encrypt::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FileTimes, AreTheHalfSumOfTheFileTime) {
  TempFile file("data");
  // Access and modification time are set to the same whole second, so the nanoseconds add nothing
  // to the result.
  timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::futimens(file.fd(), times), 0);
  EXPECT_EQ(GetFileWriteTime(file.fd()), 0xC8471747u);
  EXPECT_EQ(GetFileWriteTime(-1), 0u);
  EXPECT_EQ(GetDirectoryCreateTime(-1), 0u);
  int dir = ::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
  // A real directory yields its birth time, or its modification time where none is reported, so
  // the result is nonzero.
  EXPECT_NE(GetDirectoryCreateTime(dir), 0u);
  ::close(dir);
}

// 172.15 and 172.32 sit just outside the 172.16 to 172.31 range; an unparsable text and the
// broadcast address both parse to all ones and are not private.
TEST(IsPrivateIp, KnowsThePrivateRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", true},      {"10.1.2.3", true},     {"172.16.0.1", true},     {"172.31.255.255", true},
      {"192.168.1.1", true},  {"172.32.0.1", false},  {"192.169.0.1", false},   {"172.15.0.1", false},
      {"8.8.8.8", false},     {"not an ip", false},   {"255.255.255.255", false}};
  for (const auto& [ip, expected] : cases) EXPECT_EQ(IsPrivateIp(ip), expected) << ip;
}

TEST(GetLocalIP, TheSettingReplacesTheAnswer) {
  ::setenv("CHATCORE_P2P_LOCAL_IPS", "10.0.0.5, 192.168.3.4,bogus", 1);
  // GetLocalIP clears the vector first, so the stale entry must disappear.
  std::vector<std::string> ips{"stale"};
  GetLocalIP(ips);
  EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.5", "192.168.3.4"}));
  ::unsetenv("CHATCORE_P2P_LOCAL_IPS");
  // With the setting gone, host lookup or the UDP probe must still produce an address.
  GetLocalIP(ips);
  EXPECT_FALSE(ips.empty());
  EXPECT_EQ(LocalIpProbeTarget(), "8.8.8.8");
}

TEST(WideToAnsi, GivesUtf8) {
  // -1 takes the text up to its terminator; the accented letter becomes two UTF-8 bytes.
  EXPECT_EQ(WideToAnsi(u"h\u00e9llo", -1), "h\xc3\xa9llo");
  EXPECT_EQ(WideToAnsi(u"abc", 2), "ab");
  EXPECT_EQ(WideToAnsi(nullptr, -1), "");
  EXPECT_EQ(WideToAnsi(u"abc", -2), "");
}

}  // namespace
