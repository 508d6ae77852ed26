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
#include "testserver/session_listener.h"
#include "testserver/tcp_session.h"

namespace testserver {

class TcpListener : public SessionListener {
 public:
  explicit TcpListener(Script& script);
  ~TcpListener() override;
  // Ends the listener's thread: no callback of this server runs afterwards.
  void stop() { thread_.stop(); }

  uint16_t port() const override { return port_; }
  std::vector<uint32_t> sessionIds() override;
  void closeAll();
  // Frozen, every session, open or accepted meanwhile, reads and answers
  // nothing while its socket stays open (the kernel still acknowledges), as
  // a hung server does; thawed, they go on.
  void freeze(bool frozen);

 private:
  static asio::awaitable<void> AcceptLoop(TcpListener* self);
  void with(uint32_t session, std::function<void(Session&)> fn) override;

  ServerThread thread_;  // first: stopped before the sockets below go
  Script& script_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
  std::map<uint32_t, std::shared_ptr<TcpSession>> sessions_;  // server thread only
  bool frozen_ = false;                                        // server thread only
};

}  // namespace testserver
