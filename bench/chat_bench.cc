// One-to-one chat speed.
//
// BM_ChatRoundTrip: SayToPeer of a logged-in login controller -> the link
// server's chat relay -> a plain client that acknowledges at once -> relay ->
// imChat's slot 7, one message after the other with the real clock; the
// median and the 90th percentile are reported.
// BM_PlainAsioEcho: the same carrier's bytes through a plain asio socket to
// an echo server and back, for comparison.
//
// BM_ChatReceive: received messages per second through the dispatcher into
// imChat (acknowledgement, receipt, filter, observer), beside
// BM_PlainDispatch: the same packets through the dispatcher to a handler that
// does nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "chat/im_chat.h"
#include "engine/module_win_data_handler.h"
#include "login/forward_test_fakes.h"
#include "tests/support/login_rig.h"
#include "tests/support/peer_client.h"
#include "testserver/chat_relay.h"
#include "testserver/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using protocol::im::ImChatMsg;

constexpr uint32_t kUserA = 100001;
constexpr uint32_t kUserB = 100002;

class AckCounter : public protocol::IChatWatcher {
 public:
  void onArriveMsgRes(const std::u16string&, const uint32_t&) override { ++acks; }
  int64_t acks = 0;
};

protocol::TextChat Hello() {
  protocol::TextChat text;
  text.text = u"hello bob";
  return text;
}

void Percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void BM_ChatRoundTrip(benchmark::State& state) {
  logintest::LoginRig rig;
  testserver::ChatRelay relay(rig.front, nullptr);
  protocol::im::imChat chat;
  chat.SetLogin(rig.login.get());
  chat.SetMyUid(kUserA);
  rig.dispatcher.addForms(protocol::im::imChat::GetFormTable(), &chat);
  AckCounter counter;
  chat.addWatcher(&counter);
  rig.start(kUserA);
  logintest::PeerClient peer(rig.front.port());
  peer.login(kUserB);
  if (!hostloop::RunUntil([&] { return rig.login->isLoggedIn() && rig.front.sessionOf(kUserB); }, 5000)) {
    state.SkipWithError("no login within 5 s");
    return;
  }
  // B acknowledges every message at once, on a thread of its own.
  std::thread acker([&peer] {
    try {
      for (;;) {
        const logintest::PeerClient::Packet p = peer.next();
        if (p.uri != testserver::kUriChatMsg) continue;
        ImChatMsg msg;
        sox::StringToPacket(p.body, msg);
        protocol::im::ImChatMsgRes ack;
        ack.status = msg.status;
        ack.peerUid = msg.peerUid;
        ack.seqId = msg.seqId;
        peer.send(testserver::kUriChatAck, sox::PacketToString(ack));
      }
    } catch (const std::exception&) {
    }
  });
  std::vector<double> micros;
  uint32_t seq = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const int64_t want = counter.acks + 1;
    ++seq;
    chat.SayToPeer(u"100002_@U", seq, seq, Hello());
    if (!hostloop::RunUntil([&] { return counter.acks >= want; }, 5000)) {
      state.SkipWithError("no acknowledgement within 5 s");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  peer.close();
  acker.join();
  Percentiles(state, micros);
  chat.removeWatcher(&counter);
}
BENCHMARK(BM_ChatRoundTrip)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_PlainAsioEcho(benchmark::State& state) {
  testserver::LoopbackServer server;
  server.script().keepArrivals(false);
  server.script().otherwise(testserver::Script::Echo());
  ImChatMsg msg;
  msg.body = sox::PacketToString(protocol::im::TextChat4Im(Hello(), 0));
  const std::string packet = testserver::MakePacket(ImChatMsg::kUri, sox::PacketToString(msg));
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.tcp().port()));
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string in(packet.size(), '\0');
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    asio::write(socket, asio::buffer(packet));
    asio::read(socket, asio::buffer(in));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  Percentiles(state, micros);
}
BENCHMARK(BM_PlainAsioEcho)->Iterations(500)->Unit(benchmark::kMicrosecond);

// Messages from ever new senders, so that each passes the filter.
std::vector<std::string> Arrivals(size_t count) {
  std::vector<std::string> packets;
  for (size_t i = 0; i < count; ++i) {
    ImChatMsg msg;
    msg.peerUid = static_cast<uint32_t>(1000 + i);
    msg.seqId = 1;
    msg.body = sox::PacketToString(protocol::im::TextChat4Im(Hello(), 0));
    packets.push_back(testserver::MakePacket(ImChatMsg::kUri, sox::PacketToString(msg)));
  }
  return packets;
}

constexpr size_t kArrivals = 4096;

void BM_ChatReceive(benchmark::State& state) {
  protocol::ModuleWinDataHandler dispatcher;
  protocol::testing::FakePeerRoutes routes;
  protocol::im::imChat chat;
  chat.SetRoutes(&routes);
  chat.SetMyUid(kUserA);
  dispatcher.addForms(protocol::im::imChat::GetFormTable(), &chat);
  const std::vector<std::string> packets = Arrivals(kArrivals);
  for (auto _ : state) {
    for (const std::string& p : packets) dispatcher.onRawData(p.data(), p.size(), nullptr);
    state.PauseTiming();
    chat.Reset();
    routes.sent.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kArrivals));
}
BENCHMARK(BM_ChatReceive);

class NoOp {
 public:
  void OnMsg(const ImChatMsg&) { ++count; }
  static const protocol::FormTable<NoOp>& GetFormTable() {
    using T = protocol::FormTable<NoOp>;
    static const T table{T::row<protocol::fpt_fun_vc, &NoOp::OnMsg>(ImChatMsg::kUri)};
    return table;
  }
  int64_t count = 0;
};

void BM_PlainDispatch(benchmark::State& state) {
  protocol::ModuleWinDataHandler dispatcher;
  NoOp target;
  dispatcher.addForms(NoOp::GetFormTable(), &target);
  const std::vector<std::string> packets = Arrivals(kArrivals);
  for (auto _ : state) {
    for (const std::string& p : packets) dispatcher.onRawData(p.data(), p.size(), nullptr);
  }
  benchmark::DoNotOptimize(target.count);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kArrivals));
}
BENCHMARK(BM_PlainDispatch);

}  // namespace

BENCHMARK_MAIN();
