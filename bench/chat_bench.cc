// One-to-one chat speed.
//
// BM_ChatRoundTrip: SayToPeer of a logged-in login controller -> the link
// server's chat relay -> a plain client that acknowledges at once -> relay ->
// imChat's slot 7, one message after the other with the real clock, beside
// the same carrier's bytes through a raw echo server and back with a blocking
// write and read.
//
// BM_ChatReceive: received messages through the dispatcher into imChat
// (acknowledgement, receipt, filter, observer), beside the same packets
// through the dispatcher to a handler that does nothing. cpu_us_per_msg: the
// host thread's CPU a message (median of the runs of 4096);
// process_cpu_us_per_msg: the process's, the module log's thread included.
//
// Each pair runs alternately in the same run (bench/compare.h).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <exception>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "bench/raw_servers.h"
#include "bench/unit_cost.h"
#include "chat/im_chat.h"
#include "engine/module_win_data_handler.h"
#include "login/forward_test_fakes.h"
#include "tests/support/login_rig.h"
#include "tests/support/peer_client.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/chat_relay.h"

namespace {

using protocol::im::ImChatMsg;

constexpr uint32_t kUserA = 100001;
constexpr uint32_t kUserB = 100002;

// The module log, written as a running module writes it, in a folder of its own.
const TempDataDir kDataDir;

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
  // The baseline: the same carrier's bytes through a raw echo server and
  // back, a blocking write and read.
  bench::RawEchoServer echo;
  ImChatMsg carrier;
  carrier.body = sox::PacketToString(protocol::im::TextChat4Im(Hello(), 0));
  const std::string packet = testserver::MakePacket(ImChatMsg::kUri, sox::PacketToString(carrier));
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), echo.port()));
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string in(packet.size(), '\0');
  bench::Alternation alt;
  uint32_t seq = 0;
  for (auto _ : state) {
    bool acked = false;
    alt.time("ours", [&] {
      const int64_t want = counter.acks + 1;
      ++seq;
      chat.SayToPeer(u"100002_@U", seq, seq, Hello());
      acked = hostloop::RunUntil([&] { return counter.acks >= want; }, 5000);
    });
    if (!acked) {
      state.SkipWithError("no acknowledgement within 5 s");
      break;
    }
    alt.time("plain_echo", [&] {
      asio::write(socket, asio::buffer(packet));
      asio::read(socket, asio::buffer(in));
    });
    if (in != packet) {
      state.SkipWithError("the echo changed the bytes");
      break;
    }
  }
  peer.close();
  acker.join();
  alt.report(state, 1, true);
  state.counters["median_us"] = alt.median("ours") / 1000;
  state.counters["echo_median_us"] = alt.median("plain_echo") / 1000;
  chat.removeWatcher(&counter);
}
BENCHMARK(BM_ChatRoundTrip)->Iterations(500)->Unit(benchmark::kMicrosecond);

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

// Shows every message the observer is handed.
class ShownCounter : public protocol::IChatWatcher {
 public:
  void onArriveMsg(const std::u16string&, const protocol::TextChat&, const uint32_t&, const uint32_t&, const uint64_t&,
                   const uint32_t&) override {
    ++shown;
  }
  int64_t shown = 0;
};

void BM_ChatReceive(benchmark::State& state) {
  protocol::ModuleWinDataHandler dispatcher;
  protocol::testing::FakePeerRoutes routes;
  protocol::im::imChat chat;
  chat.SetRoutes(&routes);
  chat.SetMyUid(kUserA);
  dispatcher.addForms(protocol::im::imChat::GetFormTable(), &chat);
  ShownCounter shown;
  chat.addWatcher(&shown);
  protocol::ModuleWinDataHandler plainDispatcher;
  NoOp target;
  plainDispatcher.addForms(NoOp::GetFormTable(), &target);
  const std::vector<std::string> packets = Arrivals(kArrivals);
  bench::Alternation alt;
  std::vector<double> cpu;  // the host thread's own time, which the machine's load does not stretch
  // The process's CPU over the whole run less the host thread's in the
  // baseline's turns: ours with the log thread's share, wherever it fell.
  double plainThreadNs = 0;
  const double processBefore = bench::ProcessCpuNs();
  for (auto _ : state) {
    const int64_t before = shown.shown;
    const double cpuBefore = bench::ThreadCpuNs();
    alt.time("ours", [&] {
      for (const std::string& p : packets) dispatcher.onRawData(p.data(), p.size(), nullptr);
    });
    cpu.push_back(bench::ThreadCpuNs() - cpuBefore);
    const double plainBefore = bench::ThreadCpuNs();
    alt.time("plain_dispatch", [&] {
      for (const std::string& p : packets) plainDispatcher.onRawData(p.data(), p.size(), nullptr);
    });
    plainThreadNs += bench::ThreadCpuNs() - plainBefore;
    if (shown.shown - before != static_cast<int64_t>(kArrivals)) {
      state.SkipWithError("a message was not shown");
      break;
    }
    chat.Reset();
    routes.sent.clear();
  }
  const double processNs = bench::ProcessCpuNs() - processBefore - plainThreadNs;
  chat.removeWatcher(&shown);
  alt.report(state, kArrivals, true);
  state.counters["process_cpu_us_per_msg"] =
      processNs / 1000 / (static_cast<double>(state.iterations()) * static_cast<double>(kArrivals));
  state.counters["ours_us_per_msg"] = alt.median("ours") / 1000 / kArrivals;
  std::nth_element(cpu.begin(), cpu.begin() + static_cast<std::ptrdiff_t>(cpu.size() / 2), cpu.end());
  state.counters["cpu_us_per_msg"] = cpu.empty() ? 0 : cpu[cpu.size() / 2] / 1000 / kArrivals;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kArrivals));
}
BENCHMARK(BM_ChatReceive)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
