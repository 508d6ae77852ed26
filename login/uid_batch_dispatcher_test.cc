/*
 * Tests for UidBatchDispatcher, run on a manual clock. addBatch hands the first chunk of a uid
 * list to the receiver inside the call. Later chunks follow on ticks 500 ms apart, and the cases
 * show chunk size following the window: 250 uids over 5000 ms go as 100, 100, 50, and 3000 go as
 * ten chunks of 300. Receiver records each chunk's tag, size, first uid and time since the
 * receiver was built. Through onChunk, a test can call back into the dispatcher while a chunk is
 * being delivered.
 */
#include "login/uid_batch_dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "platform/host_loop.h"

namespace protocol::im {
namespace {

// Consecutive uids starting at first, so a chunk's first uid shows where in the list it began.
std::vector<uint32_t> Uids(size_t count, uint32_t first = 1) {
  std::vector<uint32_t> uids(count);
  std::iota(uids.begin(), uids.end(), first);
  return uids;
}

struct Chunk {
  std::string tag;
  size_t count;
  uint32_t firstUid;
  uint64_t atMs;
};

struct Receiver : BatchKeyTarget {
  uint64_t startMs = hostloop::MonotonicMs();
  std::vector<Chunk> chunks;
  std::function<void(const std::string&)> onChunk;
  void OnBatchKey(const std::string& strTag, const std::vector<uint32_t>& uids) override {
    // An empty chunk would record first uid 0; the tests expect none.
    chunks.push_back({strTag, uids.size(), uids.empty() ? 0 : uids.front(),
                      hostloop::MonotonicMs() - startMs});
    // Runs after the chunk is recorded, so a test can add or clear batches from inside a delivery.
    if (onChunk) onChunk(strTag);
  }
  std::vector<size_t> sizes() const {
    std::vector<size_t> out;
    for (const auto& c : chunks) out.push_back(c.count);
    return out;
  }
};

// Installed before the dispatcher arms its timer.
struct ManualClock {
  ManualClock() { hostloop::UseManualClock(); }
};

class UidBatchDispatcherTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock has to stay above dispatcher for the manual
  // clock to come first.
  ManualClock clock;
  UidBatchDispatcher dispatcher;
  Receiver receiver;
};

TEST_F(UidBatchDispatcherTest, ChunkPatterns) {
  struct Case {
    size_t count;
    uint32_t windowMs;
    std::vector<size_t> sizes;
  };
  // With a 300 ms window (shorter than one tick) or a 0 ms window, the whole list goes in the
  // first chunk. 1001 uids give ten chunks of 100 and a last one of 1.
  const Case cases[] = {
      {250, 5000, {100, 100, 50}},
      {3000, 5000, std::vector<size_t>(10, 300)},
      {80, 5000, {80}},
      {250, 300, {250}},
      {1001, 5000, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 1}},
      {2000, 0, {2000}},
  };
  for (const Case& c : cases) {
    Receiver r;
    // Each case has its own Receiver, so its startMs is taken at this case's start.
    dispatcher.addBatch("buddyimid", &r, Uids(c.count), c.windowMs);
    ASSERT_EQ(r.chunks.size(), 1u) << c.count;  // first chunk inside addBatch
    // One 500 ms tick per expected chunk is enough time for the whole batch, and it keeps the next
    // case starting on a multiple of 500 ms.
    hostloop::Advance(500 * c.sizes.size());
    EXPECT_EQ(r.sizes(), c.sizes) << c.count << "/" << c.windowMs;
    EXPECT_EQ(dispatcher.PendingCount(), 0u);
    for (size_t i = 0; i < r.chunks.size(); ++i) {
      EXPECT_EQ(r.chunks[i].atMs, 500 * i);
      EXPECT_EQ(r.chunks[i].tag, "buddyimid");
    }
    // Chunks must cover the list in order with no gap: for 250 uids the first uids are 1, 101 and
    // 201.
    uint32_t expectFirst = 1;
    for (const auto& chunk : r.chunks) {
      EXPECT_EQ(chunk.firstUid, expectFirst);
      expectFirst += chunk.count;
    }
  }
}

TEST_F(UidBatchDispatcherTest, SmallBatchNeverEntersTheList) {
  dispatcher.addBatch("buddyhead", &receiver, Uids(80), 5000);
  EXPECT_EQ(receiver.sizes(), std::vector<size_t>{80});
  EXPECT_EQ(dispatcher.PendingCount(), 0u);
}

TEST_F(UidBatchDispatcherTest, EmptyOrReceiverlessBatchesAreIgnored) {
  dispatcher.addBatch("buddyhead", &receiver, {}, 5000);
  dispatcher.addBatch("buddyhead", nullptr, Uids(10), 5000);
  EXPECT_TRUE(receiver.chunks.empty());
  EXPECT_EQ(dispatcher.PendingCount(), 0u);
}

TEST_F(UidBatchDispatcherTest, BatchesRunSideBySide) {
  Receiver other;
  // The first batch gets 100 uids at 0 ms, 100 at 500 ms and 50 at 1000 ms. The second, added at
  // 250 ms, gets 100 at once and then follows the shared ticks.
  dispatcher.addBatch("buddyuinfo", &receiver, Uids(250), 5000);
  hostloop::Advance(250);
  dispatcher.addBatch("buddygame", &other, Uids(300, 1000), 5000);
  hostloop::Advance(2000);
  EXPECT_EQ(receiver.sizes(), (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(other.sizes(), (std::vector<size_t>{100, 100, 100}));
  // Added between ticks: the next chunk waits a full interval (tick at 1000 ms).
  EXPECT_EQ(other.chunks[1].atMs, 1000u);
}

TEST_F(UidBatchDispatcherTest, ClearDropsPendingBatches) {
  dispatcher.addBatch("buddychannel", &receiver, Uids(3000), 5000);
  // Only the chunk already handed out inside addBatch reaches the receiver; the other 2700 uids
  // are dropped.
  dispatcher.clear();
  hostloop::Advance(5000);
  EXPECT_EQ(receiver.sizes(), std::vector<size_t>{300});
}

TEST_F(UidBatchDispatcherTest, ReceiverMayAddOrClearWhileChunksAreHandedOut) {
  Receiver late;
  int added = 0;
  receiver.onChunk = [&](const std::string& tag) {
    // added guards against re-adding: only the first buddyhead chunk starts the second batch,
    // which hands late 100 uids at once.
    if (tag == "buddyhead" && added++ == 0) dispatcher.addBatch("buddygame", &late, Uids(200), 5000);
    if (tag == "stop") dispatcher.clear();
  };
  dispatcher.addBatch("buddyhead", &receiver, Uids(300), 5000);
  dispatcher.addBatch("other", &receiver, Uids(300), 5000);
  EXPECT_EQ(late.sizes(), std::vector<size_t>{100});
  hostloop::Advance(1000);
  // There are two synchronous first chunks, then two ticks. At each tick buddyhead and other both
  // deliver 100, which makes six chunks in all, and late gets its second and last 100.
  EXPECT_EQ(receiver.sizes(), (std::vector<size_t>{100, 100, 100, 100, 100, 100}));
  EXPECT_EQ(late.sizes(), (std::vector<size_t>{100, 100}));

  // A clear inside the first delivery drops that very batch too.
  receiver.chunks.clear();
  // The first chunk of the stop batch calls clear() from inside addBatch, so the remaining 300
  // uids never go out.
  dispatcher.addBatch("stop", &receiver, Uids(400), 5000);
  hostloop::Advance(2000);
  EXPECT_EQ(receiver.sizes(), std::vector<size_t>{100});
  EXPECT_EQ(dispatcher.PendingCount(), 0u);
}

TEST(UidBatchDispatcherInstance, IsProcessWideUntilItsOwnerGoes) {
  {
    UidBatchDispatcher dispatcher;
    // Once this dispatcher leaves scope, instance() must return null, so its destruction undoes
    // the registration.
    UidBatchDispatcher::SetInstance(&dispatcher);
    EXPECT_EQ(UidBatchDispatcher::instance(), &dispatcher);
  }
  EXPECT_EQ(UidBatchDispatcher::instance(), nullptr);
}

}  // namespace
}  // namespace protocol::im
