#pragma once
// What the loopback test proxies share: the record of what clients asked for,
// the accept loop, the connection to the target and the byte pipe.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testserver {

struct ProxyRequest {
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 0;
  bool granted = false;
};

class ProxyRecord {
 public:
  void add(ProxyRequest request);
  std::vector<ProxyRequest> all() const;

 private:
  mutable std::mutex lock_;
  std::vector<ProxyRequest> requests_;
};

using ServeClient = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;
// Runs serve for every client; an exception ends only that client.
asio::awaitable<void> AcceptEach(asio::ip::tcp::acceptor& acceptor, ServeClient serve);
// Connects `target` to host:port; false when that fails.
asio::awaitable<bool> ConnectTarget(asio::ip::tcp::socket& target, const std::string& host, uint16_t port);
// Copies bytes both ways until one side ends, then closes both.
asio::awaitable<void> Pipe(asio::ip::tcp::socket a, asio::ip::tcp::socket b);

}  // namespace testserver
