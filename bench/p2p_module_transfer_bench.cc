// A 256 MiB file between two module instances: two chatcore-host children,
// each with its own data folder, logged in to the test servers of this
// process. Alice offers the file, Bob's host accepts it as it comes, and the
// time runs from the offer to Bob's finished line: the offer, the channel
// set's start, the direct path (the reliable association of two UDP sockets,
// or UDT when the front server's mask says so), and the file engine. Each
// transfer alternates with the same file copied over one plain TCP
// connection (read, send, receive, write into a fresh file); vs_plain_tcp is
// the ratio. As Bob's received file, the plain copy's file is deleted
// before its timing starts, so both write a new file of the same size.
// cpu_ms / plain_cpu_ms: the CPU both hosts spent on a transfer, and this
// process on a plain copy (medians; the process clocks, every thread);
// cpu_ratio: their quotient, the CPU of ours as a multiple of the plain copy's.
// The split: send_cpu_ms and receive_cpu_ms (Alice's and Bob's host),
// receive_busiest_thread_ms (Bob's thread that spent the most, his network
// thread), plain_receive_cpu_ms (the plain copy's receiving thread);
// page_faults: those of both hosts during a transfer; switches and
// plain_switches: the context switches of both hosts during a transfer (their
// live threads) and of this process during a plain copy.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "bench/compare.h"
#include "bench/unit_cost.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/public_addr_answerer.h"
#include "tests/support/host_child.h"

namespace {

namespace fs = std::filesystem;
using hostchild::HostChild;

constexpr size_t kFileBytes = 256u << 20;
constexpr int kTransferSeconds = 600;

struct Dir {
  Dir() {
    path = fs::temp_directory_path() / ("p2p-module-bench-" + std::to_string(::getpid()));
    fs::create_directories(path / "plain");
    source = path / "movie.bin";
    bench::WriteNoise(source, kFileBytes, 301);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
  fs::path source;
};

Dir& TheDir() {
  static Dir dir;
  return dir;
}

fs::path PlainTarget() { return TheDir().path / "plain" / "movie.bin"; }

// `receiveNs`: the CPU of the receiving thread.
void PlainTcpCopy(double* receiveNs) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::thread reader([&] {
    asio::ip::tcp::socket peer(io);
    acceptor.accept(peer);
    const int fd = ::open(PlainTarget().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    std::vector<char> buf(256u << 10);
    asio::error_code ec;
    for (;;) {
      const size_t n = peer.read_some(asio::buffer(buf), ec);
      if (ec) break;
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
    *receiveNs = bench::ThreadCpuNs();
  });
  asio::ip::tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  const int fd = ::open(TheDir().source.c_str(), O_RDONLY);
  std::vector<char> buf(256u << 10);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    asio::write(socket, asio::buffer(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  reader.join();
}

// The host program: the one built with this benchmark, or CHATCORE_BENCH_HOST
// (to compare two builds in one run of the same harness).
std::string HostPath() {
  const char* other = std::getenv("CHATCORE_BENCH_HOST");
  return other && *other ? other : CHATCORE_HOST_PATH;
}

// Whether a line of the child starts with `prefix`, looked for every
// millisecond until `seconds` pass: the child's own wait looks every 20 ms,
// which would add up to that much to each transfer's time.
bool WaitForLine(HostChild& child, const std::string& prefix, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t seen = 0;
  do {
    const std::vector<std::string> lines = child.lines();
    for (; seen < lines.size(); ++seen) {
      if (lines[seen].compare(0, prefix.size(), prefix) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// CPU of each live thread of process `pid`, from the scheduler, in nanoseconds.
std::map<pid_t, double> ThreadCpuNs(pid_t pid) {
  std::map<pid_t, double> times;
  for (pid_t tid : bench::TasksOf(pid)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    double ns = 0;
    if (in >> ns) times[tid] = ns;
  }
  return times;
}

// Page faults of process `pid` so far (minor and major), from /proc.
double PageFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double faults = 0;
  for (int i = 3; i <= 12 && fields >> field; ++i) {
    if (i == 10 || i == 12) faults += std::stod(field);  // minflt, majflt
  }
  return faults;
}

// The two hosts and the servers they log in to.
class Pair {
 public:
  explicit Pair(uint8_t udtMask) : frontUdp_(front_.port()) {
    frontUdp_.setUdtMask(udtMask);
    lbs_.setServers({{"127.0.0.1", 1, {front_.port()}}});
    // A long run keeps no record of what arrived.
    front_.script().keepArrivals(false);
    lbs_.loopback().script().keepArrivals(false);
    alice_ = start(100301, "alice");
    bob_ = start(100302, "bob");
    ok_ = alice_->waitFor("waited code=25") && bob_->waitFor("waited code=25") && hostchild::AutoAccept(*bob_, in());
  }
  ~Pair() { frontUdp_.stop(); }

  bool ok() const { return ok_; }
  pid_t sender() const { return alice_->pid(); }
  pid_t receiver() const { return bob_->pid(); }
  fs::path in() const { return TheDir().path / "bob" / "in"; }

  // One offer, accepted and finished on both sides; false when it did not finish.
  bool transfer(std::string* error) {
    alice_->send("sendfile 100302 " + TheDir().source.string());
    auto offer = alice_->waitFor("p2p-offer guid=(\\S+)");
    if (!offer) return *error = "no offer", false;
    const std::string guid = (*offer)[1];
    if (!WaitForLine(*bob_, "p2p-finished guid=" + guid + " pathcode=51", kTransferSeconds) ||
        !alice_->waitFor("p2p-state guid=" + guid + " state=2 name=Finish", kTransferSeconds)) {
      return *error = "transfer " + guid + " did not finish", false;
    }
    alice_->send("remove " + guid + " 2");
    bob_->send("remove " + guid + " 2");
    return true;
  }

 private:
  std::unique_ptr<HostChild> start(uint32_t uid, const std::string& name) {
    const fs::path dir = TheDir().path / name;
    fs::create_directories(dir / "in");
    std::map<std::string, std::string> env = {
        {"CHATCORE_DATA_DIR", dir.string()},
        {"CHATCORE_LBS_HOSTS", ""},
        {"CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1"},
        {"CHATCORE_LBS_CNC_ADDRESSES", "127.0.0.1"},
        {"CHATCORE_LBS_TCP_PORTS", std::to_string(lbs_.tcpPort())},
        {"CHATCORE_LBS_UDP_PORT", std::to_string(lbs_.udpPort())},
        {"CHATCORE_P2P_LOCAL_IPS", "127.0.0.1"},
    };
    auto child = std::make_unique<HostChild>(HostPath(), env);
    const std::string id = std::to_string(uid);
    child->send("setuid " + id);
    child->send("login " + id + " " + name + "-token " + name + "-key " + name + " 1");
    child->send("wait 25 20");
    return child;
  }

  testserver::FrontServer front_;
  testserver::LbsServer lbs_;
  testserver::PublicAddrAnswerer frontUdp_;
  std::unique_ptr<HostChild> alice_;
  std::unique_ptr<HostChild> bob_;
  bool ok_ = false;
};

// Argument: the front server's UDT mask (0: the association of two UDP
// sockets; 2: UDT).
void BM_FileBetweenTwoModules(benchmark::State& state) {
  TheDir();
  Pair pair(static_cast<uint8_t>(state.range(0)));
  if (!pair.ok()) return state.SkipWithError("the hosts did not log in");
  const fs::path received = pair.in() / TheDir().source.filename();
  bench::Alternation alternation;
  std::vector<double> cpu, sendCpu, receiveCpu, busiest, faults, switches, plainCpu, plainReceiveCpu, plainSwitches;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(received, ec);
    std::string error;
    bool done = false;
    const double sendBefore = bench::ProcessCpuNs(pair.sender());
    const double receiveBefore = bench::ProcessCpuNs(pair.receiver());
    const std::map<pid_t, double> threadsBefore = ThreadCpuNs(pair.receiver());
    const double faultsBefore = PageFaults(pair.sender()) + PageFaults(pair.receiver());
    const int64_t switchesBefore = bench::ContextSwitches(pair.sender()) + bench::ContextSwitches(pair.receiver());
    alternation.time("ours", [&] { done = pair.transfer(&error); });
    sendCpu.push_back((bench::ProcessCpuNs(pair.sender()) - sendBefore) / 1e6);
    receiveCpu.push_back((bench::ProcessCpuNs(pair.receiver()) - receiveBefore) / 1e6);
    cpu.push_back(sendCpu.back() + receiveCpu.back());
    faults.push_back(PageFaults(pair.sender()) + PageFaults(pair.receiver()) - faultsBefore);
    switches.push_back(static_cast<double>(bench::ContextSwitches(pair.sender()) +
                                           bench::ContextSwitches(pair.receiver()) - switchesBefore));
    double most = 0;
    for (const auto& [tid, ns] : ThreadCpuNs(pair.receiver())) {
      const auto was = threadsBefore.find(tid);
      most = std::max(most, ns - (was == threadsBefore.end() ? 0 : was->second));
    }
    busiest.push_back(most / 1e6);
    if (!done) return state.SkipWithError(error.c_str());
    if (!bench::SameContent(received, TheDir().source)) {
      return state.SkipWithError("the received file differs from the sent one");
    }
    fs::remove(PlainTarget(), ec);
    const double selfBefore = bench::ProcessCpuNs();
    const int64_t selfSwitchesBefore = bench::ContextSwitches();
    double plainReceiveNs = 0;
    alternation.time("plain_tcp", [&] { PlainTcpCopy(&plainReceiveNs); });
    plainCpu.push_back((bench::ProcessCpuNs() - selfBefore) / 1e6);
    plainSwitches.push_back(static_cast<double>(bench::ContextSwitches() - selfSwitchesBefore));
    plainReceiveCpu.push_back(plainReceiveNs / 1e6);
    if (!bench::SameContent(PlainTarget(), TheDir().source)) {
      return state.SkipWithError("the plain copy differs from the sent file");
    }
  }
  // ours_per_s: bytes of the file per second through the modules.
  alternation.report(state, static_cast<double>(kFileBytes));
  const double cpuMs = bench::CostLog::Median(cpu);
  const double plainCpuMs = bench::CostLog::Median(plainCpu);
  state.counters["cpu_ms"] = cpuMs;
  state.counters["send_cpu_ms"] = bench::CostLog::Median(sendCpu);
  state.counters["receive_cpu_ms"] = bench::CostLog::Median(receiveCpu);
  state.counters["receive_busiest_thread_ms"] = bench::CostLog::Median(busiest);
  state.counters["page_faults"] = bench::CostLog::Median(faults);
  state.counters["switches"] = bench::CostLog::Median(switches);
  state.counters["plain_switches"] = bench::CostLog::Median(plainSwitches);
  state.counters["plain_cpu_ms"] = plainCpuMs;
  state.counters["plain_receive_cpu_ms"] = bench::CostLog::Median(plainReceiveCpu);
  if (plainCpuMs > 0) state.counters["cpu_ratio"] = cpuMs / plainCpuMs;
}
BENCHMARK(BM_FileBetweenTwoModules)->Arg(0)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
