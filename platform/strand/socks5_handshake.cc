/*
 * Drives a SOCKS5 CONNECT over an already connected socket as a chain of asynchronous
 * write-then-read steps. start offers methods; onMethod goes straight to request or sends the user
 * name and password and waits in onAuth; request sends the CONNECT; onReply reads the
 * variable-length bound address before onBound reports success. Every step shares out_ and in_ as
 * its only buffers and ends in finish, which hands done_ its result.
 */
#include "platform/strand/socks5_handshake.h"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "platform/strand/strand_log.h"

namespace strand {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuth = 0;
constexpr uint8_t kUserPass = 2;
constexpr uint8_t kUserPassVersion = 1;
constexpr uint8_t kConnect = 1;
constexpr uint8_t kAtypIpv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIpv6 = 4;

}  // namespace

Socks5Handshake::Socks5Handshake(uint32_t connId, const ProxyAttrRecord& proxy, asio::ip::tcp::socket& socket,
                                 Target target, Done done)
    : connId_(connId),
      user_(proxy.user),
      password_(proxy.password),
      socket_(socket),
      target_(std::move(target)),
      done_(std::move(done)) {}

void Socks5Handshake::start() {
  bool auth = !user_.empty() || !password_.empty();
  // Offers user name and password (method 2) beside no authentication only when either credential
  // is set; the server answers with two bytes, version and chosen method.
  out_ = auth ? std::vector<uint8_t>{kVersion, 2, kNoAuth, kUserPass} : std::vector<uint8_t>{kVersion, 1, kNoAuth};
  exchange(2, &Socks5Handshake::onMethod);
}

void Socks5Handshake::exchange(size_t replyBytes, void (Socks5Handshake::*next)()) {
  // The lambda holds self so the handshake outlives the pending write; out_ must stay unchanged
  // until the write completes.
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(out_), [self, replyBytes, next](const asio::error_code& ec, size_t) {
    if (ec) return self->finish(false, "write failed");
    self->read(replyBytes, next);
  });
}

void Socks5Handshake::read(size_t bytes, void (Socks5Handshake::*next)()) {
  auto self = shared_from_this();
  // in_ is sized to exactly the expected reply, so async_read completes only once all those bytes
  // have arrived.
  in_.assign(bytes, 0);
  asio::async_read(socket_, asio::buffer(in_), [self, next](const asio::error_code& ec, size_t) {
    if (ec) return self->finish(false, "closed the connection");
    ((*self).*next)();
  });
}

void Socks5Handshake::onMethod() {
  if (in_[0] != kVersion) return finish(false, "is not a SOCKS5 server");
  if (in_[1] == kNoAuth) return request();
  // A server that picks user name and password when none was offered, or picks any other method,
  // ends the handshake.
  if (in_[1] != kUserPass || (user_.empty() && password_.empty())) return finish(false, "accepts no offered method");
  out_.clear();
  out_.push_back(kUserPassVersion);
  out_.push_back(static_cast<uint8_t>(user_.size()));
  out_.insert(out_.end(), user_.begin(), user_.end());
  out_.push_back(static_cast<uint8_t>(password_.size()));
  out_.insert(out_.end(), password_.begin(), password_.end());
  exchange(2, &Socks5Handshake::onAuth);
}

void Socks5Handshake::onAuth() {
  // Only the status byte is judged; 0 means accepted.
  if (in_[1] != 0) return finish(false, "refused the user name and password");
  request();
}

void Socks5Handshake::request() {
  out_ = {kVersion, kConnect, 0};
  uint32_t ip = TextToIp(target_.host);
  if (ip != kIpNone) {
    out_.push_back(kAtypIpv4);
    uint8_t bytes[4];
    // ip is already in network order, so its bytes as they lie in memory are the wire order.
    std::memcpy(bytes, &ip, 4);
    out_.insert(out_.end(), bytes, bytes + 4);
  } else {
    if (target_.host.empty() || target_.host.size() > 255) return finish(false, "cannot be given this target name");
    out_.push_back(kAtypDomain);
    out_.push_back(static_cast<uint8_t>(target_.host.size()));
    out_.insert(out_.end(), target_.host.begin(), target_.host.end());
  }
  // The port goes big-endian: 8080 (0x1F90) is sent as 0x1F then 0x90.
  out_.push_back(static_cast<uint8_t>(target_.port >> 8));
  out_.push_back(static_cast<uint8_t>(target_.port));
  // Only the fixed head is read first (version, status, reserved, address type); how much follows
  // depends on the type byte.
  exchange(4, &Socks5Handshake::onReply);
}

void Socks5Handshake::onReply() {
  if (in_[0] != kVersion || in_[1] != 0) return finish(false, "refused the connection");
  switch (in_[3]) {
    case kAtypIpv4:
      return read(4 + 2, &Socks5Handshake::onBound);
    case kAtypIpv6:
      return read(16 + 2, &Socks5Handshake::onBound);
    case kAtypDomain:
      return read(1, &Socks5Handshake::onDomainLength);
    default:
      return finish(false, "sent an unknown address type");
  }
}

// A domain of length 9 needs 9 + 2 = 11 more bytes, the name and the port.
void Socks5Handshake::onDomainLength() { read(size_t(in_[0]) + 2, &Socks5Handshake::onBound); }

// The bound address is read only to drain it from the socket; its value is not used.
void Socks5Handshake::onBound() { finish(true, nullptr); }

void Socks5Handshake::finish(bool ok, const char* why) {
  if (!ok) Log(3, "strand: connection %u: SOCKS5 proxy %s", connId_, why);
  // Moving done_ out first makes any later finish call a no-op.
  Done done = std::move(done_);
  if (done) done(ok, {});
}

}  // namespace strand
