/*
 * Sends replies for one UDP source through the listener's shared socket, each one fire-and-forget.
 */
#include "testserver/udp_session.h"

#include <memory>

namespace testserver {

UdpSession::UdpSession(asio::ip::udp::socket& socket, asio::ip::udp::endpoint peer)
    : id_(NextSessionId()), socket_(socket), peer_(peer) {}

void UdpSession::send(std::string bytes) {
  if (closed_) return;
  // The shared_ptr captured by the handler keeps the bytes alive until the asynchronous send
  // completes, and send errors are ignored.
  auto keep = std::make_shared<std::string>(std::move(bytes));
  socket_.async_send_to(asio::buffer(*keep), peer_, [keep](const asio::error_code&, size_t) {});
}

}  // namespace testserver
