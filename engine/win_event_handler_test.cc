/*
 * Tests the bridge from both of its sides. Packet builds bytes with the length in bytes 0-3 and
 * the URI in 4-7, and Post and PostRun hand them to OnEvent or OnEvents the way Strand's thread
 * would. FakeLink records every call a drain makes. A test drains either by calling OnData
 * directly or by letting hostloop::Dispatch handle the posted message 37889. The last two tests
 * use real loopback sockets through FloodingPeer and Strand connections to check TCP back-pressure
 * and UDP dropping against a small bound.
 */
#include "engine/win_event_handler.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/link_base.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace protocol {
namespace {

// One recorded link call: its name and a copy of its packet's bytes, empty when the event had no
// packet. The defaulted == lets whole call vectors go through EXPECT_EQ.
struct Call {
  std::string what;
  std::string bytes;
  bool operator==(const Call&) const = default;
};

// Records the bridge's calls; `hook` runs inside each call.
class FakeLink : public LinkBase {
 public:
  // Without a bridge the test registers and removes the link itself. With one, the destructor
  // unregisters connId, which is what lets a link be destroyed during a drain.
  explicit FakeLink(WinEventHandler* bridge = nullptr, uint32_t connId = 0) : bridge_(bridge), connId_(connId) {}
  ~FakeLink() override {
    if (bridge_) bridge_->removeLink(connId_);
  }

  void onConnectFailed() override { record("failed", nullptr); }
  void onConnected(strand::Packet* p) override { record("connected", p); }
  void onData(strand::Packet* p) override { record("data", p); }
  void onActivity() override { record("activity", nullptr); }
  void onClosed() override { record("closed", nullptr); }
  uint32_t getTag() const override { return 0; }
  uint32_t getConnId() const override { return connId_; }
  uint32_t getIp() const override { return 0; }
  uint32_t getLocalIp() const override { return 0; }
  uint16_t getPort() const override { return 0; }
  uint16_t getTag2() const override { return 0; }
  bool isConnected() const override { return false; }
  bool isTcp() const override { return true; }

  std::vector<Call> calls;
  std::function<void()> hook;

 private:
  // The bytes are copied during the call, so later checks do not touch the packet the event owned.
  // The hook runs after the push, so it already sees the current call counted; the closer test
  // relies on this.
  void record(const char* what, strand::Packet* p) {
    calls.push_back({what, p ? std::string(reinterpret_cast<char*>(p->data()), p->length()) : std::string()});
    if (hook) hook();
  }
  WinEventHandler* bridge_;
  uint32_t connId_;
};

// Header fields are in host byte order and are written only when they fit. For example, Packet(10,
// 1000) gives a 4-byte length of 10, a 4-byte URI of 1000, then two fill bytes, while Packet(9,
// uri) has a single fill byte.
std::string Packet(uint32_t length, uint32_t uri, char fill = 'x') {
  std::string bytes(length, fill);
  if (length >= 4) std::memcpy(bytes.data(), &length, 4);
  if (length >= 8) std::memcpy(bytes.data() + 4, &uri, 4);
  return bytes;
}

// Posts one event as Strand would. Empty bytes give a null packet, as the connect, activity and
// close events carry here. A packet is handed to the bridge and never freed by the test.
void Post(WinEventHandler& bridge, uint32_t connId, uint32_t type, const std::string& bytes = {}) {
  strand::Packet* p = nullptr;
  if (!bytes.empty()) {
    p = strand::PacketAlloc(static_cast<uint32_t>(bytes.size()));
    std::memcpy(p->data(), bytes.data(), bytes.size());
  }
  strand::CNetEvent ev;
  ev.connId = connId;
  ev.type = type;
  ev.packet = p;
  bridge.OnEvent(ev);
}

// Ids alternate: event i goes to connection 1 + i % 2, so the even events reach a and the odd ones
// reach b, with sizes 10 to 19.
TEST(WinEventHandler, OneDrainDeliversEverythingQueuedInOrderAcrossLinks) {
  WinEventHandler bridge;
  FakeLink a, b;
  bridge.addLink(1, &a);
  bridge.addLink(2, &b);
  std::thread network([&] {
    for (uint32_t i = 0; i < 10; ++i) Post(bridge, 1 + i % 2, strand::kNetData, Packet(10 + i, 1000 + i));
  });
  // Every event is queued before the first drain, so one OnData must deliver all ten, each link in
  // posting order.
  network.join();
  bridge.OnData();
  ASSERT_EQ(a.calls.size(), 5u);
  ASSERT_EQ(b.calls.size(), 5u);
  for (uint32_t i = 0; i < 10; ++i) {
    const FakeLink& link = i % 2 ? b : a;
    EXPECT_EQ(link.calls[i / 2], (Call{"data", Packet(10 + i, 1000 + i)}));
  }
  // The ten posted messages find the queue empty.
  hostloop::Dispatch();
  // No call beyond the ten shows that the explicit drain emptied the queue.
  EXPECT_EQ(a.calls.size() + b.calls.size(), 10u);
}

// Posting happens on the host thread itself: OnEvent only queues, so nothing arrives until the
// host loop runs the drain.
TEST(WinEventHandler, MessagesOnTheHostLoopDrainTheQueue) {
  WinEventHandler bridge;
  FakeLink link;
  bridge.addLink(7, &link);
  Post(bridge, 7, strand::kNetConnected);
  Post(bridge, 7, strand::kNetActivity);
  Post(bridge, 7, strand::kNetConnectFailed);
  Post(bridge, 7, strand::kNetClosed);
  Post(bridge, 7, 99);  // no such event type: reaches no link
  EXPECT_TRUE(link.calls.empty());
  // Four events arrive and the fifth, of type 99, is dropped. Each type maps to its own FakeLink
  // method, in posting order.
  EXPECT_TRUE(testwait::Until([&] { return link.calls.size() == 4; }));
  EXPECT_EQ(link.calls, (std::vector<Call>{{"connected", ""}, {"activity", ""}, {"failed", ""}, {"closed", ""}}));
}

// The manual clock fixes the receive time that gets stamped at 123456789.
TEST(WinEventHandler, StampsPacketsOfUri208642WithTheReceiveTime) {
  hostloop::UseManualClock(123456789);
  WinEventHandler bridge;
  FakeLink link;
  bridge.addLink(3, &link);
  Post(bridge, 3, strand::kNetData, Packet(14, WinEventHandler::kStampUri, 'b'));
  Post(bridge, 3, strand::kNetData, Packet(9, WinEventHandler::kStampUri, 'c'));
  Post(bridge, 3, strand::kNetData, Packet(14, WinEventHandler::kStampUri + 1, 'd'));
  bridge.OnData();
  ASSERT_EQ(link.calls.size(), 3u);
  // The 14-byte packet of kStampUri grows to 18 bytes: the length field becomes 18, the URI
  // becomes kStampedUri, and the time fills bytes 14-17.
  std::string stamped = Packet(18, WinEventHandler::kStampedUri, 'b');
  uint32_t now = 123456789;
  std::memcpy(stamped.data() + 14, &now, 4);
  EXPECT_EQ(link.calls[0].bytes, stamped);
  // The 9-byte packet of the same URI and the 14-byte packet of the next URI arrive unchanged.
  EXPECT_EQ(link.calls[1].bytes, Packet(9, WinEventHandler::kStampUri, 'c'));
  EXPECT_EQ(link.calls[2].bytes, Packet(14, WinEventHandler::kStampUri + 1, 'd'));
}

TEST(WinEventHandler, DropsEventsOfRemovedLinksAndLogsADoubleRegistration) {
  LogCapture cap;
  WinEventHandler bridge;
  FakeLink first, second;
  bridge.addLink(5, &first);
  Post(bridge, 5, strand::kNetData, Packet(10, 1));
  bridge.OnData();
  // Registering id 5 again replaces first: from here on only second gets id 5's events, and the
  // replacement logs once at level 1.
  bridge.addLink(5, &second);
  EXPECT_EQ(cap.count(1, "this operation should be forbidden!"), 1u);
  Post(bridge, 5, strand::kNetData, Packet(11, 1));
  bridge.OnData();
  bridge.removeLink(5);
  bridge.removeLink(5);  // unknown ids are ignored
  // Once id 5 is removed, and id 6 was never registered, both events are drained into no link.
  Post(bridge, 5, strand::kNetData, Packet(12, 1));
  Post(bridge, 6, strand::kNetData, Packet(13, 1));
  bridge.OnData();
  EXPECT_EQ(first.calls, (std::vector<Call>{{"data", Packet(10, 1)}}));
  EXPECT_EQ(second.calls, (std::vector<Call>{{"data", Packet(11, 1)}}));
  // Events still queued at destruction are freed (the leak checker watches).
  Post(bridge, 5, strand::kNetData, Packet(14, 1));
}

TEST(WinEventHandler, ALinkThatDeletesAnotherDuringTheDrainIsSafe) {
  WinEventHandler bridge;
  // The victim is given the bridge, so destroying it removes id 2 from the bridge mid-drain.
  auto victim = std::make_unique<FakeLink>(&bridge, 2);
  FakeLink killer(&bridge, 1);
  bridge.addLink(1, &killer);
  bridge.addLink(2, victim.get());
  // Order of the drain: victim gets its first packet, then killer's call frees the victim. The
  // second data event and the close for id 2 must then find no link rather than the freed one.
  killer.hook = [&] { victim.reset(); };
  Post(bridge, 2, strand::kNetData, Packet(10, 1));
  Post(bridge, 1, strand::kNetData, Packet(10, 2));
  Post(bridge, 2, strand::kNetData, Packet(10, 3));
  Post(bridge, 2, strand::kNetClosed);
  bridge.OnData();
  EXPECT_EQ(killer.calls.size(), 1u);
  EXPECT_EQ(victim, nullptr);
}

// A run of data events of one connection, as Strand hands over what one read brought.
int PostRun(WinEventHandler& bridge, uint32_t connId, const std::vector<std::string>& packets) {
  // Each CNetEvent is built as {connId, type, packet}. The return value is OnEvents' status,
  // either kEventTaken or kEventHold.
  std::vector<strand::CNetEvent> run;
  for (const std::string& bytes : packets) {
    strand::Packet* p = strand::PacketAlloc(static_cast<uint32_t>(bytes.size()));
    std::memcpy(p->data(), bytes.data(), bytes.size());
    run.push_back({connId, strand::kNetData, p});
  }
  return bridge.OnEvents(run.data(), run.size());
}

TEST(WinEventHandler, RunsFromTwoThreadsKeepTheirOrderAndOneMessageDrainsThem) {
  WinEventHandler bridge;
  FakeLink a, b;
  bridge.addLink(1, &a);
  bridge.addLink(2, &b);
  std::vector<std::string> first, second;
  for (uint32_t i = 0; i < 50; ++i) {
    first.push_back(Packet(10 + i, 1000 + i, 'a'));
    second.push_back(Packet(10 + i, 2000 + i, 'b'));
  }
  std::thread one([&] {
    // Thread one posts five runs of ten packets and thread two posts two runs of 25, racing each
    // other into the queue.
    for (size_t i = 0; i < first.size(); i += 10) PostRun(bridge, 1, {first.begin() + i, first.begin() + i + 10});
  });
  std::thread two([&] {
    for (size_t i = 0; i < second.size(); i += 25) PostRun(bridge, 2, {second.begin() + i, second.begin() + i + 25});
  });
  one.join();
  two.join();
  // Each side sends sizes 10 to 59, which sum to 50*10 + (0+...+49) = 1725, so 3450 bytes in total
  // wait.
  EXPECT_EQ(bridge.queuedBytes(), 2 * (50 * 10 + 49 * 50 / 2));
  // All seven runs are covered by one message, and each link still gets its packets in the order
  // they were posted.
  EXPECT_EQ(hostloop::Dispatch(), 1);
  ASSERT_EQ(a.calls.size(), 50u);
  ASSERT_EQ(b.calls.size(), 50u);
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(a.calls[i], (Call{"data", first[i]}));
    EXPECT_EQ(b.calls[i], (Call{"data", second[i]}));
  }
  // The drain subtracts every delivered packet, bringing the count back to zero.
  EXPECT_EQ(bridge.queuedBytes(), 0u);
}

// What was posted to the network thread before has run.
bool NetworkPassed() {
  // The promise is shared with the task, so the task can still set it after a timeout has returned
  // false.
  auto passed = std::make_shared<std::promise<void>>();
  std::future<void> done = passed->get_future();
  strand::RunOnNetworkThread([passed] { passed->set_value(); });
  return done.wait_for(std::chrono::milliseconds(testwait::kDeadlineMs)) == std::future_status::ready;
}

// Both runs are posted from one network-thread task, so they belong to one turn of the network
// loop.
TEST(WinEventHandler, RunsOfOneTurnOfTheNetworkLoopWakeTheHostOnceAtItsEnd) {
  WinEventHandler bridge;
  FakeLink a, b;
  bridge.addLink(1, &a);
  bridge.addLink(2, &b);
  std::mutex lock;
  std::condition_variable changed;
  bool firstQueued = false, hostLooked = false;
  // Two connections' runs in one turn, the host dispatching between them.
  strand::RunOnNetworkThread([&] {
    PostRun(bridge, 1, {Packet(10, 1)});
    std::unique_lock<std::mutex> guard(lock);
    firstQueued = true;
    changed.notify_all();
    // The task blocks mid-turn until the host has dispatched once, bounded by the deadline.
    changed.wait_for(guard, std::chrono::milliseconds(testwait::kDeadlineMs), [&] { return hostLooked; });
    guard.unlock();
    PostRun(bridge, 2, {Packet(11, 2)});
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(testwait::kDeadlineMs), [&] { return firstQueued; }));
  }
  // The turn is not over: no message yet.
  EXPECT_EQ(hostloop::Dispatch(), 0);
  {
    std::lock_guard<std::mutex> guard(lock);
    hostLooked = true;
    changed.notify_all();
  }
  // Once the task returns the turn ends, and one message then delivers both connections' runs.
  ASSERT_TRUE(NetworkPassed());
  EXPECT_EQ(hostloop::Dispatch(), 1);
  EXPECT_EQ(a.calls, (std::vector<Call>{{"data", Packet(10, 1)}}));
  EXPECT_EQ(b.calls, (std::vector<Call>{{"data", Packet(11, 2)}}));
  // The next turn's run asks for a drain of its own.
  strand::RunOnNetworkThread([&] { PostRun(bridge, 1, {Packet(12, 3)}); });
  ASSERT_TRUE(NetworkPassed());
  EXPECT_EQ(hostloop::Dispatch(), 1);
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(bridge.queuedBytes(), 0u);
}

TEST(WinEventHandler, ALinkClosedMidRunHearsNothingMoreOfIt) {
  WinEventHandler bridge;
  FakeLink closer, other;
  bridge.addLink(1, &closer);
  bridge.addLink(2, &other);
  // The hook sees calls.size() == 2 during the second call, so id 1 is removed while its
  // four-packet run is being delivered.
  closer.hook = [&] {
    if (closer.calls.size() == 2) bridge.removeLink(1);
  };
  PostRun(bridge, 1, {Packet(10, 1), Packet(11, 2), Packet(12, 3), Packet(13, 4)});
  PostRun(bridge, 2, {Packet(14, 5)});
  PostRun(bridge, 1, {Packet(15, 6)});
  bridge.OnData();
  // The rest of its run is dropped (and freed: the leak checker watches).
  EXPECT_EQ(closer.calls, (std::vector<Call>{{"data", Packet(10, 1)}, {"data", Packet(11, 2)}}));
  // Connection 2's packet between the two runs of id 1 still arrives, and the later run of id 1
  // (Packet 15) is dropped too.
  EXPECT_EQ(other.calls, (std::vector<Call>{{"data", Packet(14, 5)}}));
  // Dropped packets are subtracted from the byte count as well as delivered ones.
  EXPECT_EQ(bridge.queuedBytes(), 0u);
}

TEST(WinEventHandler, ARunThatFillsTheBoundHoldsItsConnection) {
  WinEventHandler bridge(100);
  FakeLink link;
  bridge.addLink(4, &link);
  // With a bound of 100, the first run brings the count to 80, which is below the bound, so the
  // run is taken.
  EXPECT_EQ(PostRun(bridge, 4, {Packet(40, 1), Packet(40, 2)}), strand::kEventTaken);
  // The second run adds 20, reaching exactly 100, which holds the connection. The run itself is
  // still queued, as the count of 100 and the four calls show.
  EXPECT_EQ(PostRun(bridge, 4, {Packet(10, 3), Packet(10, 4)}), strand::kEventHold);
  EXPECT_EQ(bridge.queuedBytes(), 100u);
  bridge.OnData();
  EXPECT_EQ(link.calls.size(), 4u);
  EXPECT_EQ(bridge.queuedBytes(), 0u);
}

// A peer that sends more than the host takes: whole packets of `size` bytes,
// numbered in bytes 10-13, over TCP or UDP from a loopback socket.
class FloodingPeer {
 public:
  // Both sockets bind loopback port 0, so the system picks the ports that tcpPort and udpPort
  // report.
  FloodingPeer() : tcpAcceptor_(io_, {asio::ip::address_v4::loopback(), 0}), udp_(io_, {asio::ip::address_v4::loopback(), 0}) {}
  ~FloodingPeer() {
    // The writer checks stop_ before each packet. Join waits for its thread so it no longer runs
    // when the sockets are destroyed.
    stop_ = true;
    asio::error_code ignored;
    tcp_.close(ignored);
    udp_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }

  uint16_t tcpPort() const { return tcpAcceptor_.local_endpoint().port(); }
  uint16_t udpPort() const { return udp_.local_endpoint().port(); }

  void floodTcp(uint32_t count, uint32_t size) {
    // Accepting happens on its own thread because the test connects only after this call returns.
    // The writes block once the receiver stops reading, so sent lags behind count.
    thread_ = std::thread([this, count, size] {
      tcpAcceptor_.accept(tcp_);
      for (uint32_t i = 0; i < count && !stop_; ++i) {
        asio::error_code ec;
        asio::write(tcp_, asio::buffer(Numbered(i, size)), ec);
        if (ec) return;
        ++sent;
      }
    });
  }
  void floodUdp(uint16_t to, uint32_t count, uint32_t size) {
    for (uint32_t i = 0; i < count; ++i) {
      // Sent synchronously from the caller's thread to the bridge's local UDP port.
      udp_.send_to(asio::buffer(Numbered(i, size)), {asio::ip::address_v4::loopback(), to});
      ++sent;
    }
  }

  static std::string Numbered(uint32_t i, uint32_t size) {
    std::string bytes = Packet(size, 4000);
    // The packet index in bytes 10-13 lets the TCP test check for loss and order packet by packet.
    std::memcpy(bytes.data() + 10, &i, 4);
    return bytes;
  }

  std::atomic<uint32_t> sent{0};

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor tcpAcceptor_;
  asio::ip::tcp::socket tcp_{io_};
  asio::ip::udp::socket udp_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

uint32_t Connect(WinEventHandler& bridge, uint32_t type, uint16_t port) {
  strand::ConnAttr attr;
  attr.type = type;
  attr.ip = strand::TextToIp("127.0.0.1");
  attr.port = port;
  attr.handler = &bridge;
  // The bridge is the connection's event handler, so its connect, data and close events go through
  // the queue under test.
  const uint32_t id = strand::ConnCreate(attr);
  EXPECT_EQ(strand::ConnConnect(id), 0);
  return id;
}

// Polls `pred` without running the host loop (which would drain the bridge).
bool WaitFor(const std::function<bool()>& pred) { return testwait::SpinUntil(pred); }

// Waits, without draining, until the bridge's queue has stopped growing.
size_t SettledQueue(WinEventHandler& bridge) {
  // Samples every 60 ms and returns after five samples in a row equal the one before them, about
  // 300 ms without change. SIZE_MAX makes sure the first sample never counts as unchanged.
  size_t last = SIZE_MAX;
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const size_t now = bridge.queuedBytes();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

TEST(WinEventHandler, ATcpPeerTheHostDoesNotDrainIsHeldAndLosesNothing) {
  constexpr size_t kCap = 256 * 1024;
  // 16384 packets of 1024 bytes come to 16 MiB.
  constexpr uint32_t kCount = 16384, kSize = 1024;  // 16 MiB: more than the kernel buffers hold
  WinEventHandler bridge(kCap);
  FloodingPeer peer;
  peer.floodTcp(kCount, kSize);
  // The connection starts only after floodTcp, so the peer's accept has something to accept.
  FakeLink link(&bridge, Connect(bridge, strand::kConnTcp, peer.tcpPort()));
  // Registration after the connect still catches the connected event, because a drain looks up the
  // id only when it delivers.
  bridge.addLink(link.getConnId(), &link);

  // One read past the bound at most, then the peer waits.
  EXPECT_LE(SettledQueue(bridge), kCap + (1u << 20));
  // The peer has stopped partway: its writes block while the connection is held.
  EXPECT_LT(peer.sent.load(), kCount);

  // Everything arrives, in order (activity reports may come between).
  std::vector<std::string> data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (data.size() < kCount && std::chrono::steady_clock::now() < deadline) {
    bridge.OnData();
    // Index 0 is skipped because it is the connected call, checked after the loop. Only data calls
    // are collected.
    for (size_t i = 1; i < link.calls.size(); ++i) {
      if (link.calls[i].what == "data") data.push_back(std::move(link.calls[i].bytes));
    }
    // Only calls[0] is kept, so each pass collects just the calls of its own drain.
    link.calls.resize(std::min<size_t>(link.calls.size(), 1));
    // The pause lets the network thread resume the held connection and read more before the next
    // drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(data.size(), kCount);
  EXPECT_EQ(link.calls[0].what, "connected");
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(data[i], FloodingPeer::Numbered(i, kSize)) << i;
  }
  // Every byte counted on the way in has been taken out by the drains.
  EXPECT_EQ(bridge.queuedBytes(), 0u);
  strand::ConnClose(link.getConnId());
}

TEST(WinEventHandler, UdpDatagramsPastTheBoundAreDroppedAndCounted) {
  LogCapture cap;
  constexpr size_t kCap = 64 * 1024;
  WinEventHandler bridge(kCap);
  FloodingPeer peer;
  FakeLink link(&bridge, Connect(bridge, strand::kConnUdp, peer.udpPort()));
  bridge.addLink(link.getConnId(), &link);
  uint16_t local = 0;
  // The link's local port exists only once Strand has bound the socket, and the peer needs it as
  // the target.
  ASSERT_TRUE(WaitFor([&] { return strand::ConnGetLocalAddr(link.getConnId(), nullptr, &local); }));
  peer.floodUdp(local, 1000, 1024);
  // Datagrams that wait in the socket together are handed over in one run
  // (at most 64 KiB and one datagram): one run past the bound at most, then
  // the rest are dropped.
  constexpr size_t kMaxRun = 64 * 1024 + 1024;
  // 65536 + 66560 = 132096 bytes at most can be waiting.
  EXPECT_LE(SettledQueue(bridge), kCap + kMaxRun);

  bridge.OnData();
  ASSERT_TRUE(WaitFor([&] { return cap.countContaining("datagrams dropped while the receiver was full") == 1; }));
  // At most 1 + 132096 / 1024 = 130 calls, so everything past the bound was dropped rather than
  // delivered.
  EXPECT_LE(link.calls.size(), 1 + (kCap + kMaxRun) / 1024);
  // Resumed: datagrams reach the link again.
  const size_t before = link.calls.size();
  // The drain made room again, so a single new datagram must get through.
  peer.floodUdp(local, 1, 1024);
  ASSERT_TRUE(WaitFor([&] {
    // The predicate drains on each poll, since SpinUntil does not run the host loop.
    bridge.OnData();
    return link.calls.size() == before + 1;
  }));
  strand::ConnClose(link.getConnId());
}

}  // namespace
}  // namespace protocol
