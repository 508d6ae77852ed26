#pragma once
// One TCP client of a TcpListener: reads whole packets (framed like Strand),
// hands them to the script, writes in order.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engine/limits.h"
#include "platform/strand/stream_framer.h"
#include "testserver/script.h"

namespace testserver {

class TcpSession : public Session, public std::enable_shared_from_this<TcpSession> {
 public:
  // `forget` is told when the session ends.
  TcpSession(asio::ip::tcp::socket socket, Script& script, std::function<void(uint32_t)> forget);
  void start();

  uint32_t id() const override { return id_; }
  bool isUdp() const override { return false; }
  uint16_t peerPort() const override { return peerPort_; }
  void send(std::string bytes) override;
  // Closes once what was sent before has left.
  void close() override;
  void stall() override;
  void resume() override;

 private:
  static asio::awaitable<void> ReadLoop(std::shared_ptr<TcpSession> self);
  // False when the session ended on the way.
  bool deliver();
  void writeMore();
  void end(bool byPeer);

  uint32_t id_;
  asio::ip::tcp::socket socket_;
  Script& script_;
  std::function<void(uint32_t)> forget_;
  uint16_t peerPort_ = 0;
  strand::StreamFramer framer_{{protocol::kMinPacketSize, protocol::kMaxPacketSize}};
  std::deque<std::string> queue_;
  std::vector<asio::const_buffer> gather_;
  size_t inFlight_ = 0;  // strings at the front of queue_ being written
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
  bool stalled_ = false;
  asio::steady_timer wake_;
};

}  // namespace testserver
