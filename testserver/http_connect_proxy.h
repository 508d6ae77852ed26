#pragma once
// An HTTP CONNECT proxy on loopback with Basic authentication when a user is
// set; records what each client asked for.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "testserver/proxy_support.h"

namespace testserver {

class HttpConnectProxy {
 public:
  // With an empty user, no authentication is asked for.
  HttpConnectProxy(std::string user = {}, std::string password = {});

  uint16_t port() const { return server_.port(); }
  std::vector<ProxyRequest> requests() const { return server_.requests(); }

 private:
  asio::awaitable<void> serve(asio::ip::tcp::socket client);

  ProxyServer server_;
};

}  // namespace testserver
