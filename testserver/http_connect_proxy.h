#pragma once
// An HTTP CONNECT proxy on loopback with Basic authentication when a user is
// set; records what each client asked for.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "testserver/proxy_support.h"
#include "testserver/server_thread.h"

namespace testserver {

class HttpConnectProxy {
 public:
  // With an empty user, no authentication is asked for.
  HttpConnectProxy(std::string user = {}, std::string password = {});
  ~HttpConnectProxy();

  uint16_t port() const { return port_; }
  std::vector<ProxyRequest> requests() const { return record_.all(); }

 private:
  asio::awaitable<void> serve(asio::ip::tcp::socket client);

  ServerThread thread_;
  std::string user_;
  std::string password_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
  ProxyRecord record_;
};

}  // namespace testserver
