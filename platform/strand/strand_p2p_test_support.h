#pragma once
// Helpers for the tests of Strand's peer-to-peer kinds: an event recorder
// that keeps sources and error numbers, and a lossy UDP relay.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/strand/file_records.h"
#include "platform/strand/strand.h"
#include "platform/strand/strand_p2p.h"
#include "tests/support/wait.h"

namespace strand::testing {

struct P2PEvent {
  uint32_t type = 0;
  std::string bytes;
  uint32_t sourceIp = 0;
  uint16_t sourcePort = 0;
  int errorNo = 0;
  std::string text;
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  Feedback feedback;  // of a feedback event
};

class P2PRecorder : public IEventHandler {
 public:
  int OnEvent(const CNetEvent& ev) override {
    P2PEvent e{ev.type, {}, 0, 0, ev.errorNo, ev.text, ev.word1, ev.word2, ev.feedback ? *ev.feedback : Feedback{}};
    if (ev.packet) {
      e.bytes.assign(reinterpret_cast<const char*>(ev.packet->data()), ev.packet->length());
      e.sourceIp = ev.packet->sourceIp();
      e.sourcePort = ev.packet->sourcePort();
    }
    PacketRelease(ev.packet);
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(e));
    changed_.notify_all();
    return 0;
  }
  // Waits until pred holds over the events so far.
  bool waitUntil(const std::function<bool(const std::vector<P2PEvent>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(testwait::kDeadlineMs)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return pred(events_); });
  }
  size_t count(uint32_t type) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const P2PEvent& e : events_) n += e.type == type;
    return n;
  }
  bool waitCount(uint32_t type, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return waitUntil(
        [&](const std::vector<P2PEvent>& events) {
          size_t seen = 0;
          for (const P2PEvent& e : events) seen += e.type == type;
          return seen >= n;
        },
        limit);
  }
  std::vector<P2PEvent> of(uint32_t type) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<P2PEvent> out;
    for (const P2PEvent& e : events_) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<P2PEvent> events_;
};

inline Packet* MakePacket(const std::string& bytes, uint32_t reserve = 0) {
  Packet* p = PacketAlloc(static_cast<uint32_t>(bytes.size() + reserve));
  std::memset(p->data(), 0, reserve);
  std::memcpy(p->data() + reserve, bytes.data(), bytes.size());
  return p;
}

// A module packet of `length` bytes: its length word first.
inline std::string ModulePacket(uint32_t length, uint32_t tag) {
  std::string bytes(length, static_cast<char>('a' + tag % 26));
  std::memcpy(bytes.data(), &length, 4);
  if (length >= 8) std::memcpy(bytes.data() + 4, &tag, 4);
  return bytes;
}

// Forwards datagrams between a client (whoever sends to `front`) and a fixed
// server address (from `back`), dropping, duplicating and holding back some
// of them as its seeded generator decides.
class LossyRelay {
 public:
  struct Faults {
    int dropPercent = 0;
    int duplicatePercent = 0;
    int reorderPercent = 0;
  };
  LossyRelay(uint16_t serverPort, Faults faults, uint32_t seed)
      : front_(io_, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        back_(io_, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        server_(asio::ip::address_v4::loopback(), serverPort),
        faults_(faults),
        random_(seed) {
    pump(front_, true);
    pump(back_, false);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LossyRelay() {
    io_.stop();
    thread_.join();
  }
  uint16_t frontPort() const { return front_.local_endpoint().port(); }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Side {
    std::vector<uint8_t> rx = std::vector<uint8_t>(65536);
    asio::ip::udp::endpoint from;
    std::vector<uint8_t> heldBack;
  };
  void pump(asio::ip::udp::socket& socket, bool fromClient) {
    Side& side = fromClient ? clientSide_ : serverSide_;
    socket.async_receive_from(asio::buffer(side.rx), side.from, [this, &socket, &side, fromClient](
                                                                    const asio::error_code& ec, size_t n) {
      if (ec) return;
      if (fromClient) client_ = side.from;
      asio::ip::udp::socket& out = fromClient ? back_ : front_;
      const asio::ip::udp::endpoint to = fromClient ? server_ : client_;
      std::vector<uint8_t> datagram(side.rx.begin(), side.rx.begin() + static_cast<std::ptrdiff_t>(n));
      const int roll = static_cast<int>(random_() % 100);
      asio::error_code ignored;
      if (roll < faults_.dropPercent) {
        ++dropped_;
      } else if (roll < faults_.dropPercent + faults_.reorderPercent && side.heldBack.empty()) {
        side.heldBack = std::move(datagram);
      } else {
        out.send_to(asio::buffer(datagram), to, 0, ignored);
        if (roll < faults_.dropPercent + faults_.reorderPercent + faults_.duplicatePercent) {
          out.send_to(asio::buffer(datagram), to, 0, ignored);
        }
        if (!side.heldBack.empty()) {
          out.send_to(asio::buffer(side.heldBack), to, 0, ignored);
          side.heldBack.clear();
        }
      }
      pump(socket, fromClient);
    });
  }

  asio::io_context io_;
  asio::ip::udp::socket front_;
  asio::ip::udp::socket back_;
  asio::ip::udp::endpoint server_;
  asio::ip::udp::endpoint client_;
  Side clientSide_;
  Side serverSide_;
  Faults faults_;
  std::mt19937 random_;
  std::atomic<uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace strand::testing

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

namespace strand::testing {

// Accepts two TCP connections and pipes bytes between them; the bytes from
// the first to the second stop after `limit` (then both are closed).
class TcpPairRelay {
 public:
  // After `limit` bytes from the first side the relay cuts both, or with
  // `stall` only stops forwarding that side, the connections kept open.
  explicit TcpPairRelay(uint64_t limit = UINT64_MAX, bool stall = false)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        a_(io_),
        b_(io_),
        limit_(limit),
        stall_(stall) {
    acceptor_.async_accept(a_, [this](const asio::error_code& ec) {
      if (ec) return;
      acceptor_.async_accept(b_, [this](const asio::error_code& ec2) {
        if (ec2) return;
        pipe(a_, b_, bufA_, true);
        pipe(b_, a_, bufB_, false);
      });
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TcpPairRelay() {
    asio::post(io_, [this] { stopAll(); });
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  bool cut() const { return cut_; }

 private:
  void stopAll() {
    asio::error_code ignored;
    a_.close(ignored);
    b_.close(ignored);
  }
  void pipe(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, std::vector<uint8_t>& buf, bool limited) {
    buf.resize(65536);
    from.async_read_some(asio::buffer(buf), [this, &from, &to, &buf, limited](const asio::error_code& ec, size_t n) {
      if (ec) return stopAll();
      // After the cut the receiving side's bytes go nowhere until it closes.
      if (cut_ && !limited) return pipe(from, to, buf, limited);
      size_t pass = n;
      if (limited) {
        pass = static_cast<size_t>(std::min<uint64_t>(n, limit_ - passed_));
        passed_ += pass;
      }
      asio::error_code wec;
      asio::write(to, asio::buffer(buf.data(), pass), wec);
      if (wec) return stopAll();
      if (limited && passed_ >= limit_ && stall_) return;
      if (limited && passed_ >= limit_) {
        // The receiving side gets all that passed, then the end of its
        // stream (a close with bytes unread would reset it and lose them).
        cut_ = true;
        asio::error_code ignored;
        to.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        from.close(ignored);
        return;
      }
      pipe(from, to, buf, limited);
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket a_;
  asio::ip::tcp::socket b_;
  std::vector<uint8_t> bufA_;
  std::vector<uint8_t> bufB_;
  uint64_t limit_;
  bool stall_;
  uint64_t passed_ = 0;
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

}  // namespace strand::testing
