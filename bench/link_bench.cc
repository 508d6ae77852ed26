// Packets through a TCP link on loopback: client link -> test server echo ->
// Strand -> event bridge -> host loop -> dispatcher, beside a plain asio echo
// client of the same sizes against the same server.

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/packet.h"
#include "engine/proxy_multi_port_link.h"
#include "engine/request_packet.h"
#include "engine/win_data_handler.h"
#include "engine/win_event_handler.h"
#include "platform/host_loop.h"
#include "testserver/loopback_server.h"

namespace {

constexpr int kBatch = 256;
constexpr uint32_t kUri = 5457;

struct RawBody : sox::Marshallable {
  explicit RawBody(size_t n) : bytes(n, 'b') {}
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string bytes;
};

// Counts what the dispatcher is handed after the header is read.
class CountingDispatcher : public protocol::WinDataHandler {
 public:
  void onData(protocol::LinkBase*, protocol::IncomingPacket& packet) override {
    ++packets;
    bytes += packet.size();
  }
  int64_t packets = 0;
  int64_t bytes = 0;
};

class EchoServer {
 public:
  EchoServer() {
    server_.script().keepArrivals(false);
    server_.script().otherwise(testserver::Script::Echo());
  }
  uint16_t port() { return server_.tcp().port(); }

 private:
  testserver::LoopbackServer server_;
};

void BM_LinkEcho(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  EchoServer server;
  protocol::WinEventHandler bridge;
  CountingDispatcher dispatcher;
  protocol::ProxyMultiPortLink link(5380, nullptr, &dispatcher, &bridge);
  link.connect(strand::TextToIp("127.0.0.1"), {server.port()}, &bridge);
  if (!hostloop::RunUntil([&] { return link.isConnected(); }, 5000)) {
    state.SkipWithError("no connection");
    return;
  }
  RawBody body(size - protocol::kPacketHeaderSize);
  for (auto _ : state) {
    int64_t target = dispatcher.packets + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      protocol::RequestPacket packet(kUri, body);
      link.send(packet);
    }
    if (!hostloop::RunUntil([&] { return dispatcher.packets >= target; }, 10000)) {
      state.SkipWithError("echo lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
}

void BM_PlainAsioEcho(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  EchoServer server;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port()));
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string packet(size, 'b');
  uint32_t length = static_cast<uint32_t>(size);
  std::memcpy(packet.data(), &length, 4);
  std::memcpy(packet.data() + 4, &kUri, 4);
  packet[8] = static_cast<char>(200);
  packet[9] = 0;
  std::vector<asio::const_buffer> out(kBatch, asio::buffer(packet));
  std::vector<char> in(size * kBatch);
  for (auto _ : state) {
    // Writing and reading at once, as the echo needs both directions to flow.
    asio::async_write(socket, out, [](const asio::error_code&, size_t) {});
    asio::async_read(socket, asio::buffer(in), [](const asio::error_code&, size_t) {});
    io.run();
    io.restart();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
}

BENCHMARK(BM_LinkEcho)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainAsioEcho)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
