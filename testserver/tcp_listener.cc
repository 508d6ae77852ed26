#include "testserver/tcp_listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace testserver {

TcpListener::TcpListener(Script& script)
    : script_(script),
      acceptor_(thread_.io(), asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      port_(acceptor_.local_endpoint().port()) {
  asio::co_spawn(thread_.io(), AcceptLoop(this), asio::detached);
}

TcpListener::~TcpListener() { thread_.stop(); }

asio::awaitable<void> TcpListener::AcceptLoop(TcpListener* self) {
  for (;;) {
    asio::error_code ec;
    asio::ip::tcp::socket socket =
        co_await self->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto session = std::make_shared<TcpSession>(std::move(socket), self->script_,
                                                [self](uint32_t id) { self->sessions_.erase(id); });
    self->sessions_[session->id()] = session;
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

void TcpListener::closeAll() {
  for (uint32_t id : sessionIds()) close(id);
}

}  // namespace testserver
