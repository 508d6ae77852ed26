/*
 * Implements the connection base that the TCP and UDP kinds share: converting network-order
 * integers to asio addresses and back, passing events to the network's delivery calls, and an
 * outbox that any thread fills and the network thread drains. queueSend reports whether the outbox
 * was empty, so a burst of sends needs only one posted drain. drainOutbox swaps the queue out
 * under the lock and sends outside it, then calls flushSends. The local address sits under a
 * separate lock and is readable from any thread.
 */
#include "platform/strand/connection.h"

#include <cstring>

#include "platform/strand/network.h"

namespace strand {

// The integer's bytes are copied as they lie in memory, so an address held in network order keeps
// its octet order; FromAddress does the reverse.
asio::ip::address_v4 ToAddress(uint32_t ip) {
  asio::ip::address_v4::bytes_type bytes;
  std::memcpy(bytes.data(), &ip, sizeof ip);
  return asio::ip::address_v4(bytes);
}

uint32_t FromAddress(const asio::ip::address_v4& address) {
  asio::ip::address_v4::bytes_type bytes = address.to_bytes();
  uint32_t ip;
  std::memcpy(&ip, bytes.data(), sizeof ip);
  return ip;
}

Connection::Connection(Network& net, ConnAttr attr)
    : net_(net), attr_(std::move(attr)), handler_(attr_.handler) {}

// Returns the first proxy record among the attributes, or null when there is none.
const ProxyAttrRecord* Connection::proxy() const {
  for (const AttrRecord& record : attr_.records) {
    if (auto* p = std::get_if<ProxyAttrRecord>(&record)) return p;
  }
  return nullptr;
}

asio::io_context& Connection::io() { return net_.io(); }

bool Connection::emit(uint32_t type, PacketRef packet) {
  return net_.deliver(*this, type, std::move(packet)) == kEventHold;
}

bool Connection::emitAll(std::vector<CNetEvent>& events) {
  // An empty run delivers nothing and reports no hold.
  if (events.empty()) return false;
  // Emptied also when the handler throws: the packets went with the call.
  struct Clear {
    std::vector<CNetEvent>& events;
    ~Clear() { events.clear(); }
  } clear{events};
  return net_.deliverBatch(*this, events.data(), events.size()) == kEventHold;
}
bool Connection::emitEvent(CNetEvent ev) { return net_.deliverEvent(*this, std::move(ev)) == kEventHold; }

bool Connection::queueSend(PacketRef packet, uint32_t destIp, uint16_t destPort) {
  std::lock_guard<std::mutex> guard(outboxLock_);
  bool wasEmpty = outbox_.empty();
  outbox_.push_back({std::move(packet), destIp, destPort});
  return wasEmpty;
}

void Connection::drainOutbox() {
  {
    std::lock_guard<std::mutex> guard(outboxLock_);
    // Swapping under the lock and sending outside it lets other threads keep queueing while this
    // batch goes out; draining_ keeps its capacity between calls.
    draining_.swap(outbox_);
  }
  for (Outgoing& out : draining_) send(std::move(out.packet), out.destIp, out.destPort);
  draining_.clear();
  flushSends();
}

void Connection::takeOutbox(std::vector<Outgoing>& into) {
  std::lock_guard<std::mutex> guard(outboxLock_);
  // An empty target takes the outbox's storage whole instead of moving each entry.
  if (into.empty()) {
    into.swap(outbox_);
    return;
  }
  for (Outgoing& out : outbox_) into.push_back(std::move(out));
  outbox_.clear();
}

bool Connection::outboxEmpty() {
  std::lock_guard<std::mutex> guard(outboxLock_);
  return outbox_.empty();
}

void Connection::setLocal(const asio::ip::address_v4& ip, uint16_t port) {
  std::lock_guard<std::mutex> guard(localLock_);
  hasLocal_ = true;
  localIp_ = FromAddress(ip);
  localPort_ = port;
}

bool Connection::localAddr(uint32_t* ip, uint16_t* port) const {
  std::lock_guard<std::mutex> guard(localLock_);
  // Returns false with both outputs untouched until setLocal has run.
  if (!hasLocal_) return false;
  if (ip) *ip = localIp_;
  if (port) *port = localPort_;
  return true;
}

}  // namespace strand
