/*
 * Serves the data link for tests on loopback. A TCP listener and a UDP listener on the same port
 * number share one script of responders. A login under a guid records the url, file and task id
 * that later requests by that guid use. Uploads come whole over TCP or as UDP chunks reassembled
 * per guid. Downloads go whole over TCP or through a DataLinkSender per guid, which a background
 * thread ticks. Test-set faults drop, duplicate or reorder the UDP datagrams the server sends and
 * drop incoming UDP data. All shared state is under lock_.
 */
#include "testserver/data_link_server.h"

#include <algorithm>
#include <asio/system_error.hpp>
#include <chrono>

#include "testserver/front_server.h"
#include "testserver/udp_link_server.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kUriUploadReq = 2401;
constexpr uint32_t kUriUploadRes = 2657;
constexpr uint32_t kUriDownloadReq = 2913;
constexpr uint32_t kUriDownloadRes = 3169;
constexpr uint32_t kUriUdpLogin = 3425;
constexpr uint32_t kUriTcpLogin = 3681;
constexpr uint32_t kUriUdpLoginRes = 3937;
constexpr uint32_t kUriTcpLoginRes = 4193;
constexpr uint32_t kUriTcpDownloadStart = 4449;
constexpr uint32_t kUriUdpDownloadStart = 4705;
constexpr uint32_t kUriChunk = 4961;
constexpr uint32_t kUriTransmitData = 5217;
constexpr uint32_t kUriTransmitAck = 5473;
constexpr uint32_t kUriTransmitEnd = 5729;
constexpr uint32_t kUriTransmitFinish = 5985;
constexpr uint32_t kUriAliveCheckReq = 6241;
constexpr uint32_t kUriAliveCheckRes = 6497;
constexpr uint16_t kNotFound = 404;

// Keys an image by the url's last path segment, so "a/b/c.png" gives "c.png"; a url without a
// slash is used whole.
std::string FileKey(const std::string& url) {
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Hops, two numbers and the uid; the request header adds value, cookie and retry count.
void SkipHeader(WireReader& r) {
  for (uint32_t n = r.u32(); n > 0; --n) {
    r.varstr();
    r.u32();
    r.u32();
    r.u32();
    r.u8();
  }
  r.u32();
  r.u32();
  r.u32();
}

void SkipReqHeader(WireReader& r) {
  SkipHeader(r);
  r.u32();
  r.varstr();
  r.u16();
}

// Writes the shortest form SkipHeader reads: an empty hop list and three zero numbers.
WireWriter& Header(WireWriter& w) { return w.u32(0).u32(0).u32(0).u32(0); }

std::string GuidPacket(const std::string& guid, uint32_t value) { return WireWriter().varstr(guid).u32(value).bytes(); }

}  // namespace

// Responders are installed before either listener opens.
DataLinkServer::DataLinkServer() {
  install();
  // The UDP port number is the TCP one; another process may hold it in UDP.
  for (int attempt = 0; !udp_; ++attempt) {
    tcp_ = std::make_unique<TcpListener>(script_);
    try {
      udp_ = std::make_unique<UdpListener>(script_, tcp_->port());
    } catch (const asio::system_error&) {
      if (attempt == 20) throw;
    }
  }
  // The ticker starts only after udp_ exists, because it sends through it.
  ticker_ = std::thread([this] { tickLoop(); });
}

DataLinkServer::~DataLinkServer() { stop(); }

// A repeated call returns at once. The ticker is joined before the listeners stop, so it can no
// longer send through udp_ once they are down.
void DataLinkServer::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (udp_) udp_->stop();
  if (tcp_) tcp_->stop();
}

// Returns one fixed entry that points at this server's port, with the request's isMaster byte at
// the end.
std::string DataLinkServer::listBody(uint8_t isMaster) const {
  // 127.0.0.1 as it lies in memory in network order.
  const uint32_t loopback = 0x0100007F;
  WireWriter w;
  w.u32(1).u32(loopback).u32(0).u32(1).u16(port()).u32(0).u32(0).u32(0).u8(isMaster);
  return w.bytes();
}

// Each path treats a nonzero first body byte as a master request, counts it, and answers with
// listBody. An empty body is neither counted nor answered, and a null argument leaves that path
// unserved.
void DataLinkServer::serveLists(FrontServer* front, UdpLinkServer* udpLink) {
  if (front) {
    front->script().on(kUriListReq, [this](Session& from, const Arrival& packet) {
      std::optional<PacketView> view = ReadPacket(packet.bytes);
      if (!view || view->body.empty()) return;
      const uint8_t isMaster = static_cast<uint8_t>(view->body[0]);
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++(isMaster ? masterRequests_ : slaveRequests_);
      }
      from.reply(kUriListRes, listBody(isMaster));
    });
  }
  if (udpLink) {
    // The previous inner hook is kept and called for every other URI, so earlier UDP-link handling
    // still runs.
    UdpLinkServer::InnerHook before = udpLink->innerHook();
    udpLink->setInnerHook([this, udpLink, before](uint32_t session, uint32_t uid, uint32_t uri, const std::string& body) {
      if (uri != kUriListReq) {
        if (before) before(session, uid, uri, body);
        return;
      }
      if (body.empty()) return;
      const uint8_t isMaster = static_cast<uint8_t>(body[0]);
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++(isMaster ? masterRequests_ : slaveRequests_);
      }
      udpLink->sendRouter(session, kUriListRes, listBody(isMaster));
    });
  }
}

void DataLinkServer::setFaults(Faults faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
  // Reseeding makes a given seed repeat the same run of loss, duplication and reorder decisions
  // for the same calls.
  random_.seed(faults.seed);
}

void DataLinkServer::putImage(const std::string& file, std::string bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  images_[file] = std::make_shared<const std::string>(std::move(bytes));
}

std::optional<std::string> DataLinkServer::image(const std::string& file) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = images_.find(file);
  if (it == images_.end()) return std::nullopt;
  return *it->second;
}

std::vector<std::string> DataLinkServer::uploadIds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return uploadIds_;
}

size_t DataLinkServer::logins(bool udp) const {
  std::lock_guard<std::mutex> guard(lock_);
  return udp ? udpLogins_ : tcpLogins_;
}

size_t DataLinkServer::listRequests(bool master) const {
  std::lock_guard<std::mutex> guard(lock_);
  return master ? masterRequests_ : slaveRequests_;
}

// Must run under lock_, because random_ is shared. A loss percent of 0 draws no random number;
// with 30, a draw below 30 out of 100 drops the datagram.
bool DataLinkServer::lose() { return faults_.lossPercent != 0 && random_() % 100 < faults_.lossPercent; }

void DataLinkServer::sendUdp(Session& to, std::string bytes) {
  Datagrams out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Faults are applied under the lock and the sends happen after it is released; a lost datagram
    // leaves nothing to send.
    out = withFaults({std::move(bytes)});
  }
  for (std::string& datagram : out) to.send(std::move(datagram));
}

// Needs lock_ held. A datagram that survives loss is, with duplication on, doubled one time in
// ten. Reorder then swaps the pairs (0,1), (2,3) and so on, each with a one-in-two chance.
DataLinkServer::Datagrams DataLinkServer::withFaults(Datagrams datagrams) {
  Datagrams out;
  out.reserve(datagrams.size());
  for (std::string& bytes : datagrams) {
    if (lose()) continue;
    if (faults_.duplicate && random_() % 10 == 0) out.push_back(bytes);
    out.push_back(std::move(bytes));
  }
  if (faults_.reorder) {
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      if (random_() % 2) std::swap(out[i], out[i + 1]);
    }
  }
  return out;
}

uint32_t DataLinkServer::nowMs() const {
  // Milliseconds since started_, truncated to 32 bits; the tick loop compares times by signed
  // difference.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
}

void DataLinkServer::install() {
  // Every responder reads the body; a silent server, and UDP while it is off, take nothing.
  auto on = [this](uint32_t uri, std::function<void(Session&, WireReader&)> handle) {
    script_.on(uri, [this, handle](Session& from, const Arrival& packet) {
      if (silent_ || (from.isUdp() && udpOff_)) return;
      std::optional<PacketView> view = ReadPacket(packet.bytes);
      if (!view) return;
      WireReader r(view->body);
      try {
        handle(from, r);
      } catch (const WireError&) {
      }
    });
  };
  // Reads the type, the guid, three skipped u32s and a skipped string, then url, file and task id.
  // A new login for the same guid replaces the old one but keeps a UDP session id that an earlier
  // UDP login recorded.
  auto login = [this](Session& from, WireReader& r, bool udp) {
    Login l;
    l.type = r.u8();
    const std::string guid = r.varstr();
    r.u32();
    r.u32();
    r.u32();
    r.varstr();
    l.url = r.varstr();
    l.file = r.varstr();
    l.taskId = r.varstr();
    {
      std::lock_guard<std::mutex> guard(lock_);
      Login& stored = logins_[guid];
      const uint32_t udpSession = stored.udpSession;
      stored = l;
      stored.udpSession = udp ? from.id() : udpSession;
      ++(udp ? udpLogins_ : tcpLogins_);
    }
    // Logins are answered on their own transport; only the transfer is lossy.
    if (!udp && !tcpLoginAnswers_) return;
    from.reply(udp ? kUriUdpLoginRes : kUriTcpLoginRes, GuidPacket(guid, 0));
  };
  on(kUriTcpLogin, [login](Session& from, WireReader& r) { login(from, r, false); });
  on(kUriUdpLogin, [login](Session& from, WireReader& r) { login(from, r, true); });
  // Stores the data under the file name, or under the url's last segment when the name is empty,
  // replacing any earlier image with that key. The trailing id is recorded and echoed back.
  on(kUriUploadReq, [this](Session& from, WireReader& r) {
    SkipReqHeader(r);
    const std::string url = r.varstr();
    const std::string file = r.varstr();
    std::string data = r.varstr32();
    const std::string s4 = r.varstr();
    {
      std::lock_guard<std::mutex> guard(lock_);
      images_[file.empty() ? FileKey(url) : file] = std::make_shared<const std::string>(std::move(data));
      uploadIds_.push_back(s4);
    }
    WireWriter w;
    Header(w).varstr(url).u16(kResOk).varstr(s4);
    from.reply(kUriUploadRes, w.bytes());
  });
  // The view into the stored image is valid only while its map entry lives, so the packet is built
  // under the lock. A missing image gives an empty body and 404.
  auto downloadRes = [this](Session& from, const std::string& url, const std::string& file, const std::string& id) {
    // The whole packet built once, straight from the stored image: a copy
    // per layer would make the server the slow end of a big download.
    WireWriter w;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = images_.find(file);
      const std::string_view bytes = it == images_.end() ? std::string_view() : std::string_view(*it->second);
      w.reserve(kHeaderBytes + 32 + url.size() + id.size() + bytes.size());
      w.u32(0).u32(kUriDownloadRes).u16(kResOk);
      Header(w).varstr(url).varstr32(bytes).u16(it != images_.end() ? kResOk : kNotFound).varstr(id);
    }
    w.patchU32(0, static_cast<uint32_t>(w.bytes().size()));
    from.send(w.take());
  };
  // The file key always comes from the url here, and the second string is echoed as the id.
  on(kUriDownloadReq, [downloadRes](Session& from, WireReader& r) {
    SkipReqHeader(r);
    const std::string url = r.varstr();
    const std::string s2 = r.varstr();
    downloadRes(from, url, FileKey(url), s2);
  });
  // An unknown guid gets no reply; a known one uses the url, file and task id from its login.
  on(kUriTcpDownloadStart, [this, downloadRes](Session& from, WireReader& r) {
    const std::string guid = r.varstr();
    Login l;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = logins_.find(guid);
      if (it == logins_.end()) return;
      l = it->second;
    }
    downloadRes(from, l.url, l.file, l.taskId);
  });
  on(kUriAliveCheckReq, [this](Session& from, WireReader& r) {
    SkipReqHeader(r);
    // The image counts as alive exactly when one is stored under the url's last segment; the task
    // id and url are echoed back.
    const uint32_t taskId = r.u32();
    const std::string url = r.varstr();
    const bool alive = image(FileKey(url)).has_value();
    WireWriter w;
    Header(w).u8(alive ? 1 : 0).u32(taskId).varstr(url);
    from.reply(kUriAliveCheckRes, w.bytes());
  });
  on(kUriTransmitData, [this](Session& from, WireReader& r) { onUdpData(from, r); });
  on(kUriUdpDownloadStart, [this](Session& from, WireReader& r) { onUdpDownloadStart(from, r); });
  on(kUriTransmitAck, [this](Session& from, WireReader& r) {
    const std::string guid = r.varstr();
    const uint32_t seq = r.u32();
    Datagrams out;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = downloads_.find(guid);
      // Only the session that started the download may acknowledge it. The sender's answer passes
      // through the faults and is sent after the lock is released.
      if (it == downloads_.end() || it->second.session != from.id()) return;
      out = withFaults(it->second.sender.onAck(seq, nowMs()));
    }
    for (std::string& bytes : out) from.send(std::move(bytes));
  });
  // Does not check the session. Erasing the download lets a later start for the same guid begin
  // again.
  on(kUriTransmitFinish, [this](Session&, WireReader& r) {
    const std::string guid = r.varstr();
    std::lock_guard<std::mutex> guard(lock_);
    downloads_.erase(guid);
  });
}

void DataLinkServer::onUdpData(Session& from, WireReader& r) {
  const std::string guid = r.varstr();
  r.u32();
  const uint32_t seq = r.u32();
  const uint32_t inner = r.u32();
  const std::string payload = r.varstr();
  bool finished = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Incoming loss drops the datagram before it is stored or acknowledged, as if it never
    // arrived.
    if (lose()) return;
    auto login = logins_.find(guid);
    if (login == logins_.end()) return;
    // Repeated chunks overwrite the same entry. The end marker's seq is the number of chunks
    // expected.
    Upload& up = uploads_[guid];
    if (!up.stored) {
      if (inner == kUriChunk) {
        WireReader chunk(payload);
        up.chunks[seq] = chunk.varstr();
      } else if (inner == kUriTransmitEnd) {
        up.endSeq = seq;
      }
      // The check passes only when seqs 0 to endSeq-1 are all present: a count of endSeq with the
      // highest key equal to endSeq-1. For example, endSeq 3 with chunks {0,1,2} is stored, while
      // {0,2,5} waits. An end at seq 0 with no chunks stores an empty image.
      if (up.endSeq && up.chunks.size() == *up.endSeq &&
          (up.chunks.empty() || up.chunks.rbegin()->first + 1 == *up.endSeq)) {
        size_t size = 0;
        for (const auto& [n, bytes] : up.chunks) size += bytes.size();
        std::string image;
        image.reserve(size);
        for (const auto& [n, bytes] : up.chunks) image += bytes;
        images_[login->second.file] = std::make_shared<const std::string>(std::move(image));
        up.stored = true;
        // The next upload takes this memory again instead of fresh pages.
        up.chunks.clear();
      }
    }
    // Whatever comes after the end is answered with the finish again.
    finished = up.stored;
  }
  // Every accepted datagram is acknowledged through the faults. Once the image is stored, the
  // acknowledgement is followed by the finish.
  sendUdp(from, MakePacket(kUriTransmitAck, GuidPacket(guid, seq)));
  if (finished) sendUdp(from, MakePacket(kUriTransmitFinish, WireWriter().varstr(guid).u16(kResOk).bytes()));
}

void DataLinkServer::onUdpDownloadStart(Session& from, WireReader& r) {
  const std::string guid = r.varstr();
  Datagrams out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto login = logins_.find(guid);
    // A guid without a login gets no reply, and a start for a guid already downloading is ignored.
    if (login == logins_.end() || downloads_.count(guid)) return;
    auto image = images_.find(login->second.file);
    const bool found = image != images_.end();
    const uint32_t now = nowMs();
    // A missing image gives a sender with no image and 404, which sends only the end marker. The
    // first tick is due 500 ms after the start.
    Download& d = downloads_
                      .try_emplace(guid, Download{from.id(),
                                                  DataLinkSender(guid, found ? image->second : nullptr,
                                                                 found ? kResOk : kNotFound),
                                                  now + DataLinkSender::kTickMs})
                      .first->second;
    out = withFaults(d.sender.start(now));
  }
  // Wakes the ticker so its next wait takes this download's tick time into account.
  wake_.notify_all();
  for (std::string& bytes : out) from.send(std::move(bytes));
}

void DataLinkServer::tickLoop() {
  // The lock is held throughout, except while waiting. Senders are ticked and udp_ is sent to
  // under it.
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    const uint32_t now = nowMs();
    uint32_t wait = DataLinkSender::kTickMs;
    for (auto& [guid, d] : downloads_) {
      // The signed difference still orders times correctly after nowMs wraps. A download not yet
      // due shortens the wait to its own tick time.
      if (static_cast<int32_t>(d.nextTickMs - now) > 0) {
        wait = std::min(wait, d.nextTickMs - now);
        continue;
      }
      // A late tick is not made up for, as a window timer is not.
      d.nextTickMs = now + DataLinkSender::kTickMs;
      // While silent or with UDP off, the due tick is used up without ticking the sender, so its
      // window is not reset.
      if (silent_ || udpOff_) continue;
      for (std::string& bytes : withFaults(d.sender.onTick(now))) udp_->send(d.session, std::move(bytes));
    }
    // Sleeps until the earliest due tick, at most 500 ms. stop and a new download cut the sleep
    // short.
    wake_.wait_for(guard, std::chrono::milliseconds(wait));
  }
}

}  // namespace testserver
