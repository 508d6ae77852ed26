// Group chat speed.
//
// BM_GChatRoundTrip: SendChatMsg of the group chat message cache behind a
// logged-in login controller -> the test server's group chat relay (2361 on
// TCP) -> its answer 2617 -> the cache's observer, one message after the
// other with the real clock. Alternating with each message, the same 2361
// packet's bytes go through a plain TCP socket to a plain echo server and
// back. Counters: median and 90th percentile of both in microseconds, and
// ratio_median / ratio_p90 = ours over the echo's (how many plain TCP round
// trips one group message costs); vs_plain_echo the echo's median over ours.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/raw_servers.h"
#include "groups/gchat_msg_cache.h"
#include "groups/gchat_packets.h"
#include "groups/gchat_routes.h"
#include "tests/support/login_rig.h"
#include "testserver/group_chat_server.h"
#include "testserver/group_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kUserA = 100001;
constexpr uint32_t kGid = 5;

// Counts only the group message answers; every other watcher callback does nothing, so `answers`
// moves once per answered send and the loop can wait for it to pass the value it saw before
// sending.
class AnswerCounter final : public protocol::IGChatMsgCacheWatcher {
 public:
  void onGChatMsgRes(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint64_t&) override { ++answers; }
  void onGChatMsgRecent(protocol::GChatRecentResult&) override {}
  void onGChatMsgLatest(protocol::GChatLatestResult&) override {}
  void onGChatMsg(uint32_t&, uint32_t&, uint64_t&, uint32_t&, uint32_t&, protocol::MsgTextRecord&) override {}
  void onGChatMsgTimeout(uint32_t&, uint32_t&, uint32_t&, protocol::MsgTextRecord&) override {}
  void onGChatPopInfo(uint32_t&, uint32_t&, protocol::GChatPopInfo&) override {}
  void onGChatBanned(uint32_t&, uint32_t&) override {}
  void onGChatAdminMode(uint32_t&, uint32_t&) override {}
  void onGChatTempBanned(uint32_t&, uint32_t&, uint32_t&) override {}
  void onGrpFldActivityList(uint32_t&, uint32_t&, std::map<uint32_t, uint32_t>&) override {}
  int64_t answers = 0;
};

// One text record serves as the body of both the timed sends and the echo packet, so the two paths
// carry the same message body.
protocol::MsgTextRecord Hello() { return protocol::MsgTextRecord{"hello group", "", "", 0, 0, 0, 0}; }

// Takes the samples by value, so sorting leaves the caller's vector in order; the index is size ×
// fraction rounded down, capped at the last element, e.g. 1000 samples give index 500 for 0.5 and
// 900 for 0.9. Empty input gives 0, which the ratio guard below relies on.
double At(std::vector<double> v, double fraction) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * fraction))];
}

void BM_GChatRoundTrip(benchmark::State& state) {
  logintest::LoginRig rig;
  // Keeps no record of a long run's arrivals on the test server.
  rig.front.script().keepArrivals(false);
  testserver::GroupServices groups(rig.front);
  // Group kGid has kUserA as owner and sole member; the relay looks groups up in `groups`, so this
  // must be set before messages are sent.
  groups.setGroup({kGid, kUserA, {kUserA}, {}, {}, {}});
  testserver::GroupChatServices relay(rig.front, groups);
  protocol::LoginGChatRoutes routes(rig.login.get(), nullptr);
  protocol::gmsgcache::CGChatMsgCache cache;
  cache.SetRoutes(&routes);
  cache.SetMyUid(kUserA);
  // Registers the cache's handlers with the dispatcher so that the relay's 2617 answers reach the
  // cache; this is done before `start`, so it is in place once the client runs.
  rig.dispatcher.addForms(protocol::gmsgcache::CGChatMsgCache::GetFormTable(), &cache);
  AnswerCounter counter;
  cache.addWatcher(&counter);
  rig.start(kUserA);
  // Sends are only made once logged in; without a login within 5000 ms the run is skipped.
  if (!hostloop::RunUntil([&] { return rig.login->isLoggedIn(); }, 5000)) {
    state.SkipWithError("no login within 5 s");
    return;
  }

  bench::RawEchoServer echo;
  protocol::gmsgcache::GChatMsgReq req;
  req.gid = kGid;
  req.fid = kGid;
  req.seqId = 1;
  req.body = Hello();
  // Built once from a request with the same group and body; the echo returns exactly as many
  // bytes, which `in` is sized to hold.
  const std::string packet = testserver::MakePacket(protocol::gmsgcache::kUriGChatMsg, sox::PacketToString(req));
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), echo.port()));
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string in(packet.size(), '\0');

  std::vector<double> ours;
  std::vector<double> plain;
  uint32_t seq = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    // Taken before the send, so an answer that arrives while SendChatMsg is still running is still
    // counted.
    const int64_t want = counter.answers + 1;
    cache.SendChatMsg(kGid, kGid, ++seq, Hello());
    // Runs the host loop until the answer is counted; on timeout the loop stops and the statistics
    // use only the samples taken so far.
    if (!hostloop::RunUntil([&] { return counter.answers >= want; }, 5000)) {
      state.SkipWithError("no answer within 5 s");
      break;
    }
    ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

    // The echo is timed right after each group message, so both sides see the same machine
    // conditions.
    start = Clock::now();
    asio::write(socket, asio::buffer(packet));
    asio::read(socket, asio::buffer(in));
    plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // `counter` is destroyed before `cache`, so it is taken off the cache's watchers first.
  cache.removeWatcher(&counter);
  asio::error_code ignored;
  socket.close(ignored);
  const double oursMedian = At(ours, 0.5), oursP90 = At(ours, 0.9);
  const double echoMedian = At(plain, 0.5), echoP90 = At(plain, 0.9);
  state.counters["median_us"] = oursMedian;
  state.counters["p90_us"] = oursP90;
  state.counters["echo_median_us"] = echoMedian;
  state.counters["echo_p90_us"] = echoP90;
  // Skips the ratios when the echo has no samples and At returned 0, so no division by zero
  // occurs.
  if (echoMedian > 0 && echoP90 > 0) {
    state.counters["ratio_median"] = oursMedian / echoMedian;
    state.counters["ratio_p90"] = oursP90 / echoP90;
    state.counters["vs_plain_echo"] = echoMedian / oursMedian;
    std::printf("group message round trip: median %.1f us, p90 %.1f us; plain TCP echo: median %.1f us, p90 %.1f us; "
                "ratio %.2f (median), %.2f (p90)\n",
                oursMedian, oursP90, echoMedian, echoP90, oursMedian / echoMedian, oursP90 / echoP90);
  }
}
// A fixed 1000 iterations give 1000 samples on each side for the percentiles.
BENCHMARK(BM_GChatRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
