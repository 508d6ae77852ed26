#pragma once
// A SOCKS5 proxy on loopback (RFC 1928 CONNECT; RFC 1929 user name and
// password when a user is set) that records what each client asked for.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "testserver/proxy_support.h"
#include "testserver/server_thread.h"

namespace testserver {

class Socks5Proxy {
 public:
  // With an empty user, no authentication is asked for.
  Socks5Proxy(std::string user = {}, std::string password = {});
  ~Socks5Proxy();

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
