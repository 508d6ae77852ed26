/*
 * Runs one accepted TCP connection: a coroutine reads into the framer, hands each complete packet
 * to the script, and parks on a never-expiring timer while stalled, while sends queue up and leave
 * in gathered writes, one write at a time. The read loop and each write handler hold a shared_ptr
 * to the session, so the listener's forget callback can drop its own copy from inside end(). Only
 * end() closes the socket, and it tells the script only when the peer caused it.
 */
#include "testserver/tcp_session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace testserver {

TcpSession::TcpSession(asio::ip::tcp::socket socket, Script& script, std::function<void(uint32_t)> forget)
    : id_(NextSessionId()),
      socket_(std::move(socket)),
      script_(script),
      forget_(std::move(forget)),
      wake_(socket_.get_executor()) {
  asio::error_code ec;
  // Read with an error code, so a connection already reset leaves peerPort_ at 0 instead of
  // throwing; a failure to set no-delay is ignored the same way.
  asio::ip::tcp::endpoint peer = socket_.remote_endpoint(ec);
  if (!ec) peerPort_ = peer.port();
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

void TcpSession::start() { asio::co_spawn(socket_.get_executor(), ReadLoop(shared_from_this()), asio::detached); }

asio::awaitable<void> TcpSession::ReadLoop(std::shared_ptr<TcpSession> self) {
  asio::error_code ec;
  for (;;) {
    while (self->stalled_ && !self->ended_) {
      // Set to the far future, so only resume() or end() cancelling the timer wakes the loop.
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Packets read before a stall wait here until the resume.
    if (self->ended_ || !self->deliver()) co_return;
    // A script callback stalled the session during delivery: go back and wait before reading more.
    if (self->stalled_) continue;
    std::span<uint8_t> room = self->framer_.writable();
    size_t n = co_await self->socket_.async_read_some(asio::buffer(room.data(), room.size()),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    // A local end closes the socket and aborts this read; returning first keeps the aborted read
    // away from the framer.
    if (self->ended_) co_return;
    if (ec) co_return self->end(true);
    self->framer_.commit(n);
  }
}

bool TcpSession::deliver() {
  while (!stalled_) {
    std::span<const uint8_t> packet;
    uint32_t announced = 0;
    strand::StreamFramer::Status status = framer_.next(&packet, &announced);
    if (status == strand::StreamFramer::Status::kNeedMore) return true;
    if (status == strand::StreamFramer::Status::kBadLength) {
      end(false);
      return false;
    }
    // Copied before consume() releases the packet; the script may end or stall the session, which
    // the loop checks right after.
    std::string bytes(reinterpret_cast<const char*>(packet.data()), packet.size());
    framer_.consume();
    script_.arrived(*this, bytes);
    if (ended_) return false;
  }
  return true;
}

void TcpSession::send(std::string bytes) {
  if (ended_ || closing_) return;
  queue_.push_back(std::move(bytes));
  writeMore();
}

void TcpSession::writeMore() {
  if (writing_ || ended_) return;
  if (queue_.empty()) {
    if (closing_) end(false);
    return;
  }
  // Everything queued leaves in one gathered write.
  writing_ = true;
  gather_.clear();
  // The buffers point into the queued strings; a deque keeps existing elements in place on
  // push_back, so a send() during the write lands behind inFlight_ and leaves with the next write,
  // e.g. with "a" and "b" in flight and "c" sent, the handler erases two and then writes "c".
  for (const std::string& bytes : queue_) gather_.push_back(asio::buffer(bytes));
  inFlight_ = queue_.size();
  auto self = shared_from_this();
  asio::async_write(socket_, gather_, [self](const asio::error_code& ec, size_t) {
    self->writing_ = false;
    if (self->ended_) return;
    if (ec) return self->end(true);
    self->queue_.erase(self->queue_.begin(), self->queue_.begin() + static_cast<ptrdiff_t>(self->inFlight_));
    self->writeMore();
  });
}

void TcpSession::close() {
  closing_ = true;
  writeMore();
}

void TcpSession::stall() { stalled_ = true; }

void TcpSession::resume() {
  stalled_ = false;
  wake_.cancel();
}

// Runs at most once: cancelling the timer frees a stalled read loop, clearing the queue drops
// unsent data, and forget_ removes the listener's copy while the loop or a write handler still
// holds the session.
void TcpSession::end(bool byPeer) {
  if (ended_) return;
  ended_ = true;
  asio::error_code ignored;
  socket_.close(ignored);
  wake_.cancel();
  queue_.clear();
  if (byPeer) script_.endedByPeer(*this);
  forget_(id_);
}

}  // namespace testserver
