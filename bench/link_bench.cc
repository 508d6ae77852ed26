// Packets through a TCP link on loopback, each beside a plain client on the
// same raw server (bench/raw_servers.h), alternately in the same run
// (bench/compare.h). The plain client is what a careful engineer would write
// for the job: the batch built in one buffer and written with as few calls as
// the socket takes, read back with large reads, blocking when only one
// direction is left.
//
// BM_Echo/<size>: rounds of 256 packets sent through the link (Strand, the
// event bridge, the host loop, the dispatcher) and echoed back.
// BM_ReceiveFlood: a flood of 64-byte packets from the server, received
// across the two threads up to the dispatcher.
// BM_RoundTrip: one 64-byte packet there and back at a time, every thread of
// the process on one CPU; the plain client blocks on its write and read. The
// two sides alternate in blocks of 50 pings.
//
// Both sides check what came back: every echoed packet must be the one sent.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/raw_servers.h"
#include "bench/unit_cost.h"
#include "engine/proxy_multi_port_link.h"
#include "engine/packet.h"
#include "engine/request_packet.h"
#include "engine/win_data_handler.h"
#include "engine/win_event_handler.h"
#include "platform/host_loop.h"

namespace {

constexpr int kBatch = 256;
constexpr uint32_t kUri = 5457;

struct RawBody : sox::Marshallable {
  explicit RawBody(size_t n) : bytes(n, 'b') {}
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string bytes;
};

struct CountBody : sox::Marshallable {
  explicit CountBody(uint32_t n) : count(n) {}
  void marshal(sox::Pack& pk) const override { pk << count; }
  void unmarshal(const sox::Unpack&) override {}
  uint32_t count;
};

// Counts what the dispatcher is handed after the header is read, and the
// packets whose bytes differ from `expected` (when set).
class CountingDispatcher : public protocol::WinDataHandler {
 public:
  void onData(protocol::LinkBase*, protocol::IncomingPacket& p) override {
    ++packets;
    if (!expected.empty() && std::string_view(p.data(), p.size()) != expected) ++wrong;
  }
  int64_t packets = 0;
  int64_t wrong = 0;
  std::string expected;
};

// The project's client: a link with its bridge and dispatcher.
class LinkClient {
 public:
  explicit LinkClient(uint16_t port) : link_(5380, nullptr, &dispatcher, &bridge_) {
    link_.connect(strand::TextToIp("127.0.0.1"), {port}, &bridge_);
    connected_ = hostloop::RunUntil([&] { return link_.isConnected(); }, 5000);
  }
  bool connected() const { return connected_; }
  void send(const sox::Marshallable& body) {
    protocol::RequestPacket packet(kUri, body);
    link_.send(packet);
  }
  bool waitFor(int64_t packets) {
    return hostloop::RunUntil([&] { return dispatcher.packets >= packets; }, 10000);
  }
  CountingDispatcher dispatcher;

 private:
  protocol::WinEventHandler bridge_;
  protocol::ProxyMultiPortLink link_;
  bool connected_ = false;
};

// The baseline: a plain client of the same server.
class PlainClient {
 public:
  explicit PlainClient(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }
  // Writes `out` and reads as many bytes back into `in`. Both directions
  // flow at once (a large batch does not fit the socket buffers), so writes
  // do not wait; once everything is written the reads block.
  void exchange(const std::string& out, std::string& in) {
    const int fd = socket_.native_handle();
    size_t sent = 0, got = 0;
    while (got < in.size()) {
      if (sent < out.size()) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) throw std::runtime_error("send failed");
      }
      const ssize_t n = ::recv(fd, in.data() + got, in.size() - got, sent < out.size() ? MSG_DONTWAIT : 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n == 0 || errno != EAGAIN) {
        throw std::runtime_error("echo closed");
      } else {
        pollfd p{fd, static_cast<short>(POLLIN | POLLOUT), 0};
        ::poll(&p, 1, -1);
      }
    }
  }
  // Asks the flood server for `count` packets and reads them, walking their lengths.
  int64_t flood(const std::string& request, uint32_t count, std::vector<char>& in) {
    asio::write(socket_, asio::buffer(request));
    size_t left = size_t{count} * bench::kFloodPacket;
    size_t carry = 0;
    int64_t packets = 0;
    while (left > 0) {
      size_t n = socket_.read_some(asio::buffer(in.data() + carry, std::min(in.size() - carry, left)));
      left -= n;
      size_t have = carry + n, at = 0;
      while (have - at >= 4) {
        uint32_t length;
        std::memcpy(&length, in.data() + at, 4);
        if (have - at < length) break;
        at += length;
        ++packets;
      }
      carry = have - at;
      std::memmove(in.data(), in.data() + at, carry);
    }
    return packets;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

std::string WirePacket(size_t size) {
  protocol::RequestPacket packet(kUri, RawBody(size - protocol::kPacketHeaderSize));
  packet.writeHeader();
  return std::string(packet.data(), packet.size());
}

// Each iteration sends `blocks` rounds of `batch` packets through ours, then
// as many through the plain client, each side timed as one block.
// <side>_cpu_us, _switches and _syscalls: the process's CPU (the echo
// server's threads included, which serve both sides alike), context switches
// and system calls per round of `batch` packets, medians of the blocks.
void RunEcho(benchmark::State& state, int batch, int blocks) {
  const size_t size = static_cast<size_t>(state.range(0));
  bench::RawEchoServer server;
  LinkClient ours(server.port());
  PlainClient plain(server.port());
  if (!ours.connected()) return state.SkipWithError("no connection");
  RawBody body(size - protocol::kPacketHeaderSize);
  const std::string wire = WirePacket(size);
  ours.dispatcher.expected = wire;
  std::string out;
  for (int i = 0; i < batch; ++i) out += wire;
  std::string in(out.size(), '\0');
  // One round each before counting, so that every thread of the process
  // (the server's for each connection) is up when the counters open.
  ours.send(body);
  if (!ours.waitFor(1)) return state.SkipWithError("echo lost");
  plain.exchange(wire, in.assign(wire.size(), '\0'));
  in.assign(out.size(), '\0');
  const bench::CostMeter meter;
  bench::CostLog costs;
  bench::Alternation alt;
  bool lost = false;
  for (auto _ : state) {
    bench::Cost before = meter.now();
    alt.time("ours", [&] {
      for (int b = 0; b < blocks && !lost; ++b) {
        const int64_t target = ours.dispatcher.packets + batch;
        for (int i = 0; i < batch; ++i) ours.send(body);
        lost = !ours.waitFor(target);
      }
    });
    costs.add("ours_", meter.since(before), blocks);
    if (lost) return state.SkipWithError("echo lost");
    bool same = true;
    before = meter.now();
    alt.time("plain", [&] {
      for (int b = 0; b < blocks; ++b) {
        plain.exchange(out, in);
        same = same && in == out;
        std::fill(in.begin(), in.end(), '\0');
      }
    });
    costs.add("plain_", meter.since(before), blocks);
    if (ours.dispatcher.wrong != 0 || !same) return state.SkipWithError("echo changed the bytes");
  }
  alt.report(state, static_cast<double>(batch) * blocks);
  costs.report(state);
  state.SetBytesProcessed(state.iterations() * blocks * batch * static_cast<int64_t>(size));
}

void BM_Echo(benchmark::State& state) { RunEcho(state, kBatch, 1); }
BENCHMARK(BM_Echo)->Arg(64)->Arg(1024)->Arg(16384)->MinTime(2)->UseRealTime();

void BM_ReceiveFlood(benchmark::State& state) {
  constexpr uint32_t kCount = 1u << 16;
  bench::RawFloodServer server;
  LinkClient ours(server.port());
  PlainClient plain(server.port());
  if (!ours.connected()) return state.SkipWithError("no connection");
  protocol::RequestPacket request(kUri, CountBody(kCount));
  request.writeHeader();
  const std::string wire(request.data(), request.size());
  std::vector<char> in(1 << 20);
  bench::Alternation alt;
  bool lost = false;
  for (auto _ : state) {
    alt.time("ours", [&] {
      const int64_t target = ours.dispatcher.packets + kCount;
      ours.send(CountBody(kCount));
      lost = !ours.waitFor(target);
    });
    if (lost) return state.SkipWithError("flood lost");
    int64_t plainPackets = 0;
    alt.time("plain", [&] { plainPackets = plain.flood(wire, kCount, in); });
    if (plainPackets != kCount) return state.SkipWithError("plain flood lost");
  }
  alt.report(state, kCount);
}
BENCHMARK(BM_ReceiveFlood)->MinTime(2)->UseRealTime();

// Every thread of the process, and those it makes later, on one CPU.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    apply(one);
  }
  ~OneCpu() { apply(before_); }

 private:
  static void apply(const cpu_set_t& set) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (dirent* e = readdir(tasks)) {
      if (e->d_name[0] != '.') sched_setaffinity(std::atoi(e->d_name), sizeof set, &set);
    }
    closedir(tasks);
  }
  cpu_set_t before_;
};

// Ours and the plain client alternate in blocks of pings: alternating every
// ping slows the plain client's next one (about 6 us here), which would
// flatter the ratio.
constexpr int kRoundTripBlock = 50;

void BM_RoundTrip(benchmark::State& state) {
  OneCpu pin;
  RunEcho(state, 1, kRoundTripBlock);
}
BENCHMARK(BM_RoundTrip)->Arg(64)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
