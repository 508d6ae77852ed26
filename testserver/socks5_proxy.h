#pragma once
// A SOCKS5 proxy on loopback (RFC 1928 CONNECT; RFC 1929 user name and
// password when a user is set) that records what each client asked for.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "testserver/proxy_support.h"

namespace testserver {

class Socks5Proxy {
 public:
  // With an empty user, no authentication is asked for.
  Socks5Proxy(std::string user = {}, std::string password = {});

  uint16_t port() const { return server_.port(); }
  std::vector<ProxyRequest> requests() const { return server_.requests(); }

 private:
  asio::awaitable<void> serve(asio::ip::tcp::socket client);

  ProxyServer server_;
};

}  // namespace testserver
