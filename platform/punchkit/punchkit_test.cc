// Two components of the shipped library punch between each other over this
// machine's interfaces; the test plays both hosts, relaying what one sends
// to the other as the server would.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/punchkit/punch_message.h"
#include "platform/punchkit/punchkit.h"

// Resolved at link time, so the test calls the library's factory directly rather than looking up
// the export by name.
extern "C" uint32_t CreateInstance(const char* iid, void** out);

namespace punchkit {
namespace {

// Bounds each RunUntil call as a whole, not each wait within it.
constexpr auto kDeadline = std::chrono::seconds(60);

// What the test's "host thread" (the test body) has to do, from any thread.
class Mailbox {
 public:
  // Queues a job for the test thread to run inside RunUntil, and wakes a RunUntil that is waiting.
  // Callable from the library's thread.
  void Put(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
  // Runs what came until `done` holds or the deadline passes.
  bool RunUntil(const std::function<bool()>& done) {
    // The deadline is fixed once per call, so a steady stream of jobs cannot extend it.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    std::unique_lock<std::mutex> hold(mutex_);
    while (!done()) {
      // Waits only when no job is queued. The predicate runs under the lock, so a sink that stores
      // a result and then calls Notify ends the wait. On timeout the last value of done() is
      // returned.
      if (jobs_.empty() && !changed_.wait_until(hold, until, [&] { return !jobs_.empty() || done(); })) return done();
      while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs run unlocked, so a job that leads to a sink or handler taking this mutex cannot
        // deadlock, and other threads can Put meanwhile.
        hold.unlock();
        job();
        hold.lock();
      }
    }
    return true;
  }
  // Wakes RunUntil after a callback has changed state its predicate reads, without queueing a job.
  void Notify() {
    std::lock_guard<std::mutex> hold(mutex_);
    changed_.notify_all();
  }
  // Shared so that callbacks and test bodies guard their fields with the lock the predicate runs
  // under.
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

// Little-endian read of four bytes at `at`, which the caller must have. Bytes 01 02 00 00 give
// 513.
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// Header: a 4-byte little-endian length counting the 10 header bytes plus the body, the 4-byte
// URI, then 2 bytes holding 200. A 6-byte body like "accept" gives length 16.
std::string Packet(uint32_t uri, const std::string& body) {
  std::string out;
  const auto put = [&out](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<uint32_t>(10 + body.size()), 4);
  put(uri, 4);
  put(200, 2);
  return out + body;
}

// One end of the punch: its component's host, its session's sink and its connection's data
// handler.
class Side final : public IPunchHost, public IPunchSink, public IPunchDataHandler {
 public:
  Side(uint32_t uid, Mailbox& box) : uid_(uid), box_(box) {
    void* out = nullptr;
    EXPECT_EQ(CreateInstance(kComponentId, &out), kOk);
    component = static_cast<IPunchComponent*>(out);
    // The host is given right after creation, as the component expects.
    component->SetPunchHost(this);
  }
  ~Side() override {
    // Order on teardown: the handler is cleared, then the connection is released, and the
    // component goes last.
    if (conn) {
      conn->SetHandler(nullptr);
      conn->Release();
    }
    component->Release();
  }

  // IPunchHost: from the library's thread; the envelope reaches the peer's
  // component on the test's thread.
  void SendToPeer(uint32_t, uint32_t uri, const std::string& body) override {
    EXPECT_EQ(uri, kEnvelopeUri);
    // Captures the body by value because the job runs later, on the test thread.
    box_.Put([this, body] {
      if (!peer) return;
      size_t at = 0;
      // Envelope as parsed: a 2-byte little-endian GUID length, the GUID, a 4-byte inner URI, then
      // 2 skipped bytes before the inner body. With a 35-byte GUID the URI sits at 37 and the body
      // starts at 43.
      const uint16_t guidLen = static_cast<uint16_t>(static_cast<unsigned char>(body[0]) | (body[1] << 8));
      at = 2;
      const std::string guid = body.substr(at, guidLen);
      at += guidLen;
      PunchMessage msg;
      msg.uri = Get32(body, at);
      at += 4;
      msg.body = body.substr(at + 2);
      // Counts envelopes handed to the peer; the stop test waits on this.
      ++peer->delivered;
      peer->component->DeliverPunchMessage(guid, msg);
    });
  }
  // No server exists here, so the address lists stay empty and server requests are dropped.
  void GetServerAddresses(std::vector<std::string>&, std::vector<uint16_t>&) override {}
  uint32_t GetMyUid() override { return uid_; }
  void SendToServer(uint32_t, const std::string&) override {}

  bool On_DetachConnection(int32_t kind, uint32_t peerUid, IPunchConnection* c) override {
    EXPECT_EQ(kind, 1);
    {
      // Stored under the mailbox lock because RunUntil's predicate reads conn.
      std::lock_guard<std::mutex> hold(box_.mutex());
      detachedFrom = peerUid;
      conn = c;
    }
    box_.Notify();
    return true;
  }
  bool On_PunchResult(const PunchResult& r) override {
    {
      std::lock_guard<std::mutex> hold(box_.mutex());
      results.push_back(r);
    }
    box_.Notify();
    return true;
  }
  void OnPunchData(const char* bytes, size_t len) override {
    {
      std::lock_guard<std::mutex> hold(box_.mutex());
      received.emplace_back(bytes, len);
    }
    box_.Notify();
  }

  // Read under the mailbox's lock (RunUntil's predicate holds it).
  std::vector<PunchResult> results;
  std::vector<std::string> received;
  IPunchConnection* conn = nullptr;
  uint32_t detachedFrom = 0;
  int delivered = 0;
  IPunchComponent* component = nullptr;
  Side* peer = nullptr;

 private:
  uint32_t uid_;
  Mailbox& box_;
};

// Shared by both sessions; the envelope carries it, so each component finds its own session.
const std::string kGuid = "0A1B2C3D-0000-0000-0000000000000001";

class Punchkit : public ::testing::Test {
 protected:
  // Only alice registers here. Each test decides whether bob has a session, and the refusal test
  // relies on his having none.
  Punchkit() {
    alice.peer = &bob;
    bob.peer = &alice;
    alice.component->RegisterSession(kGuid, &alice);
  }
  // Declared before the sides, so it is built first and destroyed after them.
  Mailbox box;
  Side alice{1, box};
  Side bob{2, box};
};

TEST_F(Punchkit, TwoComponentsPunchAndCarryPacketsBothWays) {
  bob.component->RegisterSession(kGuid, &bob);
  const auto start = std::chrono::steady_clock::now();
  // Done once alice has her result and bob has been handed his connection.
  alice.component->StartPunch(2, 1, kGuid);
  ASSERT_TRUE(box.RunUntil([&] { return !alice.results.empty() && bob.conn; }));
  std::printf("punched in %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - start)
                                                               .count()));
  // A result of 1 is success; on failure the info is printed.
  ASSERT_EQ(alice.results[0].result, 1) << alice.results[0].info;
  EXPECT_EQ(alice.results[0].peerUid, 2u);
  EXPECT_EQ(bob.detachedFrom, 1u);
  IPunchConnection* aliceConn = nullptr;
  alice.component->DetachConnectionByInfo(alice.results[0].info, aliceConn);
  ASSERT_NE(aliceConn, nullptr);
  alice.conn = aliceConn;
  IPunchConnection* again = nullptr;
  alice.component->DetachConnectionByInfo(alice.results[0].info, again);
  EXPECT_EQ(again, nullptr) << "a connection is handed over once";
  // Between two addresses of this machine: a LAN path.
  EXPECT_TRUE(aliceConn->IsLan());
  EXPECT_TRUE(bob.conn->IsLan());
  aliceConn->SetHandler(&alice);
  bob.conn->SetHandler(&bob);

  // The callee opens the reliable side; a burst far larger than a socket
  // buffer arrives whole and in order.
  bob.conn->StartClient();
  std::vector<std::string> sent;
  // 600 packets of 1110 bytes each; the packet type alternates between 0 and 1.
  for (int i = 0; i < 600; ++i) {
    std::string body(1100, static_cast<char>('a' + i % 26));
    // The index overwrites the first bytes, so packets differ even when their letters repeat every
    // 26.
    std::memcpy(body.data(), &i, sizeof i);
    sent.push_back(Packet(51548, body));
    bob.conn->Send(sent.back(), 0, i % 2);
  }
  ASSERT_TRUE(box.RunUntil([&] { return alice.received.size() >= sent.size(); }));
  // Vector equality checks both content and order.
  EXPECT_EQ(alice.received, sent);
  const std::string answer = Packet(2139, "accept");
  aliceConn->Send(answer, 0xFFFFFFFF, 1);
  const std::string direct = Packet(8027, "keepalive");
  aliceConn->SendNow(direct);
  ASSERT_TRUE(box.RunUntil([&] { return bob.received.size() >= 2; }));
  // Found by search because the order of the two packets is not checked.
  EXPECT_NE(std::find(bob.received.begin(), bob.received.end(), answer), bob.received.end());
  EXPECT_NE(std::find(bob.received.begin(), bob.received.end(), direct), bob.received.end());
}

TEST_F(Punchkit, APeerWithoutTheCallRefusesAndTheRequesterHearsAtOnce) {
  // Bob has no session, so alice gets result 0 and no connection remains.
  alice.component->StartPunch(2, 1, kGuid);
  ASSERT_TRUE(box.RunUntil([&] { return !alice.results.empty(); }));
  EXPECT_EQ(alice.results[0].result, 0);
  EXPECT_EQ(alice.results[0].peerUid, 2u);
  IPunchConnection* conn = nullptr;
  alice.component->DetachConnection(2, conn);
  EXPECT_EQ(conn, nullptr);
}

TEST_F(Punchkit, AStoppedPunchEndsBothSidesWithoutAConnection) {
  bob.component->RegisterSession(kGuid, &bob);
  alice.component->StartPunch(2, 1, kGuid);
  // Stopped as soon as the offer reached the peer: the peer's side ends on
  // the bye, no result reaches the stopped call and no connection is left.
  ASSERT_TRUE(box.RunUntil([&] { return bob.delivered > 0; }));
  alice.component->StopPunch(2);
  // Unregistering returns once no call into alice's sink is running, so her results are settled
  // afterwards.
  alice.component->RegisterSession(kGuid, nullptr);
  // The second envelope is the bye.
  ASSERT_TRUE(box.RunUntil([&] { return bob.delivered >= 2; }));
  // Held for the checks because the sides' fields are written under this lock.
  std::lock_guard<std::mutex> hold(box.mutex());
  EXPECT_TRUE(alice.results.empty());
  EXPECT_EQ(bob.conn, nullptr);
  IPunchConnection* conn = nullptr;
  alice.component->DetachConnection(2, conn);
  EXPECT_EQ(conn, nullptr);
}

}  // namespace
}  // namespace punchkit
