#pragma once
// A loopback HTTP/1.1 server of set replies, for download tests. Each path
// answers as the test set it: the bytes (200), 404, a redirect, a body cut
// off (a Content-Length beyond the bytes sent, then the connection closes)
// or a slow body (headers, then nothing until the server stops). Every other
// path is 404. Port bound at 0; safe to set up and read from the test's
// thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "testserver/server_thread.h"

namespace testserver {

class HttpFileServer {
 public:
  enum class Kind { kBytes, kNotFound, kRedirect, kCutOff, kSlow };
  struct Reply {
    Kind kind = Kind::kBytes;
    std::string body;      // kBytes, kCutOff (what is sent)
    std::string location;  // kRedirect
  };

  HttpFileServer();
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  void set(const std::string& path, Reply reply);
  // Requests that arrived for the path.
  int hits(const std::string& path) const;

 private:
  static asio::awaitable<void> AcceptLoop(HttpFileServer* self);
  static asio::awaitable<void> Serve(HttpFileServer* self, asio::ip::tcp::socket socket);

  ServerThread thread_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
  mutable std::mutex lock_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
};

}  // namespace testserver
