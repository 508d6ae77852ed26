#pragma once
// The datagrams of one UDP source at a UdpListener. Replies go back to it.

#include <asio/ip/udp.hpp>

#include "testserver/session.h"

namespace testserver {

class UdpSession : public Session {
 public:
  UdpSession(asio::ip::udp::socket& socket, asio::ip::udp::endpoint peer);

  uint32_t id() const override { return id_; }
  bool isUdp() const override { return true; }
  uint16_t peerPort() const override { return peer_.port(); }
  void send(std::string bytes) override;
  // Datagrams from this source are dropped from now on.
  void close() override { closed_ = true; }
  void stall() override { stalled_ = true; }
  void resume() override { stalled_ = false; }

  bool accepts() const { return !closed_ && !stalled_; }

 private:
  uint32_t id_;
  asio::ip::udp::socket& socket_;
  asio::ip::udp::endpoint peer_;
  bool closed_ = false;
  bool stalled_ = false;
};

}  // namespace testserver
