// Chat-image transfer speed on loopback.
//
// A 4 MiB image uploaded and downloaded through the module's data service
// (the module object as init assembles it, logged in through the load
// balancer) to the test data link server: over the windowed UDP transfer
// (the server answers no TCP login) and over TCP (UDP turned off). Each runs
// alternately with a plain TCP copy of the same bytes to a raw loopback server
// (connect, send, acknowledgement; or connect, request, receive), in the same
// run (bench/compare.h). The UDP window is the protocol's both ways: the test
// server sends a download as the module sends an upload. The UDP rows have a
// second baseline, the protocol's own floor on this machine: the same
// 1024-byte chunks, one acknowledgement each and at most 50 outstanding,
// between two plain threads with blocking sockets. The figures describe,
// they set no goal.
// The heap is kept warm (bench/keep_heap.h) for both sides.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "bench/keep_heap.h"
#include "bench/raw_servers.h"
#include "module/im_module_imp.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_test_fakes.h"
#include "tests/support/login_rig.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/data_link_server.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "testserver/udp_link_server.h"

namespace {

using protocol::imdatasv::CImDataService;
using protocol::imdatasv::RecordingImageWatcher;

constexpr size_t kImageBytes = 4u << 20;
constexpr uint32_t kUser = 100001;
constexpr int kWaitMs = 120000;

// Every transfer frees its 4 MiB buffers again.
const bench::HeapKeeper kHeapKeeper;

const std::string& Image() {
  static const std::string bytes = [] {
    std::mt19937 gen(5);
    std::string out(kImageBytes, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
  }();
  return bytes;
}

// The module logged in, its data service holding both address lists.
class ImageRig {
 public:
  explicit ImageRig(bool udp) {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}, {"127.0.0.1", 2, {udpLink.port()}}});
    dataLink.serveLists(&front, &udpLink);
    dataLink.script().keepArrivals(false);
    if (udp) {
      dataLink.setTcpLoginAnswers(false);
    } else {
      dataLink.setUdpOff(true);
    }
    setenv("CHATCORE_LBS_HOSTS", "", 1);
    setenv("CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1", 1);
    setenv("CHATCORE_LBS_CNC_ADDRESSES", "127.0.0.1", 1);
    setenv("CHATCORE_LBS_TCP_PORTS", std::to_string(lbs.tcpPort()).c_str(), 1);
    setenv("CHATCORE_LBS_UDP_PORT", std::to_string(lbs.udpPort()).c_str(), 1);
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
    service = static_cast<CImDataService*>(module->getDataService());
    service->addWatcher(&watcher);
    protocol::OwnUidMsg own;
    own.uid = kUser;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(kUser, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ready = hostloop::RunUntil([&] { return !service->masterMap().empty() && udpLink.onlineSessionOf(kUser).has_value(); },
                               10000);
    if (!ready) return;
    service->GetSlaveDataLinkd();
    ready = hostloop::RunUntil([&] { return !service->slaveMap().empty(); }, 10000);
  }
  ~ImageRig() {
    service->removeWatcher(&watcher);
    module.reset();
  }

  // True when the service reported success.
  bool Upload(const std::string& url) {
    watcher.events.clear();
    service->UploadToServer({url, CImDataService::FileKey(url), Image(), "up"}, {});
    return Wait();
  }
  bool Download(const std::string& url) {
    watcher.events.clear();
    service->DownloadFromServer({url, CImDataService::FileKey(url), "", "down"}, {});
    return Wait();
  }

  TempDataDir dataDir;
  testserver::FrontServer front;
  testserver::UdpLinkServer udpLink;
  testserver::LbsServer lbs;
  testserver::DataLinkServer dataLink;
  logintest::RecordingHost host;
  std::unique_ptr<protocol::ImModuleImp> module;
  CImDataService* service = nullptr;
  RecordingImageWatcher watcher;
  bool ready = false;

 private:
  bool Wait() {
    return hostloop::RunUntil([&] { return !watcher.events.empty(); }, kWaitMs) && !watcher.events[0].flag;
  }
};

// Raw loopback servers for the plain copy: the sink reads a u32 length and
// that many bytes and answers one byte; the source reads a u32 length and
// sends that many bytes.
class PlainSink : public bench::RawServer {
 public:
  PlainSink()
      : RawServer([](asio::ip::tcp::socket& s) {
          asio::error_code ec;
          uint32_t length = 0;
          asio::read(s, asio::buffer(&length, 4), ec);
          std::string bytes(length, '\0');
          if (!ec) asio::read(s, asio::buffer(bytes), ec);
          const char done = 1;
          if (!ec) asio::write(s, asio::buffer(&done, 1), ec);
        }) {}
};

class PlainSource : public bench::RawServer {
 public:
  PlainSource()
      : RawServer([](asio::ip::tcp::socket& s) {
          asio::error_code ec;
          uint32_t length = 0;
          asio::read(s, asio::buffer(&length, 4), ec);
          if (!ec) asio::write(s, asio::buffer(Image().data(), std::min<size_t>(length, kImageBytes)), ec);
        }) {}
};

asio::ip::tcp::endpoint Loopback(uint16_t port) {
  return asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

void PlainUpload(asio::io_context& io, uint16_t port) {
  asio::ip::tcp::socket s(io);
  s.connect(Loopback(port));
  const uint32_t length = kImageBytes;
  asio::write(s, asio::buffer(&length, 4));
  asio::write(s, asio::buffer(Image()));
  char done = 0;
  asio::read(s, asio::buffer(&done, 1));
}

std::string PlainDownload(asio::io_context& io, uint16_t port) {
  asio::ip::tcp::socket s(io);
  s.connect(Loopback(port));
  const uint32_t length = kImageBytes;
  asio::write(s, asio::buffer(&length, 4));
  std::string bytes(kImageBytes, '\0');
  asio::read(s, asio::buffer(bytes));
  return bytes;
}

// The plain windowed UDP transfer. Datagrams: a command {u8 'U' or 'D', u32
// run}; a chunk {u32 run, u32 seq, up to 1024 bytes}; an acknowledgement
// {u32 run, u32 seq}; the end of an upload {u8 'E', u32 run}.
namespace plainudp {

constexpr uint32_t kWindow = 50;
constexpr size_t kChunk = 1024;
constexpr int kQuietMs = 200;
constexpr auto kGiveUp = std::chrono::seconds(10);

int Socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval quiet{0, kQuietMs * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  return fd;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint32_t U32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void SendWords(int fd, uint32_t a, uint32_t b) {
  const uint32_t words[2] = {a, b};
  send(fd, words, sizeof words, 0);
}

// At most kWindow chunks unacknowledged; after a quiet spell everything
// unacknowledged goes again. False when the receiver fell silent.
bool Send(int fd, uint32_t run, const std::string& bytes) {
  const uint32_t count = static_cast<uint32_t>((bytes.size() + kChunk - 1) / kChunk);
  std::vector<bool> acked(count);
  uint32_t lowest = 0;
  uint32_t next = 0;
  char out[8 + kChunk];
  char in[64];
  auto sendChunk = [&](uint32_t seq) {
    const size_t n = std::min(kChunk, bytes.size() - seq * kChunk);
    std::memcpy(out, &run, 4);
    std::memcpy(out + 4, &seq, 4);
    std::memcpy(out + 8, bytes.data() + seq * kChunk, n);
    send(fd, out, 8 + n, 0);
  };
  auto lastAck = std::chrono::steady_clock::now();
  while (lowest < count) {
    for (; next < count && next < lowest + kWindow; ++next) sendChunk(next);
    const ssize_t n = recv(fd, in, sizeof in, 0);
    if (n < 0) {
      if (std::chrono::steady_clock::now() - lastAck > kGiveUp) return false;
      for (uint32_t seq = lowest; seq < next; ++seq) {
        if (!acked[seq]) sendChunk(seq);
      }
      continue;
    }
    if (n != 8 || U32(in) != run) continue;
    const uint32_t seq = U32(in + 4);
    if (seq >= count) continue;
    lastAck = std::chrono::steady_clock::now();
    acked[seq] = true;
    while (lowest < count && acked[lowest]) ++lowest;
  }
  return true;
}

// Every chunk acknowledged; empty when the sender fell silent.
std::string Receive(int fd, uint32_t run, size_t size) {
  const uint32_t count = static_cast<uint32_t>((size + kChunk - 1) / kChunk);
  std::string bytes(size, '\0');
  std::vector<bool> got(count);
  uint32_t have = 0;
  char in[8 + kChunk + 64];
  auto last = std::chrono::steady_clock::now();
  while (have < count) {
    const ssize_t n = recv(fd, in, sizeof in, 0);
    if (n < 0) {
      if (std::chrono::steady_clock::now() - last > kGiveUp) return std::string();
      continue;
    }
    if (n < 8 || U32(in) != run) continue;
    const uint32_t seq = U32(in + 4);
    if (seq >= count || static_cast<size_t>(n - 8) != std::min(kChunk, size - seq * kChunk)) continue;
    last = std::chrono::steady_clock::now();
    SendWords(fd, run, seq);
    if (got[seq]) continue;
    got[seq] = true;
    ++have;
    std::memcpy(bytes.data() + seq * kChunk, in + 8, n - 8);
  }
  return bytes;
}

// The other end, on a thread of its own: takes an upload and keeps it, or
// sends the image.
class Peer {
 public:
  Peer() : fd_(Socket()) {
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }

 private:
  void serve() {
    char in[8 + kChunk + 64];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n != 5 || (in[0] != 'U' && in[0] != 'D')) continue;
      connect(fd_, reinterpret_cast<sockaddr*>(&from), len);
      const uint32_t run = U32(in + 1);
      if (in[0] == 'D') {
        Send(fd_, run, Image());
        continue;
      }
      std::string bytes = Receive(fd_, run, kImageBytes);
      {
        std::lock_guard<std::mutex> guard(lock_);
        received_ = std::move(bytes);
      }
      char end[5] = {'E'};
      std::memcpy(end + 1, &run, 4);
      send(fd_, end, sizeof end, 0);
    }
  }

  int fd_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string received_;
  std::thread thread_;
};

class Client {
 public:
  explicit Client(uint16_t port) : fd_(Socket()) {
    sockaddr_in a = Loopback(port);
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Client() { close(fd_); }

  // True when the peer reported the whole upload in.
  bool Upload(uint32_t run) {
    Command('U', run);
    if (!Send(fd_, run, Image())) return false;
    char in[64];
    for (auto end = std::chrono::steady_clock::now() + kGiveUp; std::chrono::steady_clock::now() < end;) {
      const ssize_t n = recv(fd_, in, sizeof in, 0);
      if (n == 5 && in[0] == 'E' && U32(in + 1) == run) return true;
    }
    return false;
  }
  std::string Download(uint32_t run) {
    Command('D', run);
    return Receive(fd_, run, kImageBytes);
  }

 private:
  void Command(char what, uint32_t run) {
    char c[5] = {what};
    std::memcpy(c + 1, &run, 4);
    send(fd_, c, sizeof c, 0);
  }

  int fd_;
};

}  // namespace plainudp

void Transfer(benchmark::State& state, bool udp, bool upload) {
  Image();
  ImageRig rig(udp);
  if (!rig.ready) return state.SkipWithError("no login and address lists within 10 s");
  PlainSink sink;
  PlainSource source;
  asio::io_context io;
  std::unique_ptr<plainudp::Peer> udpPeer;
  std::unique_ptr<plainudp::Client> udpClient;
  if (udp) {
    udpPeer = std::make_unique<plainudp::Peer>();
    udpClient = std::make_unique<plainudp::Client>(udpPeer->port());
  }
  bench::Alternation alt;
  int run = 0;
  for (auto _ : state) {
    const std::string file = std::to_string(kImageBytes) + "-" + std::to_string(++run) + ".jpg";
    const std::string url = "http://127.0.0.1/upl/" + file;
    if (!upload) rig.dataLink.putImage(file, Image());
    bool ok = false;
    std::string plain;
    alt.time("ours", [&] { ok = upload ? rig.Upload(url) : rig.Download(url); });
    alt.time("plain_tcp", [&] {
      if (upload) {
        PlainUpload(io, sink.port());
      } else {
        plain = PlainDownload(io, source.port());
      }
    });
    bool udpOk = true;
    std::string plainUdp;
    if (udp) {
      alt.time("plain_udp_window", [&] {
        if (upload) {
          udpOk = udpClient->Upload(static_cast<uint32_t>(run));
        } else {
          plainUdp = udpClient->Download(static_cast<uint32_t>(run));
        }
      });
      udpOk = udpOk && (upload ? udpPeer->received() == Image() : plainUdp == Image());
    }
    // Checked outside the timed calls.
    if (!ok || (upload ? rig.dataLink.image(file) != Image() : rig.watcher.events[0].data != Image()) ||
        (!upload && plain != Image()) || !udpOk) {
      state.SkipWithError("the image did not arrive whole");
      break;
    }
  }
  if (state.error_occurred()) return;
  alt.report(state, kImageBytes, true);
  state.counters["ours_median_ms"] = alt.median("ours") / 1e6;
  state.counters["plain_median_ms"] = alt.median("plain_tcp") / 1e6;
  if (udp) state.counters["plain_udp_median_ms"] = alt.median("plain_udp_window") / 1e6;
}

void BM_ImageUploadUdp(benchmark::State& state) { Transfer(state, true, true); }
void BM_ImageDownloadUdp(benchmark::State& state) { Transfer(state, true, false); }
void BM_ImageUploadTcp(benchmark::State& state) { Transfer(state, false, true); }
void BM_ImageDownloadTcp(benchmark::State& state) { Transfer(state, false, false); }

BENCHMARK(BM_ImageUploadUdp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageDownloadUdp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageUploadTcp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageDownloadTcp)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
