/*
 * Opens an HTTP CONNECT tunnel through a proxy on an already connected socket. start writes the
 * request, reads the reply up to the blank line that ends its header, checks the status line and
 * reports through done. Each async callback holds a shared_ptr to the handshake, so the handshake
 * lives until the last callback has run. start must therefore be called on a handshake already
 * owned by a shared_ptr.
 */
#include "platform/strand/http_connect_handshake.h"

#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <vector>

#include "platform/crypto_lib.h"
#include "platform/strand/strand_log.h"

namespace strand {
namespace {

// A proxy's answer header larger than this is refused.
constexpr size_t kMaxReplyHeader = 16 * 1024;

std::string Base64(const std::string& text) {
  const crypto_lib::Api* c = crypto_lib::Get();
  if (c == nullptr) return {};
  // Base64 needs 4 characters for every 3 bytes, rounded up, plus one for the NUL that
  // EVP_EncodeBlock writes: "u:p" takes 4 + 1. Without the crypto library the credentials come out
  // empty.
  std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
  int n = c->EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), n < 0 ? 0 : static_cast<size_t>(n));
}

// Checks "HTTP/1." and then, after the minor version digit at index 7, " 200" at index 8:
// "HTTP/1.1 200 OK" passes, and "HTTP/1.1 407" does not.
bool IsSuccessStatus(const std::string& statusLine) {
  // "HTTP/1.x 200 ..."
  return statusLine.size() >= 12 && statusLine.compare(0, 7, "HTTP/1.") == 0 && statusLine.compare(8, 4, " 200") == 0;
}

}  // namespace

HttpConnectHandshake::HttpConnectHandshake(uint32_t connId, const ProxyAttrRecord& proxy,
                                           asio::ip::tcp::socket& socket, Target target, Done done)
    : connId_(connId),
      user_(proxy.user),
      password_(proxy.password),
      socket_(socket),
      target_(std::move(target)),
      done_(std::move(done)),
      reply_(kMaxReplyHeader) {}

void HttpConnectHandshake::start() {
  std::string authority = target_.host + ":" + std::to_string(target_.port);
  // request_ is a member because async_write reads it after start returns.
  request_ = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!user_.empty() || !password_.empty()) {
    request_ += "Proxy-Authorization: Basic " + Base64(user_ + ":" + password_) + "\r\n";
  }
  request_ += "\r\n";
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(request_), [self](const asio::error_code& ec, size_t) {
    if (ec) return self->finish(false, "write failed");
    // reply_ is capped at kMaxReplyHeader, so a header without the blank line within that size
    // ends in an error.
    asio::async_read_until(self->socket_, self->reply_, "\r\n\r\n",
                           [self](const asio::error_code& ec, size_t headerBytes) {
                             if (ec) return self->finish(false, "closed the connection or sent too long a header");
                             self->onHeader(headerBytes);
                           });
  });
}

void HttpConnectHandshake::onHeader(size_t headerBytes) {
  const char* begin = static_cast<const char*>(reply_.data().data());
  std::string header(begin, headerBytes);
  // headerBytes runs through the blank line. Bytes read past it belong to the tunnel and go to
  // done as leftover.
  std::string leftover(begin + headerBytes, reply_.size() - headerBytes);
  std::string statusLine = header.substr(0, header.find("\r\n"));
  if (!IsSuccessStatus(statusLine)) return finish(false, "refused the tunnel");
  finish(true, nullptr, std::move(leftover));
}

void HttpConnectHandshake::finish(bool ok, const char* why, std::string leftover) {
  if (!ok) Log(3, "strand: connection %u: HTTP proxy %s", connId_, why);
  // Moving done_ out makes any later finish call do nothing, so done runs at most once.
  Done done = std::move(done_);
  if (done) done(ok, std::move(leftover));
}

}  // namespace strand

