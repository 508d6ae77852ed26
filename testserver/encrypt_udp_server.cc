/*
 * Opens each envelope packet, registered in the constructor. It reads the sender uid and an
 * encrypted string, decrypts it with the current key and records the inner tag, URI and body as a
 * Carried entry. A login found inside is answered at once. All state sits under one mutex, so
 * setKey, carried, count and unreadable always see whole entries.
 */
#include "testserver/encrypt_udp_server.h"

#include <algorithm>

#include "udp/tea.h"

namespace testserver {

namespace {

constexpr uint32_t kEnvelope = 3351;
constexpr uint32_t kLogin = 4119;
constexpr uint32_t kLoginRes = 4375;
constexpr uint32_t kTeaRounds = 32;

}  // namespace

EncryptUdpServer::EncryptUdpServer() : udp_(script_) {
  script_.on(kEnvelope, [this](Session& from, const Arrival& p) { onEnvelope(from, p); });
}

void EncryptUdpServer::setKey(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  key_ = key;
}

size_t EncryptUdpServer::unreadable() const {
  std::lock_guard<std::mutex> guard(lock_);
  return unreadable_;
}

std::vector<EncryptUdpServer::Carried> EncryptUdpServer::carried() const {
  std::lock_guard<std::mutex> guard(lock_);
  return carried_;
}

size_t EncryptUdpServer::count(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::count_if(carried_.begin(), carried_.end(), [&](const Carried& c) { return c.uri == uri; });
}

void EncryptUdpServer::onEnvelope(Session& from, const Arrival& packet) {
  std::lock_guard<std::mutex> guard(lock_);
  Carried got;
  got.session = from.id();
  try {
    WireReader envelope(ReadPacket(packet.bytes)->body);
    got.uid = envelope.u32();
    std::string plain;
    // A failed decrypt, or a WireError from a short or malformed envelope, only bumps unreadable_
    // and stores nothing.
    if (!tea::Decrypt(envelope.varstr(), key_, kTeaRounds, plain)) {
      ++unreadable_;
      return;
    }
    WireReader inner(plain);
    got.tag = inner.u32();
    got.uri = inner.u32();
    got.body = inner.varstr();
  } catch (const WireError&) {
    ++unreadable_;
    return;
  }
  // The entry is stored before the login answer goes out, so count(kLogin) already includes it
  // when the client sees the reply.
  carried_.push_back(got);
  if (got.uri == kLogin) from.reply(kLoginRes, WireWriter().u32(0).bytes());
}

}  // namespace testserver
