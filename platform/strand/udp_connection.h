#pragma once
// A UDP connection: a connected socket to one server, or, made without an
// address, an unconnected socket whose packets name their destination.
// Datagrams that wait in the socket together reach the handler in one run.

#include <asio/ip/udp.hpp>
#include <deque>
#include <set>
#include <vector>

#include "platform/strand/connection.h"

namespace strand {

class UdpConnection : public Connection {
 public:
  UdpConnection(Network& net, ConnAttr attr);

  void start() override;
  void send(PacketRef packet, uint32_t destIp, uint16_t destPort) override;
  void shutdown() override;
  void resume() override;

 private:
  enum class State { kIdle, kOpening, kOpen, kDone };
  struct Pending {
    PacketRef packet;
    uint32_t destIp;
    uint16_t destPort;
  };

  std::shared_ptr<UdpConnection> self();
  void open(const asio::ip::udp::endpoint* peer);
  void failConnect();
  void transmit(PacketRef packet, uint32_t destIp, uint16_t destPort);
  void receive();
  void onReceive(const asio::error_code& ec, size_t n);
  // Adds the datagram of n bytes in rx_ to the run, unless it is dropped.
  void take(size_t n);

  State state_ = State::kIdle;
  bool connected_ = false;
  asio::ip::udp::socket socket_;
  asio::ip::udp::resolver resolver_;
  std::deque<Pending> pending_;
  std::set<asio::ip::udp::endpoint> sentTo_;
  std::vector<uint8_t> rx_;
  asio::ip::udp::endpoint from_;
  bool held_ = false;  // the handler asked to hold: datagrams are dropped and counted
  uint64_t droppedWhileHeld_ = 0;
  int errorsInRow_ = 0;
  std::vector<CNetEvent> run_;  // received, not yet handed over
};

}  // namespace strand
