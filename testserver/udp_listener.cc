/*
 * Receives datagrams on one socket in a coroutine on the listener's thread, keeps one UdpSession
 * per source endpoint, and passes each datagram to the script. The session map is touched only on
 * that thread: sessionIds() gets its answer through call(), while forget() and with() post their
 * work and return at once.
 */
#include "testserver/udp_listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "testserver/udp_port_reserve.h"

namespace testserver {

UdpListener::UdpListener(Script& script) : UdpListener(script, 0) {}

namespace {

// A port this process holds for it is taken as it lies; any other is bound.
asio::ip::udp::socket OpenSocket(asio::io_context& io, uint16_t port) {
  // Port 0 skips the reservation; a nonnegative result is a socket already bound to the port,
  // adopted as it lies.
  const int held = port != 0 ? TakeReservedUdpPort(port) : -1;
  if (held >= 0) return asio::ip::udp::socket(io, asio::ip::udp::v4(), held);
  return asio::ip::udp::socket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
}

}  // namespace

UdpListener::UdpListener(Script& script, uint16_t port)
    : script_(script), socket_(OpenSocket(thread_.io(), port)), port_(socket_.local_endpoint().port()) {
  asio::co_spawn(thread_.io(), ReceiveLoop(this), asio::detached);
}

UdpListener::~UdpListener() { thread_.stop(); }

asio::awaitable<void> UdpListener::ReceiveLoop(UdpListener* self) {
  std::vector<char> buffer(65536);
  asio::ip::udp::endpoint from;
  for (;;) {
    asio::error_code ec;
    size_t n = co_await self->socket_.async_receive_from(asio::buffer(buffer), from,
                                                          asio::redirect_error(asio::use_awaitable, ec));
    // operation_aborted ends the loop once the socket is closed; any other receive error just
    // skips that datagram.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    // operator[] inserts an empty entry for a new source, so each endpoint gets its session once;
    // a datagram its session's accepts() refuses is not passed on.
    std::unique_ptr<UdpSession>& session = self->sessions_[from];
    if (!session) session = std::make_unique<UdpSession>(self->socket_, from);
    if (session->accepts()) self->script_.arrived(*session, std::string_view(buffer.data(), n));
  }
}

std::vector<uint32_t> UdpListener::sessionIds() {
  std::vector<uint32_t> ids;
  thread_.call([&] {
    for (const auto& [peer, session] : sessions_) ids.push_back(session->id());
  });
  return ids;
}

void UdpListener::forget(uint32_t session) {
  asio::post(thread_.io(), [this, session] {
    std::erase_if(sessions_, [session](const auto& entry) { return entry.second->id() == session; });
  });
}

void UdpListener::with(uint32_t session, std::function<void(Session&)> fn) {
  asio::post(thread_.io(), [this, session, fn = std::move(fn)] {
    for (auto& [peer, s] : sessions_) {
      // An unknown or forgotten session means fn is never called.
      if (s->id() == session) return fn(*s);
    }
  });
}

}  // namespace testserver
