#include "platform/strand/strand.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/strand/stream_framer.h"
#include "platform/strand/turn_end.h"
#include "tests/support/wait.h"

namespace strand {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kWait{testwait::kDeadlineMs};

const uint32_t kLoopback = TextToIp("127.0.0.1");

std::string Frame(uint32_t length, char fill) {
  std::string bytes(length, fill);
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

struct Event {
  uint32_t connId;
  uint32_t type;
  std::string bytes;
};

// Collects events; waits with a deadline.
class Recorder : public IEventHandler {
 public:
  int OnEvent(const CNetEvent& ev) override {
    std::string bytes;
    if (ev.packet) bytes.assign(reinterpret_cast<const char*>(ev.packet->data()), ev.packet->length());
    PacketRelease(ev.packet);
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({ev.connId, ev.type, std::move(bytes)});
    changed_.notify_all();
    return 0;
  }
  bool waitFor(size_t count, std::chrono::milliseconds limit = kWait) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return events_.size() >= count; });
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // The data events only: activity stamps may come between them.
  std::vector<Event> waitForData(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    std::vector<Event> data;
    changed_.wait_for(guard, kWait, [&] {
      data.clear();
      for (const Event& e : events_) {
        if (e.type == kNetData) data.push_back(e);
      }
      return data.size() >= count;
    });
    return data;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Strand's log lines while alive.
class StrandLog {
 public:
  StrandLog() {
    SetLogSink([this](int, std::string_view text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.emplace_back(text);
    });
  }
  ~StrandLog() { SetLogSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool has(const std::string& line) {
    std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

Packet* MakePacket(const std::string& bytes) {
  Packet* p = PacketAlloc(static_cast<uint32_t>(bytes.size()));
  std::memcpy(p->data(), bytes.data(), bytes.size());
  return p;
}

uint32_t Connect(IEventHandler& rec, uint32_t type, uint16_t port, uint32_t ip = kLoopback, std::string host = {}) {
  ConnAttr attr;
  attr.type = type;
  attr.ip = ip;
  attr.host = std::move(host);
  attr.port = port;
  attr.handler = &rec;
  uint32_t id = ConnCreate(attr);
  EXPECT_NE(id, kInvalidConnId);
  EXPECT_EQ(ConnConnect(id), 0);
  return id;
}

// A blocking TCP peer on its own thread.
class TcpPeer {
 public:
  TcpPeer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  tcp::socket accept() {
    tcp::socket s(io_);
    acceptor_.accept(s);
    return s;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

uint16_t ClosedTcpPort() {
  TcpPeer gone;
  return gone.port();
}

TEST(Strand, TcpDeliversWholePacketsHoweverTheStreamIsCut) {
  TcpPeer peer;
  Recorder rec;
  uint32_t id = Connect(rec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  ASSERT_TRUE(rec.waitFor(1));
  // Two packets in one write, then one packet a byte at a time.
  std::string two = Frame(12, 'a') + Frame(40, 'b');
  asio::write(s, asio::buffer(two));
  std::string slow = Frame(15, 'c');
  for (char c : slow) {
    asio::write(s, asio::buffer(&c, 1));
    std::this_thread::sleep_for(1ms);
  }
  std::vector<Event> data = rec.waitForData(3);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].bytes, Frame(12, 'a'));
  EXPECT_EQ(data[1].bytes, Frame(40, 'b'));
  EXPECT_EQ(data[2].bytes, Frame(15, 'c'));
  std::vector<Event> ev = rec.events();
  EXPECT_EQ(ev[0].type, kNetConnected);
  for (const Event& e : ev) EXPECT_EQ(e.connId, id);

  // Our sends reach the peer in order.
  for (char fill : {'x', 'y'}) {
    Packet* p = MakePacket(Frame(20, fill));
    EXPECT_EQ(ConnSend(id, p), 0);
    PacketRelease(p);
  }
  std::string got(40, 0);
  asio::read(s, asio::buffer(got));
  EXPECT_EQ(got, Frame(20, 'x') + Frame(20, 'y'));

  uint32_t ip = 0;
  uint16_t localPort = 0;
  ASSERT_TRUE(ConnGetLocalAddr(id, &ip, &localPort));
  EXPECT_EQ(ip, kLoopback);
  EXPECT_EQ(localPort, s.remote_endpoint().port());
  EXPECT_EQ(ConnClose(id), 0);
  EXPECT_EQ(ConnClose(id), -1);
  EXPECT_FALSE(ConnGetLocalAddr(id, &ip, &localPort));
}

// Sends `count` packets numbered in their bytes, of sizes that vary from a
// header's 10 bytes to `spread` more; returns what the peer must read.
std::string SendNumbered(uint32_t id, uint32_t count, uint32_t spread = 3000) {
  std::string expected;
  for (uint32_t i = 0; i < count; ++i) {
    std::string bytes = Frame(10 + (i * 7919) % spread, static_cast<char>('a' + i % 26));
    std::memcpy(bytes.data() + 4, &i, 4);
    Packet* p = MakePacket(bytes);
    EXPECT_EQ(ConnSend(id, p), 0);
    PacketRelease(p);
    expected += bytes;
  }
  return expected;
}

// Packets of a few KiB go through the queue; from 8 KiB on, many are written
// at once on the sender's thread, often part-way, their rest queued. Either
// way some 10 MiB, more than the socket buffers hold.
struct Spread {
  uint32_t sizes;  // up to this many bytes more than a header
  uint32_t count;
};
constexpr Spread kSpreads[] = {{3000, 5000}, {60000, 400}};

TEST(Strand, ManySendsLeaveInOrderWhateverTheKernelTakesAtOnce) {
  for (Spread spread : kSpreads) {
    SCOPED_TRACE("sizes up to " + std::to_string(spread.sizes));
    TcpPeer peer;
    Recorder rec;
    uint32_t id = Connect(rec, kConnTcp, peer.port());
    tcp::socket s = peer.accept();
    ASSERT_TRUE(rec.waitFor(1));
    // More than the socket buffers hold: writes end part-way through packets.
    std::string expected = SendNumbered(id, spread.count, spread.sizes);
    std::string got(expected.size(), 0);
    asio::read(s, asio::buffer(got));
    EXPECT_TRUE(got == expected);
    ConnClose(id);
  }
}

TEST(Strand, ConnCloseFirstSendsWhatIsQueued) {
  for (Spread spread : kSpreads) {
    SCOPED_TRACE("sizes up to " + std::to_string(spread.sizes));
    TcpPeer peer;
    Recorder rec;
    uint32_t id = Connect(rec, kConnTcp, peer.port());
    tcp::socket s = peer.accept();
    ASSERT_TRUE(rec.waitFor(1));
    // Most of it still waits behind a write in progress when the close comes.
    std::string expected = SendNumbered(id, spread.count, spread.sizes);
    EXPECT_EQ(ConnClose(id), 0);
    std::string got;
    asio::error_code ec;
    std::vector<char> chunk(64 * 1024);
    while (!ec) {
      size_t n = s.read_some(asio::buffer(chunk), ec);
      got.append(chunk.data(), n);
    }
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(rec.events().size(), 1u);
  }
}

// A peer that reads slowly gets all of it, however long that takes: the
// bound is on a peer that takes nothing.
TEST(Strand, ConnCloseKeepsSendingToAPeerThatReadsSlowly) {
  TcpPeer peer;
  Recorder rec;
  StrandLog log;
  uint32_t id = Connect(rec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  // A small receive buffer, so most of what is sent still waits in Strand
  // when the close comes.
  s.set_option(asio::socket_base::receive_buffer_size(128 * 1024));
  ASSERT_TRUE(rec.waitFor(1));
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    const std::string frame = Frame(8u << 20, static_cast<char>('k' + i));
    Packet* p = MakePacket(frame);
    ConnSend(id, p);
    PacketRelease(p);
    expected += frame;
  }
  ConnClose(id);
  // The peer takes 1 MiB in each of two periods of the bound and waits for
  // each to end: the flush outlives the bound while the peer takes something.
  const std::string stillReads = "strand: connection " + std::to_string(id) + ": the peer still reads, ";
  auto periods = [&] {
    size_t n = 0;
    for (const std::string& line : log.lines()) n += line.rfind(stillReads, 0) == 0;
    return n;
  };
  // Room for all of it first: growing a 24 MiB string under a sanitizer on a
  // busy machine can itself keep this reader away for the whole bound.
  std::string got;
  got.reserve(expected.size());
  std::vector<char> chunk(1u << 20);
  for (size_t seen = 0; seen < 2; ++seen) {
    asio::read(s, asio::buffer(chunk));
    got.append(chunk.data(), chunk.size());
    ASSERT_TRUE(testwait::SpinUntil([&] { return periods() > seen; }, 60000)) << ::testing::PrintToString(log.lines());
  }
  asio::error_code ec;
  while (!ec) {
    size_t n = s.read_some(asio::buffer(chunk), ec);
    got.append(chunk.data(), n);
  }
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
  for (const std::string& line : log.lines()) EXPECT_EQ(line.rfind(stillReads, 0), 0u) << line;
}

// A frame carrying its sender and number: length, sender byte, number, fill.
std::string TaggedFrame(uint32_t length, uint8_t sender, uint32_t number) {
  std::string bytes = Frame(length, static_cast<char>('a' + number % 26));
  bytes[4] = static_cast<char>(sender);
  std::memcpy(bytes.data() + 5, &number, 4);
  return bytes;
}

// Cuts what a peer read into frames; false when a frame is cut short or
// differs from the one its sender and number name.
bool SplitTagged(const std::string& stream, std::vector<std::pair<uint8_t, uint32_t>>* frames) {
  size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < 9) return false;
    uint32_t length;
    std::memcpy(&length, stream.data() + at, 4);
    if (length < 9 || stream.size() - at < length) return false;
    uint8_t sender = static_cast<uint8_t>(stream[at + 4]);
    uint32_t number;
    std::memcpy(&number, stream.data() + at + 5, 4);
    if (stream.compare(at, length, TaggedFrame(length, sender, number)) != 0) return false;
    frames->emplace_back(sender, number);
    at += length;
  }
  return true;
}

std::string ReadToEnd(tcp::socket& s) {
  std::string got;
  asio::error_code ec;
  std::vector<char> chunk(1 << 20);
  while (!ec) {
    size_t n = s.read_some(asio::buffer(chunk), ec);
    got.append(chunk.data(), n);
  }
  return got;
}

TEST(Strand, SendsFromSeveralThreadsKeepEachThreadsOrderWhetherWrittenAtOnceOrQueued) {
  // Small packets after a pause go straight to a socket with room; big ones
  // fill it part-way, so that what follows them must queue behind their rest;
  // packets in a burst go through the queue. A peer
  // that reads at once keeps the queue emptying between sends (a send written
  // at once must not overtake the same thread's packet still on its way to
  // the queue); one that reads nothing at first makes the queue grow, then drain.
  struct Case {
    int readerDelayMs;
    uint32_t perThread;
    uint32_t bigEvery;  // 0: none
    uint32_t spread;    // sizes of the others: 10 bytes and up to this much more
    uint32_t pauseEvery;  // a pause before every so many sends ends a burst; 0: none
    uint32_t gather = 0;  // packets a sender gathers into one ConnSendBurst; 0: none
  };
  // Gathered bursts are written from the sender's buffer, part-way when the
  // socket is full (the rest copied and queued), or queued whole behind what waits.
  for (const Case& c : {Case{0, 10000, 0, 200, 0}, Case{0, 3000, 0, 200, 2}, Case{0, 1500, 0, 40000, 3},
                        Case{0, 1500, 500, 2000, 5}, Case{100, 1500, 500, 2000, 5}, Case{0, 3000, 500, 2000, 3, 7},
                        Case{100, 3000, 500, 2000, 3, 7}}) {
    SCOPED_TRACE("reader delay " + std::to_string(c.readerDelayMs) + " ms, big every " + std::to_string(c.bigEvery));
    TcpPeer peer;
    Recorder rec;
    uint32_t id = Connect(rec, kConnTcp, peer.port());
    tcp::socket s = peer.accept();
    ASSERT_TRUE(rec.waitFor(1));
    constexpr int kThreads = 3;
    auto sizeOf = [&c](uint32_t n) -> uint32_t {
      return c.bigEvery && n % c.bigEvery == 7 ? (3u << 20) : 10 + (n * 7919) % c.spread;
    };
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
      for (uint32_t n = 0; n < c.perThread; ++n) total += sizeOf(n);
    }
    std::string got(total, 0);
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.readerDelayMs));
      asio::read(s, asio::buffer(got));
    });
    std::vector<std::thread> senders;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        std::string burst;
        for (uint32_t n = 0; n < c.perThread; ++n) {
          if (c.gather) {
            // Every other run of packets is gathered, the rest sent one by one.
            if ((n / c.gather) % 2 == 1) {
              burst += TaggedFrame(sizeOf(n), static_cast<uint8_t>(t), n);
              if ((n + 1) % c.gather == 0 || n + 1 == c.perThread) {
                if (ConnSendBurst(id, burst.data(), burst.size()) != 0) ++failed;
                burst.clear();
              }
              continue;
            }
          }
          Packet* p = MakePacket(TaggedFrame(sizeOf(n), static_cast<uint8_t>(t), n));
          if (c.pauseEvery && n % c.pauseEvery == 0) {
            const auto until = std::chrono::steady_clock::now() + 30us;
            while (std::chrono::steady_clock::now() < until) {
            }
          }
          if (ConnSend(id, p) != 0) ++failed;
          PacketRelease(p);
        }
      });
    }
    for (std::thread& t : senders) t.join();
    reader.join();
    EXPECT_EQ(failed.load(), 0);
    std::vector<std::pair<uint8_t, uint32_t>> frames;
    ASSERT_TRUE(SplitTagged(got, &frames));
    std::vector<uint32_t> next(kThreads, 0);
    for (auto [sender, number] : frames) {
      ASSERT_LT(sender, kThreads);
      ASSERT_EQ(number, next[sender]) << "sender " << int(sender);
      ++next[sender];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], c.perThread);
    ConnClose(id);
  }
}

TEST(Strand, ABurstIsRefusedWhereItCannotBeCutIntoPackets) {
  TcpPeer peer;
  Recorder tcpRec, udpRec;
  uint32_t tcpId = Connect(tcpRec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  ASSERT_TRUE(tcpRec.waitFor(1));
  uint32_t udpId = Connect(udpRec, kConnUdp, peer.port());
  ASSERT_TRUE(udpRec.waitFor(1));
  const std::string two = Frame(20, 'p') + Frame(30, 'q');
  EXPECT_EQ(ConnSendBurst(udpId, two.data(), two.size()), -1) << "a datagram link would send both as one";
  EXPECT_EQ(ConnSendBurst(tcpId + udpId + 100, two.data(), two.size()), -1) << "unknown id";
  EXPECT_EQ(ConnSendBurst(tcpId, two.data(), 0), -1) << "nothing to send";
  EXPECT_EQ(ConnSendBurst(tcpId, two.data(), two.size()), 0);
  std::string got(two.size(), 0);
  asio::read(s, asio::buffer(got));
  EXPECT_EQ(got, two);
  ConnClose(tcpId);
  ConnClose(udpId);
}

TEST(Strand, AConnCloseAmidAnotherThreadsSendsLeavesWholePacketsInOrderThenTheEnd) {
  for (int round = 0; round < 5; ++round) {
    TcpPeer peer;
    Recorder rec;
    uint32_t id = Connect(rec, kConnTcp, peer.port());
    tcp::socket s = peer.accept();
    ASSERT_TRUE(rec.waitFor(1));
    std::atomic<uint32_t> accepted{0};
    std::thread sender([&] {
      for (uint32_t n = 0;; ++n) {
        Packet* p = MakePacket(TaggedFrame(9 + (n * 131) % (n % 64 == 0 ? 300000 : 900), 0, n));
        // Some sends after a pause, written on this thread; the rest queued.
        if (n % 4 == 0) {
          const auto until = std::chrono::steady_clock::now() + 30us;
          while (std::chrono::steady_clock::now() < until) {
          }
        }
        int result = ConnSend(id, p);
        PacketRelease(p);
        if (result != 0) return;
        accepted = n + 1;
      }
    });
    std::string got;
    std::thread reader([&] { got = ReadToEnd(s); });
    while (accepted < 200u * (round + 1)) std::this_thread::yield();
    EXPECT_EQ(ConnClose(id), 0);
    sender.join();
    reader.join();
    std::vector<std::pair<uint8_t, uint32_t>> frames;
    ASSERT_TRUE(SplitTagged(got, &frames)) << "round " << round;
    ASSERT_GE(frames.size(), 200u * (round + 1));
    EXPECT_LE(frames.size(), accepted.load());
    for (uint32_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].second, i) << "round " << round;
    EXPECT_EQ(rec.events().size(), 1u);
  }
}

TEST(Strand, AHandlerMaySendOnItsOwnConnection) {
  TcpPeer peer;
  StrandLog log;
  struct Echo : IEventHandler {
    std::atomic<uint32_t> id{kInvalidConnId};
    int OnEvent(const CNetEvent& ev) override {
      if (ev.type == kNetData) ConnSend(id, ev.packet);
      PacketRelease(ev.packet);
      return kEventTaken;
    }
  } echo;
  echo.id = Connect(echo, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  std::string out;
  for (uint32_t n = 0; n < 3000; ++n) out += TaggedFrame(10 + (n * 7919) % 3000, 1, n);
  std::thread writer([&] {
    asio::error_code ec;
    asio::write(s, asio::buffer(out), ec);
    EXPECT_FALSE(ec) << ec.message();
  });
  std::string back(out.size(), 0);
  asio::error_code ec;
  asio::read(s, asio::buffer(back), ec);
  writer.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(back == out);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  ConnClose(echo.id);
}

TEST(Strand, ConnCloseGivesUpOnAPeerThatReadsNothing) {
  TcpPeer peer;
  Recorder rec;
  uint32_t id = Connect(rec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  ASSERT_TRUE(rec.waitFor(1));
  std::string big = Frame(8u << 20, 'q');
  for (int i = 0; i < 4; ++i) {
    Packet* p = MakePacket(big);
    ConnSend(id, p);
    PacketRelease(p);
  }
  StrandLog log;
  ConnClose(id);
  const std::string givenUp = "strand: connection " + std::to_string(id) + ": the peer took nothing for " +
                              std::to_string(kCloseFlushMs) + " ms, dropping ";
  ASSERT_TRUE(testwait::SpinUntil([&] {
    for (const std::string& line : log.lines()) {
      if (line.rfind(givenUp, 0) == 0) return true;
    }
    return false;
  }));
  // What the kernel held arrives, then the end: the rest was given up.
  size_t got = 0;
  asio::error_code ec;
  std::vector<char> chunk(1 << 20);
  while (!ec) got += s.read_some(asio::buffer(chunk), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(got, 4 * big.size());
}

// Records each call of OnEvents; answers kEventHold to the first data run.
class BatchRecorder : public IEventHandler {
 public:
  int OnEvent(const CNetEvent& ev) override { return OnEvents(&ev, 1); }
  int OnEvents(const CNetEvent* events, size_t count) override {
    std::lock_guard<std::mutex> guard(lock_);
    bool data = false;
    for (size_t i = 0; i < count; ++i) {
      if (events[i].packet) {
        packets_.emplace_back(reinterpret_cast<const char*>(events[i].packet->data()), events[i].packet->length());
        data = true;
      }
      PacketRelease(events[i].packet);
    }
    if (data) runs_.push_back(count);
    changed_.notify_all();
    if (data && holdFirst && runs_.size() == 1) return kEventHold;
    return kEventTaken;
  }
  bool waitForPackets(size_t count, std::chrono::milliseconds limit = kWait) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return packets_.size() >= count; });
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
  }
  std::vector<size_t> runs() {
    std::lock_guard<std::mutex> guard(lock_);
    return runs_;
  }
  bool holdFirst = false;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> packets_;
  std::vector<size_t> runs_;
};

TEST(Strand, PacketsReadTogetherReachTheHandlerInOneCallInOrderAndAHoldStopsTheReads) {
  TcpPeer peer;
  BatchRecorder rec;
  rec.holdFirst = true;
  uint32_t id = Connect(rec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  std::string first;
  for (uint32_t i = 0; i < 200; ++i) first += Frame(10 + i, static_cast<char>(i));
  asio::write(s, asio::buffer(first));
  ASSERT_TRUE(rec.waitForPackets(200));
  // Held after the first run: what the peer sends now waits in the kernel.
  asio::write(s, asio::buffer(Frame(30, 'h')));
  EXPECT_FALSE(rec.waitForPackets(201, 200ms));
  std::vector<size_t> runs = rec.runs();
  EXPECT_LT(runs.size(), 200u);
  EXPECT_EQ(ConnResumeRead(id), 0);
  ASSERT_TRUE(rec.waitForPackets(201));
  std::vector<std::string> got = rec.packets();
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(got[i], Frame(10 + i, static_cast<char>(i))) << i;
  EXPECT_EQ(got[200], Frame(30, 'h'));
  ConnClose(id);
}

TEST(Strand, AHandlerThatClosesItsConnectionMidRunHearsNothingMore) {
  TcpPeer peer;
  struct Closing : IEventHandler {
    // The network thread may still be inside OnEvent when the test ends.
    ~Closing() override { UnregEvHandler(this); }
    std::atomic<uint32_t> id{kInvalidConnId};
    std::atomic<int> data{0};
    std::atomic<int> late{0};
    int OnEvent(const CNetEvent& ev) override {
      PacketRelease(ev.packet);
      if (ev.type != kNetData) return kEventTaken;
      if (data++ == 0) {
        ConnClose(id);
      } else {
        ++late;
      }
      return kEventTaken;
    }
  } closing;
  closing.id = Connect(closing, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  std::string run;
  for (int i = 0; i < 100; ++i) run += Frame(16, 'r');
  asio::write(s, asio::buffer(run));
  asio::write(s, asio::buffer(run));
  ASSERT_TRUE(testwait::SpinUntil([&] { return closing.data != 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(closing.data.load(), 1);
  EXPECT_EQ(closing.late.load(), 0);
}

TEST(Strand, ConnectFailuresAndRefusedNamesAreReportedNeverSentToBroadcast) {
  uint16_t closedPort = ClosedTcpPort();
  StrandLog log;
  Recorder refused, noName, broadcast, broadcastText;
  uint32_t a = Connect(refused, kConnTcp, closedPort);
  uint32_t b = Connect(noName, kConnTcp, 80, kIpNone, "no-such-host.invalid");
  uint32_t c = Connect(broadcast, kConnTcp, 80, kIpNone);
  uint32_t d = Connect(broadcastText, kConnTcp, 80, kIpNone, "255.255.255.255");
  for (Recorder* r : {&refused, &noName, &broadcast, &broadcastText}) {
    ASSERT_TRUE(r->waitFor(1));
    ASSERT_EQ(r->events().size(), 1u);
    EXPECT_EQ(r->events()[0].type, kNetConnectFailed);
  }
  for (uint32_t id : {a, b, c, d}) ConnClose(id);
  EXPECT_TRUE(log.has("strand: connection " + std::to_string(b) + ": host name no-such-host.invalid does not resolve"));
}

TEST(Strand, BadLengthClosesTheConnectionWithALogLine) {
  for (uint32_t announced : {5u, 20u * 1024 * 1024}) {
    TcpPeer peer;
    Recorder rec;
    StrandLog log;
    uint32_t id = Connect(rec, kConnTcp, peer.port());
    tcp::socket s = peer.accept();
    std::string bytes(10, 0);
    std::memcpy(bytes.data(), &announced, 4);
    asio::write(s, asio::buffer(bytes));
    ASSERT_TRUE(rec.waitFor(2));
    // A split read may put an activity stamp before the close.
    ASSERT_TRUE(rec.waitFor(rec.events()[1].type == kNetActivity ? 3 : 2));
    EXPECT_EQ(rec.events().back().type, kNetClosed);
    // The peer sees the connection go.
    char c;
    asio::error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"strand: connection " + std::to_string(id) + " announced a packet of " +
                                              std::to_string(announced) + " bytes, closing"});
    ConnClose(id);
  }
}

TEST(Strand, NoEventAfterConnClose) {
  TcpPeer peer;
  Recorder rec;
  uint32_t id = Connect(rec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  ASSERT_TRUE(rec.waitFor(1));
  ConnClose(id);
  asio::error_code ec;
  asio::write(s, asio::buffer(Frame(10, 'z')), ec);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.events().size(), 1u);
}

TEST(Strand, UnregEvHandlerUnderTrafficLeavesNoLaterCall) {
  TcpPeer peer;
  struct Slow : IEventHandler {
    std::atomic<bool> unregistered{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    int OnEvent(const CNetEvent& ev) override {
      PacketRelease(ev.packet);
      if (unregistered) ++late;
      ++calls;
      std::this_thread::sleep_for(200us);
      if (unregistered) ++late;
      return 0;
    }
  } slow;
  ConnAttr attr;
  attr.ip = kLoopback;
  attr.port = peer.port();
  attr.handler = &slow;
  uint32_t id = ConnCreate(attr);
  ConnConnect(id);
  tcp::socket s = peer.accept();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += Frame(16, 'f');
    asio::error_code ec;
    while (!stop && !ec) asio::write(s, asio::buffer(burst), ec);
  });
  while (slow.calls < 50) std::this_thread::sleep_for(1ms);
  UnregEvHandler(&slow);
  slow.unregistered = true;
  std::this_thread::sleep_for(100ms);
  stop = true;
  flood.join();
  s.close();
  EXPECT_EQ(slow.late, 0);
  ConnClose(id);
}

TEST(Strand, UdpConnectedSendsOneDatagramPerPacketAndSurvivesIcmpErrors) {
  asio::io_context io;
  udp::socket server(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  Recorder rec;
  uint32_t id = Connect(rec, kConnUdp, server.local_endpoint().port());
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.events()[0].type, kNetConnected);
  for (uint32_t len : {10u, 33u, 1200u}) {
    Packet* p = MakePacket(Frame(len, 'u'));
    ConnSend(id, p);
    PacketRelease(p);
  }
  udp::endpoint client;
  for (uint32_t len : {10u, 33u, 1200u}) {
    std::vector<char> buf(2000);
    size_t n = server.receive_from(asio::buffer(buf), client);
    EXPECT_EQ(std::string(buf.data(), n), Frame(len, 'u'));
  }
  // A datagram shorter than a header still arrives as it is.
  server.send_to(asio::buffer(std::string("abc")), client);
  ASSERT_TRUE(rec.waitFor(2));
  EXPECT_EQ(rec.events()[1].bytes, "abc");

  // The server goes away: port unreachable errors come back, the connection stays.
  uint16_t port = server.local_endpoint().port();
  server.close();
  for (int i = 0; i < 3; ++i) {
    Packet* p = MakePacket(Frame(10, 'v'));
    ConnSend(id, p);
    PacketRelease(p);
    std::this_thread::sleep_for(10ms);
  }
  udp::socket again(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  again.send_to(asio::buffer(Frame(10, 'w')), client);
  ASSERT_TRUE(rec.waitFor(3));
  std::vector<Event> ev = rec.events();
  EXPECT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2].bytes, Frame(10, 'w'));
  ConnClose(id);
}

TEST(Strand, UdpWithoutAddressSendsWherePacketsSayAndHearsOnlyThose) {
  asio::io_context io;
  auto loop = asio::ip::make_address_v4("127.0.0.1");
  udp::socket a(io, udp::endpoint(loop, 0)), b(io, udp::endpoint(loop, 0)), stranger(io, udp::endpoint(loop, 0));
  Recorder rec;
  uint32_t id = Connect(rec, kConnUdp, 0, kIpNone);
  ASSERT_TRUE(rec.waitFor(1));
  Packet* p = MakePacket(Frame(14, 'q'));
  for (udp::socket* s : {&a, &b}) {
    p->setDest(kLoopback, s->local_endpoint().port());
    ConnSend(id, p);
  }
  PacketRelease(p);
  udp::endpoint client;
  std::vector<char> buf(100);
  for (udp::socket* s : {&a, &b}) {
    size_t n = s->receive_from(asio::buffer(buf), client);
    EXPECT_EQ(std::string(buf.data(), n), Frame(14, 'q'));
  }
  stranger.send_to(asio::buffer(Frame(10, 's')), client);
  std::this_thread::sleep_for(20ms);
  b.send_to(asio::buffer(Frame(10, 'b')), client);
  ASSERT_TRUE(rec.waitFor(2));
  std::this_thread::sleep_for(20ms);
  std::vector<Event> ev = rec.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].bytes, Frame(10, 'b'));
  ConnClose(id);
}

// Datagrams that wait in the kernel together (here while the handler is busy
// with the first) reach it in one call, in order, those of strangers left out.
TEST(Strand, UdpDatagramsWaitingTogetherReachTheHandlerInOneCallInOrder) {
  struct Gated : BatchRecorder {
    // Also when the test stops early: the network thread may wait in here.
    ~Gated() override {
      release();
      UnregEvHandler(this);
    }
    int OnEvents(const CNetEvent* events, size_t count) override {
      if (count > 0 && events[0].packet && !entered.exchange(true)) {
        std::unique_lock<std::mutex> guard(gateLock);
        opened.wait_for(guard, kWait, [&] { return open; });
      }
      return BatchRecorder::OnEvents(events, count);
    }
    void release() {
      std::lock_guard<std::mutex> guard(gateLock);
      open = true;
      opened.notify_all();
    }
    std::atomic<bool> entered{false};
    std::mutex gateLock;
    std::condition_variable opened;
    bool open = false;
  };
  asio::io_context io;
  const auto loop = asio::ip::make_address_v4("127.0.0.1");
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "without address");
    udp::socket server(io, udp::endpoint(loop, 0)), stranger(io, udp::endpoint(loop, 0));
    Gated rec;
    const uint32_t id = connected ? Connect(rec, kConnUdp, server.local_endpoint().port())
                                  : Connect(rec, kConnUdp, 0, kIpNone);
    Packet* hello = MakePacket(Frame(12, 'h'));
    hello->setDest(kLoopback, server.local_endpoint().port());
    ConnSend(id, hello);
    PacketRelease(hello);
    std::vector<char> buf(100);
    udp::endpoint client;
    server.receive_from(asio::buffer(buf), client);
    server.send_to(asio::buffer(Frame(10, 'g')), client);
    ASSERT_TRUE(testwait::SpinUntil([&] { return rec.entered.load(); }));
    // Sent while the network thread waits in the handler: all of it is in
    // the client's socket before the handler returns.
    std::vector<std::string> sent;
    for (uint32_t i = 0; i < 40; ++i) {
      sent.push_back(Frame(10 + i, static_cast<char>('a' + i % 26)));
      server.send_to(asio::buffer(sent.back()), client);
      if (i % 8 == 0) stranger.send_to(asio::buffer(Frame(11, 's')), client);
    }
    rec.release();
    ASSERT_TRUE(rec.waitForPackets(1 + sent.size()));
    std::vector<std::string> got = rec.packets();
    ASSERT_EQ(got.size(), 1 + sent.size());
    EXPECT_EQ(got[0], Frame(10, 'g'));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), sent);
    EXPECT_EQ(rec.runs(), (std::vector<size_t>{1, sent.size()}));
    ConnClose(id);
  }
}

TEST(Strand, AHandlerThatThrowsDoesNotStopTheNetworkThread) {
  struct Throwing : IEventHandler {
    int OnEvent(const CNetEvent& ev) override {
      PacketRelease(ev.packet);
      throw std::runtime_error("handler failed");
    }
  } throwing;
  StrandLog log;
  uint32_t bad = Connect(throwing, kConnTcp, ClosedTcpPort());
  EXPECT_TRUE(testwait::SpinUntil([&] { return log.has("strand: network thread: handler failed"); }));
  UnregEvHandler(&throwing);  // returns: the thread is not left inside it
  // Later connections are still served.
  TcpPeer peer;
  Recorder rec;
  uint32_t good = Connect(rec, kConnTcp, peer.port());
  tcp::socket s = peer.accept();
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.events()[0].type, kNetConnected);
  ConnClose(bad);
  ConnClose(good);
}

TEST(Strand, AddressText) {
  EXPECT_EQ(IpToText(TextToIp("10.1.2.3")), "10.1.2.3");
  uint8_t bytes[4];
  uint32_t ip = TextToIp("1.2.3.4");
  std::memcpy(bytes, &ip, 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(TextToIp("example.com"), kIpNone);
  EXPECT_EQ(TextToIp(""), kIpNone);
  EXPECT_EQ(TextToIp("1.2.3.256"), kIpNone);
}

TEST(Strand, PacketsAreSharedAcrossThreadsAndBuffersAreReused) {
  // Many threads allocate, share and release packets of every size class at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (uint32_t i = 0; i < 2000; ++i) {
        uint32_t length = (i * 997 + t * 131) % 200000;
        Packet* p = PacketAlloc(length);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->length(), length);
        std::memset(p->data(), t, length);
        PacketAddRef(p);
        PacketRelease(p);
        EXPECT_TRUE(length == 0 || p->data()[length - 1] == t);
        PacketRelease(p);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Packet* p = PacketAlloc(100);
  EXPECT_EQ(p->destIp(), kIpNone);
  EXPECT_EQ(p->destPort(), 0);
  PacketRelease(p);
}

TEST(Strand, AReleasedPacketIsNotUsable) {
#if defined(__SANITIZE_ADDRESS__)
  Packet* p = PacketAlloc(100);
  PacketRelease(p);
  EXPECT_DEATH(p->data()[0] = 1, "use-after-poison");
#else
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

TEST(Strand, RefusesUnusableAttributes) {
  Recorder rec;
  ConnAttr attr;
  EXPECT_EQ(ConnCreate(attr), kInvalidConnId);  // no handler
  attr.handler = &rec;
  attr.type = 7;
  EXPECT_EQ(ConnCreate(attr), kInvalidConnId);
  attr.type = kConnTcp;
  attr.records.assign(kMaxAttrRecords + 1, ConnAttrRecord{});
  EXPECT_EQ(ConnCreate(attr), kInvalidConnId);
  EXPECT_EQ(ConnConnect(12345678), -1);
}

TEST(Strand, TurnEndWorkRunsOnceTheHandlerIsDoneAndBeforeWorkPostedLater) {
  std::mutex lock;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(what + (IsNetworkThread() ? "" : " off the network thread"));
  };
  std::atomic<bool> done{false};
  RunOnNetworkThread([&] {
    AtTurnEnd([&] { note("end 1"); });
    AtTurnEnd([&] { note("end 2"); });
    note("handler");
  });
  RunOnNetworkThread([&] {
    note("later");
    done = true;
  });
  ASSERT_TRUE(testwait::Until([&] { return done.load(); }));
  // From another thread it is posted to the network thread.
  std::atomic<bool> ran{false};
  AtTurnEnd([&] {
    note("from outside");
    ran = true;
  });
  ASSERT_TRUE(testwait::Until([&] { return ran.load(); }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "end 1", "end 2", "later", "from outside"}));
}

}  // namespace
}  // namespace strand
