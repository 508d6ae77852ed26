#pragma once
// A TCP connection: resolve, connect (through a proxy when the attributes name
// one), then whole packets in both directions.

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "platform/strand/connection.h"
#include "platform/strand/stream_framer.h"

namespace strand {

class TcpConnection : public Connection {
 public:
  TcpConnection(Network& net, ConnAttr attr);

  void start() override;
  void send(PacketRef packet, uint32_t destIp, uint16_t destPort) override;
  void shutdown() override;
  void resume() override;

 private:
  enum class State { kIdle, kConnecting, kConnected, kDone };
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

  void readMore();
  void onRead(const asio::error_code& ec, size_t n);
  // False when the connection was closed on the way.
  bool deliverPackets();
  void noteActivity();

  void writeMore();
  void onWritten(const asio::error_code& ec);

  State state_ = State::kIdle;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::resolver resolver_;
  StreamFramer framer_;
  std::deque<PacketRef> queue_;
  std::vector<PacketRef> inFlight_;
  std::vector<asio::const_buffer> gather_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool reading_ = false;
  bool held_ = false;  // the handler asked to hold: no read until resume
  std::chrono::steady_clock::time_point lastActivity_{};
};

}  // namespace strand
