// Packets through a TCP link on loopback, each beside a plain asio client on
// the same raw server (bench/raw_servers.h), alternately in the same run
// (bench/compare.h):
//
// BM_Echo/<size>: rounds of 256 packets sent through the link (Strand, the
// event bridge, the host loop, the dispatcher) and echoed back.
// BM_ReceiveFlood: a flood of 64-byte packets from the server, received
// across the two threads up to the dispatcher.
// BM_RoundTrip: one 64-byte packet there and back at a time, every thread of
// the process on one CPU.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/raw_servers.h"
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

// Counts what the dispatcher is handed after the header is read.
class CountingDispatcher : public protocol::WinDataHandler {
 public:
  void onData(protocol::LinkBase*, protocol::IncomingPacket&) override { ++packets; }
  int64_t packets = 0;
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

// The baseline: a plain asio client of the same server.
class PlainClient {
 public:
  explicit PlainClient(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }
  // Writes and reads at once, as the echo needs both directions to flow.
  void exchange(const std::vector<asio::const_buffer>& out, std::vector<char>& in) {
    asio::async_write(socket_, out, [](const asio::error_code&, size_t) {});
    asio::async_read(socket_, asio::buffer(in), [](const asio::error_code&, size_t) {});
    io_.run();
    io_.restart();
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

void RunEcho(benchmark::State& state, int batch) {
  const size_t size = static_cast<size_t>(state.range(0));
  bench::RawEchoServer server;
  LinkClient ours(server.port());
  PlainClient plain(server.port());
  if (!ours.connected()) return state.SkipWithError("no connection");
  RawBody body(size - protocol::kPacketHeaderSize);
  const std::string wire = WirePacket(size);
  std::vector<asio::const_buffer> out(static_cast<size_t>(batch), asio::buffer(wire));
  std::vector<char> in(size * static_cast<size_t>(batch));
  bench::Alternation alt;
  bool lost = false;
  for (auto _ : state) {
    alt.time("ours", [&] {
      const int64_t target = ours.dispatcher.packets + batch;
      for (int i = 0; i < batch; ++i) ours.send(body);
      lost = !ours.waitFor(target);
    });
    if (lost) return state.SkipWithError("echo lost");
    alt.time("plain_asio", [&] { plain.exchange(out, in); });
  }
  alt.report(state, batch);
  state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(size));
}

void BM_Echo(benchmark::State& state) { RunEcho(state, kBatch); }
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
    alt.time("plain_asio", [&] { benchmark::DoNotOptimize(plain.flood(wire, kCount, in)); });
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

void BM_RoundTrip(benchmark::State& state) {
  OneCpu pin;
  RunEcho(state, 1);
}
BENCHMARK(BM_RoundTrip)->Arg(64)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
