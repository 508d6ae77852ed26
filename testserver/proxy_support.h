#pragma once
// What the loopback test proxies share: the listening server with the
// credentials it expects and the record of what clients asked for, the
// connection to the target and the byte pipe.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/server_thread.h"

namespace testserver {

struct ProxyRequest {
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 0;
  bool granted = false;
};

using ServeClient = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

// A listener on 127.0.0.1 with a thread of its own. With an empty user name,
// clients need no credentials.
class ProxyServer {
 public:
  ProxyServer(std::string user, std::string password);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;
  // Runs serve for every client on the server's thread; an exception ends
  // only that client.
  void start(ServeClient serve);

  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  void record(ProxyRequest request);
  std::vector<ProxyRequest> requests() const;

 private:
  static asio::awaitable<void> AcceptEach(asio::ip::tcp::acceptor& acceptor, ServeClient serve);

  ServerThread thread_;  // first: stopped before the acceptor goes
  std::string user_;
  std::string password_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
  mutable std::mutex lock_;
  std::vector<ProxyRequest> requests_;
};
// Connects `target` to host:port; false when that fails.
asio::awaitable<bool> ConnectTarget(asio::ip::tcp::socket& target, const std::string& host, uint16_t port);
// Copies bytes both ways until one side ends, then closes both.
asio::awaitable<void> Pipe(asio::ip::tcp::socket a, asio::ip::tcp::socket b);

}  // namespace testserver
