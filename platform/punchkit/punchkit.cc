// libpunchkit.so: our build's punch component. It logs each call; behind the
// test-only exports (or PUNCHKIT_TEST_MODE in the environment) it reports
// failed punches, or "punches" a loopback UDP connection to the peer: the two
// components swap their ports in envelopes relayed through the server and
// hand each side a connection over that socket.

#include "platform/punchkit/punchkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#define PUNCHKIT_EXPORT __attribute__((visibility("default")))

namespace punchkit {
namespace {

// Bounded so a long-lived process cannot grow it without end.
constexpr size_t kJournalBytes = 64 * 1024;

// Test behaviour (punchkit_test_mode): 0 log only, 1 report every punch as
// failed, 2 hand over a loopback UDP connection.
std::atomic<int> g_mode{0};
// Whole-frame messages (URI 51548) still to corrupt before sending.
std::atomic<int> g_corrupt{0};

constexpr uint32_t kEnvelopeUri = 52827;
constexpr uint32_t kFrameUri = 51548;
constexpr char kEnvelopePrefix[] = "punchkit:";
constexpr uint32_t kOffer = 1;
constexpr uint32_t kAnswer = 2;
constexpr size_t kMaxQueued = 1024;

std::string& Journal() {
  static std::string journal;
  return journal;
}

void Log(const std::string& line) {
  std::fprintf(stderr, "punchkit: %s\n", line.c_str());
  std::string& journal = Journal();
  if (journal.size() + line.size() + 1 > kJournalBytes) return;
  journal += line;
  journal += '\n';
}

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

void PutLe(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t GetLe(const std::string& in, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// The module's envelope message: guid, URI, body.
std::string Envelope(const std::string& guid, uint32_t uri, const std::string& body) {
  std::string out;
  PutLe(out, guid.size(), 2);
  out += guid;
  PutLe(out, uri, 4);
  PutLe(out, body.size(), 2);
  out += body;
  return out;
}

// Our offer and answer: the sender's uid and its socket's port.
std::string PortBody(uint32_t uid, uint16_t port) {
  std::string out;
  PutLe(out, uid, 4);
  PutLe(out, port, 2);
  return out;
}

// A UDP socket on 127.0.0.1 with a kernel-chosen port; -1 on failure.
int BindLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool ConnectLoopback(int fd, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A "punched" connection: a connected loopback UDP socket. A reader thread
// hands each datagram to the handler (on its own thread: the module re-posts
// it); datagrams that come before a handler is set are held for it.
class FakeConnection final : public IPunchConnection {
 public:
  FakeConnection(int fd, int id) : fd_(fd), id_(id) { reader_ = std::thread([this] { Read(); }); }

  void Destroy() override { Release(); }
  void Release() override {
    Log("conn-release id=" + std::to_string(id_));
    stop_.store(true);
    reader_.join();
    ::close(fd_);
    delete this;
  }
  bool IsLan() override { return true; }
  void StartClient() override { Log("conn-start-client id=" + std::to_string(id_)); }
  void Reserved4() override {}
  void SendNow(const std::string& packet) override { Write(packet); }
  void Reserved6() override {}
  void Send(const std::string& packet, uint32_t, uint32_t) override { Write(packet); }
  void Commit(const std::string& record) override {
    Log("conn-commit id=" + std::to_string(id_) + " bytes=" + std::to_string(record.size()));
  }
  void SetHandler(IPunchDataHandler* handler) override {
    std::lock_guard<std::mutex> hold(mutex_);
    handler_ = handler;
    if (!handler_) return;
    for (const std::string& packet : held_) handler_->OnPunchData(packet.data(), packet.size());
    held_.clear();
  }
  void FlushSendQueue() override { Log("conn-flush id=" + std::to_string(id_)); }
  int ConnId() override { return id_; }

 private:
  ~FakeConnection() = default;

  void Write(std::string packet) {
    // Header: length 4, URI 4, code 2; a frame body: key, piece, count, data length, data.
    constexpr size_t kData = 10 + 12 + 2;
    if (packet.size() > kData && GetLe(packet, 4, 4) == kFrameUri && GetLe(packet, 14, 4) == 0xFFFFFFFF) {
      int left = g_corrupt.load();
      while (left > 0 && !g_corrupt.compare_exchange_weak(left, left - 1)) {
      }
      if (left > 0) {
        packet[kData] = static_cast<char>(packet[kData] ^ 0x5A);
        Log("conn-corrupt id=" + std::to_string(id_));
      }
    }
    (void)::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
  }

  void Read() {
    std::string buffer(65536, '\0');
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      if (handler_) {
        handler_->OnPunchData(buffer.data(), static_cast<size_t>(n));
      } else if (held_.size() < kMaxQueued) {
        held_.emplace_back(buffer.data(), static_cast<size_t>(n));
      }
    }
  }

  const int fd_;
  const int id_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  IPunchDataHandler* handler_ = nullptr;
  std::deque<std::string> held_;
  std::thread reader_;
};

class PunchComponent final : public IPunchComponent {
 public:
  PunchComponent() { Log("create"); }

  void Release() override {
    Log("release");
    for (auto& [info, ready] : ready_) ready.conn->Release();
    for (auto& [guid, pending] : pending_) ::close(pending.fd);
    delete this;
  }
  void Start() override { Log("start"); }
  void StartPunch(uint32_t peerUid, uint32_t mode, const std::string& guid) override {
    Log("start-punch peer=" + std::to_string(peerUid) + " mode=" + std::to_string(mode) + " guid=" + guid);
    if (g_mode.load() == 2) return Offer(peerUid, guid);
    if (g_mode.load() != 1) return;
    auto it = sessions_.find(guid);
    if (it == sessions_.end() || !it->second) return;
    // Called on the caller's thread, which is the host thread.
    PunchResult result;
    result.result = 0;
    result.peerUid = peerUid;
    result.info = "fake:no-route";
    Log("punch-result peer=" + std::to_string(peerUid) + " result=0");
    it->second->On_PunchResult(result);
  }
  void StopPunch(uint32_t peerUid) override { Log("stop-punch peer=" + std::to_string(peerUid)); }
  void RegisterSession(const std::string& guid, IPunchSink* sink) override {
    Log("register-session guid=" + guid + " sink=" + Hex(sink));
    if (sink) {
      sessions_[guid] = sink;
    } else {
      sessions_.erase(guid);
    }
  }
  void SetPunchHost(IPunchHost* host) override {
    Log("set-punch-host host=" + Hex(host));
    host_ = host;
  }
  void DeliverPunchMessage(const std::string& guid, const PunchMessage& msg) override {
    Log("deliver guid=" + guid);
    const size_t prefix = sizeof kEnvelopePrefix - 1;
    if (guid.compare(0, prefix, kEnvelopePrefix) != 0 || msg.body.size() < 6) return;
    const std::string call = guid.substr(prefix);
    const auto uid = static_cast<uint32_t>(GetLe(msg.body, 0, 4));
    const auto port = static_cast<uint16_t>(GetLe(msg.body, 4, 2));
    if (msg.uri == kOffer) return Answer(uid, port, call);
    if (msg.uri == kAnswer) return Complete(uid, port, call);
  }
  void DetachConnection(uint32_t peerUid, IPunchConnection*& out) override {
    Log("detach peer=" + std::to_string(peerUid));
    out = nullptr;
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      if (it->second.peer != peerUid) continue;
      out = it->second.conn;
      ready_.erase(it);
      return;
    }
  }
  void DetachConnectionByInfo(const std::string& info, IPunchConnection*& out) override {
    Log("detach-by-info info=" + info);
    out = nullptr;
    auto it = ready_.find(info);
    if (it == ready_.end()) return;
    out = it->second.conn;
    ready_.erase(it);
  }

 private:
  struct Pending {
    uint32_t peer = 0;
    int fd = -1;
  };
  struct Ready {
    uint32_t peer = 0;
    IPunchConnection* conn = nullptr;
  };

  ~PunchComponent() = default;

  IPunchSink* Sink(const std::string& guid) const {
    auto it = sessions_.find(guid);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // The requester's side: a socket, and its port offered to the peer.
  void Offer(uint32_t peerUid, const std::string& guid) {
    if (!host_ || pending_.count(guid)) return;
    uint16_t port = 0;
    const int fd = BindLoopback(port);
    if (fd < 0) return;
    pending_[guid] = {peerUid, fd};
    Log("offer peer=" + std::to_string(peerUid) + " port=" + std::to_string(port));
    host_->SendToPeer(peerUid, kEnvelopeUri, Envelope(kEnvelopePrefix + guid, kOffer, PortBody(host_->GetMyUid(), port)));
  }

  // The callee's side: a socket connected to the offered port, answered with
  // its own, and the connection handed to the call at once.
  void Answer(uint32_t peerUid, uint16_t peerPort, const std::string& guid) {
    if (!host_ || answered_.count(guid)) return;  // the server may relay copies
    uint16_t port = 0;
    const int fd = BindLoopback(port);
    if (fd < 0) return;
    if (!ConnectLoopback(fd, peerPort)) {
      ::close(fd);
      return;
    }
    answered_.insert({guid, true});
    host_->SendToPeer(peerUid, kEnvelopeUri, Envelope(kEnvelopePrefix + guid, kAnswer, PortBody(host_->GetMyUid(), port)));
    auto* conn = new FakeConnection(fd, ++connIds_);
    Log("answer peer=" + std::to_string(peerUid) + " port=" + std::to_string(port));
    IPunchSink* sink = Sink(guid);
    if (!sink || !sink->On_DetachConnection(1, peerUid, conn)) ready_["fake:" + guid] = {peerUid, conn};
  }

  // The requester's side again: the answer names the peer's port.
  void Complete(uint32_t peerUid, uint16_t peerPort, const std::string& guid) {
    auto it = pending_.find(guid);
    if (it == pending_.end() || it->second.peer != peerUid) return;
    const int fd = it->second.fd;
    pending_.erase(it);
    if (!ConnectLoopback(fd, peerPort)) {
      ::close(fd);
      return;
    }
    const std::string info = "fake:" + guid;
    ready_[info] = {peerUid, new FakeConnection(fd, ++connIds_)};
    Log("punch-result peer=" + std::to_string(peerUid) + " result=1");
    PunchResult result;
    result.result = 1;
    result.peerUid = peerUid;
    result.info = info;
    if (IPunchSink* sink = Sink(guid)) sink->On_PunchResult(result);
  }

  IPunchHost* host_ = nullptr;
  std::map<std::string, IPunchSink*> sessions_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, bool> answered_;
  std::map<std::string, Ready> ready_;
  int connIds_ = 0;
};

}  // namespace
}  // namespace punchkit

extern "C" {

PUNCHKIT_EXPORT uint32_t CreateInstance(const char* iid, void** out) {
  if (!iid || !out) return punchkit::kFail;
  if (std::strcmp(iid, punchkit::kComponentId) != 0) return punchkit::kNoInterface;
  // Child processes of a test set their behaviour through the environment.
  if (const char* mode = std::getenv("PUNCHKIT_TEST_MODE")) punchkit::g_mode.store(std::atoi(mode));
  if (const char* corrupt = std::getenv("PUNCHKIT_TEST_CORRUPT")) punchkit::g_corrupt.store(std::atoi(corrupt));
  *out = static_cast<punchkit::IPunchComponent*>(new punchkit::PunchComponent);
  return punchkit::kOk;
}

// What the library did so far, one line per call, oldest first.
PUNCHKIT_EXPORT const char* punchkit_journal(void) { return punchkit::Journal().c_str(); }

// Tests only: 1 makes every punch fail at once (reported to the session's
// sink), 2 hands over a loopback UDP connection to the peer's component.
PUNCHKIT_EXPORT void punchkit_test_mode(int mode) { punchkit::g_mode.store(mode); }

// Tests only: the next `count` whole-frame messages sent get a data byte flipped.
PUNCHKIT_EXPORT void punchkit_test_corrupt(int count) { punchkit::g_corrupt.store(count); }

}  // extern "C"
