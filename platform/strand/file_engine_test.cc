#include "platform/strand/file_engine.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <map>
#include <random>
#include <thread>

#include <asio/read.hpp>

#include "platform/strand/file_worker.h"
#include "platform/strand/network.h"
#include "platform/strand/p2p_tcp_connection.h"
#include "platform/strand/resume_store.h"
#include "platform/strand/rx_buffer_pool.h"
#include "platform/strand/resume_stores.h"
#include "platform/strand/strand_p2p_tasks.h"
#include "platform/strand/strand_p2p_test_support.h"
#include "platform/utf.h"
#include "tests/support/wait.h"

namespace strand {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MakePacket;
using testing::P2PEvent;
using testing::P2PRecorder;
using testing::TcpPairRelay;

const uint32_t kLoopback = TextToIp("127.0.0.1");
constexpr uint32_t kSenderUid = 501;
// ctest runs these tests in parallel processes sharing one data folder: each
// process keeps its own resume file by receiving as a uid of its own.
const uint32_t kReceiverUid = 1000000u + static_cast<uint32_t>(::getpid());

fs::path FreshDir(const std::string& name) {
  static int counter = 0;
  fs::path dir = fs::temp_directory_path() / ("strand-files-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(++counter) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void WriteRandomFile(const fs::path& path, size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> words(size / 4 + 1);
  for (uint32_t& w : words) w = random();
  std::string bytes(reinterpret_cast<const char*>(words.data()), size);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The temporaries receptions made for `name` in `dir`: "<name>.<16 hex digits>.cctmp".
std::vector<fs::path> TempsOf(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> temps;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::string suffix = ".cctmp";
    if (file.size() != name.size() + 1 + 16 + suffix.size() || file.compare(0, name.size() + 1, name + ".") != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string token = file.substr(name.size() + 1, 16);
    if (token.find_first_not_of("0123456789abcdef") == std::string::npos) temps.push_back(it->path());
  }
  return temps;
}

ConnAttr P2PAttr(IEventHandler* handler, uint32_t type, uint32_t passive, uint32_t own, uint32_t peer,
                 uint16_t port = 0) {
  ConnAttr attr;
  attr.type = type;
  attr.handler = handler;
  if (type == kConnTcp) {
    attr.ip = kLoopback;
    attr.port = port;
  } else {
    attr.ip = 0;
  }
  P2PExtRecord ext;
  ext.passive = passive;
  ext.ownUid = own;
  ext.peerUid = peer;
  attr.ext = ext;
  return attr;
}

// One connection of each side, over a reliable association or a TCP relay.
class Pair {
 public:
  enum Kind { kAssociation, kTcp };
  // Over TCP the relay cuts (or with `stall` stops) the sender's bytes after `cutAfter`.
  explicit Pair(Kind kind, uint64_t cutAfter = UINT64_MAX, bool stall = false) {
    if (kind == kTcp) {
      relay_ = std::make_unique<TcpPairRelay>(cutAfter, stall);
      sender = open(sEvents, P2PAttr(&sEvents, kConnTcp, 0, kSenderUid, kReceiverUid, relay_->port()));
      receiver = open(rEvents, P2PAttr(&rEvents, kConnTcp, 1, kReceiverUid, kSenderUid, relay_->port()));
      return;
    }
    sender = open(sEvents, P2PAttr(&sEvents, kConnUdp, 0, kSenderUid, kReceiverUid));
    receiver = open(rEvents, P2PAttr(&rEvents, kConnUdp, 1, kReceiverUid, kSenderUid));
    uint16_t port = 0;
    EXPECT_TRUE(ConnGetLocalAddr(receiver, nullptr, &port));
    EXPECT_EQ(ConnBindUdt(receiver, "pair", 9), 0);
    EXPECT_EQ(ConnBindUdt(sender, "pair", 9), 0);
    EXPECT_EQ(ConnConnectUdt(sender, kLoopback, port, 0, 9), 0);
    EXPECT_TRUE(sEvents.waitCount(kNetConnected, 2));
  }
  ~Pair() {
    ConnClose(sender);
    ConnClose(receiver);
    UnregEvHandler(&sEvents);
    UnregEvHandler(&rEvents);
  }
  P2PRecorder sEvents;
  P2PRecorder rEvents;
  uint32_t sender = kInvalidConnId;
  uint32_t receiver = kInvalidConnId;

 private:
  // Connects one side; a TCP side waits for the relay to take it, so the
  // relay's first connection is the sender's.
  uint32_t open(P2PRecorder& events, const ConnAttr& attr) {
    const uint32_t id = ConnCreate(attr);
    EXPECT_NE(id, kInvalidConnId);
    EXPECT_EQ(ConnConnect(id), 0);
    EXPECT_TRUE(events.waitCount(kNetConnected, 1));
    return id;
  }
  std::unique_ptr<TcpPairRelay> relay_;
};

// The bytes the host would announce for a path: a file's size, or the sum
// of the files below a folder.
uint64_t BytesAt(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return fs::file_size(path);
  uint64_t total = 0;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

CommitTask Task(const std::string& id, bool sender, uint32_t kind, const fs::path& path, const fs::path& storedDir,
                std::optional<uint64_t> totalSize = std::nullopt) {
  CommitTask t;
  t.totalSize = totalSize ? *totalSize : BytesAt(path);
  t.transferId = id;
  t.channelId = id;
  t.peerUid = sender ? kReceiverUid : kSenderUid;
  t.sender = sender;
  t.kind = kind;
  t.path = platform::Utf8ToUtf16(path.string());
  t.storedDir = platform::Utf8ToUtf16(storedDir.string());
  t.blockSize = 8192;
  t.fingerprint = "fp-" + id;
  t.fileTime = 7;
  t.chan = 1;
  return t;
}

void Commit(uint32_t connId, const CommitTask& task) {
  CommitRecord record;
  record.tasks.push_back(task);
  std::vector<uint8_t> bytes = EncodeCommitRecord(record);
  Packet* p = MakePacket(std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(PostStrandWinCommitFileTrans(connId, p), 0);
  PacketRelease(p);
}

std::vector<Feedback> Feedbacks(P2PRecorder& events) {
  std::vector<Feedback> out;
  for (const P2PEvent& e : events.of(kNetFeedback)) out.push_back(e.feedback);
  return out;
}

bool WaitFeedback(P2PRecorder& events, uint32_t code, std::chrono::milliseconds limit = 60s) {
  return events.waitUntil(
      [code](const std::vector<P2PEvent>& all) {
        for (const P2PEvent& e : all) {
          if (e.type == kNetFeedback && e.feedback.code == code) return true;
        }
        return false;
      },
      limit);
}

uint64_t ProgressSum(P2PRecorder& events) {
  uint64_t sum = 0;
  for (const P2PEvent& e : events.of(kNetProgress)) sum += (uint64_t{e.word2} << 32) | e.word1;
  return sum;
}

// Opened and closed feedback for each file, in that order, then done last.
void ExpectFeedbackOrder(P2PRecorder& events, size_t files) {
  std::vector<uint32_t> codes;
  for (const Feedback& f : Feedbacks(events)) {
    if (f.code != kFeedbackHeld) codes.push_back(f.code);
  }
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), kFeedbackDone);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kFeedbackFileOpened), static_cast<long>(files));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kFeedbackFileClosed), static_cast<long>(files));
  EXPECT_EQ(codes.front(), kFeedbackFileOpened);
}

// Holds every file worker until released.
class BusyWorkers {
 public:
  BusyWorkers() {
    for (int i = 0; i < FileWorker::kWorkers; ++i) {
      FileWorker::Instance().post([this] {
        std::unique_lock<std::mutex> guard(lock_);
        ++busy_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
        --busy_;
        changed_.notify_all();
      });
    }
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return busy_ == FileWorker::kWorkers; });
  }
  // The workers are left when this ends.
  ~BusyWorkers() {
    release();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return busy_ == 0; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int busy_ = 0;
  bool released_ = false;
};

// Waits until the file work queued now, and what it leads to, is done: the
// last blocks of a cut transfer are written (a batch in progress and one
// queued behind it), the resume store learns them, and its file is written.
// Each round lets the workers finish what was queued before it, then the
// network thread take their answers.
void SettleFileWork() {
  for (int round = 0; round < 3; ++round) {
    { BusyWorkers all; }  // both take it only after all queued before
    P2PRecorder events;
    const uint32_t id = ConnCreate(P2PAttr(&events, kConnUdp, 0, 1, 2));
    EXPECT_EQ(ConnConnect(id), 0);
    EXPECT_TRUE(events.waitCount(kNetConnected, 1));
    ConnClose(id);
    UnregEvHandler(&events);
  }
}

TEST(FileEngine, FilesAndFoldersArriveWholeOverBothKinds) {
  for (Pair::Kind kind : {Pair::kAssociation, Pair::kTcp}) {
    SCOPED_TRACE(kind == Pair::kTcp ? "tcp" : "association");
    const fs::path src = FreshDir("src");
    const fs::path dst = FreshDir("dst");
    WriteRandomFile(src / "big.bin", 20u << 20, 1);
    WriteRandomFile(src / "dir" / "a.txt", 1000, 2);
    WriteRandomFile(src / "dir" / "sub" / "b.bin", 300000, 3);
    WriteRandomFile(src / "dir" / "c.bin", 8192 * 3, 4);
    {
      Pair pair(kind);
      const std::string id = kind == Pair::kTcp ? "file-tcp" : "file-udt";
      CP2PAppSendParam param;
      param.path = platform::Utf8ToUtf16((src / "big.bin").string());
      EXPECT_EQ(ConnSendFile(pair.sender, param), 0);
      EXPECT_EQ(ConnSendFile(pair.sender, param), 0);
      Commit(pair.receiver, Task(id, false, 0, src / "big.bin", dst));
      Commit(pair.sender, Task(id, true, 0, src / "big.bin", dst));
      ASSERT_TRUE(WaitFeedback(pair.rEvents, kFeedbackDone));
      ASSERT_TRUE(WaitFeedback(pair.sEvents, kFeedbackDone));
      EXPECT_EQ(ReadAll(dst / "big.bin"), ReadAll(src / "big.bin"));
      EXPECT_EQ(ProgressSum(pair.rEvents), 20u << 20);
      EXPECT_EQ(ProgressSum(pair.sEvents), 20u << 20);
      ExpectFeedbackOrder(pair.rEvents, 1);
      ExpectFeedbackOrder(pair.sEvents, 1);
    }
    {
      Pair pair(kind);
      const std::string id = kind == Pair::kTcp ? "dir-tcp" : "dir-udt";
      Commit(pair.sender, Task(id, true, 1, src / "dir", dst));
      Commit(pair.receiver, Task(id, false, 1, src / "dir", dst));
      ASSERT_TRUE(WaitFeedback(pair.rEvents, kFeedbackDone));
      ASSERT_TRUE(WaitFeedback(pair.sEvents, kFeedbackDone));
      for (const char* name : {"a.txt", "sub/b.bin", "c.bin"}) {
        EXPECT_EQ(ReadAll(dst / "dir" / name), ReadAll(src / "dir" / name)) << name;
      }
      EXPECT_TRUE(TempsOf(dst / "dir", "a.txt").empty());
      EXPECT_EQ(ProgressSum(pair.rEvents), 1000u + 300000u + 8192u * 3);
      ExpectFeedbackOrder(pair.rEvents, 3);
    }
    fs::remove_all(src);
    fs::remove_all(dst);
  }
}

TEST(FileEngine, ACutTransferResumesWithOnlyTheMissingPieces) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 20u << 20;
  WriteRandomFile(src / "movie.bin", kSize, 9);
  const std::string id = "resume-" + std::to_string(::getpid());
  {
    Pair pair(Pair::kTcp, kSize / 2);
    Commit(pair.receiver, Task(id, false, 0, src / "movie.bin", dst));
    Commit(pair.sender, Task(id, true, 0, src / "movie.bin", dst));
    ASSERT_TRUE(pair.rEvents.waitCount(kNetClosed, 1));
    ASSERT_TRUE(pair.sEvents.waitCount(kNetClosed, 1));
    EXPECT_EQ(Feedbacks(pair.rEvents).back().code == kFeedbackDone, false);
  }
  SettleFileWork();
  // The store is written on the file worker.
  std::optional<std::map<std::string, ResumeEntry>> stored;
  testwait::SpinUntil([&] {
    const std::string bytes = ReadAll(ResumeFilePath(kReceiverUid));
    stored = ParseResumeFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return stored && stored->count(id);
  });
  ASSERT_TRUE(stored && stored->count(id));
  EXPECT_EQ(TempsOf(dst, "movie.bin").size(), 1u);
  // The task calls read the same store.
  LoadP2PXRmeInform(kReceiverUid);
  EXPECT_FALSE(LoadP2PXRmeInform(kReceiverUid));
  p2p::CP2PTaskRmeMarkInform mark;
  mark.peerUid = kSenderUid;
  mark.path = platform::Utf8ToUtf16((src / "movie.bin").string());
  mark.fileTime = 7;
  mark.fingerprint = "fp-" + id;
  p2p::CRmeExpectInform expect;
  ASSERT_TRUE(QueryTransRmeInform(mark, true, &expect));
  const uint64_t expectedHeld = expect.doneSize;
  EXPECT_EQ(expect.fullDoneFiles, 0u);
  ASSERT_EQ(expect.units.size(), 1u);
  EXPECT_EQ(expect.units[0].fileName, u"movie.bin");
  mark.fingerprint = "another";
  EXPECT_FALSE(QueryTransRmeInform(mark, true, &expect));
  EXPECT_TRUE(CreateP2PTransmitTaskTorrentState(id, kSize));
  EXPECT_FALSE(CreateP2PTransmitTaskTorrentState("", kSize));
  EXPECT_TRUE(CreateP2PTaskTorrentInform(kReceiverUid, id, mark.path, {}, kSize));
  EXPECT_FALSE(CreateP2PTaskTorrentInform(kReceiverUid, id, mark.path, {}, kSize + 1));

  Pair pair(Pair::kTcp);
  Commit(pair.receiver, Task(id, false, 0, src / "movie.bin", dst));
  Commit(pair.sender, Task(id, true, 0, src / "movie.bin", dst));
  ASSERT_TRUE(WaitFeedback(pair.rEvents, kFeedbackDone));
  ASSERT_TRUE(WaitFeedback(pair.sEvents, kFeedbackDone));
  EXPECT_EQ(ReadAll(dst / "movie.bin"), ReadAll(src / "movie.bin"));
  uint64_t held = 0;
  for (const Feedback& f : Feedbacks(pair.rEvents)) {
    if (f.code == kFeedbackHeld) held = f.value;
  }
  EXPECT_EQ(held, expectedHeld);
  EXPECT_GT(held, kSize / 4);
  EXPECT_LT(held, kSize);
  EXPECT_EQ(ProgressSum(pair.sEvents), kSize - held);
  EXPECT_EQ(ProgressSum(pair.rEvents), kSize - held);
  fs::remove_all(src);
  fs::remove_all(dst);
}

// The bytes of the held pieces the receiver's resume file lists for a
// transfer into a folder. The file outlives the test: an earlier run's cut
// transfer of the same id into another folder is kept there, rightly.
uint64_t StoredHeldBytes(const std::string& id, const fs::path& storedDir) {
  const std::string bytes = ReadAll(ResumeFilePath(kReceiverUid));
  auto stored = ParseResumeFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!stored || !stored->count(id) || stored->at(id).storedDir != storedDir.string()) return 0;
  const ResumeEntry& e = stored->at(id);
  uint64_t held = 0;
  for (uint8_t b : e.held) held += static_cast<uint64_t>(__builtin_popcount(b)) * e.pieceSize;
  return held;
}

// The data stops with the connection still open: the resume file learns what
// landed all the same, so a crash of the process then loses none of it.
TEST(FileEngine, WhatLandedReachesTheResumeFileWhileTheDataIsStalled) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 24u << 20;
  WriteRandomFile(src / "stalled.bin", kSize, 23);
  const std::string id = "stalled-" + std::to_string(::getpid());
  Pair pair(Pair::kTcp, kSize / 2, true);
  Commit(pair.receiver, Task(id, false, 0, src / "stalled.bin", dst));
  Commit(pair.sender, Task(id, true, 0, src / "stalled.bin", dst));
  uint64_t held = 0;
  testwait::SpinUntil([&] { return (held = StoredHeldBytes(id, dst)) >= kSize / 4; });
  EXPECT_GE(held, kSize / 4);
  EXPECT_LE(held, kSize / 2);
  EXPECT_EQ(TempsOf(dst, "stalled.bin").size(), 1u);
  EXPECT_FALSE(fs::exists(dst / "stalled.bin"));
  fs::remove_all(src);
  fs::remove_all(dst);
}

// The connection is cut while its last blocks are still being written, and
// the transfer is committed again on another one at once: what arrived
// before the cut, landed or landing, is not sent again.
TEST(FileEngine, ARecommitAfterACutSendsOnlyWhatDidNotArrive) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 24u << 20;
  constexpr uint64_t kCut = kSize / 2;
  WriteRandomFile(src / "cut.bin", kSize, 21);
  const std::string id = "recommit-" + std::to_string(::getpid());
  auto first = std::make_unique<Pair>(Pair::kTcp, kCut);
  Pair second(Pair::kTcp);
  Commit(first->receiver, Task(id, false, 0, src / "cut.bin", dst));
  Commit(first->sender, Task(id, true, 0, src / "cut.bin", dst));
  ASSERT_TRUE(first->rEvents.waitCount(kNetClosed, 1));
  Commit(second.receiver, Task(id, false, 0, src / "cut.bin", dst));
  Commit(second.sender, Task(id, true, 0, src / "cut.bin", dst));
  ASSERT_TRUE(WaitFeedback(second.rEvents, kFeedbackDone));
  ASSERT_TRUE(WaitFeedback(second.sEvents, kFeedbackDone));
  EXPECT_EQ(ReadAll(dst / "cut.bin"), ReadAll(src / "cut.bin"));
  // All the cut let through arrived but the block it cut and the frame
  // heads: the rest is what the second connection carries, each piece once.
  const uint64_t again = ProgressSum(second.sEvents);
  EXPECT_LE(again, kSize - kCut + (64u << 10));
  EXPECT_GE(again, kSize - kCut);
  EXPECT_EQ(ProgressSum(second.rEvents), again);
  first.reset();
  fs::remove_all(src);
  fs::remove_all(dst);
}

// Big frames are read one per buffer: module packets of every size between
// them, larger than a buffer or cut anywhere, still arrive whole and in order.
TEST(FileEngine, ModulePacketsOfAnySizeShareTheTcpStreamWithBlocks) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 6u << 20;
  WriteRandomFile(src / "mixed.bin", kSize, 9);
  Pair pair(Pair::kTcp);
  const std::string id = "mixed-tcp";
  Commit(pair.receiver, Task(id, false, 0, src / "mixed.bin", dst));
  Commit(pair.sender, Task(id, true, 0, src / "mixed.bin", dst));
  std::vector<std::string> sent;
  const uint32_t sizes[] = {10, 5000, 16384, 57400, 70000, 200000, 12};
  for (uint32_t i = 0; i < 60; ++i) {
    sent.push_back(testing::ModulePacket(sizes[i % std::size(sizes)], i));
    Packet* packet = MakePacket(sent.back());
    EXPECT_EQ(ConnSend(pair.sender, packet), 0);
    PacketRelease(packet);
    // The second half goes while blocks are on their way.
    if (i == 30) {
      EXPECT_TRUE(pair.rEvents.waitCount(kNetProgress, 1));
    }
  }
  ASSERT_TRUE(WaitFeedback(pair.rEvents, kFeedbackDone));
  ASSERT_TRUE(pair.rEvents.waitCount(kNetData, sent.size()));
  std::vector<std::string> got;
  for (const P2PEvent& e : pair.rEvents.of(kNetData)) got.push_back(e.bytes);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(ReadAll(dst / "mixed.bin"), ReadAll(src / "mixed.bin"));
  fs::remove_all(src);
  fs::remove_all(dst);
}

TEST(FileEngine, OneTaskOnTwoConnectionsSharesItsPieces) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 16u << 20;
  WriteRandomFile(src / "shared.bin", kSize, 5);
  Pair first(Pair::kTcp);
  Pair second(Pair::kAssociation);
  const std::string id = "two-connections";
  for (Pair* pair : {&first, &second}) Commit(pair->receiver, Task(id, false, 0, src / "shared.bin", dst));
  for (Pair* pair : {&first, &second}) Commit(pair->sender, Task(id, true, 0, src / "shared.bin", dst));
  bool done = false;
  for (int i = 0; i < 600 && !done; ++i) {
    done = WaitFeedback(first.rEvents, kFeedbackDone, 50ms) || WaitFeedback(second.rEvents, kFeedbackDone, 50ms);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(ReadAll(dst / "shared.bin"), ReadAll(src / "shared.bin"));
  EXPECT_EQ(ProgressSum(first.rEvents) + ProgressSum(second.rEvents), kSize);
  fs::remove_all(src);
  fs::remove_all(dst);
}

// Both connections end while the other still carries blocks: the answer to
// one's END must not send again what the other has on its way.
TEST(FileEngine, ATaskOnTwoConnectionsSendsEachPieceOnce) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 12u << 20;
  WriteRandomFile(src / "once.bin", kSize, 6);
  const std::pair<Pair::Kind, Pair::Kind> cases[] = {{Pair::kTcp, Pair::kAssociation}, {Pair::kTcp, Pair::kTcp}};
  for (const auto& [kindA, kindB] : cases) {
    SCOPED_TRACE(kindB == Pair::kTcp ? "tcp+tcp" : "tcp+association");
    fs::remove_all(dst);
    fs::create_directories(dst);
    const std::string id = "once-" + std::to_string(kindB) + "-" + std::to_string(::getpid());
    Pair first(kindA);
    Pair second(kindB);
    for (Pair* pair : {&first, &second}) Commit(pair->receiver, Task(id, false, 0, src / "once.bin", dst));
    for (Pair* pair : {&first, &second}) Commit(pair->sender, Task(id, true, 0, src / "once.bin", dst));
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
      done = WaitFeedback(first.sEvents, kFeedbackDone, 50ms) || WaitFeedback(second.sEvents, kFeedbackDone, 50ms);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(ReadAll(dst / "once.bin"), ReadAll(src / "once.bin"));
    EXPECT_EQ(ProgressSum(first.rEvents) + ProgressSum(second.rEvents), kSize);
    EXPECT_EQ(ProgressSum(first.sEvents) + ProgressSum(second.sEvents), kSize);
  }
  fs::remove_all(src);
  fs::remove_all(dst);
}

// A receiver's side driven by hand: its frames are kept, not sent.
class KeptFrames final : public FileLink {
 public:
  explicit KeptFrames(uint32_t id) : id_(id) {}
  uint32_t fileLinkId() const override { return id_; }
  uint32_t fileLinkOwnUid() const override { return kReceiverUid; }
  uint32_t fileLinkPeerUid() const override { return kSenderUid; }
  bool sendFrame(std::vector<uint8_t>&& frame) override {
    std::optional<Frame> f = ParseFrame(frame.data() + kFrameReserve, frame.size() - kFrameReserve);
    std::lock_guard<std::mutex> guard(lock_);
    types_.push_back(f ? f->type : 0);
    return true;
  }
  size_t framesPending() const override { return 0; }
  void emitProgress(const std::string&, uint64_t) override {}
  void emitFeedback(const Feedback&) override {}
  size_t count(uint8_t type) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count(types_.begin(), types_.end(), type));
  }

 private:
  const uint32_t id_;
  mutable std::mutex lock_;
  std::vector<uint8_t> types_;
};

// Runs `work` on the network thread and waits for it.
void OnNetwork(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  RunOnNetworkThread([work = std::move(work), done] {
    work();
    done->set_value();
  });
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
}

// The sender takes every request after its END for that END's answer, so a
// connection gets one request for its offer, and none before the offer came:
// not when the list check of another connection's offer ends, nor when it is
// committed after the list is known.
TEST(FileEngine, EachOfferIsAnsweredOnceOnItsOwnConnection) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  constexpr size_t kSize = 64u << 10;
  WriteRandomFile(src / "answered.bin", kSize, 8);
  const std::string id = "answered-" + std::to_string(::getpid());
  const CommitTask task = Task(id, false, 0, src / "answered.bin", dst);
  CommitRecord record;
  record.tasks.push_back(task);
  const std::vector<uint8_t> offer = EncodeOffer(id, 0, "answered.bin", kSize, 8192, {{"", kSize}});
  KeptFrames first(0x7ff00001), second(0x7ff00002), late(0x7ff00003);
  FileEngine& engine = FileEngine::Instance();
  auto offerOn = [&](KeptFrames& link) {
    OnNetwork([&] { engine.onFrame(link, offer.data() + kFrameReserve, offer.size() - kFrameReserve); });
  };
  OnNetwork([&] {
    engine.commit(first, record);
    engine.commit(second, record);
  });
  offerOn(first);
  ASSERT_TRUE(testwait::SpinUntil([&] { return first.count(kFrameWant) == 1; }));
  OnNetwork([&] { engine.commit(late, record); });
  EXPECT_EQ(second.count(kFrameWant), 0u);
  EXPECT_EQ(late.count(kFrameWant), 0u);
  offerOn(second);
  offerOn(late);
  EXPECT_EQ(first.count(kFrameWant), 1u);
  EXPECT_EQ(second.count(kFrameWant), 1u);
  EXPECT_EQ(late.count(kFrameWant), 1u);
  OnNetwork([&] {
    for (KeptFrames* link : {&first, &second, &late}) engine.detach(*link);
  });
  fs::remove_all(src);
  fs::remove_all(dst);
}

TEST(FileEngine, ASummonedConnectionAnswers128) {
  Pair pair(Pair::kAssociation);
  TaskStateRecord summon;
  summon.state = 1;
  summon.transferId = "mxchan";
  std::vector<uint8_t> bytes = EncodeTaskStateRecord(summon);
  Packet* p = MakePacket(std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(PostStrandWinP2PTaskXChanState(pair.sender, p), 0);
  PacketRelease(p);
  ASSERT_TRUE(WaitFeedback(pair.sEvents, kFeedbackSummoned, 5s));
  // Records that do not parse are refused at once.
  Packet* junk = MakePacket("xx");
  EXPECT_EQ(PostStrandWinP2PTaskXChanState(pair.sender, junk), -1);
  EXPECT_EQ(PostStrandWinCommitFileTrans(pair.sender, junk), -1);
  PacketRelease(junk);
}

TEST(FileEngine, OfferedFoldersAreScannedOnTheFileWorkersWhileTheNetworkServesOthers) {
  const fs::path src = FreshDir("src");
  const fs::path dst = FreshDir("dst");
  WriteRandomFile(src / "dir" / "a.bin", 70000, 11);
  WriteRandomFile(src / "dir" / "sub" / "b.bin", 5000, 12);
  Pair pair(Pair::kAssociation);
  P2PRecorder xEvents, yEvents;
  const uint32_t x = ConnCreate(P2PAttr(&xEvents, kConnUdp, 0, 1, 2));
  const uint32_t y = ConnCreate(P2PAttr(&yEvents, kConnUdp, 0, 2, 1));
  ASSERT_EQ(ConnConnect(x), 0);
  ASSERT_EQ(ConnConnect(y), 0);
  uint16_t yPort = 0;
  ASSERT_TRUE(ConnGetLocalAddr(y, nullptr, &yPort));
  {
    BusyWorkers busy;
    CP2PAppSendParam param;
    param.path = platform::Utf8ToUtf16((src / "dir").string());
    EXPECT_EQ(ConnSendFile(pair.sender, param), 0);
    Commit(pair.receiver, Task("scanned", false, 1, src / "dir", dst));
    Commit(pair.sender, Task("scanned", true, 1, src / "dir", dst));
    // Gone by the time of the commit: the refusal comes from the scan.
    Commit(pair.sender, Task("gone", true, 0, src / "gone.bin", dst));
    Packet* datagram = MakePacket(testing::ModulePacket(64, 7));
    datagram->setDest(kLoopback, yPort);
    EXPECT_EQ(PostStrandWinMsgSend(x, datagram, kMsgSendRudp, 0, 0), 0);
    PacketRelease(datagram);
    // The datagram was sent after the commits were taken: the network thread
    // went on while no scan could end.
    ASSERT_TRUE(yEvents.waitCount(kNetData, 1));
    EXPECT_TRUE(pair.sEvents.of(kNetFeedback).empty());
    EXPECT_TRUE(pair.rEvents.of(kNetFeedback).empty());
  }
  ASSERT_TRUE(WaitFeedback(pair.rEvents, kFeedbackDone));
  ASSERT_TRUE(WaitFeedback(pair.sEvents, kFeedbackDone));
  ASSERT_TRUE(WaitFeedback(pair.sEvents, kFeedbackOpenFailed));
  for (const char* name : {"a.bin", "sub/b.bin"}) {
    EXPECT_EQ(ReadAll(dst / "dir" / name), ReadAll(src / "dir" / name)) << name;
  }
  ExpectFeedbackOrder(pair.rEvents, 2);
  for (const Feedback& f : Feedbacks(pair.sEvents)) {
    if (f.code == kFeedbackOpenFailed) {
      EXPECT_EQ(f.transferId, "gone");
    }
  }
  ConnClose(x);
  ConnClose(y);
  UnregEvHandler(&xEvents);
  UnregEvHandler(&yEvents);
  fs::remove_all(src);
  fs::remove_all(dst);
}

// A peer that speaks the file engine's frames by hand, over a TCP relay or,
// `direct`, on the connection the receiver makes to it.
class RawPeer {
 public:
  explicit RawPeer(uint32_t receiverUid = kReceiverUid, bool direct = false) : socket_(io_) {
    asio::ip::tcp::acceptor acceptor(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = direct ? acceptor.local_endpoint().port() : relay_.port();
    if (!direct) socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    receiver = ConnCreate(P2PAttr(&events, kConnTcp, 1, receiverUid, kSenderUid, port));
    EXPECT_EQ(ConnConnect(receiver), 0);
    if (direct) acceptor.accept(socket_);
    EXPECT_TRUE(events.waitCount(kNetConnected, 1));
  }
  ~RawPeer() {
    ConnClose(receiver);
    UnregEvHandler(&events);
  }
  // A frame as the encoders make it: its reserved bytes take the length word.
  void send(std::vector<uint8_t> frame) {
    const uint32_t word = static_cast<uint32_t>(frame.size()) | kEngineFrameBit;
    std::memcpy(frame.data(), &word, 4);
    asio::write(socket_, asio::buffer(frame));
  }
  // A module packet, its length word first.
  void sendPacket(const std::string& packet) { asio::write(socket_, asio::buffer(packet)); }
  std::optional<Frame> receive() {
    uint32_t word = 0;
    asio::read(socket_, asio::buffer(&word, 4));
    bytes_.resize((word & ~kEngineFrameBit) - 4);
    asio::read(socket_, asio::buffer(bytes_));
    return ParseFrame(bytes_.data(), bytes_.size());
  }
  int fd() { return socket_.native_handle(); }
  // Ends the connection with a reset.
  void reset() {
    socket_.set_option(asio::socket_base::linger(true, 0));
    socket_.close();
  }
  P2PRecorder events;
  uint32_t receiver = kInvalidConnId;

 private:
  TcpPairRelay relay_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::vector<uint8_t> bytes_;
};

TEST(FileEngine, HostileNamesFromThePeerAreRefused) {
  const fs::path base = FreshDir("hostile");
  const fs::path dst = base / "inbox";
  fs::create_directories(dst);
  const std::string names[] = {"../evil", "a/../../evil", "/abs", "C:evil", "a\\..\\..\\evil", "bad\x01name",
                               "a//b", ".", "x/"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    RawPeer peer;
    Commit(peer.receiver, Task("hostile", false, 1, "/peer/dir", dst, 20));
    peer.send(EncodeOffer("hostile", 1, "dir", 20, 8192, {{"good.txt", 10}, {name, 10}}));
    ASSERT_TRUE(WaitFeedback(peer.events, kFeedbackOpenFailed, 10s));
    const Feedback refused = Feedbacks(peer.events).back();
    EXPECT_EQ(refused.text, name);
    EXPECT_EQ(platform::Utf16ToUtf8(refused.path), name);
    std::optional<Frame> answer = peer.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, kFrameError);
    EXPECT_EQ(answer->name, name);
  }
  // A link in the stored folder is neither followed out of it nor replaced:
  // the folder takes a free name beside it.
  fs::create_directory_symlink(base, dst / "link");
  RawPeer peer;
  Commit(peer.receiver, Task("linked", false, 1, "/peer/link", dst, 10));
  peer.send(EncodeOffer("linked", 1, "link", 10, 8192, {{"evil", 10}}));
  std::optional<Frame> want = peer.receive();
  ASSERT_TRUE(want);
  EXPECT_EQ(want->type, kFrameWant);
  const std::string data = "0123456789";
  std::vector<uint8_t> block =
      EncodeBlockHead("linked", 0, Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 10);
  block.insert(block.end(), data.begin(), data.end());
  peer.send(block);
  ASSERT_TRUE(WaitFeedback(peer.events, kFeedbackDone, 10s));
  EXPECT_EQ(platform::Utf16ToUtf8(Feedbacks(peer.events).back().secondPath), (dst / "link (1)").string());
  EXPECT_EQ(ReadAll(dst / "link (1)" / "evil"), data);
  EXPECT_TRUE(fs::is_symlink(dst / "link"));
  EXPECT_FALSE(fs::exists(base / "evil"));
  EXPECT_TRUE(TempsOf(base, "evil").empty());
  fs::remove_all(base);
}

// A failed file call ends the transfer unless another attempt may cure it:
// the retried codes go to the side that asks for the transfer again.
TEST(FileEngine, OnlyFailuresAnotherAttemptMayCureAreRetried) {
  struct Case {
    int error;
    uint32_t open, write, read;
  };
  const Case cases[] = {
      {EROFS, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {EACCES, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {EPERM, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {ENOSPC, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {EDQUOT, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {ENOTDIR, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {ENAMETOOLONG, kFeedbackOpenFailed, kFeedbackWriteFailed, kFeedbackReadFailed},
      {EMFILE, kFeedbackOpenRetry, kFeedbackWriteRetry, kFeedbackReadRetry},
      {ENFILE, kFeedbackOpenRetry, kFeedbackWriteRetry, kFeedbackReadRetry},
      {ENOMEM, kFeedbackOpenRetry, kFeedbackWriteRetry, kFeedbackReadRetry},
      {EINTR, kFeedbackOpenRetry, kFeedbackWriteRetry, kFeedbackReadRetry},
      {EIO, kFeedbackOpenRetry, kFeedbackWriteRetry, kFeedbackReadRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(RetryCanCure(c.error), c.open == kFeedbackOpenRetry);
    EXPECT_EQ(FileErrorCode(kFeedbackOpenFailed, c.error), c.open);
    EXPECT_EQ(FileErrorCode(kFeedbackWriteFailed, c.error), c.write);
    EXPECT_EQ(FileErrorCode(kFeedbackReadFailed, c.error), c.read);
    EXPECT_EQ(FileErrorCode(kFeedbackMoveFailed, c.error), kFeedbackMoveFailed);
  }
}

// A stored folder where nothing can be made (here a file stands in its
// place, which holds for root too): the receiver ends the transfer once,
// saying why, and the sender is told the same.
TEST(FileEngine, AFolderWhereNothingCanBeMadeEndsTheTransferSayingWhy) {
  const fs::path base = FreshDir("unwritable");
  const fs::path dst = base / "inbox";
  std::ofstream(dst) << "not a folder";
  RawPeer peer;
  Commit(peer.receiver, Task("unwritable", false, 0, "/peer/a.txt", dst, 5));
  peer.send(EncodeOffer("unwritable", 0, "a.txt", 5, 8192, {{"", 5}}));
  std::optional<Frame> want = peer.receive();
  ASSERT_TRUE(want);
  ASSERT_EQ(want->type, kFrameWant);
  const std::string data = "hello";
  std::vector<uint8_t> block =
      EncodeBlockHead("unwritable", 0, Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 5);
  block.insert(block.end(), data.begin(), data.end());
  peer.send(block);
  std::optional<Frame> answer = peer.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, kFrameError);
  EXPECT_EQ(answer->code, kFeedbackOpenFailed);
  EXPECT_EQ(answer->text, std::strerror(ENOTDIR));
  ASSERT_TRUE(WaitFeedback(peer.events, kFeedbackOpenFailed, 10s));
  const Feedback failed = Feedbacks(peer.events).back();
  EXPECT_EQ(failed.text, std::strerror(ENOTDIR));
  EXPECT_EQ(failed.value, 0u);
  EXPECT_EQ(ReadAll(dst), "not a folder");
  fs::remove_all(base);
}

// Every path below `dir` with its contents ("/" for a folder), links unfollowed.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).string();
    tree[name] = it->is_symlink(ec) ? "->" : it->is_directory(ec) ? "/" : ReadAll(it->path());
  }
  return tree;
}

std::optional<uint64_t> OneGibFree(const std::string&) { return uint64_t{1} << 30; }

// Offers a peer may make that the host did not accept, or that would replace
// what the user has: each is refused on both ends with nothing written, or
// lands under a free name; nothing outside the stored folder changes.
TEST(FileEngine, HostileOffersNeverReplaceAndNeverWriteWhatWasNotAccepted) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;  // in the stored folder; "/" a folder
    uint32_t acceptedKind;
    const char* acceptedPath;
    uint64_t acceptedSize;
    uint32_t kind;
    const char* root;
    uint32_t pieceSize;
    std::vector<OfferedFile> files;
    uint64_t total;
    uint32_t refusal;     // the feedback code; 0: taken
    const char* landed;   // taken: where it lands
  };
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  const Case cases[] = {
      {"an existing file and its first numbered name", {{"a.txt", "mine"}, {"a (1).txt", "mine too"}}, 0,
       "/peer/a.txt", 5, 0, "a.txt", 8192, {{"", 5}}, 5, 0, "a (2).txt"},
      {"an existing folder", {{".ssh", "/"}, {".ssh/authorized_keys", "my key"}}, 1, "C:\\peer\\.ssh", 5, 1, ".ssh",
       8192, {{"authorized_keys", 5}}, 5, 0, ".ssh (1)"},
      {"another reception's temporary of the name", {{"note.txt.0123456789abcdef.cctmp", std::string(10000, 'x')}},
       0, "/peer/note.txt", 5, 0, "note.txt", 8192, {{"", 5}}, 5, 0, "note.txt"},
      {"a substituted name", {}, 0, "/peer/a.txt", 5, 0, "not-a.sh", 8192, {{"", 5}}, 5, kFeedbackOpenFailed, ""},
      {"a substituted size", {}, 0, "/peer/a.txt", 5, 0, "a.txt", 8192, {{"", 4096}}, 4096, kFeedbackOpenFailed, ""},
      {"a substituted kind", {}, 0, "/peer/a.txt", 5, 1, "a.txt", 8192, {{"x", 5}}, 5, kFeedbackOpenFailed, ""},
      {"2^64-1 bytes", {}, 0, "/peer/huge.bin", UINT64_MAX, 0, "huge.bin", 8192, {{"", UINT64_MAX}}, UINT64_MAX,
       kFeedbackDriverError, ""},
      {"two files of 2^63 bytes", {}, 1, "/peer/twins", 0, 1, "twins", kMaxPieceSize, {{"a", kHalf}, {"b", kHalf}},
       0, kFeedbackDriverError, ""},
      {"sizes that do not add up", {}, 1, "/peer/sum", 20, 1, "sum", 8192, {{"a", 5}, {"b", 5}}, 20,
       kFeedbackDriverError, ""},
      {"more than the free space", {}, 0, "/peer/big.bin", uint64_t{1} << 31, 0, "big.bin", 1u << 20,
       {{"", uint64_t{1} << 31}}, uint64_t{1} << 31, kFeedbackWriteFailed, ""},
  };
  FileEngine::setFreeSpaceQuery(&OneGibFree);
  const std::string data = "hello";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = FreshDir("offers");
    const fs::path dst = base / "inbox";
    fs::create_directories(dst);
    std::ofstream(base / "outside") << "untouched";
    for (const auto& [name, contents] : c.before) {
      if (contents == "/") {
        fs::create_directories(dst / name);
      } else {
        std::ofstream(dst / name, std::ios::binary) << contents;
      }
    }
    const std::map<std::string, std::string> before = Tree(dst);
    const std::string id = "offer-" + std::to_string(++n);
    RawPeer peer;
    CommitTask accepted = Task(id, false, c.acceptedKind, c.acceptedPath, dst, c.acceptedSize);
    Commit(peer.receiver, accepted);
    peer.send(EncodeOffer(id, c.kind, c.root, c.total, c.pieceSize, c.files));
    std::optional<Frame> answer = peer.receive();
    ASSERT_TRUE(answer);
    std::map<std::string, std::string> expected = before;
    if (c.refusal) {
      EXPECT_EQ(answer->type, kFrameError);
      EXPECT_EQ(answer->code, c.refusal);
      ASSERT_TRUE(WaitFeedback(peer.events, c.refusal, 10s));
    } else {
      ASSERT_EQ(answer->type, kFrameWant);
      std::vector<uint8_t> block =
          EncodeBlockHead(id, 0, Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 5);
      block.insert(block.end(), data.begin(), data.end());
      peer.send(block);
      std::optional<Frame> done = peer.receive();
      ASSERT_TRUE(done);
      EXPECT_EQ(done->type, kFrameDone);
      ASSERT_TRUE(WaitFeedback(peer.events, kFeedbackDone, 10s));
      EXPECT_EQ(platform::Utf16ToUtf8(Feedbacks(peer.events).back().secondPath), (dst / c.landed).string());
      if (c.kind == 1) {
        expected[c.landed] = "/";
        expected[std::string(c.landed) + "/" + c.files[0].name] = data;
      } else {
        expected[c.landed] = data;
      }
    }
    SettleFileWork();
    EXPECT_EQ(Tree(dst), expected);
    EXPECT_EQ(Tree(base).size(), expected.size() + 2);  // the folder and "outside" beside it
    EXPECT_EQ(ReadAll(base / "outside"), "untouched");
    fs::remove_all(base);
  }
  FileEngine::setFreeSpaceQuery(nullptr);
}

// A resume entry names another folder, or a folder name that leaves the
// stored one: neither decides where the files land; the transfer starts
// fresh in the folder the host chose.
TEST(FileEngine, AResumeEntryNeverRedirectsWhereFilesLand) {
  struct Case {
    const char* what;
    bool otherFolder;
    const char* localRoot;
  };
  const Case cases[] = {{"another folder", true, "album"}, {"a name outside", false, "../escape"}};
  const std::string data = "hello";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = FreshDir("redirect");
    const fs::path dst = base / "inbox";
    const fs::path other = base / "other";
    fs::create_directories(dst);
    fs::create_directories(other / "album");
    fs::create_directories(base / "escape");
    // The temporary the entry names lies where the entry points.
    const std::string tempName = "a.0123456789abcdef.cctmp";
    const fs::path stale = (c.otherFolder ? other / "album" : base / "escape") / tempName;
    std::ofstream(other / "album" / tempName) << "stale";
    std::ofstream(base / "escape" / tempName) << "stale";
    struct stat st {};
    ASSERT_EQ(::stat(stale.c_str(), &st), 0);
    const std::string id = "redirect-" + std::to_string(++n) + "-" + std::to_string(::getpid());
    ResumeEntry e;
    e.transferId = id;
    e.peerUid = kSenderUid;
    e.sourcePath = "/peer/album";
    e.fingerprint = "fp-" + id;
    e.fileTime = 7;
    e.storedDir = (c.otherFolder ? other : dst).string();
    e.rootName = "album";
    e.kind = 1;
    e.pieceSize = 8192;
    e.totalSize = 5;
    e.files = {{"a", 5}};
    e.held = {1};
    e.localRoot = c.localRoot;
    e.temps = {{tempName, st.st_dev, st.st_ino}};
    ResumeStores::Instance().put(kReceiverUid, e);
    RawPeer peer;
    Commit(peer.receiver, Task(id, false, 1, "/peer/album", dst, 5));
    peer.send(EncodeOffer(id, 1, "album", 5, 8192, {{"a", 5}}));
    std::optional<Frame> want = peer.receive();
    ASSERT_TRUE(want);
    ASSERT_EQ(want->type, kFrameWant);
    EXPECT_EQ(want->bitmap, std::vector<uint8_t>{0});
    std::vector<uint8_t> block =
        EncodeBlockHead(id, 0, Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 5);
    block.insert(block.end(), data.begin(), data.end());
    peer.send(block);
    ASSERT_TRUE(WaitFeedback(peer.events, kFeedbackDone, 10s));
    EXPECT_EQ(ReadAll(dst / "album" / "a"), data);
    EXPECT_EQ(ReadAll(other / "album" / tempName), "stale");
    EXPECT_EQ(ReadAll(base / "escape" / tempName), "stale");
    EXPECT_FALSE(fs::exists(other / "album" / "a"));
    EXPECT_FALSE(fs::exists(base / "escape" / "a"));
    fs::remove_all(base);
  }
}

// A file a RawPeer sends by hand, in pieces of 8192 bytes.
struct HandSent {
  static constexpr uint32_t kPiece = 8192;
  std::string id;
  std::string source;  // the path the host accepted
  std::string bytes;

  uint32_t pieces() const { return static_cast<uint32_t>((bytes.size() + kPiece - 1) / kPiece); }
  CommitTask accepted(const fs::path& dst) const {
    return Task(id, false, 0, source, dst, bytes.size());
  }
  // Offers the file; the receiver's answer: the bitmap of what it holds, or
  // nothing when it answered otherwise.
  std::optional<std::vector<uint8_t>> offer(RawPeer& peer) const {
    peer.send(EncodeOffer(id, 0, fs::path(source).filename().string(), bytes.size(), kPiece, {{"", bytes.size()}}));
    std::optional<Frame> want = peer.receive();
    if (!want || want->type != kFrameWant) return std::nullopt;
    return want->bitmap;
  }
  // Piece p's block frame, its reserved bytes in front.
  std::vector<uint8_t> block(uint32_t p) const {
    const size_t at = size_t{p} * kPiece;
    const size_t len = std::min<size_t>(kPiece, bytes.size() - at);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    std::vector<uint8_t> frame = EncodeBlockHead(id, p, Crc32(data, len), static_cast<uint32_t>(len));
    frame.insert(frame.end(), data, data + len);
    return frame;
  }
  void send(RawPeer& peer, uint32_t first, uint32_t end) const {
    for (uint32_t p = first; p < end; ++p) peer.send(block(p));
  }
  // Sends what the bitmap lacks; where the file landed once the receiver
  // answers DONE, empty when it does not.
  std::string finish(RawPeer& peer, const std::vector<uint8_t>& held) const {
    for (uint32_t p = 0; p < pieces(); ++p) {
      if (!(held[p / 8] & (1u << (p % 8)))) send(peer, p, p + 1);
    }
    std::optional<Frame> done = peer.receive();
    if (!done || done->type != kFrameDone || !WaitFeedback(peer.events, kFeedbackDone, 10s)) return {};
    for (const Feedback& f : Feedbacks(peer.events)) {
      if (f.code == kFeedbackDone) return platform::Utf16ToUtf8(f.secondPath);
    }
    return {};
  }
};

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<uint8_t> Bits(uint32_t pieces, uint32_t held) {
  std::vector<uint8_t> bits((pieces + 7) / 8);
  for (uint32_t p = 0; p < held; ++p) bits[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
  return bits;
}

// A second receiving user of this process, with a resume store of its own:
// another process sharing the folder, as far as the folder can tell.
const uint32_t kOtherReceiverUid = kReceiverUid + 500000000u;

// Two receptions of one name into one folder, their pieces interleaved: each
// writes a temporary of its own and each finished file holds exactly its own
// sender's bytes, under a free name. Across a cut, each re-offer continues its
// own temporary, whatever came between.
TEST(FileEngine, ReceptionsOfOneNameNeverMixTheirBytes) {
  struct Case {
    const char* what;
    uint32_t secondUid;
    bool cut;  // each reception is cut after its first half and offered again
  };
  const Case cases[] = {{"one receiver on two connections", kReceiverUid, false},
                        {"two receivers sharing the folder", kOtherReceiverUid, false},
                        {"one after another, each cut and resumed", kReceiverUid, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dst = FreshDir("same-name");
    const std::string tag = std::to_string(++n) + "-" + std::to_string(::getpid());
    constexpr size_t kSize = 6 * HandSent::kPiece - 100;
    const HandSent alice{"alice-" + tag, "/alice/f.bin", RandomBytes(kSize, 31)};
    const HandSent carol{"carol-" + tag, "/carol/f.bin", RandomBytes(kSize, 32)};
    const uint32_t half = alice.pieces() / 2;
    const std::pair<const HandSent*, uint32_t> receptions[] = {{&alice, kReceiverUid}, {&carol, c.secondUid}};
    std::unique_ptr<RawPeer> peers[2];
    for (int i = 0; i < 2; ++i) {
      const auto& [sent, uid] = receptions[i];
      peers[i] = std::make_unique<RawPeer>(uid);
      Commit(peers[i]->receiver, sent->accepted(dst));
      const auto held = sent->offer(*peers[i]);
      ASSERT_TRUE(held);
      EXPECT_EQ(*held, Bits(sent->pieces(), 0));
      sent->send(*peers[i], 0, half);
      // The first half landed before the other reception writes.
      ASSERT_TRUE(testwait::SpinUntil([&] { return ProgressSum(peers[i]->events) == half * HandSent::kPiece; }));
      if (c.cut) {
        peers[i].reset();
        SettleFileWork();
      }
    }
    std::string landed[2];
    for (int i = 0; i < 2; ++i) {
      const auto& [first, uid] = receptions[i];
      HandSent sent = *first;
      if (c.cut) {
        // The same file offered again by its sender, as a new transfer.
        sent.id += "-again";
        peers[i] = std::make_unique<RawPeer>(uid);
        CommitTask again = sent.accepted(dst);
        again.fingerprint = "fp-" + first->id;
        Commit(peers[i]->receiver, again);
      }
      const auto held = c.cut ? sent.offer(*peers[i]) : std::optional(Bits(sent.pieces(), half));
      ASSERT_TRUE(held);
      EXPECT_EQ(*held, Bits(sent.pieces(), half));
      landed[i] = sent.finish(*peers[i], *held);
      ASSERT_FALSE(landed[i].empty());
      EXPECT_EQ(ReadAll(landed[i]), sent.bytes);
    }
    EXPECT_EQ(landed[0], (dst / "f.bin").string());
    EXPECT_EQ(landed[1], (dst / "f (1).bin").string());
    SettleFileWork();
    EXPECT_TRUE(TempsOf(dst, "f.bin").empty());
    fs::remove_all(dst);
  }
}

// A block whose bytes do not match its crc32 is not written: the host is
// warned, the piece stays missing and is asked for again, and the file ends
// with the sender's bytes.
TEST(FileEngine, ABlockFailingItsChecksumIsNotWrittenAndAskedAgain) {
  const fs::path dst = FreshDir("bad-checksum");
  const HandSent sent{"bad-crc-" + std::to_string(::getpid()), "/alice/g.bin",
                      RandomBytes(3 * HandSent::kPiece - 7, 41)};
  RawPeer peer(kReceiverUid);
  Commit(peer.receiver, sent.accepted(dst));
  ASSERT_TRUE(sent.offer(peer));
  // Piece 1 with one bit changed after it was summed.
  const auto* good = reinterpret_cast<const uint8_t*>(sent.bytes.data()) + HandSent::kPiece;
  std::vector<uint8_t> bad = EncodeBlockHead(sent.id, 1, Crc32(good, HandSent::kPiece), HandSent::kPiece);
  bad.insert(bad.end(), good, good + HandSent::kPiece);
  bad[bad.size() - 100] ^= 1;
  sent.send(peer, 0, 1);
  peer.send(std::move(bad));
  sent.send(peer, 2, 3);
  ASSERT_TRUE(WaitFeedback(peer.events, kFeedbackLogWarn, 10s));
  // Pieces 0 and 2 landed, not piece 1.
  ASSERT_TRUE(testwait::SpinUntil([&] { return ProgressSum(peer.events) >= sent.bytes.size() - HandSent::kPiece; }));
  SettleFileWork();
  EXPECT_EQ(ProgressSum(peer.events), sent.bytes.size() - HandSent::kPiece);
  std::vector<uint8_t> held = Bits(sent.pieces(), 1);
  held[0] |= 1u << 2;
  const std::string landed = sent.finish(peer, held);
  ASSERT_FALSE(landed.empty());
  EXPECT_EQ(ReadAll(landed), sent.bytes);
  fs::remove_all(dst);
}

// Received blocks wait in memory while the writers are held up; the count a
// receiver's window is bounded by holds them all and falls back to nothing
// once they are written.
TEST(FileEngine, BlocksWaitingForTheWritersAreCountedUntilWritten) {
  const fs::path dst = FreshDir("awaiting");
  const HandSent sent{"awaiting-" + std::to_string(::getpid()), "/alice/h.bin",
                      RandomBytes(6 * HandSent::kPiece, 43)};
  RawPeer peer(kReceiverUid);
  Commit(peer.receiver, sent.accepted(dst));
  ASSERT_TRUE(sent.offer(peer));
  SettleFileWork();
  ASSERT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
  {
    BusyWorkers busy;
    sent.send(peer, 0, sent.pieces());
    EXPECT_TRUE(testwait::SpinUntil([&] { return FileEngine::BytesAwaitingWrite() >= sent.bytes.size(); }));
    EXPECT_EQ(ProgressSum(peer.events), 0u);
  }
  ASSERT_TRUE(testwait::SpinUntil([&] { return ProgressSum(peer.events) >= sent.bytes.size(); }));
  SettleFileWork();
  EXPECT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
  const std::string landed = sent.finish(peer, Bits(sent.pieces(), sent.pieces()));
  ASSERT_FALSE(landed.empty());
  EXPECT_EQ(ReadAll(landed), sent.bytes);
  fs::remove_all(dst);
}

// Sends a file's blocks on a thread of its own, as fast as the receiver
// takes them: whether the receiver stopped taking them shows as a send the
// kernel has no room for.
class Flood {
 public:
  Flood(RawPeer& peer, const HandSent& sent) : fd_(peer.fd()) {
    thread_ = std::thread([this, &sent] { run(sent); });
  }
  ~Flood() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The sender has all its bytes out, or waits for room the receiver gives.
  bool sentOrWaiting() const { return done_ || waiting_; }
  bool done() const { return done_; }
  bool failed() const { return failed_; }

 private:
  void run(const HandSent& sent) {
    for (uint32_t p = 0; p < sent.pieces() && !stop_; ++p) {
      std::vector<uint8_t> block = sent.block(p);
      const uint32_t word = static_cast<uint32_t>(block.size()) | kEngineFrameBit;
      std::memcpy(block.data(), &word, 4);
      for (size_t off = 0; off < block.size() && !stop_;) {
        const ssize_t n = ::send(fd_, block.data() + off, block.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          off += static_cast<size_t>(n);
          waiting_ = false;
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          failed_ = true;
          return;
        }
        waiting_ = true;
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 20);  // wakes to see `stop`
        if (pfd.revents & (POLLERR | POLLHUP)) {
          failed_ = true;
          return;
        }
      }
    }
    done_ = !stop_;
  }
  int fd_;
  std::atomic<bool> stop_{false}, done_{false}, waiting_{false}, failed_{false};
  std::thread thread_;
};

// The most bytes awaiting write seen while it lives, sampled without pause.
class AwaitingPeak {
 public:
  AwaitingPeak() : thread_([this] {
      while (!stop_) {
        peak_ = std::max<size_t>(peak_, FileEngine::BytesAwaitingWrite());
        std::this_thread::yield();
      }
    }) {}
  ~AwaitingPeak() {
    stop_ = true;
    thread_.join();
  }
  size_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

std::string RandomWords(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; at += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, std::min<size_t>(8, size - at));
  }
  return bytes;
}

// What one read of a connection may add to the bytes awaiting write: a
// receive buffer's worth of blocks, or the buffer one block kept.
constexpr size_t kOneRead = kRxBufferBytes;

// Four receptions at once, on direct connections and through relays, while
// the writers are held up: each connection stops reading at its own bound and
// all of them at the process's, so the blocks in memory never pass it by more
// than a read a connection while the senders offer several times as much; the
// kernel holds the senders back. A connection with no block waiting still
// reads. Once the writers go on, the readers go on with them and every file
// lands whole.
TEST(FileEngine, ReceptionsStopReadingWhileTheWritersLagAndLandWholeOnceTheyGoOn) {
  const fs::path dst = FreshDir("lagging");
  const std::string stamp = std::to_string(::getpid());
  struct Reception {
    HandSent sent;
    std::unique_ptr<RawPeer> peer;
    std::unique_ptr<Flood> flood;
  };
  Reception receptions[] = {
      {{"lag-direct-" + stamp, "/alice/direct.bin", RandomWords(8 * kLinkWriteBacklog + 12345, 71)}, nullptr, nullptr},
      {{"lag-relayed-" + stamp, "/alice/relayed.bin", RandomWords(8 * kLinkWriteBacklog + 999, 72)}, nullptr, nullptr},
      {{"lag-direct2-" + stamp, "/bob/direct.bin", RandomWords(2 * kLinkWriteBacklog + 77, 73)}, nullptr, nullptr},
      {{"lag-relayed2-" + stamp, "/bob/relayed.bin", RandomWords(2 * kLinkWriteBacklog + 5, 74)}, nullptr, nullptr},
  };
  static_assert(std::size(receptions) * kLinkWriteBacklog > kWriteBacklog, "together they pass the process's bound");
  bool direct = true;
  for (Reception& r : receptions) {
    r.peer = std::make_unique<RawPeer>(kReceiverUid, std::exchange(direct, !direct));
    Commit(r.peer->receiver, r.sent.accepted(dst));
    ASSERT_TRUE(r.sent.offer(*r.peer));
  }
  RawPeer chat(kReceiverUid, true);
  SettleFileWork();
  ASSERT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
  {
    AwaitingPeak peak;
    {
      BusyWorkers busy;
      for (Reception& r : receptions) r.flood = std::make_unique<Flood>(*r.peer, r.sent);
      ASSERT_TRUE(testwait::SpinUntil([&] {
        bool waiting = true;
        for (Reception& r : receptions) waiting = waiting && r.flood->sentOrWaiting();
        return FileEngine::BytesAwaitingWrite() >= kWriteBacklog && waiting;
      }));
      // Far more than the bound and the kernel's buffers together.
      EXPECT_FALSE(receptions[0].flood->done());
      EXPECT_LE(peak.peak(), kWriteBacklog + std::size(receptions) * kOneRead);
      // Each message once the last arrived: a read that was pending carries only the first.
      for (uint32_t i = 1; i <= 3; ++i) {
        chat.sendPacket(testing::ModulePacket(100, i));
        ASSERT_TRUE(chat.events.waitCount(kNetData, i)) << "message " << i;
      }
      for (Reception& r : receptions) EXPECT_EQ(ProgressSum(r.peer->events), 0u);
      busy.release();
      for (Reception& r : receptions) {
        ASSERT_TRUE(testwait::SpinUntil([&] { return r.flood->done(); }));
        EXPECT_FALSE(r.flood->failed());
      }
    }
    EXPECT_LE(peak.peak(), kWriteBacklog + std::size(receptions) * kOneRead);
  }
  for (Reception& r : receptions) {
    const std::string landed = r.sent.finish(*r.peer, Bits(r.sent.pieces(), r.sent.pieces()));
    ASSERT_FALSE(landed.empty());
    EXPECT_TRUE(ReadAll(landed) == r.sent.bytes);
  }
  SettleFileWork();
  EXPECT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
  fs::remove_all(dst);
}

// One end of a route whose frames the test makes by hand: a TCP connection
// it holds itself, or the sending Strand socket of a reliable association.
class HandRoute {
 public:
  virtual ~HandRoute() = default;
  virtual uint32_t receiver() const = 0;
  virtual P2PRecorder& events() = 0;
  // Engine frames as the encoders make them, in order; over TCP on a thread
  // of its own, as fast as the receiver takes them.
  virtual void sendFrames(std::vector<std::vector<uint8_t>> frames) = 0;
  // A module packet, in order with the frames.
  virtual void sendPacket(const std::string& packet) = 0;
};

class TcpHandRoute : public HandRoute {
 public:
  TcpHandRoute() : peer_(kReceiverUid, true) {}
  ~TcpHandRoute() override {
    if (thread_.joinable()) thread_.join();
  }
  uint32_t receiver() const override { return peer_.receiver; }
  P2PRecorder& events() override { return peer_.events; }
  void sendFrames(std::vector<std::vector<uint8_t>> frames) override {
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, frames = std::move(frames)]() mutable {
      try {
        for (std::vector<uint8_t>& frame : frames) peer_.send(std::move(frame));
      } catch (const asio::system_error& e) {
        ADD_FAILURE() << "frames not sent: " << e.what();
      }
    });
  }
  void sendPacket(const std::string& packet) override {
    if (thread_.joinable()) thread_.join();
    peer_.sendPacket(packet);
  }

 private:
  RawPeer peer_;
  std::thread thread_;
};

class AssociationHandRoute : public HandRoute {
 public:
  AssociationHandRoute() : pair_(Pair::kAssociation) {}
  uint32_t receiver() const override { return pair_.receiver; }
  P2PRecorder& events() override { return pair_.rEvents; }
  void sendFrames(std::vector<std::vector<uint8_t>> frames) override {
    std::shared_ptr<Connection> conn = Network::Instance().find(pair_.sender);
    asio::post(Network::Instance().io(), [conn, frames = std::move(frames)]() mutable {
      for (std::vector<uint8_t>& frame : frames) EXPECT_TRUE(dynamic_cast<FileLink&>(*conn).sendFrame(std::move(frame)));
    });
  }
  void sendPacket(const std::string& packet) override {
    Packet* p = MakePacket(packet, kUdtReserve);
    EXPECT_EQ(PostStrandWinMsgSend(pair_.sender, p, kMsgSendUdt, 0, 1), 0);
    PacketRelease(p);
  }

 private:
  Pair pair_;
};

// The room a receiving connection leaves its sender, as the network thread sees it.
size_t WriteRoomOf(uint32_t connId) {
  std::shared_ptr<Connection> conn = Network::Instance().find(connId);
  std::promise<size_t> room;
  asio::post(Network::Instance().io(),
             [&] { room.set_value(FileEngine::WriteRoom(dynamic_cast<FileLink&>(*conn))); });
  return room.get_future().get();
}

// One reception's writers lag until its connection stops at its own bound;
// beside it another peer's connection of the same route still carries
// messages and a small file's blocks, waiting on no other reception's
// writers. Once the writers go on, both files land whole.
TEST(FileEngine, ALaggingReceptionStopsOnlyItsOwnConnection) {
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "association");
    const fs::path dst = FreshDir("own-bound");
    const std::string stamp = std::string(tcp ? "tcp-" : "udt-") + std::to_string(::getpid());
    const HandSent big{"lagging-" + stamp, "/alice/big.bin", RandomWords(2 * kWriteBacklog + 4321, 91)};
    const HandSent small{"beside-" + stamp, "/carol/small.bin", RandomWords(20 * HandSent::kPiece + 123, 92)};
    auto route = [tcp]() -> std::unique_ptr<HandRoute> {
      if (tcp) return std::make_unique<TcpHandRoute>();
      return std::make_unique<AssociationHandRoute>();
    };
    const std::unique_ptr<HandRoute> lagging = route();
    const std::unique_ptr<HandRoute> beside = route();
    for (const auto& [r, sent] : {std::pair{lagging.get(), &big}, std::pair{beside.get(), &small}}) {
      Commit(r->receiver(), sent->accepted(dst));
      std::vector<std::vector<uint8_t>> offer;
      offer.push_back(EncodeOffer(sent->id, 0, fs::path(sent->source).filename().string(), sent->bytes.size(),
                                  HandSent::kPiece, {{"", sent->bytes.size()}}));
      r->sendFrames(std::move(offer));
      // Blocks count from the answer to the offer on.
      ASSERT_TRUE(WaitFeedback(r->events(), kFeedbackHeld, 20s));
    }
    SettleFileWork();
    ASSERT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
    auto blocks = [](const HandSent& sent) {
      std::vector<std::vector<uint8_t>> frames;
      for (uint32_t p = 0; p < sent.pieces(); ++p) frames.push_back(sent.block(p));
      return frames;
    };
    {
      BusyWorkers busy;
      lagging->sendFrames(blocks(big));
      ASSERT_TRUE(testwait::SpinUntil([&] { return WriteRoomOf(lagging->receiver()) == 0; }));
      // Keep-alives one after another, each once the last arrived, then the
      // small file and one more: the last arrives once all its blocks were taken.
      std::vector<std::string> sent;
      for (uint32_t i = 1; i <= 4; ++i) {
        if (i == 4) beside->sendFrames(blocks(small));
        sent.push_back(testing::ModulePacket(100, i));
        beside->sendPacket(sent.back());
        ASSERT_TRUE(beside->events().waitCount(kNetData, i)) << "message " << i;
      }
      std::vector<std::string> got;
      for (const P2PEvent& e : beside->events().of(kNetData)) got.push_back(e.bytes);
      EXPECT_EQ(got, sent);
      // The lagging reception stays stopped at its own bound: a read past it at most.
      EXPECT_LE(FileEngine::BytesAwaitingWrite(), kLinkWriteBacklog + 2 * kOneRead + small.pieces() * kOneRead);
      EXPECT_EQ(ProgressSum(lagging->events()) + ProgressSum(beside->events()), 0u);
    }
    for (const auto& [r, sent] : {std::pair{beside.get(), &small}, std::pair{lagging.get(), &big}}) {
      ASSERT_TRUE(WaitFeedback(r->events(), kFeedbackDone));
      const std::vector<Feedback> feedback = Feedbacks(r->events());
      const auto done = std::find_if(feedback.begin(), feedback.end(),
                                     [](const Feedback& f) { return f.code == kFeedbackDone; });
      EXPECT_TRUE(ReadAll(platform::Utf16ToUtf8(done->secondPath)) == sent->bytes);
    }
    SettleFileWork();
    EXPECT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
    fs::remove_all(dst);
  }
}

// A connection stopped for lagging writers still ends at once when the host
// closes it or the peer resets it, the writers still held; a reception the
// host ends there leaves the connection reading on once the writers go on,
// the rest of its blocks dropped. Either way the blocks taken are written
// for a resume and their room comes back.
TEST(FileEngine, AConnectionStoppedForTheWritersStillEndsAndIsLetGo) {
  enum What { kHostCloses, kPeerResets, kHostEndsTheReception };
  struct Case {
    const char* name;
    What what;
  };
  const Case cases[] = {
      {"the host closes the connection", kHostCloses},
      {"the peer resets it", kPeerResets},
      {"the host ends the reception", kHostEndsTheReception},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dst = FreshDir("stopped");
    const HandSent sent{"stopped-" + std::to_string(::getpid()) + "-" + std::to_string(c.what), "/alice/s.bin",
                        RandomWords(8 * kLinkWriteBacklog, 80 + c.what)};
    RawPeer peer(kReceiverUid, true);
    Commit(peer.receiver, sent.accepted(dst));
    ASSERT_TRUE(sent.offer(peer));
    SettleFileWork();
    auto busy = std::make_unique<BusyWorkers>();
    Flood flood(peer, sent);
    {
      ASSERT_TRUE(testwait::SpinUntil(
          [&] { return FileEngine::BytesAwaitingWrite() >= kLinkWriteBacklog && flood.sentOrWaiting(); }));
      ASSERT_FALSE(flood.done());
      switch (c.what) {
        case kHostCloses:
          ConnClose(peer.receiver);
          // The peer sees the end while the writers are still held.
          EXPECT_TRUE(testwait::SpinUntil([&] { return flood.failed(); }));
          break;
        case kPeerResets:
          flood.stop();
          peer.reset();
          EXPECT_TRUE(peer.events.waitCount(kNetClosed, 1, 60s));
          break;
        case kHostEndsTheReception: {
          TaskStateRecord end;
          end.peerUid = kSenderUid;
          end.sender = false;
          end.transferId = sent.id;
          end.state = 0;
          std::vector<uint8_t> bytes = EncodeTaskStateRecord(end);
          Packet* p = MakePacket(std::string(bytes.begin(), bytes.end()));
          EXPECT_EQ(PostStrandWinP2PTaskXChanState(peer.receiver, p), 0);
          PacketRelease(p);
          break;
        }
      }
    }
    busy.reset();
    if (c.what == kHostEndsTheReception) {
      // The reader goes on with the writers: the sender gets its whole file out.
      EXPECT_TRUE(testwait::SpinUntil([&] { return flood.done(); }));
      EXPECT_FALSE(flood.failed());
      EXPECT_EQ(peer.events.count(kNetClosed), 0u);
    }
    SettleFileWork();
    EXPECT_EQ(FileEngine::BytesAwaitingWrite(), 0u);
    // What was taken landed in the temporary, for a resume.
    const std::vector<fs::path> temps = TempsOf(dst, "s.bin");
    ASSERT_EQ(temps.size(), 1u);
    const std::string kept = ReadAll(temps[0]);
    ASSERT_GE(kept.size(), size_t{1} << 20);
    EXPECT_TRUE(kept.compare(0, size_t{1} << 20, sent.bytes, 0, size_t{1} << 20) == 0);
    fs::remove_all(dst);
  }
}

// A reception is cut; before the file is offered again its temporary is
// changed: only the temporary the resume entry's reception claimed, untouched
// and written by no other reception, is continued; any other is left as it
// is and the file starts afresh. The host's query is told of what is held
// only while the temporary is that one (who writes it may change before the
// offer is taken).
TEST(FileEngine, AResumeContinuesOnlyItsOwnTemporary) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& temp, const ResumeEntry& entry)> change;
    bool resumed;
    bool told;  // the query reports what is held
  };
  int locked = -1;
  const Case cases[] = {
      {"its own, untouched", [](const fs::path&, const ResumeEntry&) {}, true, true},
      {"another file put in its place",
       [](const fs::path& temp, const ResumeEntry&) {
         fs::rename(temp, temp.string() + ".moved");
         std::ofstream(temp, std::ios::binary) << RandomBytes(6 * HandSent::kPiece, 40);
       },
       false, false},
      {"cut shorter than what it held",
       [](const fs::path& temp, const ResumeEntry&) { fs::resize_file(temp, HandSent::kPiece); }, false, false},
      {"an entry of an older store, naming no temporary",
       [](const fs::path&, const ResumeEntry& entry) {
         ResumeEntry older = entry;
         older.temps.clear();
         ResumeStores::Instance().put(kReceiverUid, older);
       },
       false, false},
      {"written by another reception now",
       [&locked](const fs::path& temp, const ResumeEntry&) {
         locked = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
       },
       false, true},
  };
  LoadP2PXRmeInform(kReceiverUid);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dst = FreshDir("own-temp");
    const std::string tag = std::to_string(++n) + "-" + std::to_string(::getpid());
    const HandSent first{"own-" + tag, "/alice/own-" + tag + ".bin", RandomBytes(6 * HandSent::kPiece - 100, 41)};
    const std::string name = "own-" + tag + ".bin";
    const uint32_t half = first.pieces() / 2;
    {
      RawPeer peer;
      Commit(peer.receiver, first.accepted(dst));
      ASSERT_TRUE(first.offer(peer));
      first.send(peer, 0, half);
      ASSERT_TRUE(testwait::SpinUntil([&] { return ProgressSum(peer.events) == half * HandSent::kPiece; }));
    }
    SettleFileWork();
    const auto entry = ResumeStores::Instance().find(kReceiverUid, first.id, 0, "", "", 0);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->temps.size(), 1u);
    const std::vector<fs::path> temps = TempsOf(dst, name);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(temps[0].filename().string(), entry->temps[0].name);
    c.change(temps[0], *entry);
    const std::string changed = ReadAll(temps[0]);

    p2p::CP2PTaskRmeMarkInform mark;
    mark.peerUid = kSenderUid;
    mark.path = platform::Utf8ToUtf16(first.source);
    mark.fileTime = 7;
    mark.fingerprint = "fp-" + first.id;
    p2p::CRmeExpectInform expect;
    EXPECT_EQ(QueryTransRmeInform(mark, true, &expect), c.told);
    EXPECT_EQ(expect.doneSize, c.told ? half * HandSent::kPiece : 0u);

    HandSent again = first;
    again.id += "-again";
    RawPeer peer;
    CommitTask accepted = again.accepted(dst);
    accepted.fingerprint = mark.fingerprint;
    Commit(peer.receiver, accepted);
    const auto held = again.offer(peer);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, Bits(again.pieces(), c.resumed ? half : 0));
    const std::string landed = again.finish(peer, *held);
    EXPECT_EQ(landed, (dst / name).string());
    EXPECT_EQ(ReadAll(landed), first.bytes);
    SettleFileWork();
    // A temporary not continued is left as it was.
    EXPECT_EQ(fs::exists(temps[0]), !c.resumed);
    if (!c.resumed) {
      EXPECT_EQ(ReadAll(temps[0]), changed);
    }
    if (locked >= 0) ::close(locked);
    locked = -1;
    fs::remove_all(dst);
  }
}

}  // namespace
}  // namespace strand
