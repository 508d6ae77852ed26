#include "testserver/tcp_listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "testserver/udp_port_reserve.h"

namespace testserver {

namespace {

// The P2P front answers over UDP on its TCP port's number, and a UDP socket
// of another process (tests run side by side) may hold that number: such a
// port is passed over, and the number found is held until the front's UDP
// side takes it.
asio::ip::tcp::acceptor OpenAcceptor(asio::io_context& io) {
  constexpr int kTries = 64;
  const asio::ip::address_v4 loopback = asio::ip::make_address_v4("127.0.0.1");
  for (int tries = 1;; ++tries) {
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(loopback, 0));
    if (ReserveUdpPort(acceptor.local_endpoint().port()) || tries == kTries) return acceptor;
  }
}

}  // namespace

TcpListener::TcpListener(Script& script)
    : script_(script), acceptor_(OpenAcceptor(thread_.io())), port_(acceptor_.local_endpoint().port()) {
  asio::co_spawn(thread_.io(), AcceptLoop(this), asio::detached);
}

TcpListener::~TcpListener() {
  thread_.stop();
  ReleaseUdpPort(port_);
}

asio::awaitable<void> TcpListener::AcceptLoop(TcpListener* self) {
  for (;;) {
    asio::error_code ec;
    asio::ip::tcp::socket socket =
        co_await self->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto session = std::make_shared<TcpSession>(std::move(socket), self->script_,
                                                [self](uint32_t id) { self->sessions_.erase(id); });
    self->sessions_[session->id()] = session;
    if (self->frozen_) session->stall();
    self->script_.accepted(*session);
    session->start();
  }
}

std::vector<uint32_t> TcpListener::sessionIds() {
  std::vector<uint32_t> ids;
  thread_.call([&] {
    for (const auto& [id, session] : sessions_) ids.push_back(id);
  });
  return ids;
}

void TcpListener::with(uint32_t session, std::function<void(Session&)> fn) {
  asio::post(thread_.io(), [this, session, fn = std::move(fn)] {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    std::shared_ptr<TcpSession> keep = it->second;
    fn(*keep);
  });
}

void TcpListener::freeze(bool frozen) {
  thread_.call([&] {
    frozen_ = frozen;
    for (const auto& [id, session] : sessions_) {
      if (frozen) {
        session->stall();
      } else {
        session->resume();
      }
    }
  });
}

void TcpListener::closeAll() {
  for (uint32_t id : sessionIds()) close(id);
}

}  // namespace testserver
