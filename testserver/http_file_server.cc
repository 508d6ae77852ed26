#include "testserver/http_file_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>

namespace testserver {
namespace {

// Cap on the streambuf that holds the request head. If no blank line arrives within 64 KiB, the
// read fails and the connection gets no reply and no hit.
constexpr size_t kMaxRequestHead = 64 * 1024;

// Builds the status line and headers, ending with the blank line. Every reply says Connection:
// close, so one request is served per connection. Each line in extra must end with its own CRLF.
std::string Head(const char* status, size_t length, const std::string& extra = "") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n" + extra + "\r\n";
}

}  // namespace

// thread_ is declared before acceptor_, so its io context exists when the acceptor is built. port_
// is read after the bind, so it holds the port the OS chose.
HttpFileServer::HttpFileServer()
    : acceptor_(thread_.io(), asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      port_(acceptor_.local_endpoint().port()) {
  asio::co_spawn(thread_.io(), AcceptLoop(this), asio::detached);
}

HttpFileServer::~HttpFileServer() { thread_.stop(); }

std::string HttpFileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpFileServer::set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  replies_[path] = std::move(reply);
}

int HttpFileServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// Static and given self, so the coroutine needs no member binding. It runs until accept fails, for
// example when the io context stops.
asio::awaitable<void> HttpFileServer::AcceptLoop(HttpFileServer* self) {
  for (;;) {
    asio::error_code ec;
    asio::ip::tcp::socket socket = co_await self->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Each connection runs detached on the acceptor's executor, so a slow connection does not
    // block further accepts.
    asio::co_spawn(self->acceptor_.get_executor(), Serve(self, std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpFileServer::Serve(HttpFileServer* self, asio::ip::tcp::socket socket) {
  asio::error_code ec;
  asio::streambuf head(kMaxRequestHead);
  co_await asio::async_read_until(socket, head, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // Request line "GET /a.bin HTTP/1.1": start is 3 and end is 10, so path = substr(4, 6) =
  // "/a.bin". Any query string stays in the path. A line with fewer than two spaces gives the path
  // "", which is still counted.
  std::string request(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
  const size_t start = request.find(' ');
  const size_t end = start == std::string::npos ? std::string::npos : request.find(' ', start + 1);
  const std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
  // An unset path falls back to 404.
  Reply reply{Kind::kNotFound, {}, {}};
  {
    // The reply is copied under the lock, so a set() during the write cannot change what this
    // connection sends.
    std::lock_guard<std::mutex> guard(self->lock_);
    ++self->hits_[path];
    auto it = self->replies_.find(path);
    if (it != self->replies_.end()) reply = it->second;
  }
  std::string out;
  switch (reply.kind) {
    case Kind::kBytes: out = Head("200 OK", reply.body.size()) + reply.body; break;
    case Kind::kNotFound: out = Head("404 Not Found", 0); break;
    case Kind::kRedirect: out = Head("302 Found", 0, "Location: " + reply.location + "\r\n"); break;
    // The declared length is 1000 bytes beyond what is sent. With body "abc", Content-Length is
    // 1003, three bytes follow, and then the shutdown below.
    case Kind::kCutOff: out = Head("200 OK", reply.body.size() + 1000) + reply.body; break;
    // Headers only, with a promised 1000-byte body that is never written.
    case Kind::kSlow: out = Head("200 OK", 1000); break;
  }
  co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  if (reply.kind == Kind::kSlow && !ec) {
    // The hour-long wait keeps the connection open with nothing sent, in effect until the server
    // thread stops.
    asio::steady_timer wait(socket.get_executor(), std::chrono::hours(1));
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Errors from shutdown go into ec and are ignored, because the peer may already be gone.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

}  // namespace testserver
