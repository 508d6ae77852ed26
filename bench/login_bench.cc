// Login speed on loopback.
//
// BM_LoginToOnline: from login to login code 25 through the load balancer and
// the link server, one login after the other with the real clock, beside a
// bare client that speaks the same messages to the same servers, alternately
// (bench/compare.h); the medians of the logins of a run are compared.
//
// BM_ServerLogins: logins per second that the test load balancer and link
// server sustain with many clients at once. Each client thread speaks the wire
// protocol directly (load-balancer request, wrapped login, online request) so
// that the server, not one module, is the bottleneck.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "tests/support/login_rig.h"
#include "testserver/im_wire.h"

namespace {

// One packet of the wire's framing from a blocking socket.
std::string ReadPacket(asio::ip::tcp::socket& socket) {
  std::string header(testserver::kHeaderBytes, '\0');
  asio::read(socket, asio::buffer(header));
  const uint32_t length = testserver::WireReader(header).u32();
  std::string rest(length - testserver::kHeaderBytes, '\0');
  asio::read(socket, asio::buffer(rest));
  return header + rest;
}

void Exchange(asio::ip::tcp::socket& socket, const std::string& packet, uint32_t answerUri) {
  asio::write(socket, asio::buffer(packet));
  while (testserver::ReadPacket(ReadPacket(socket))->uri != answerUri) {
  }
}

// One client's whole login: the load balancer, then the link server.
void WireLogin(asio::io_context& io, const asio::ip::tcp::endpoint& lbs, uint32_t uid) {
  asio::ip::tcp::socket balancer(io);
  balancer.connect(lbs);
  testserver::WireWriter request;
  request.u32(uid).u16(1).u32(0);
  asio::write(balancer, asio::buffer(testserver::MakePacket(testserver::kUriLbsRequest, request.bytes())));
  const std::string answer = ReadPacket(balancer);
  testserver::WireReader list(testserver::ReadPacket(answer)->body);
  list.u32();
  list.u32();
  const std::string ip = list.varstr();
  list.u32();
  list.u32();
  const uint16_t port = list.u16();

  asio::ip::tcp::socket front(io);
  front.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4(ip), port));
  testserver::LoginView login;
  login.uid = uid;
  login.cred1 = "token";
  login.cred2 = "key";
  login.cred3 = "account";
  login.status = 1;
  login.flag = 1;
  testserver::WireWriter wrap;
  wrap.u32(testserver::kUriLogin).varstr32(testserver::MakeLogin(login)).u32(1).u32(uid).u32(36).u8(0).u8(0);
  wrap.u32(uid).u32(0);
  // The prepared list (1303) comes wrapped with the login's task.
  Exchange(front, testserver::MakePacket(testserver::kUriWrap, wrap.bytes()), testserver::kUriWrap);
  Exchange(front, testserver::MakePacket(testserver::kUriOnline, ""), testserver::kUriFrontLoginRes);
}

void BM_LoginToOnline(benchmark::State& state) {
  logintest::LoginRig rig;
  const asio::ip::tcp::endpoint lbs(asio::ip::make_address_v4("127.0.0.1"), rig.lbs.tcpPort());
  asio::io_context io;
  bench::Alternation alt;
  uint32_t uid = 100000;
  for (auto _ : state) {
    bool online = false;
    alt.time("ours", [&] {
      rig.login->login(++uid, "token", "key", "account", 1, nullptr);
      rig.login->login2();
      online = hostloop::RunUntil([&] { return rig.login->isLoggedIn(); }, 5000);
    });
    if (!online) return state.SkipWithError("no login within 5 s");
    state.PauseTiming();
    rig.login->logout();
    state.ResumeTiming();
    alt.time("bare_client", [&] { WireLogin(io, lbs, ++uid); });
  }
  alt.report(state, 0, true);
  state.counters["median_us"] = alt.median("ours") / 1000;
  state.counters["bare_median_us"] = alt.median("bare_client") / 1000;
}
BENCHMARK(BM_LoginToOnline)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_ServerLogins(benchmark::State& state) {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  const asio::ip::tcp::endpoint lbsEndpoint(asio::ip::make_address_v4("127.0.0.1"), lbs.tcpPort());
  const int clients = static_cast<int>(state.range(0));
  constexpr int kLoginsPerClient = 100;
  std::atomic<uint32_t> nextUid{1};
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        asio::io_context io;
        for (int i = 0; i < kLoginsPerClient; ++i) {
          try {
            WireLogin(io, lbsEndpoint, nextUid++);
          } catch (const std::exception&) {
            ++failures;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  if (failures > 0) state.SkipWithError("some logins failed");
  state.SetItemsProcessed(state.iterations() * clients * kLoginsPerClient);
  state.counters["clients"] = clients;
}
BENCHMARK(BM_ServerLogins)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
