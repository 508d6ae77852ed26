// Chat-image transfer speed on loopback.
//
// A 4 MiB image uploaded and downloaded through the module's data service
// (the module object as init assembles it, logged in through the load
// balancer) to the test data link server: over the windowed UDP transfer
// (the server answers no TCP login) and over TCP (UDP turned off). Each runs
// alternately with a plain TCP copy of the same bytes to a raw loopback server
// (connect, send, acknowledgement; or connect, request, receive), in the same
// run (bench/compare.h). The UDP window is the protocol's both ways: the test
// server sends a download as the module sends an upload. The figures
// describe, they set no goal.
// The heap is kept warm (bench/keep_heap.h) for both sides.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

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

void Transfer(benchmark::State& state, bool udp, bool upload) {
  Image();
  ImageRig rig(udp);
  if (!rig.ready) return state.SkipWithError("no login and address lists within 10 s");
  PlainSink sink;
  PlainSource source;
  asio::io_context io;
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
    // Checked outside the timed calls.
    if (!ok || (upload ? rig.dataLink.image(file) != Image() : rig.watcher.events[0].data != Image()) ||
        (!upload && plain != Image())) {
      state.SkipWithError("the image did not arrive whole");
      break;
    }
  }
  if (state.error_occurred()) return;
  alt.report(state, kImageBytes, true);
  state.counters["ours_median_ms"] = alt.median("ours") / 1e6;
  state.counters["plain_median_ms"] = alt.median("plain_tcp") / 1e6;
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
