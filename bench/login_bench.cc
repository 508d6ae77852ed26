// Login speed on loopback.
//
// BM_LoginToOnline: from login to login code 25 through the load balancer and
// the link server, one login after the other with the real clock, beside a
// bare client that speaks the same messages to the same servers, alternately
// (bench/compare.h); the medians of the logins of a run are compared.
//
// BM_ModuleLoginToOnline: the same through the whole module as init
// assembles it, in this process, from login to the host hearing code 25;
// beside the same bare client.
//
// BM_HostLoginCycle: one chatcore-host alone, login to code 25 and logout,
// in blocks of 20 cycles, beside the bare client doing as many logins on
// this thread. Per cycle: the wall-clock time (cycle_us, bare_cycle_us) and
// what the host process spent, all its threads (ours_cpu_us, ours_switches,
// ours_syscalls); the bare client's CPU is its thread's (bare_cpu_us).
//
// BM_HostLogins: 32 chatcore-host processes logging in and out at once, each
// login to code 25 then logout, logins a second; beside 32 bare clients (one
// thread each) doing as many logins against the same servers. ours_cpu_us,
// ours_switches, ours_syscalls: what the 32 host processes spent a login
// (and its logout); bare_cpu_us: the bare client threads' CPU a login.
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
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "bench/unit_cost.h"
#include "module/im_module_imp.h"
#include "tests/support/host_child.h"
#include "tests/support/lbs_env.h"
#include "tests/support/login_rig.h"
#include "tests/support/temp_data_dir.h"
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

// `clients` threads at once, each logging in `each` times one after the other.
// When `cpuNs` is given, the CPU the client threads spent is added to it.
void WireLogins(const asio::ip::tcp::endpoint& lbs, int clients, int each, std::atomic<uint32_t>& nextUid,
                std::atomic<int>& failures, std::atomic<int64_t>* cpuNs = nullptr) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      struct Spent {
        std::atomic<int64_t>* total;
        ~Spent() {
          if (total) *total += static_cast<int64_t>(bench::ThreadCpuNs());
        }
      } spent{cpuNs};
      asio::io_context io;
      for (int i = 0; i < each; ++i) {
        try {
          WireLogin(io, lbs, nextUid++);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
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

// The module logged in and out through its host interfaces.
class ModuleRig {
 public:
  ModuleRig() {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    front.script().keepArrivals(false);
    lbs.loopback().script().keepArrivals(false);
    SetLbsLoopbackEnv(lbs);
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    module->getImLogin()->addWatcher(&watcher);
  }
  ~ModuleRig() {
    module->getImLogin()->removeWatcher(&watcher);
    module.reset();
  }
  bool login(uint32_t uid) {
    protocol::OwnUidMsg own;
    own.uid = uid;
    own.flag = 1;
    module->handleMessage(&own);
    const size_t before = watcher.count(25);
    module->getImLogin()->login(uid, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    return hostloop::RunUntil([&] { return watcher.count(25) > before; }, 5000);
  }
  // Out, and the module idle again: the logout's code reached the host and
  // the host loop has nothing left to do.
  bool logout() {
    const size_t before = watcher.codes.size();
    module->getImLogin()->logout();
    if (!hostloop::RunUntil([&] { return watcher.codes.size() > before && !module->getImLogin()->isLoggedIn(); },
                            5000)) {
      return false;
    }
    hostloop::RunUntil([] { return false; }, 1);
    return true;
  }

  TempDataDir dataDir;
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  logintest::RecordingHost host;
  logintest::RecordingWatcher watcher;
  std::unique_ptr<protocol::ImModuleImp> module;
};

void BM_ModuleLoginToOnline(benchmark::State& state) {
  ModuleRig rig;
  const asio::ip::tcp::endpoint lbs(asio::ip::make_address_v4("127.0.0.1"), rig.lbs.tcpPort());
  asio::io_context io;
  bench::Alternation alt;
  uint32_t uid = 200000;
  for (auto _ : state) {
    bool online = false;
    alt.time("ours", [&] { online = rig.login(++uid); });
    if (!online) return state.SkipWithError("no login within 5 s");
    if (!rig.logout()) return state.SkipWithError("no logout within 5 s");
    alt.time("bare_client", [&] { WireLogin(io, lbs, ++uid); });
  }
  alt.report(state, 0, true);
  state.counters["median_us"] = alt.median("ours") / 1000;
  state.counters["bare_median_us"] = alt.median("bare_client") / 1000;
}
BENCHMARK(BM_ModuleLoginToOnline)->Iterations(200)->Unit(benchmark::kMicrosecond);

constexpr int kHosts = 32;
constexpr int kHostCycles = 20;

// `count` lines of `child` that start with `prefix`.
size_t CountLines(hostchild::HostChild& child, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : child.lines()) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Waits until `child` has printed `count` lines starting with `prefix`
// since line `from`, looking every millisecond; the index after the last one.
std::optional<size_t> WaitLines(hostchild::HostChild& child, const std::string& prefix, size_t from, size_t count,
                                int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t seen = from, found = 0;
  for (;;) {
    const std::vector<std::string> lines = child.lines();
    for (; seen < lines.size(); ++seen) {
      if (lines[seen].compare(0, prefix.size(), prefix) == 0 && ++found == count) return seen + 1;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

constexpr int kCycleBlock = 20;

// The servers host children log in to, keeping no record of a long run.
struct HostServers {
  HostServers() {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    front.script().keepArrivals(false);
    lbs.loopback().script().keepArrivals(false);
  }
  asio::ip::tcp::endpoint lbsEndpoint() {
    return {asio::ip::make_address_v4("127.0.0.1"), lbs.tcpPort()};
  }
  testserver::FrontServer front;
  testserver::LbsServer lbs;
};

void BM_HostLoginCycle(benchmark::State& state) {
  HostServers servers;
  testserver::LbsServer& lbs = servers.lbs;
  const asio::ip::tcp::endpoint lbsEndpoint = servers.lbsEndpoint();
  TempDataDir dataDir;
  std::map<std::string, std::string> env = LbsLoopbackVars(lbs);
  env["CHATCORE_DATA_DIR"] = dataDir.path().string();
  hostchild::HostChild host(CHATCORE_HOST_PATH, env);
  const std::string uid = "300001";
  host.send("setuid " + uid);
  std::string block;
  for (int i = 0; i < kCycleBlock; ++i) block += "login " + uid + " token key account 1\nwait 25 20\nlogout\n";
  // The module line comes once the last logout was made.
  block += "id";
  // A first cycle, so that every thread of the host is up when counting starts.
  host.send("login " + uid + " token key account 1\nwait 25 20\nlogout\nid");
  std::optional<size_t> seen = WaitLines(host, "module id=", 0, 1, 30);
  if (!seen) return state.SkipWithError("the host did not log in");
  const bench::CostMeter meter(host.pid());
  bench::CostLog costs;
  bench::Alternation alt;
  asio::io_context io;
  uint32_t bareUid = 500000;
  for (auto _ : state) {
    const size_t from = *seen;
    const bench::Cost before = meter.now();
    alt.time("ours", [&] {
      host.send(block);
      seen = WaitLines(host, "module id=", from, 1, 120);
    });
    costs.add("ours_", meter.since(before), kCycleBlock);
    const std::optional<size_t> logins = seen ? WaitLines(host, "waited code=25", from, kCycleBlock, 0) : seen;
    if (!logins || *logins > *seen) {
      return state.SkipWithError("the host did not make its logins");
    }
    const double bareBefore = bench::ThreadCpuNs();
    alt.time("bare_client", [&] {
      for (int i = 0; i < kCycleBlock; ++i) WireLogin(io, lbsEndpoint, ++bareUid);
    });
    costs.add("bare_", {bench::ThreadCpuNs() - bareBefore, -1, -1}, kCycleBlock);
  }
  alt.report(state, kCycleBlock, true);
  state.counters["cycle_us"] = alt.median("ours") / 1000 / kCycleBlock;
  state.counters["bare_cycle_us"] = alt.median("bare_client") / 1000 / kCycleBlock;
  costs.report(state);
}
BENCHMARK(BM_HostLoginCycle)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostLogins(benchmark::State& state) {
  HostServers servers;
  testserver::LbsServer& lbs = servers.lbs;
  const asio::ip::tcp::endpoint lbsEndpoint = servers.lbsEndpoint();
  TempDataDir dataDir;
  std::vector<std::unique_ptr<hostchild::HostChild>> hosts;
  for (int h = 0; h < kHosts; ++h) {
    const std::filesystem::path dir = dataDir.path() / std::to_string(h);
    std::filesystem::create_directories(dir);
    std::map<std::string, std::string> env = LbsLoopbackVars(lbs);
    env["CHATCORE_DATA_DIR"] = dir.string();
    hosts.push_back(std::make_unique<hostchild::HostChild>(CHATCORE_HOST_PATH, env));
    hosts.back()->send("setuid " + std::to_string(300000 + h));
  }
  for (auto& host : hosts) {
    if (!host->waitFor("setuid.*")) return state.SkipWithError("a host did not start");
  }
  std::atomic<uint32_t> nextUid{400000};
  std::atomic<int> failures{0};
  std::vector<std::unique_ptr<bench::CostMeter>> meters;
  for (auto& host : hosts) meters.push_back(std::make_unique<bench::CostMeter>(host->pid()));
  bench::CostLog costs;
  bench::Alternation alt;
  size_t rounds = 0;
  for (auto _ : state) {
    ++rounds;
    bool all = true;
    std::vector<bench::Cost> before;
    for (auto& meter : meters) before.push_back(meter->now());
    alt.time("ours", [&] {
      for (int h = 0; h < kHosts; ++h) {
        const std::string uid = std::to_string(300000 + h);
        std::string commands;
        for (int i = 0; i < kHostCycles; ++i) {
          commands += "login " + uid + " token key account 1\nwait 25 20\nlogout\n";
        }
        commands.pop_back();
        hosts[static_cast<size_t>(h)]->send(commands);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      for (auto& host : hosts) {
        while (CountLines(*host, "waited code=25") < rounds * kHostCycles) {
          if (std::chrono::steady_clock::now() > until) {
            all = false;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    if (!all) return state.SkipWithError("a host did not log in within 120 s");
    bench::Cost spent{0, 0, 0};
    for (size_t h = 0; h < meters.size(); ++h) {
      const bench::Cost c = meters[h]->since(before[h]);
      spent.cpuNs += c.cpuNs;
      spent.switches += c.switches;
      spent.syscalls = spent.syscalls < 0 || c.syscalls < 0 ? -1 : spent.syscalls + c.syscalls;
    }
    costs.add("ours_", spent, kHosts * kHostCycles);
    std::atomic<int64_t> bareNs{0};
    alt.time("bare_clients", [&] { WireLogins(lbsEndpoint, kHosts, kHostCycles, nextUid, failures, &bareNs); });
    costs.add("bare_", {static_cast<double>(bareNs), -1, -1}, kHosts * kHostCycles);
    if (failures > 0) return state.SkipWithError("a bare login failed");
  }
  alt.report(state, kHosts * kHostCycles);
  costs.report(state);
  state.counters["bare_per_s"] = kHosts * kHostCycles * 1e9 / alt.median("bare_clients");
}
BENCHMARK(BM_HostLogins)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerLogins(benchmark::State& state) {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  const asio::ip::tcp::endpoint lbsEndpoint(asio::ip::make_address_v4("127.0.0.1"), lbs.tcpPort());
  const int clients = static_cast<int>(state.range(0));
  constexpr int kLoginsPerClient = 100;
  std::atomic<uint32_t> nextUid{1};
  std::atomic<int> failures{0};
  for (auto _ : state) WireLogins(lbsEndpoint, clients, kLoginsPerClient, nextUid, failures);
  if (failures > 0) state.SkipWithError("some logins failed");
  state.SetItemsProcessed(state.iterations() * clients * kLoginsPerClient);
  state.counters["clients"] = clients;
}
BENCHMARK(BM_ServerLogins)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
