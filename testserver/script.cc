/*
 * Listeners call accepted, arrived and endedByPeer, which update the counters and fetch the
 * matching hook or responder under lock_, then run it after the lock is released. Because the lock
 * is not held, a responder or hook may itself call on(), responder() or the counters without
 * blocking on lock_. Each arrival is parsed with ReadPacket to get its uri, then counted, kept
 * when keep_ is set, and dispatched. Tests read the counts and kept arrivals from any thread.
 * clear() resets the record but leaves responders, hooks and keep_ as they are.
 */
#include "testserver/script.h"

#include <atomic>

namespace testserver {

uint32_t NextSessionId() {
  // The counter is a function-local atomic shared by every listener and thread, so the first id
  // handed out is 1 and no two calls get the same id.
  static std::atomic<uint32_t> next{1};
  return next++;
}

Responder Script::responder(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = responders_.find(uri);
  // A copy is returned, so a caller can wrap it in a new responder for the same uri and still call
  // the old one after the entry is replaced.
  return it == responders_.end() ? Responder() : it->second;
}

void Script::on(uint32_t uri, Responder responder) {
  std::lock_guard<std::mutex> guard(lock_);
  // Registering the same uri again replaces the earlier responder.
  responders_[uri] = std::move(responder);
}

void Script::otherwise(Responder responder) {
  std::lock_guard<std::mutex> guard(lock_);
  otherwise_ = std::move(responder);
}

void Script::onAccept(std::function<void(Session&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  acceptHook_ = std::move(hook);
}

Responder Script::Echo() {
  return [](Session& from, const Arrival& packet) { from.send(packet.bytes); };
}

void Script::keepArrivals(bool keep) {
  std::lock_guard<std::mutex> guard(lock_);
  keep_ = keep;
}

void Script::accepted(Session& session) {
  std::function<void(Session&)> hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++accepts_;
    // The hook is copied under the lock and called outside it, so a hook that installs responders
    // does not wait on lock_.
    hook = acceptHook_;
  }
  if (hook) hook(session);
}

void Script::arrived(Session& session, std::string_view bytes) {
  Arrival arrival;
  arrival.session = session.id();
  arrival.udp = session.isUdp();
  arrival.bytes.assign(bytes);
  // When ReadPacket yields nothing, uri and resCode stay 0, so such a packet is counted and
  // dispatched under uri 0.
  if (std::optional<PacketView> view = ReadPacket(bytes)) {
    arrival.uri = view->uri;
    arrival.resCode = view->resCode;
  }
  Responder responder;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++arrived_;
    ++perUri_[arrival.uri];
    if (keep_) arrivals_.push_back(arrival);
    auto it = responders_.find(arrival.uri);
    // An exact uri match wins over otherwise_; with neither set, the packet is only recorded.
    responder = it != responders_.end() ? it->second : otherwise_;
  }
  if (responder) responder(session, arrival);
}

void Script::onPeerEnd(std::function<void(Session&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  peerEndHook_ = std::move(hook);
}

void Script::endedByPeer(Session& session) {
  std::function<void(Session&)> hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    hook = peerEndHook_;
  }
  if (hook) hook(session);
  // Counted once the hook has run, so a caller that waits for the count sees
  // what the hook did with the session.
  std::lock_guard<std::mutex> guard(lock_);
  ++peerEnds_;
}

std::vector<Arrival> Script::arrivals() const {
  std::lock_guard<std::mutex> guard(lock_);
  // This is a copy of the record, so the caller can iterate it while new arrivals are appended.
  return arrivals_;
}

size_t Script::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return arrived_;
}

size_t Script::count(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = perUri_.find(uri);
  return it == perUri_.end() ? 0 : it->second;
}

size_t Script::accepts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return accepts_;
}

size_t Script::peerEnds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peerEnds_;
}

void Script::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  arrivals_.clear();
  arrived_ = 0;
  perUri_.clear();
  accepts_ = 0;
  peerEnds_ = 0;
}

}  // namespace testserver
