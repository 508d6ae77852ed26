#pragma once
// A UDP listener on 127.0.0.1, port chosen by the system, on its own thread.
// Each datagram is one packet; each source is one session.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <map>
#include <memory>
#include <vector>

#include "testserver/script.h"
#include "testserver/server_thread.h"
#include "testserver/session_listener.h"
#include "testserver/udp_session.h"

namespace testserver {

class UdpListener : public SessionListener {
 public:
  explicit UdpListener(Script& script);
  // Bound to this port (asio::system_error when it is taken).
  UdpListener(Script& script, uint16_t port);
  ~UdpListener() override;
  // Ends the listener's thread: no callback of this server runs afterwards.
  void stop() { thread_.stop(); }

  uint16_t port() const override { return port_; }
  std::vector<uint32_t> sessionIds() override;
  // Drops the record of a source whose session the server knows has ended;
  // a later datagram from it starts a new session. UDP has no end of its
  // own, so without this a long run keeps every source it ever heard.
  void forget(uint32_t session);

 private:
  static asio::awaitable<void> ReceiveLoop(UdpListener* self);
  void with(uint32_t session, std::function<void(Session&)> fn) override;

  ServerThread thread_;  // first: stopped before the socket goes
  Script& script_;
  asio::ip::udp::socket socket_;
  uint16_t port_;
  std::map<asio::ip::udp::endpoint, std::unique_ptr<UdpSession>> sessions_;  // server thread only
};

}  // namespace testserver
