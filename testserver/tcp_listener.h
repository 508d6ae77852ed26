#pragma once
// A TCP listener on 127.0.0.1, port chosen by the system, on its own thread.
// Clients may be acted on by session id from any thread.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <vector>

#include "testserver/script.h"
#include "testserver/server_thread.h"
#include "testserver/tcp_session.h"

namespace testserver {

class TcpListener {
 public:
  explicit TcpListener(Script& script);
  ~TcpListener();

  uint16_t port() const { return port_; }
  std::vector<uint32_t> sessionIds();
  void send(uint32_t session, std::string bytes);
  void close(uint32_t session);
  void stall(uint32_t session);
  void resume(uint32_t session);
  void closeAll();

 private:
  static asio::awaitable<void> AcceptLoop(TcpListener* self);
  // Runs fn with the session on the server thread, when it still exists.
  void with(uint32_t session, std::function<void(TcpSession&)> fn);

  ServerThread thread_;  // first: stopped before the sockets below go
  Script& script_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
  std::map<uint32_t, std::shared_ptr<TcpSession>> sessions_;  // server thread only
};

}  // namespace testserver
