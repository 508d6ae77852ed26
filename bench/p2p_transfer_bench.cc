// A 256 MiB file between two Strand endpoints in this process: through the
// file engine over the reliable association of two UDP sockets, and over two
// peer-to-peer TCP connections joined by a loopback relay; beside it the same
// file copied over one plain TCP connection (read, send, receive, write).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/strand/file_records.h"
#include "platform/strand/strand_p2p_test_support.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using strand::testing::DecodeFeedback;
using strand::testing::P2PEvent;
using strand::testing::P2PRecorder;
using strand::testing::TcpPairRelay;

constexpr size_t kFileBytes = 256u << 20;
const uint32_t kLoopback = strand::TextToIp("127.0.0.1");

// CPU seconds of the whole process (every thread), user and system.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU time all threads spent on a transfer: on a loaded machine the wall
// time varies with what else runs, the work done much less.
class CpuMeter {
 public:
  void start() { began_ = ProcessCpuSeconds(); }
  void stop() { spent_ += ProcessCpuSeconds() - began_; }
  void report(benchmark::State& state) const {
    state.counters["cpu_ms"] = benchmark::Counter(spent_ * 1000 / static_cast<double>(state.iterations()));
  }

 private:
  double began_ = 0;
  double spent_ = 0;
};

struct Files {
  Files() {
    dir = fs::temp_directory_path() / ("p2p-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    source = dir / "movie.bin";
    std::vector<char> chunk(1u << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(source, std::ios::binary);
    for (size_t done = 0; done < kFileBytes; done += chunk.size()) out.write(chunk.data(), chunk.size());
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

void Commit(uint32_t connId, const std::string& id, bool sender) {
  strand::CommitRecord record;
  strand::CommitTask task;
  task.transferId = id;
  task.sender = sender;
  task.path = platform::Utf8ToUtf16(TheFiles().source.string());
  task.storedDir = platform::Utf8ToUtf16((TheFiles().dir / "in").string());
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
          if (e.type == strand::kNetFeedback && DecodeFeedback(e.text).code == strand::kFeedbackDone) return true;
        }
        return false;
      },
      std::chrono::minutes(5));
}

void Transfer(benchmark::State& state, bool tcp) {
  TheFiles();
  int run = 0;
  CpuMeter cpu;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(TheFiles().dir / "in" / "movie.bin");
    P2PRecorder sEvents, rEvents;
    std::unique_ptr<TcpPairRelay> relay;
    uint32_t sender, receiver;
    if (tcp) {
      relay = std::make_unique<TcpPairRelay>();
      sender = Open(sEvents, Attr(&sEvents, strand::kConnTcp, 0, 1, 2, relay->port()));
      receiver = Open(rEvents, Attr(&rEvents, strand::kConnTcp, 1, 2, 1, relay->port()));
    } else {
      sender = Open(sEvents, Attr(&sEvents, strand::kConnUdp, 0, 1, 2, 0));
      receiver = Open(rEvents, Attr(&rEvents, strand::kConnUdp, 1, 2, 1, 0));
      uint16_t port = 0;
      strand::ConnGetLocalAddr(receiver, nullptr, &port);
      strand::ConnConnectUdt(sender, kLoopback, port, 0, 0);
      sEvents.waitCount(strand::kNetConnected, 2);
    }
    const std::string id = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(++run) + (tcp ? "t" : "u");
    Commit(receiver, id, false);
    state.ResumeTiming();
    cpu.start();
    Commit(sender, id, true);
    if (!Done(rEvents)) state.SkipWithError("the transfer did not finish");
    cpu.stop();
    state.PauseTiming();
    strand::ConnClose(sender);
    strand::ConnClose(receiver);
    strand::UnregEvHandler(&sEvents);
    strand::UnregEvHandler(&rEvents);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  cpu.report(state);
}

void BM_FileOverAssociation(benchmark::State& state) { Transfer(state, false); }
void BM_FileOverStrandTcp(benchmark::State& state) { Transfer(state, true); }

void BM_PlainTcpCopy(benchmark::State& state) {
  TheFiles();
  CpuMeter cpu;
  for (auto _ : state) {
    cpu.start();
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::thread reader([&] {
      asio::ip::tcp::socket peer(io);
      acceptor.accept(peer);
      const int fd = ::open((TheFiles().dir / "in" / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    out.connect(acceptor.local_endpoint());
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
    cpu.stop();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  cpu.report(state);
}

BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FileOverAssociation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FileOverStrandTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
