#pragma once
// A TCP connection: resolve, connect (through a proxy when the attributes name
// one), then whole packets in both directions.

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/strand/connection.h"
#include "platform/strand/stream_framer.h"

namespace strand {

class TcpConnection : public Connection {
 public:
  TcpConnection(Network& net, ConnAttr attr);

  void start() override;
  void send(PacketRef packet, uint32_t destIp, uint16_t destPort) override;
  void flushSends() override;
  bool sendNow(PacketRef& packet) override;
  bool sendBurstNow(const uint8_t* data, size_t length) override;
  void drainOutbox() override;
  // Sends what is queued first, then ends; gives the rest up once
  // kCloseFlushMs pass in which the peer took no byte.
  void shutdown() override;
  void resume() override;

 private:
  // Bytes the peer has still to take: queued here, and held by the kernel
  // unacknowledged. Network thread.
  uint64_t leftForPeer();
  // kClosing: closed by the owner, still sending what was queued.
  enum class State { kIdle, kConnecting, kConnected, kClosing, kDone };
  using EndpointThen = void (TcpConnection::*)(const asio::ip::tcp::endpoint&);

  std::shared_ptr<TcpConnection> self();
  void resolve(const std::string& host, uint32_t ip, uint16_t port, EndpointThen then);
  void connectTo(const asio::ip::tcp::endpoint& endpoint);
  void onSocketConnected();
  void startHandshake(const ProxyAttrRecord& proxy);
  void onEstablished(const std::string& leftover);
  void failConnect();
  void lose();
  void end();
  // Ends the closing connection once a period passes in which nothing left.
  void armCloseFlush();
  void armCloseFlush(uint64_t leftNow);

  void readMore();
  void onRead(const asio::error_code& ec, size_t n);
  // False when the connection was closed on the way.
  bool deliverPackets();
  // Hands the gathered packets to the handler in one call.
  void emitBatch();
  void noteActivity();

  // What a write under writeLock_ leaves to do once the lock is let go:
  // handlers are never called under it (they may send on this connection).
  enum class After { kNothing, kLose, kEnd };
  void finish(After after);
  // Writes without blocking until the queue is empty or the socket is full,
  // then waits until it is writable again.
  void writeMore();
  After writeLocked();
  After queueLocked(PacketRef packet);
  // Writes on the caller's thread when nothing sent before waits (the lock
  // taken only when free); the bytes written, or -1 when none could be.
  ssize_t writeNowLocked(const uint8_t* data, size_t length);
  // The unwritten rest of a direct write, ahead of everything sent later.
  void queueRestLocked(PacketRef rest);
  void dropSent(size_t bytes);

  State state_ = State::kIdle;
  // Steady-clock time of the last send offered to sendNow, from any thread.
  std::atomic<int64_t> lastSend_{0};
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  StreamFramer framer_;
  asio::steady_timer closeTimer_;
  std::vector<CNetEvent> batch_;  // received packets on their way to the handler

  // The write side: written by the network thread and by callers of
  // sendNow, always under writeLock_. Taken before the outbox's lock.
  std::mutex writeLock_;
  int fd_ = -1;          // the socket while callers may write to it directly
  std::deque<PacketRef> queue_;
  size_t sentOfFront_ = 0;  // bytes of the front packet already written
  size_t queuedBytes_ = 0;
  uint64_t leftAtArm_ = 0;  // leftForPeer() when the close flush's period began
  bool writing_ = false;  // waiting for the socket to be writable
  std::vector<Outgoing> taken_;  // network thread: the outbox being moved, kept for its capacity

  bool reading_ = false;
  bool held_ = false;  // the handler asked to hold: no read until resume
  std::chrono::steady_clock::time_point lastActivity_{};
};

}  // namespace strand
