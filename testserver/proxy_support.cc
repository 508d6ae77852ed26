/*
 * Runs the loopback proxies' listener on a thread of its own and starts one coroutine per accepted
 * client, and gives the client handlers the two steps they chain: ConnectTarget reaches the
 * requested host, then Pipe copies bytes between client and target. Requests that handlers record
 * are kept under a mutex, so the test's thread can read them while clients are being served.
 */
#include "testserver/proxy_support.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>

namespace testserver {

// Binding to port 0 lets the system pick a free port. port_ is read from the bound endpoint, so it
// depends on acceptor_ being initialised first, which the member order gives.
ProxyServer::ProxyServer(std::string user, std::string password)
    : user_(std::move(user)),
      password_(std::move(password)),
      acceptor_(thread_.io(), asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      port_(acceptor_.local_endpoint().port()) {}

ProxyServer::~ProxyServer() { thread_.stop(); }

void ProxyServer::start(ServeClient serve) {
  // The accept loop runs detached on the server thread and ends at the first accept error.
  asio::co_spawn(thread_.io(), AcceptEach(acceptor_, std::move(serve)), asio::detached);
}

void ProxyServer::record(ProxyRequest request) {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(std::move(request));
}

std::vector<ProxyRequest> ProxyServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

asio::awaitable<void> ProxyServer::AcceptEach(asio::ip::tcp::acceptor& acceptor, ServeClient serve) {
  for (;;) {
    asio::error_code ec;
    asio::ip::tcp::socket client = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Each client runs as its own coroutine. Its completion handler discards the exception, so a
    // throwing handler ends only that client and the loop keeps accepting.
    asio::co_spawn(acceptor.get_executor(), serve(std::move(client)), [](std::exception_ptr) {});
  }
}

asio::awaitable<bool> ConnectTarget(asio::ip::tcp::socket& target, const std::string& host, uint16_t port) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  asio::error_code ec;
  auto found = co_await resolver.async_resolve(asio::ip::tcp::v4(), host, std::to_string(port),
                                               asio::redirect_error(asio::use_awaitable, ec));
  // Only the first resolved IPv4 endpoint is tried.
  if (ec || found.empty()) co_return false;
  co_await target.async_connect(found.begin()->endpoint(), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

namespace {

asio::awaitable<void> Copy(std::shared_ptr<asio::ip::tcp::socket> from, std::shared_ptr<asio::ip::tcp::socket> to) {
  std::array<char, 16384> buffer;
  asio::error_code ec;
  for (;;) {
    // Reads up to 16384 bytes and writes all of them before reading again. Any error in either
    // direction, end of stream included, ends the loop.
    size_t n = co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    co_await asio::async_write(*to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  // Closing both sockets makes the opposite copy's pending read fail as well, so both directions
  // of a Pipe end together.
  from->close(ec);
  to->close(ec);
}

}  // namespace

asio::awaitable<void> Pipe(asio::ip::tcp::socket a, asio::ip::tcp::socket b) {
  // Shared pointers keep both sockets alive for the detached copy, which may outlive this
  // coroutine's frame.
  auto first = std::make_shared<asio::ip::tcp::socket>(std::move(a));
  auto second = std::make_shared<asio::ip::tcp::socket>(std::move(b));
  // One direction runs detached and the other in this coroutine, so awaiting Pipe returns when the
  // second-to-first copy ends.
  asio::co_spawn(co_await asio::this_coro::executor, Copy(first, second), asio::detached);
  co_await Copy(second, first);
}

}  // namespace testserver
