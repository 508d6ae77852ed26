// A 256 MiB file between two Strand endpoints: through the file engine over
// the reliable association of two UDP sockets, and over two peer-to-peer TCP
// connections joined by a loopback relay. Each transfer alternates with the
// same file copied over one plain TCP connection (read, send, receive,
// write into a fresh file, the last one deleted before the timing starts, as
// the received file of ours is): vs_plain_tcp is the ratio; for the TCP kind vs_plain_tcp_relayed
// compares with the plain copy through the same kind of relay. The receiving
// end runs in a child process (this program started again with --receive),
// so each end has its own network thread, as the programs of two users do.
// cpu_ms / plain_cpu_ms: CPU of both ends (the relay's thread included) and
// of the plain copy, per transfer; cpu_ratio their quotient; page_faults and
// switches: page faults and context switches of both ends during a transfer,
// plain_page_faults and plain_switches those of the plain copy.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/bench_files.h"
#include "bench/compare.h"
#include "platform/strand/file_records.h"
#include "platform/strand/strand_p2p_test_support.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using strand::testing::P2PEvent;
using strand::testing::P2PRecorder;
using strand::testing::TcpPairRelay;

constexpr size_t kFileBytes = 256u << 20;
const uint32_t kLoopback = strand::TextToIp("127.0.0.1");

// CPU seconds of this process (every thread), user and system.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Page faults and context switches of this process so far.
struct Churn {
  double faults = 0;
  double switches = 0;
};
Churn ProcessChurn() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_minflt + usage.ru_majflt), static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

struct Files {
  Files() {
    dir = fs::temp_directory_path() / ("p2p-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    source = dir / "movie.bin";
    bench::WriteNoise(source, kFileBytes, 302);
  }
  ~Files() { fs::remove_all(dir); }
  fs::path dir;
  fs::path source;
};

Files& TheFiles() {
  static Files files;
  return files;
}

strand::ConnAttr Attr(strand::IEventHandler* handler, uint32_t type, uint32_t passive, uint32_t own, uint32_t peer,
                      uint16_t port) {
  strand::ConnAttr attr;
  attr.type = type;
  attr.handler = handler;
  attr.ip = type == strand::kConnTcp ? kLoopback : 0;
  attr.port = port;
  strand::P2PExtRecord ext;
  ext.passive = passive;
  ext.ownUid = own;
  ext.peerUid = peer;
  attr.ext = ext;
  return attr;
}

uint32_t Open(P2PRecorder& events, const strand::ConnAttr& attr) {
  const uint32_t id = strand::ConnCreate(attr);
  strand::ConnConnect(id);
  events.waitCount(strand::kNetConnected, 1);
  return id;
}

void Commit(uint32_t connId, const std::string& id, bool sender, const fs::path& source, const fs::path& stored) {
  strand::CommitRecord record;
  strand::CommitTask task;
  task.transferId = id;
  task.sender = sender;
  task.path = platform::Utf8ToUtf16(source.string());
  task.storedDir = platform::Utf8ToUtf16(stored.string());
  // Both ends name the size the offer named: a receiver takes only the offer
  // it accepted.
  task.totalSize = kFileBytes;
  task.blockSize = 8192;
  record.tasks.push_back(task);
  const std::vector<uint8_t> bytes = strand::EncodeCommitRecord(record);
  strand::Packet* packet = strand::testing::MakePacket(std::string(bytes.begin(), bytes.end()));
  strand::PostStrandWinCommitFileTrans(connId, packet);
  strand::PacketRelease(packet);
}

bool Done(P2PRecorder& events) {
  return events.waitUntil(
      [](const std::vector<P2PEvent>& all) {
        for (const P2PEvent& e : all) {
          if (e.type == strand::kNetFeedback && e.feedback.code == strand::kFeedbackDone) return true;
        }
        return false;
      },
      std::chrono::minutes(5));
}

// The child: the receiving end. Tells the parent "ready <udp port>", then
// "done <1 or 0> <cpu seconds> <page faults> <context switches>" of the transfer.
int Receive(bool tcp, uint16_t relayPort, const std::string& id, const fs::path& source, const fs::path& stored) {
  P2PRecorder events;
  const uint32_t conn = Open(events, Attr(&events, tcp ? strand::kConnTcp : strand::kConnUdp, 1, 2, 1, relayPort));
  uint16_t port = 0;
  if (!tcp) {
    strand::ConnGetLocalAddr(conn, nullptr, &port);
    strand::ConnBindUdt(conn, id, 0);
  }
  Commit(conn, id, false, source, stored);
  std::printf("ready %u\n", port);
  std::fflush(stdout);
  const double began = ProcessCpuSeconds();
  const Churn churned = ProcessChurn();
  const bool ok = Done(events);
  const Churn now = ProcessChurn();
  std::printf("done %d %f %f %f\n", ok ? 1 : 0, ProcessCpuSeconds() - began, now.faults - churned.faults,
              now.switches - churned.switches);
  std::fflush(stdout);
  strand::ConnClose(conn);
  strand::UnregEvHandler(&events);
  return ok ? 0 : 1;
}

class Receiver {
 public:
  Receiver(bool tcp, uint16_t relayPort, const std::string& id) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string port = std::to_string(relayPort);
    const std::string source = TheFiles().source.string();
    const std::string stored = (TheFiles().dir / "in").string();
    const char* kind = tcp ? "tcp" : "udp";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl("/proc/self/exe", "p2p_transfer_bench", "--receive", kind, port.c_str(), id.c_str(), source.c_str(),
              stored.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    from_ = ::fdopen(fds[0], "r");
  }
  ~Receiver() {
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // The child's UDP port once it is ready; false when it failed.
  bool ready(uint16_t* port) {
    unsigned value = 0;
    if (!from_ || std::fscanf(from_, " ready %u", &value) != 1) return false;
    *port = static_cast<uint16_t>(value);
    return true;
  }
  bool done(double* cpuSeconds, Churn* churn) {
    int ok = 0;
    return from_ && std::fscanf(from_, " done %d %lf %lf %lf", &ok, cpuSeconds, &churn->faults, &churn->switches) == 4 &&
           ok == 1;
  }

 private:
  pid_t pid_ = -1;
  FILE* from_ = nullptr;
};

// The plain copy; through `relay` when given (the receiving socket connects
// to it first, as the Strand receiver does).
void PlainTcpCopy(TcpPairRelay* relay = nullptr) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const asio::ip::tcp::endpoint target =
      relay ? asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), relay->port()) : acceptor.local_endpoint();
  std::atomic<bool> connected{false};
  std::thread reader([&] {
    asio::ip::tcp::socket peer(io);
    if (relay) {
      peer.connect(target);
    } else {
      acceptor.accept(peer);
    }
    connected = true;
    const int fd = ::open((TheFiles().dir / "in" / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    std::vector<char> buf(256u << 10);
    asio::error_code ec;
    for (;;) {
      const size_t n = peer.read_some(asio::buffer(buf), ec);
      if (ec) break;
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
  });
  asio::ip::tcp::socket out(io);
  while (relay && !connected) std::this_thread::yield();
  out.connect(target);
  const int fd = ::open(TheFiles().source.c_str(), O_RDONLY);
  std::vector<char> buf(256u << 10);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    asio::write(out, asio::buffer(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  out.close();
  reader.join();
}

void Transfer(benchmark::State& state, bool tcp) {
  TheFiles();
  int run = 0;
  bench::Alternation alternation;
  double cpuOurs = 0, cpuPlain = 0;
  Churn ours, plainChurn;
  const fs::path plain = TheFiles().dir / "in" / "plain.bin";
  for (auto _ : state) {
    fs::remove(plain);
    double cpu = ProcessCpuSeconds();
    Churn before = ProcessChurn();
    alternation.time("plain_tcp", [] { PlainTcpCopy(); });
    cpuPlain += ProcessCpuSeconds() - cpu;
    plainChurn.faults += ProcessChurn().faults - before.faults;
    plainChurn.switches += ProcessChurn().switches - before.switches;
    if (!bench::SameContent(plain, TheFiles().source)) return state.SkipWithError("the plain copy differs");
    if (tcp) {
      // The same copy through a relay like the one the TCP kind goes through.
      TcpPairRelay plainRelay;
      fs::remove(plain);
      alternation.time("plain_tcp_relayed", [&] { PlainTcpCopy(&plainRelay); });
      if (!bench::SameContent(plain, TheFiles().source)) return state.SkipWithError("the relayed plain copy differs");
    }
    fs::remove(TheFiles().dir / "in" / "movie.bin");
    P2PRecorder events;
    std::unique_ptr<TcpPairRelay> relay;
    if (tcp) relay = std::make_unique<TcpPairRelay>();
    const std::string id = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(++run) + (tcp ? "t" : "u");
    uint32_t sender = 0;
    uint16_t port = 0;
    bool ok = false;
    double childCpu = 0;
    Churn childChurn;
    {
      Receiver receiver(tcp, tcp ? relay->port() : 0, id);
      if (tcp) {
        // The relay pairs the first two connections: the receiver's comes first.
        if (receiver.ready(&port)) {
          sender = Open(events, Attr(&events, strand::kConnTcp, 0, 1, 2, relay->port()));
          ok = true;
        }
      } else {
        sender = Open(events, Attr(&events, strand::kConnUdp, 0, 1, 2, 0));
        if (receiver.ready(&port)) {
          strand::ConnBindUdt(sender, id, 0);
          strand::ConnConnectUdt(sender, kLoopback, port, 0, 0);
          ok = events.waitCount(strand::kNetConnected, 2);
        }
      }
      const auto start = std::chrono::steady_clock::now();
      cpu = ProcessCpuSeconds();
      before = ProcessChurn();
      alternation.time("ours", [&] {
        if (ok) Commit(sender, id, true, TheFiles().source, TheFiles().dir / "in");
        ok = ok && receiver.done(&childCpu, &childChurn);
      });
      cpuOurs += ProcessCpuSeconds() - cpu + childCpu;
      ours.faults += ProcessChurn().faults - before.faults + childChurn.faults;
      ours.switches += ProcessChurn().switches - before.switches + childChurn.switches;
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    strand::ConnClose(sender);
    strand::UnregEvHandler(&events);
    if (!ok) return state.SkipWithError("the transfer did not finish");
    if (!bench::SameContent(TheFiles().dir / "in" / "movie.bin", TheFiles().source)) {
      return state.SkipWithError("the received file differs from the sent one");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = benchmark::Counter(cpuOurs * 1000 / n);
  state.counters["plain_cpu_ms"] = benchmark::Counter(cpuPlain * 1000 / n);
  if (cpuPlain > 0) state.counters["cpu_ratio"] = cpuOurs / cpuPlain;
  state.counters["page_faults"] = ours.faults / n;
  state.counters["switches"] = ours.switches / n;
  state.counters["plain_page_faults"] = plainChurn.faults / n;
  state.counters["plain_switches"] = plainChurn.switches / n;
  alternation.report(state);
}

void BM_FileOverAssociation(benchmark::State& state) { Transfer(state, false); }
void BM_FileOverStrandTcp(benchmark::State& state) { Transfer(state, true); }

BENCHMARK(BM_FileOverAssociation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_FileOverStrandTcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--receive") == 0) {
    return Receive(std::strcmp(argv[2], "tcp") == 0, static_cast<uint16_t>(std::atoi(argv[3])), argv[4], argv[5],
                   argv[6]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
