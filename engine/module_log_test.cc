/*
 * Exercises ModuleLog end to end on real files in a temporary data folder, with the host loop's
 * manual clock held at one instant so every time text reads as kStart. Each test begins with a
 * Shutdown, so the first line it writes opens protocol.log afresh as at process start. Tests read
 * files back after Flush, which returns only once the queued lines are written. Pipes in the
 * file's place, file-size limits and a folder in the way of a rename drive the blocking, failing
 * and rotation paths. LogCapture checks what reaches the sink, and hostloop::Advance fires the
 * half-hour size timer and moves the one-second repeat window.
 */
#include "engine/module_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/text_convert.h"
#include "engine/win_data_handler.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;

namespace {

// With TZ set to UTC by the fixture, TimeText renders this instant exactly as kStart, so expected
// lines can be built from kStart alone.
constexpr int64_t kStartUnixMs = 1339582867000;  // Wed Jun 13 10:21:07 2012 UTC
constexpr const char* kStart = "Wed Jun 13 10:21:07 2012";
// One size-timer period of 30 minutes; advancing the manual clock by this much fires exactly one
// tick.
constexpr uint64_t kHalfHourMs = 1800000;
// The rotation limit from the header: the timer keeps a file of exactly this size and rotates one
// that is any larger.
constexpr uint64_t kRotateBytes = 10240000;

// Returns the file's lines without their '\n'; a file that cannot be opened yields an empty
// vector, and a final line without '\n' is still included.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ModuleLogTest : public ::testing::Test {
 protected:
  // The Shutdown must come first so that no earlier test's file, timer or batch survives. tzset
  // runs after the tz member has already set TZ, because members are built before SetUp.
  // timersBefore lets tests count only the log's own timer among any the host loop already has.
  void SetUp() override {
    ModuleLog::Shutdown();  // whatever an earlier test left open: start as a fresh process
    tzset();
    hostloop::UseManualClock(0, kStartUnixMs);
    timersBefore = hostloop::TimerCount();
  }
  // Ends this test's log so its timer and open file do not reach the next test.
  void TearDown() override { ModuleLog::Shutdown(); }
  // Builds the folder the header describes for the running executable, as named by /proc/self/exe.
  fs::path folder() const {
    return data.path() / "Taremo" / "Orlo4.0" / ModuleLog::MangleProgramFolder(fs::read_symlink("/proc/self/exe"));
  }
  fs::path file(const std::string& name) const { return folder() / name; }
  // Flushes first, so every line this thread queued is in the file before it is read.
  std::vector<std::string> lines(const std::string& name) const {
    ModuleLog::Flush();
    return ReadLines(file(name));
  }

  // Declared before data so TZ is already UTC when SetUp calls tzset.
  ScopedEnv tz{"TZ", "UTC"};
  TempDataDir data;
  size_t timersBefore = 0;
};

// The first line writes two header lines ahead of itself and registers exactly one host-loop timer
// for size checks.
TEST_F(ModuleLogTest, FirstLineOpensTheFileAndStartsTheSizeTimer) {
  ModuleLog::Write(1, "hello %d", 5);
  auto [log, old] = ModuleLog::GetLogFiles();
  EXPECT_EQ(log, file("protocol.log").string());
  EXPECT_EQ(old, file("protocol.old.log").string());
  // GetLogDir returns the same folder as a UTF-16 string ending in '/'.
  EXPECT_EQ(ModuleLog::GetLogDir(), protocol::StringToWString(folder().string() + "/"));
  EXPECT_EQ(hostloop::TimerCount(), timersBefore + 1);
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::string("program start: ") + kStart);
  EXPECT_EQ(got[1].rfind(std::string("LogLimiter start: ") + kStart + " Tid:", 0), 0u) << got[1];
  EXPECT_EQ(got[2], std::string(kStart) + ":info  - hello 5");
}

// Waits until the file has `count` lines (or the common deadline passed).
std::vector<std::string> WaitForLines(const fs::path& path, size_t count) {
  // SpinUntil may give up at its deadline, so the result can hold fewer than count lines; callers
  // assert the size.
  std::vector<std::string> got;
  testwait::SpinUntil([&] { return (got = ReadLines(path)).size() >= count; });
  return got;
}

// The error wakes the log thread at once and the queued info line goes out ahead of it. The later
// info line arrives within kFlushMs without any wake.
TEST_F(ModuleLogTest, LinesReachTheFileInOrderWithoutAFlush) {
  const std::string t = std::string(kStart) + ":";
  ModuleLog::Write(1, "buffered");
  ModuleLog::Write(3, "failed");
  // Without Flush: the error takes the line before it along.
  std::vector<std::string> got = WaitForLines(file("protocol.log"), 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], t + "info  - buffered");
  EXPECT_EQ(got[3], t + "ERROR - failed");

  ModuleLog::Write(1, "later");
  EXPECT_EQ(WaitForLines(file("protocol.log"), 5).back(), t + "info  - later");
}

TEST_F(ModuleLogTest, WritersOnlyQueueWhileTheFileBlocks) {
  // A pipe in the log's place: opening it for writing blocks until a reader
  // comes. A writer that opened or wrote the file itself would hang here.
  fs::create_directories(folder());
  // A FIFO at the log's path, so the log thread's open blocks until the reader below opens it.
  ASSERT_EQ(::mkfifo(file("protocol.log").c_str(), 0600), 0);
  // All 500 Write calls must return while nothing can be written yet.
  for (int i = 0; i < 500; ++i) ModuleLog::Write(1, "queued %d", i);
  const int in = ::open(file("protocol.log").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  // What is queued fits the pipe; the end closes the writing side.
  ModuleLog::Shutdown();
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(in);
  std::vector<std::string> got;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    got.push_back(text.substr(at, end - at));
  }
  // 504 lines: 2 start lines, 500 queued lines and 2 end lines. got[502] holds the LogLimiter end
  // line, which is not checked here.
  ASSERT_EQ(got.size(), 504u);
  EXPECT_EQ(got[0], std::string("program start: ") + kStart);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(got[2 + i], std::string(kStart) + ":info  - queued " + std::to_string(i));
  EXPECT_EQ(got[503], std::string("program end:") + kStart);
}

// Proves that only a bounded amount waits for a blocked file, and that every line refused is
// counted rather than silently lost.
TEST_F(ModuleLogTest, WhatWaitsForABlockedFileIsBoundedAndTheRestCounted) {
  fs::create_directories(folder());
  ASSERT_EQ(::mkfifo(file("protocol.log").c_str(), 0600), 0);
  const std::string chunk(4000, 'q');
  // 24 MB: far more than may wait, even with one full batch taken by the
  // log thread before it blocked.
  constexpr int kLines = 6000;
  // Each line carries about 4 KB, so 6000 of them come to roughly 24 MB.
  for (int i = 0; i < kLines; ++i) ModuleLog::Write(1, "%d %s", i, chunk.c_str());
  const int in = ::open(file("protocol.log").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  // Flush waits for the queued lines to reach the file, and they only can while the main thread
  // drains the pipe, so this runs on a second thread.
  std::thread closer([] {
    ModuleLog::Flush();
    ModuleLog::Write(1, "unblocked");
    ModuleLog::Shutdown();
  });
  std::string text;
  std::vector<char> buf(1 << 20);
  // Reads until EOF, which comes when Shutdown closes the writing side of the pipe.
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<size_t>(n));
  ::close(in);
  closer.join();
  std::vector<std::string> got;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    got.push_back(text.substr(at, end - at));
  }
  // Every line is either in the file or counted in a report (one for each
  // time lines were refused before a write).
  const std::string head = std::string(kStart) + ":WARN  - [ModuleLog] ";
  // The count ends with the text for ENOBUFS, the reason given when lines are refused rather than
  // failing at write.
  const std::string tail = " lines could not be written: No buffer space available";
  size_t kept = 0, counted = 0, reports = 0;
  for (const std::string& line : got) {
    kept += line.find(chunk) != std::string::npos;
    if (line.find("[ModuleLog]") == std::string::npos) continue;
    ++reports;
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    // The report's number follows right after the head prefix, and stoul stops at the space that
    // ends it.
    counted += std::stoul(line.substr(head.size()));
  }
  // Between about 4 MB and 8.4 MB of lines were kept, given 4000-byte chunks.
  EXPECT_GE(kept, 1000u);
  EXPECT_LE(kept, 2100u);
  EXPECT_GE(reports, 1u);
  // No line may be both dropped and left out of a count.
  EXPECT_EQ(kept + counted, static_cast<size_t>(kLines));
  ASSERT_GE(got.size(), 3u);
  // "unblocked" comes third from the end because the two end lines follow it.
  EXPECT_EQ(got[got.size() - 3], std::string(kStart) + ":info  - unblocked");
  EXPECT_EQ(got.back(), std::string("program end:") + kStart);
}

// Shows that write failures lose lines but report how many once the file accepts writes again.
TEST_F(ModuleLogTest, LostLinesAreCountedAndReportedOnceWritingWorksAgain) {
  const std::string t = std::string(kStart) + ":";
  ModuleLog::Write(1, "before");
  // GetLogFiles waits until "before" is in the file, so the size read below includes it.
  const std::string log = ModuleLog::GetLogFiles().first;
  // The file may grow by 10 bytes more: the next line is cut, the two after
  // it fail whole, as on a full disk.
  const auto ignoreSize = std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = fs::file_size(log) + 10;
  // Only 10 more bytes fit. The first line is cut after 10 bytes, and both later Flush batches
  // fail whole.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ModuleLog::Write(1, "cut in the middle");
  ModuleLog::Write(1, "lost");
  ModuleLog::Flush();
  ModuleLog::Write(1, "lost too");
  ModuleLog::Flush();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, ignoreSize);
  ModuleLog::Write(1, "after");
  ModuleLog::Write(1, "and more");
  // The report says 3: the cut line counts as lost along with the two that failed. It starts on a
  // new line after the 10-byte fragment. The first two expected lines are read from the file
  // itself because their Tid is not known ahead of time.
  EXPECT_EQ(lines("protocol.log"),
            (std::vector<std::string>{ReadLines(log)[0], ReadLines(log)[1], t + "info  - before",
                                      (t + "info  - cut in the middle").substr(0, 10),
                                      t + "WARN  - [ModuleLog] 3 lines could not be written: File too large",
                                      t + "info  - after", t + "info  - and more"}));
}

// Reads the "Threads:" field of /proc/self/status; returns -1 if the field is not there.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Inside a Batch no log thread is started. The warning is written at once together with the lines
// queued before it. The rest are written by this thread when the outer Batch ends, so no Flush is
// needed.
TEST_F(ModuleLogTest, LinesOfABatchStartNoThreadAndReachTheFileWhenTheLastBatchEnds) {
  const std::string t = std::string(kStart) + ":";
  const int threads = ThreadCount();
  {
    const ModuleLog::Batch outer;
    ModuleLog::Write(1, "first");
    {
      const ModuleLog::Batch inner;
      // A nested Batch ending does not write anything; only the last Batch to end does.
      ModuleLog::Write(1, "second");
    }
    ModuleLog::Write(2, "warned");
    ModuleLog::Write(1, "third");
    EXPECT_EQ(ThreadCount(), threads);
  }
  EXPECT_EQ(ThreadCount(), threads);
  // Read without Flush or waiting.
  std::vector<std::string> got = ReadLines(file("protocol.log"));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[2], t + "info  - first");
  EXPECT_EQ(got[3], t + "info  - second");
  EXPECT_EQ(got[4], t + "WARN  - warned");
  EXPECT_EQ(got[5], t + "info  - third");

  // Outside a batch the background flush is back.
  ModuleLog::Write(1, "later");
  // After the batch ends, "later" is written by the background thread without an explicit flush.
  testwait::SpinUntil([&] { return ReadLines(file("protocol.log")).size() >= 7; });
  EXPECT_EQ(ReadLines(file("protocol.log")).back(), t + "info  - later");
}

// Marks are six characters wide: "info  ", "WARN  ", "ERROR " and six spaces for level 4. Level 0
// reaches neither the file nor the sink, so 4 lines are captured.
TEST_F(ModuleLogTest, EachLevelHasItsMarkAndLevelZeroIsNeverWritten) {
  LogCapture cap;
  for (int level = 0; level <= 4; ++level) ModuleLog::Write(level, "level %d", level);
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), 6u);
  const std::string t = std::string(kStart) + ":";
  EXPECT_EQ(got[2], t + "info  - level 1");
  EXPECT_EQ(got[3], t + "WARN  - level 2");
  EXPECT_EQ(got[4], t + "ERROR - level 3");
  EXPECT_EQ(got[5], t + "      - level 4");
  EXPECT_EQ(cap.size(), 4u);
  EXPECT_TRUE(cap.has(3, "level 3"));
  EXPECT_FALSE(cap.has(0, "level 0"));
}

// The 4095-character cap applies to the message including any tag, and the sink receives the same
// cut text.
TEST_F(ModuleLogTest, LongMessagesAreCutTo4095Characters) {
  LogCapture cap;
  std::string big(5000, 'x');
  ModuleLog::Write(1, "%s", big.c_str());
  ModuleLog::WriteTagged({"protocol::im::imChat::send"}, 1, "%s", big.c_str());
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), 4u);
  // 24 characters of time, a ':' and the 8-character mark "info  - " make 33 bytes before the
  // message.
  const size_t head = std::string(kStart).size() + 1 + 8;
  EXPECT_EQ(got[2].size(), head + 4095);
  EXPECT_EQ(got[3].size(), head + 4095);
  // The tag with its brackets and space takes 29 of the 4095 characters.
  EXPECT_EQ(got[3].substr(head, 29), "[protocol::im::imChat::send] ");
  ASSERT_EQ(cap.size(), 2u);
  EXPECT_EQ(cap.lines()[0].text.size(), 4095u);
}

// The argument's "%d" must appear literally, which shows WriteTagged runs printf only once.
TEST_F(ModuleLogTest, TaggedTextIsNotFormattedTwice) {
  LogCapture cap;
  ModuleLog::WriteTagged({"protocol::X::f"}, 1, "%s", "100%d done");
  EXPECT_TRUE(cap.has(1, "[protocol::X::f] 100%d done"));
}

TEST_F(ModuleLogTest, TimeTextPadsTheDayLikeCtime) {
  hostloop::UseManualClock(0, 1338714307000);  // Sun Jun  3 09:05:07 2012 UTC
  // The day of the month is padded with a space to two characters, as ctime does.
  EXPECT_EQ(ModuleLog::TimeText(), "Sun Jun  3 09:05:07 2012");
}

TEST_F(ModuleLogTest, ProgramFolderNameUsesUnderscores) {
  // The path is cut after its last '/', giving "/opt/my app/v1:2/", and then ' ', '/' and ':'
  // become '_'.
  EXPECT_EQ(ModuleLog::MangleProgramFolder("/opt/my app/v1:2/host"), "_opt_my_app_v1_2_");
  EXPECT_EQ(ModuleLog::MangleProgramFolder("/usr/bin/"), "_usr_bin_");
  // This path has no '/', yet it is still cut after its last '\\', so host.exe is dropped.
  EXPECT_EQ(ModuleLog::MangleProgramFolder("D:\\Apps\\Chat\\host.exe"), "D__Apps_Chat_");
  // A path ending in ':' is used whole.
  EXPECT_EQ(ModuleLog::MangleProgramFolder("C:"), "C_");
}

// The second run truncates protocol.log, leaving only its own header lines and message.
TEST_F(ModuleLogTest, EveryRestartBeginsAFreshProtocolLog) {
  ModuleLog::Write(1, "first run");
  ModuleLog::Shutdown();
  ModuleLog::Write(1, "second run");
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], std::string(kStart) + ":info  - second run");
}

// A level-0 line writes nothing, but as the first line it still opens the
// file and starts the size timer, also after a shutdown ended a settled log.
TEST_F(ModuleLogTest, LevelZeroFirstLineOpensTheLogAgainAfterAShutdown) {
  ModuleLog::WriteTagged({"protocol::X::f"}, 0, "function enter!");
  ModuleLog::Write(0, "quiet");
  // The level-0 line opened the file and started the timer, even though it wrote no text.
  EXPECT_EQ(hostloop::TimerCount(), timersBefore + 1);
  ModuleLog::Shutdown();
  EXPECT_EQ(hostloop::TimerCount(), timersBefore);
  ModuleLog::WriteTagged({"protocol::X::f"}, 0, "function leave normal!");
  EXPECT_EQ(hostloop::TimerCount(), timersBefore + 1);
  auto got = lines("protocol.log");
  // The file was truncated again on reopen and holds only the two start lines, because level-0
  // lines write no text.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string("program start: ") + kStart);
  EXPECT_EQ(got[1].rfind(std::string("LogLimiter start: ") + kStart + " Tid:", 0), 0u) << got[1];
  ModuleLog::Write(1, "then a line");
  got = lines("protocol.log");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], std::string(kStart) + ":info  - then a line");
}

// Once Shutdown stops the timer, three periods pass without adding a "Timer!!!!" line.
TEST_F(ModuleLogTest, ShutdownStopsTheTimerWithTheTwoEndLines) {
  ModuleLog::Write(1, "x");
  ModuleLog::Shutdown();
  EXPECT_EQ(hostloop::TimerCount(), timersBefore);
  hostloop::Advance(3 * kHalfHourMs);
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), 5u);
  // The end line reuses the start line's Tid suffix. Note that "LogLimiter end:" and "program
  // end:" have no space after the colon, unlike the start lines.
  std::string tid = got[1].substr(got[1].find(" Tid:"));
  EXPECT_EQ(got[3], std::string("LogLimiter end:") + kStart + tid);
  EXPECT_EQ(got[4], std::string("program end:") + kStart);
  auto [log, old] = ModuleLog::GetLogFiles();
  // After Shutdown there is no current log, so the path comes back empty.
  EXPECT_EQ(log, "");
}

// The child runs the program afresh up to the exit (the "threadsafe" style):
// a plain fork would copy the log thread an earlier test left running without
// the thread itself, which the leak checker and ThreadSanitizer cannot follow.
// The fresh child's fixture makes a data folder of its own; it writes to the
// parent's instead, named in a variable it inherits and does not overwrite.
TEST_F(ModuleLogTest, ProcessExitWritesTheEndLines) {
  constexpr const char* kParentData = "CHATCORE_EXIT_TEST_DATA_DIR";
  // Overwrite 0: the re-run child keeps the parent's value instead of replacing it with its own
  // folder's.
  setenv(kParentData, data.path().c_str(), 0);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ends the parent's log so the child's line is not mixed into a file the parent still holds
  // open.
  ModuleLog::Shutdown();
  EXPECT_EXIT(
      {
        std::error_code ignored;
        fs::remove_all(data.path(), ignored);
        setenv("CHATCORE_DATA_DIR", getenv(kParentData), 1);
        ModuleLog::Write(1, "child");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  unsetenv(kParentData);
  // 5 lines: the child's 2 start lines, its line, and the 2 end lines written at its exit.
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3].rfind("LogLimiter end:", 0), 0u);
  EXPECT_EQ(got[4], std::string("program end:") + kStart);
}

// At exactly the limit a tick only appends a report. The next tick finds the file larger by that
// report line and rotates it.
TEST_F(ModuleLogTest, SizeTimerReportsAndRotatesOnlyAboveTheLimit) {
  ModuleLog::Write(1, "x");
  auto [log, old] = ModuleLog::GetLogFiles();
  // Extends the file with zero bytes, so the report line starts exactly at offset kRotateBytes.
  fs::resize_file(log, kRotateBytes);
  hostloop::Advance(kHalfHourMs);  // exactly at the limit: reported, kept
  ModuleLog::Flush();
  EXPECT_FALSE(fs::exists(old));
  // The report is "Timer!!!!", the time of the tick (30 minutes after kStart), both paths and the
  // size.
  std::string report = std::string("Timer!!!!") + "Wed Jun 13 10:51:07 2012" + log + "  " + old +
                       "Size:" + std::to_string(kRotateBytes);
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(kRotateBytes));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, report);

  hostloop::Advance(kHalfHourMs);  // now above the limit by the report line
  ModuleLog::Flush();
  ASSERT_TRUE(fs::exists(old));
  EXPECT_GT(fs::file_size(old), kRotateBytes);
  // The fresh file holds only the rotation line, timed at the second tick, 60 minutes after
  // kStart.
  EXPECT_EQ(lines("protocol.log"), (std::vector<std::string>{"log rotated: Wed Jun 13 11:21:07 2012"}));
  ModuleLog::Write(1, "after");
  EXPECT_EQ(lines("protocol.log").back(), "Wed Jun 13 11:21:07 2012:info  - after");
}

TEST_F(ModuleLogTest, FailedBackupIsReportedInTheFreshFile) {
  ModuleLog::Write(1, "x");
  auto [log, old] = ModuleLog::GetLogFiles();
  // A folder with an entry at the old-log path makes the rename fail.
  fs::create_directories(fs::path(old) / "blocker");  // a folder in the way of the rename
  fs::resize_file(log, kRotateBytes + 1);
  hostloop::Advance(kHalfHourMs);
  // When the rename fails, the log is still started afresh, and the failure is its only line.
  EXPECT_EQ(lines("protocol.log"), (std::vector<std::string>{"Failed to backup the old log file:" + log}));
}

// The account file takes "<name>.<account>.log". Reopening the same account writes nothing more,
// and protocol.log keeps what came before the switch.
TEST_F(ModuleLogTest, ReopenSwitchesToTheAccountFileAndAppendsAcrossRuns) {
  ModuleLog::Write(1, "before login");
  ModuleLog::SetLogName("Chatcore");
  ModuleLog::ReopenLogFile(u"alice");
  ModuleLog::ReopenLogFile(u"alice");  // same file: nothing written
  ModuleLog::Write(2, "logged in");
  auto [log, old] = ModuleLog::GetLogFiles();
  EXPECT_EQ(log, file("Chatcore.alice.log").string());
  EXPECT_EQ(old, file("Chatcore.alice.old.log").string());
  EXPECT_EQ(lines("Chatcore.alice.log"),
            (std::vector<std::string>{std::string("log reopened: ") + kStart, std::string(kStart) + ":WARN  - logged in"}));
  EXPECT_EQ(lines("protocol.log").back(), std::string(kStart) + ":info  - before login");

  // After Shutdown the next run's header lines go to protocol.log. Reopening the same account then
  // appends, so got[2] holds the LogLimiter end line and got[3] the program end line.
  ModuleLog::Shutdown();  // the end lines go to the account's file; a new run appends to it
  ModuleLog::Write(1, "run two");
  ModuleLog::SetLogName("Chatcore");
  ModuleLog::ReopenLogFile(u"alice");
  auto got = lines("Chatcore.alice.log");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3], std::string("program end:") + kStart);
  EXPECT_EQ(got[4], std::string("log reopened: ") + kStart);
}

// The folder is made once, not at every login: one removed while the module
// runs is made again when the log next opens a file in it.
TEST_F(ModuleLogTest, AFolderRemovedWhileRunningIsMadeAgainByTheNextOpen) {
  ModuleLog::Write(1, "first");
  ModuleLog::Flush();
  // Removes the whole tree while the log runs; the reopen must create the folder again before it
  // opens the account file.
  fs::remove_all(data.path() / "Taremo");
  ModuleLog::SetLogName("Chatcore");
  ModuleLog::ReopenLogFile(u"carol");
  ModuleLog::Write(1, "after");
  EXPECT_EQ(lines("Chatcore.carol.log"),
            (std::vector<std::string>{std::string("log reopened: ") + kStart, std::string(kStart) + ":info  - after"}));
  fs::remove_all(data.path() / "Taremo");
  // GetLogDir also creates the folder when it is not there.
  EXPECT_EQ(ModuleLog::GetLogDir(), protocol::StringToWString(folder().string() + "/"));
  EXPECT_TRUE(fs::is_directory(folder()));
}

// At reopen a file of exactly the limit is rotated, whereas the timer keeps one of that size.
TEST_F(ModuleLogTest, ReopenRotatesAFileAtTheLimit) {
  ModuleLog::Write(1, "x");
  ModuleLog::SetLogName("Chatcore");
  fs::path account = file("Chatcore.bob.log");
  { std::ofstream(account) << "old"; }
  fs::resize_file(account, kRotateBytes);
  ModuleLog::ReopenLogFile(u"bob");
  ModuleLog::Flush();
  EXPECT_EQ(fs::file_size(file("Chatcore.bob.old.log")), kRotateBytes);
  // The account's fresh file holds only the reopen line, and the whole old content moved to the
  // old file.
  EXPECT_EQ(lines("Chatcore.bob.log"), (std::vector<std::string>{std::string("log reopened: ") + kStart}));
}

// One byte under the limit the file is kept and appended to, so it only grows.
TEST_F(ModuleLogTest, ReopenBelowTheLimitKeepsTheFile) {
  ModuleLog::Write(1, "x");
  ModuleLog::SetLogName("Chatcore");
  fs::path account = file("Chatcore.bob.log");
  { std::ofstream(account) << "earlier\n"; }
  fs::resize_file(account, kRotateBytes - 1);
  ModuleLog::ReopenLogFile(u"bob");
  ModuleLog::Flush();
  EXPECT_FALSE(fs::exists(file("Chatcore.bob.old.log")));
  EXPECT_GT(fs::file_size(account), kRotateBytes - 1);
}

TEST_F(ModuleLogTest, AccountTextIsMadeSafeForAFileName) {
  LogCapture cap;
  ModuleLog::Write(1, "x");
  ModuleLog::SetLogName("Chatcore");
  // "../../evil" has its '/' made '_', which gives ".._.._evil"; after "Chatcore." that reads
  // "Chatcore..._.._evil.log".
  ModuleLog::ReopenLogFile(u"../../evil");
  EXPECT_EQ(ModuleLog::GetLogFiles().first, file("Chatcore..._.._evil.log").string());
  // ".." is refused: the current file stays open and an error-level tagged line goes to the sink.
  ModuleLog::ReopenLogFile(u"..");
  EXPECT_EQ(ModuleLog::GetLogFiles().first, file("Chatcore..._.._evil.log").string());
  EXPECT_TRUE(cap.has(3, "[ModuleLog::ReopenLogFile] account name refused as a file name"));
  // The data folder holds only the "Taremo" entry, so no file was created outside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 1);
}

// 8 threads race to write the first line; there must be one pair of start lines and one timer,
// followed by all 1600 lines.
TEST_F(ModuleLogTest, ConcurrentFirstWritersOpenTheFileOnce) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) ModuleLog::Write(1, "t%d line %d", t, i);
    });
  }
  for (auto& w : writers) w.join();
  auto got = lines("protocol.log");
  ASSERT_EQ(got.size(), size_t(2 + kThreads * kEach));
  EXPECT_EQ(got[0].rfind("program start: ", 0), 0u);
  EXPECT_EQ(got[1].rfind("LogLimiter start: ", 0), 0u);
  EXPECT_EQ(hostloop::TimerCount(), timersBefore + 1);
}

// A timer registered by the first line on a worker thread must still fire from the host loop.
TEST_F(ModuleLogTest, SizeTimerStartedByAnotherThreadTicksOnTheHostLoop) {
  std::thread([] { ModuleLog::Write(1, "from the network thread"); }).join();
  hostloop::Advance(kHalfHourMs);
  EXPECT_EQ(lines("protocol.log").back().rfind("Timer!!!!", 0), 0u);
}

TEST_F(ModuleLogTest, ALineThatTakesTheFilePastTheLimitRotatesItAtOnce) {
  const std::string chunk(4000, 'z');
  ModuleLog::Write(1, "first");
  auto [log, old] = ModuleLog::GetLogFiles();
  uint64_t written = 0;
  // Loops until more than 8000 bytes past the limit have been written, which forces at least one
  // rotation.
  while (written <= kRotateBytes + 8000) {
    ModuleLog::Write(1, "%s", chunk.c_str());
    written += chunk.size();
    // Looked at once the log thread is done: while it rotates, the file is
    // for a moment not there.
    ModuleLog::Flush();
    // Each line takes the file at most one line past the limit before it is rotated: 4000 bytes of
    // chunk plus its 33-byte head.
    ASSERT_LE(fs::file_size(log), kRotateBytes + 4100);
  }
  ModuleLog::Flush();
  ASSERT_TRUE(fs::exists(old));
  EXPECT_GT(fs::file_size(old), kRotateBytes);
  auto got = lines("protocol.log");
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], std::string("log rotated: ") + kStart);
}

// Worked run: the first line is written and the next 4 are counted. At +999 ms a sixth identical
// line is also counted. The other text then writes "[repeated 5 times]" before itself. At +1000 ms
// two Unpack lines are counted. At +2000 ms a full second has passed, so "[repeated 2 times]" is
// written and the line is written anew. Shutdown then has nothing held.
TEST_F(ModuleLogTest, IdenticalRepeatableLinesWithinASecondAreWrittenOnceWithTheirCount) {
  LogCapture cap;
  for (int i = 0; i < 5; ++i) ModuleLog::WriteRepeatable(4, "not find request entry: %u - %u", 3u, 4u);
  hostloop::Advance(999);
  ModuleLog::WriteRepeatable(4, "not find request entry: %u - %u", 3u, 4u);
  ModuleLog::WriteRepeatable(1, "Unpack error, uri: %u - %u", 3u, 4u);  // another line ends the run
  hostloop::Advance(1);
  ModuleLog::WriteRepeatable(1, "Unpack error, uri: %u - %u", 3u, 4u);
  ModuleLog::WriteRepeatable(1, "Unpack error, uri: %u - %u", 3u, 4u);
  hostloop::Advance(1000);
  ModuleLog::WriteRepeatable(1, "Unpack error, uri: %u - %u", 3u, 4u);  // a second later: a new run
  ModuleLog::Shutdown();                                                // writes what is held
  auto got = lines("protocol.log");
  std::vector<std::string> messages;
  // Keeps the text after " - " and skips the LogLimiter lines.
  for (const std::string& line : got) {
    const size_t mark = line.find(" - ");
    if (mark != std::string::npos && line.find("LogLimiter") == std::string::npos) messages.push_back(line.substr(mark + 3));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"not find request entry: 3 - 4",
                                                "not find request entry: 3 - 4 [repeated 5 times]",
                                                "Unpack error, uri: 3 - 4",
                                                "Unpack error, uri: 3 - 4 [repeated 2 times]",
                                                "Unpack error, uri: 3 - 4"}));
  // Counted repeats never reach the sink; only the first line of the run does.
  EXPECT_EQ(cap.count(4, "not find request entry: 3 - 4"), 1u);
}

// Builds a 14-byte packet: the first 4 bytes hold its own length in host byte order, the next 4
// hold a fixed uri, and the rest are zero. It is fed a million times, with the clock moving 1 ms
// every 100 packets, about 10 seconds in all. The log must stay well under its limit and never
// rotate.
TEST_F(ModuleLogTest, AMillionUndecodablePacketsLeaveTheLogBelowItsLimit) {
  protocol::WinDataHandler dispatcher;
  std::string packet(14, '\0');
  const uint32_t length = 14, uri = 0x1234;
  std::memcpy(packet.data(), &length, 4);
  std::memcpy(packet.data() + 4, &uri, 4);
  for (int i = 0; i < 1000000; ++i) {
    dispatcher.onRawData(packet.data(), packet.size(), nullptr);
    if (i % 100 == 0) hostloop::Advance(1);
  }
  auto [log, old] = ModuleLog::GetLogFiles();
  EXPECT_LT(fs::file_size(log), 100000u);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_LT(lines("protocol.log").size(), 100u);
}

}  // namespace
