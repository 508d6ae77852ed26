#include "platform/strand/resume_stores.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/strand/file_worker.h"
#include "platform/strand/resume_store.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/wait.h"

namespace strand {
namespace {

using namespace std::chrono_literals;

// A user of this process alone, never seen before by the stores, with no file yet.
uint32_t FreshUid() {
  static uint32_t next = 0;
  const uint32_t uid = 0x7E000000u + (static_cast<uint32_t>(::getpid()) % 0x8000u) * 256u + next++ % 256u;
  std::error_code ignored;
  std::filesystem::remove(ResumeFilePath(uid), ignored);
  return uid;
}

ResumeEntry Entry(const std::string& id, const std::string& fingerprint) {
  ResumeEntry e;
  e.transferId = id;
  e.peerUid = 5;
  e.sourcePath = "/home/a/" + id;
  e.fingerprint = fingerprint;
  e.storedDir = "/tmp/in";
  e.rootName = id;
  e.pieceSize = 1024;
  e.totalSize = 4096;
  e.files.push_back({"", 4096});
  e.held = {0x3};
  return e;
}

std::map<std::string, ResumeEntry> Stored(uint32_t uid) {
  std::ifstream in(ResumeFilePath(uid), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = ParseResumeFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return parsed ? *parsed : std::map<std::string, ResumeEntry>{};
}

// Keeps every file worker busy until released. The jobs hold their own
// references: they may still be leaving after this object is gone.
class BlockedWorkers {
 public:
  BlockedWorkers() {
    std::shared_future<void> released = release_.get_future().share();
    for (int i = 0; i < FileWorker::kWorkers; ++i) {
      FileWorker::Instance().post([released, started = started_] {
        ++*started;
        released.wait();
      });
    }
    testwait::SpinUntil([this] { return *started_ == FileWorker::kWorkers; });
  }
  ~BlockedWorkers() { release(); }
  bool allBlocked() const { return *started_ == FileWorker::kWorkers; }
  void release() {
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  bool done_ = false;
};

// The network thread updates a store without reading the disk: the read
// waits for a file worker, and what was put or erased before it wins over
// the file.
TEST(ResumeStores, ChangesBeforeTheFileIsReadAreKeptOverIt) {
  ResumeStores& stores = ResumeStores::Instance();
  const uint32_t uid = FreshUid();
  BlockedWorkers blocked;
  ASSERT_TRUE(blocked.allBlocked());
  stores.put(uid, Entry("B", "fb"));
  stores.erase(uid, "A");
  stores.put(uid, Entry("C", "fd"));  // the same files as D, a newer transfer
  stores.save(uid);
  // Nothing was read yet: the file that appears now is the one merged.
  std::map<std::string, ResumeEntry> old;
  old["A"] = Entry("A", "fa");
  old["D"] = Entry("D", "fd");
  old["D"].sourcePath = Entry("C", "").sourcePath;
  old["E"] = Entry("E", "fe");
  old["B"] = Entry("B", "fb");
  old["B"].held = {0x1};
  ASSERT_TRUE(WriteFileAtomically(ResumeFilePath(uid), EncodeResumeFile(old)));
  blocked.release();
  ASSERT_TRUE(stores.waitIdle(10s));

  const auto stored = Stored(uid);
  std::vector<std::string> ids;
  for (const auto& [id, e] : stored) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "E"}));
  ASSERT_TRUE(stored.count("B"));
  EXPECT_EQ(stored.at("B").held, std::vector<uint8_t>{0x3});  // the newer one
  EXPECT_FALSE(stores.load(uid));
  EXPECT_TRUE(stores.find(uid, "E", 0, "", "", 0));
  EXPECT_FALSE(stores.find(uid, "A", 0, "", "", 0));
  EXPECT_FALSE(stores.find(uid, "D", 0, "", "", 0));
  std::filesystem::remove(ResumeFilePath(uid));
}

TEST(ResumeStores, ADamagedFileIsIgnoredAndWhatWasPutIsWritten) {
  ResumeStores& stores = ResumeStores::Instance();
  const uint32_t uid = FreshUid();
  std::filesystem::create_directories(ResumeFilePath(uid).parent_path());
  std::ofstream(ResumeFilePath(uid), std::ios::binary) << "CCRS and then nothing that parses";
  stores.put(uid, Entry("B", "fb"));
  stores.save(uid);
  ASSERT_TRUE(stores.waitIdle(10s));
  const auto stored = Stored(uid);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->first, "B");

  // A user read first by a task call: later changes go straight to its store.
  const uint32_t other = FreshUid();
  ASSERT_TRUE(WriteFileAtomically(ResumeFilePath(other), EncodeResumeFile({{"A", Entry("A", "fa")}})));
  EXPECT_TRUE(stores.load(other));
  stores.erase(other, "A");
  stores.put(other, Entry("F", "ff"));
  stores.save(other);
  ASSERT_TRUE(stores.waitIdle(10s));
  const auto second = Stored(other);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second.begin()->first, "F");
  std::filesystem::remove(ResumeFilePath(uid));
  std::filesystem::remove(ResumeFilePath(other));
}

// A write queued before the data folder changes lands in the folder its store
// was read from: the file the new folder holds for the user is neither
// overwritten nor mixed with the old folder's entries, and a login there
// reads it.
TEST(ResumeStores, AQueuedWriteStaysWithTheFolderItsStoreCameFrom) {
  ResumeStores& stores = ResumeStores::Instance();
  TempDataDir first;
  const uint32_t uid = FreshUid();
  const std::filesystem::path firstFile = ResumeFilePath(uid);
  EXPECT_TRUE(stores.load(uid));
  stores.put(uid, Entry("A", "fa"));
  {
    BlockedWorkers blocked;
    ASSERT_TRUE(blocked.allBlocked());
    stores.save(uid);
    TempDataDir second;
    const std::filesystem::path secondFile = ResumeFilePath(uid);
    ASSERT_NE(secondFile, firstFile);
    ASSERT_TRUE(WriteFileAtomically(secondFile, EncodeResumeFile({{"B", Entry("B", "fb")}})));
    blocked.release();
    ASSERT_TRUE(stores.waitIdle(10s));
    EXPECT_EQ(Stored(uid).size(), 1u);
    EXPECT_TRUE(Stored(uid).count("B"));

    // The user logs in with this folder: its own file, none of the first's entries.
    EXPECT_TRUE(stores.load(uid));
    EXPECT_FALSE(stores.load(uid));
    EXPECT_TRUE(stores.find(uid, "B", 0, "", "", 0));
    EXPECT_FALSE(stores.find(uid, "A", 0, "", "", 0));
    stores.put(uid, Entry("C", "fc"));
    stores.save(uid);
    ASSERT_TRUE(stores.waitIdle(10s));
    const auto stored = Stored(uid);
    std::vector<std::string> ids;
    for (const auto& [id, e] : stored) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "C"}));
  }
  const auto stored = Stored(uid);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored.count("A"));
}

// An entry keeps the temporaries its reception claimed; a file of the
// version before them is still read, its entries naming none.
TEST(ResumeStores, EntriesKeepTheirTemporariesAndOlderFilesNameNone) {
  ResumeEntry e = Entry("T", "ft");
  e.temps = {{"T.0123456789abcdef.cctmp", 2049, 77}};
  const std::vector<uint8_t> bytes = EncodeResumeFile({{"T", e}});
  auto parsed = ParseResumeFile(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed && parsed->count("T"));
  EXPECT_EQ(parsed->at("T").temps, e.temps);

  // Version 2 wrote the same entry without the count of temporaries.
  e.temps.clear();
  std::vector<uint8_t> older = EncodeResumeFile({{"T", e}});
  older.resize(older.size() - 8);
  older[4] = 2;
  const uint32_t crc = Crc32(older.data(), older.size());
  older.insert(older.end(), reinterpret_cast<const uint8_t*>(&crc), reinterpret_cast<const uint8_t*>(&crc) + 4);
  parsed = ParseResumeFile(older.data(), older.size());
  ASSERT_TRUE(parsed && parsed->count("T"));
  EXPECT_TRUE(parsed->at("T").temps.empty());
  EXPECT_EQ(parsed->at("T").held, e.held);
}

}  // namespace
}  // namespace strand
