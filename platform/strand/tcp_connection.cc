#include "platform/strand/tcp_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include <asio/post.hpp>

#include "platform/strand/proxy_handshake.h"
#include "platform/strand/strand_log.h"

namespace strand {
namespace {

// A peer that reads nothing cannot make us hold more than this.
constexpr size_t kMaxQueuedBytes = 64u * 1024 * 1024;
// One write hands the kernel as many packets as it takes at once.
constexpr size_t kMaxGatherPackets = IOV_MAX;
// Partial reads of a big packet are reported as activity at most this often.
constexpr auto kActivityInterval = std::chrono::seconds(1);
// A send this soon after the one before it is part of a burst: it goes to the
// network thread, which writes a burst in few calls.
// Far shorter than any round trip, so a request that follows an answer is
// still written at once.
constexpr auto kBurstGap = std::chrono::microseconds(10);
// Requests this small are written on a caller's thread when they come alone:
// for a small one the hand-over costs more than the write. Middling ones go
// to the network thread, whose gathered writes serve a stream of them better.
constexpr uint32_t kMaxDirectBytes = 512;
// From this size on a packet is worth a write of its own, burst or not: the
// caller's thread writes it when nothing waits before it, saving the hand-over.
constexpr uint32_t kMinBulkBytes = 8192;

}  // namespace

TcpConnection::TcpConnection(Network& net, ConnAttr attr)
    : Connection(net, std::move(attr)),
      socket_(io()),
      resolver_(io()),
      framer_(GetPacketBounds()),
      closeTimer_(io()) {}

std::shared_ptr<TcpConnection> TcpConnection::self() {
  return std::static_pointer_cast<TcpConnection>(shared_from_this());
}

void TcpConnection::start() {
  if (state_ != State::kIdle) return;
  state_ = State::kConnecting;
  const ProxyAttrRecord* p = proxy();
  if (!p) return resolve(attr().host, attr().ip, attr().port, &TcpConnection::connectTo);
  if (p->user.size() > kMaxProxyCredential || p->password.size() > kMaxProxyCredential) {
    Log(3, "strand: connection %u: proxy user name or password longer than %zu bytes", id(), kMaxProxyCredential);
    return failConnect();
  }
  resolve(p->host, kIpNone, p->port, &TcpConnection::connectTo);
}

void TcpConnection::resolve(const std::string& host, uint32_t ip, uint16_t port, EndpointThen then) {
  if (!host.empty()) ip = TextToIp(host);
  if (ip != kIpNone) return (this->*then)(asio::ip::tcp::endpoint(ToAddress(ip), port));
  if (host.empty()) {
    Log(3, "strand: connection %u has no address", id());
    return failConnect();
  }
  auto me = self();
  resolver_.async_resolve(asio::ip::tcp::v4(), host, std::to_string(port),
                          [me, host, then](const asio::error_code& ec, asio::ip::tcp::resolver::results_type found) {
                            if (me->state_ != State::kConnecting) return;
                            // The broadcast address is "no address", whatever a resolver says.
                            if (ec || found.empty() || FromAddress(found.begin()->endpoint().address().to_v4()) == kIpNone) {
                              Log(3, "strand: connection %u: host name %s does not resolve", me->id(), host.c_str());
                              return me->failConnect();
                            }
                            ((*me).*then)(found.begin()->endpoint());
                          });
}

void TcpConnection::connectTo(const asio::ip::tcp::endpoint& endpoint) {
  auto me = self();
  socket_.async_connect(endpoint, [me](const asio::error_code& ec) {
    if (me->state_ != State::kConnecting) return;
    if (ec) return me->failConnect();
    me->onSocketConnected();
  });
}

void TcpConnection::onSocketConnected() {
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  const ProxyAttrRecord* p = proxy();
  if (!p) return onEstablished({});
  startHandshake(*p);
}

void TcpConnection::startHandshake(const ProxyAttrRecord& proxy) {
  ProxyHandshake::Target target{attr().host.empty() ? IpToText(attr().ip) : attr().host, attr().port};
  if (attr().host.empty() && attr().ip == kIpNone) {
    Log(3, "strand: connection %u has no address", id());
    return failConnect();
  }
  auto me = self();
  ProxyHandshake::Make(id(), proxy, socket_, std::move(target), [me](bool ok, std::string leftover) {
    if (me->state_ != State::kConnecting) return;
    if (!ok) return me->failConnect();
    me->onEstablished(leftover);
  })->start();
}

void TcpConnection::onEstablished(const std::string& leftover) {
  state_ = State::kConnected;
  asio::error_code ec;
  asio::ip::tcp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) setLocal(local.address().to_v4(), local.port());
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    fd_ = socket_.native_handle();
  }
  emit(kNetConnected);
  if (!leftover.empty()) {
    std::span<uint8_t> room = framer_.writable();
    size_t n = std::min(room.size(), leftover.size());
    std::memcpy(room.data(), leftover.data(), n);
    framer_.commit(n);
    if (!deliverPackets()) return;
  }
  if (!held_) readMore();
  writeMore();
}

void TcpConnection::end() {
  state_ = State::kDone;
  asio::error_code ignored;
  resolver_.cancel();
  closeTimer_.cancel();
  // Closed under the lock: a caller in sendNow never writes to a closed (or
  // reused) descriptor.
  std::lock_guard<std::mutex> guard(writeLock_);
  fd_ = -1;
  socket_.close(ignored);
  queue_.clear();
  sentOfFront_ = 0;
  queuedBytes_ = 0;
}

void TcpConnection::failConnect() {
  if (state_ == State::kDone) return;
  end();
  emit(kNetConnectFailed);
}

void TcpConnection::lose() {
  if (state_ == State::kDone) return;
  end();
  emit(kNetClosed);
}

void TcpConnection::shutdown() {
  bool empty;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    fd_ = -1;  // what is still sent goes from the queue, in order
    empty = queue_.empty();
  }
  if (state_ != State::kConnected || empty) return end();
  // A request sent just before the close still leaves, unless the peer reads nothing.
  state_ = State::kClosing;
  armCloseFlush();
  writeMore();
}

uint64_t TcpConnection::leftForPeer() {
  // A slow peer may take only what the kernel already holds for it for a
  // while; its acknowledgements count as much as bytes leaving the queue.
  int unacked = 0;
  if (::ioctl(socket_.native_handle(), SIOCOUTQ, &unacked) != 0 || unacked < 0) unacked = 0;
  std::lock_guard<std::mutex> guard(writeLock_);
  return queuedBytes_ - sentOfFront_ + static_cast<uint64_t>(unacked);
}

void TcpConnection::armCloseFlush() { armCloseFlush(leftForPeer()); }

void TcpConnection::armCloseFlush(uint64_t leftNow) {
  // The bound is on a peer that stops reading, not on a slow one: each
  // period in which the peer took bytes earns another.
  leftAtArm_ = leftNow;
  auto me = self();
  closeTimer_.expires_after(std::chrono::milliseconds(kCloseFlushMs));
  closeTimer_.async_wait([me](const asio::error_code& ec) {
    if (ec || me->state_ != State::kClosing) return;
    // The next period counts from this very look, so what the peer takes
    // while this one ends is not lost between the two.
    const uint64_t leftNow = me->leftForPeer();
    const bool moved = leftNow != me->leftAtArm_;
    size_t left;
    {
      std::lock_guard<std::mutex> guard(me->writeLock_);
      left = me->queuedBytes_ - me->sentOfFront_;
    }
    if (moved) {
      Log(1, "strand: connection %u: the peer still reads, %zu bytes left to send", me->id(), left);
      return me->armCloseFlush(leftNow);
    }
    Log(3, "strand: connection %u: the peer took nothing for %u ms, dropping %zu bytes left to send", me->id(),
        kCloseFlushMs, left);
    me->end();
  });
}

void TcpConnection::resume() {
  held_ = false;
  if (state_ == State::kConnected && !reading_) readMore();
}

void TcpConnection::readMore() {
  std::span<uint8_t> room = framer_.writable();
  auto me = self();
  reading_ = true;
  socket_.async_read_some(asio::buffer(room.data(), room.size()),
                          [me](const asio::error_code& ec, size_t n) { me->onRead(ec, n); });
}

void TcpConnection::onRead(const asio::error_code& ec, size_t n) {
  reading_ = false;
  if (state_ != State::kConnected) return;
  if (ec) return lose();
  framer_.commit(n);
  size_t before = framer_.buffered();
  if (!deliverPackets()) return;
  if (framer_.buffered() == before) noteActivity();
  // Held: the peer's bytes wait in the kernel until the handler has room.
  if (!held_) readMore();
}

bool TcpConnection::deliverPackets() {
  for (;;) {
    std::span<const uint8_t> bytes;
    uint32_t announced = 0;
    StreamFramer::Status status = framer_.next(&bytes, &announced);
    if (status == StreamFramer::Status::kNeedMore) {
      emitBatch();
      return true;
    }
    if (status == StreamFramer::Status::kBadLength) {
      emitBatch();
      Log(3, "strand: connection %u announced a packet of %u bytes, closing", id(), announced);
      lose();
      return false;
    }
    Packet* packet = PacketAlloc(static_cast<uint32_t>(bytes.size()));
    if (!packet) {
      emitBatch();
      Log(3, "strand: connection %u: no memory for a packet of %zu bytes, closing", id(), bytes.size());
      lose();
      return false;
    }
    std::memcpy(packet->data(), bytes.data(), bytes.size());
    framer_.consume();
    CNetEvent& ev = batch_.emplace_back();
    ev.connId = id();
    ev.type = kNetData;
    ev.packet = packet;
  }
}

void TcpConnection::emitBatch() {
  // Packets already read are delivered even when held: TCP loses nothing.
  if (emitAll(batch_)) held_ = true;
}

void TcpConnection::noteActivity() {
  auto now = std::chrono::steady_clock::now();
  if (now - lastActivity_ < kActivityInterval) return;
  lastActivity_ = now;
  emit(kNetActivity);
}

void TcpConnection::finish(After after) {
  if (after == After::kLose) lose();
  if (after == After::kEnd) end();
}

TcpConnection::After TcpConnection::queueLocked(PacketRef packet) {
  if (queuedBytes_ + packet->length() > kMaxQueuedBytes) {
    Log(3, "strand: connection %u: more than %zu bytes wait to be sent, closing", id(), kMaxQueuedBytes);
    return After::kLose;
  }
  queuedBytes_ += packet->length();
  queue_.push_back(std::move(packet));
  return After::kNothing;
}

void TcpConnection::send(PacketRef packet, uint32_t, uint16_t) {
  if (state_ == State::kDone) return;
  After after;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    after = queueLocked(std::move(packet));
  }
  finish(after);
}

void TcpConnection::drainOutbox() {
  After after = After::kNothing;
  {
    // Held from taking the outbox to writing it: a caller's sendNow meanwhile
    // would overtake packets that are neither in the outbox nor in the queue.
    std::lock_guard<std::mutex> guard(writeLock_);
    takeOutbox(taken_);
    if (state_ != State::kDone) {
      for (Outgoing& out : taken_) {
        after = queueLocked(std::move(out.packet));
        if (after != After::kNothing) break;
      }
    }
    taken_.clear();
    if (after == After::kNothing) after = writeLocked();
  }
  finish(after);
}

bool TcpConnection::sendNow(PacketRef& packet) {
  const uint32_t length = packet->length();
  // Every send of a burst counts, also those that go to the queue.
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int64_t last = lastSend_.exchange(now, std::memory_order_relaxed);
  if (length > kMaxDirectBytes && length < kMinBulkBytes) return false;
  if (length <= kMaxDirectBytes && now - last < std::chrono::nanoseconds(kBurstGap).count()) return false;
  // Taken only when free: a caller never waits for the network thread's
  // writes, and the queue keeps the order either way.
  std::unique_lock<std::mutex> guard(writeLock_, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  const ssize_t sent = writeNowLocked(packet->data(), packet->length());
  if (sent <= 0) return false;
  if (static_cast<size_t>(sent) == packet->length()) {
    packet.reset();
    return true;
  }
  sentOfFront_ = static_cast<size_t>(sent);
  queueRestLocked(std::move(packet));
  return true;
}

bool TcpConnection::sendBurstNow(const uint8_t* data, size_t length) {
  lastSend_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  std::unique_lock<std::mutex> guard(writeLock_, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  const ssize_t sent = writeNowLocked(data, length);
  if (sent <= 0) return false;
  const size_t left = length - static_cast<size_t>(sent);
  if (left == 0) return true;
  PacketRef rest(PacketAlloc(static_cast<uint32_t>(left)));
  if (!rest) {
    // Part of the burst is on the wire and the rest has nowhere to wait: the
    // stream cannot go on whole.
    Log(3, "strand: connection %u: no memory for the %zu bytes left of a write, closing", id(), left);
    fd_ = -1;
    guard.unlock();
    auto me = self();
    asio::post(io(), [me] { me->lose(); });
    return true;
  }
  std::memcpy(rest->data(), data + sent, left);
  queueRestLocked(std::move(rest));
  return true;
}

ssize_t TcpConnection::writeNowLocked(const uint8_t* data, size_t length) {
  // Only when nothing sent before waits: in the queue, in a write, or in the outbox.
  if (fd_ < 0 || writing_ || !queue_.empty() || !outboxEmpty()) return -1;
  ssize_t sent;
  do {
    sent = ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // Errors are the network thread's to report: it meets them again on its write.
  return sent;
}

void TcpConnection::queueRestLocked(PacketRef rest) {
  queuedBytes_ += rest->length();
  queue_.push_back(std::move(rest));
  auto me = self();
  asio::post(io(), [me] { me->drainOutbox(); });
}

void TcpConnection::flushSends() { writeMore(); }

void TcpConnection::writeMore() {
  After after;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    after = writeLocked();
  }
  finish(after);
}

TcpConnection::After TcpConnection::writeLocked() {
  if (writing_ || (state_ != State::kConnected && state_ != State::kClosing)) return After::kNothing;
  while (!queue_.empty()) {
    std::array<iovec, kMaxGatherPackets> gather;
    size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < gather.size(); ++it, ++count) {
      const size_t skip = count == 0 ? sentOfFront_ : 0;
      gather[count] = {(*it)->data() + skip, (*it)->length() - skip};
    }
    msghdr message{};
    message.msg_iov = gather.data();
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      dropSent(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return After::kLose;
    writing_ = true;
    auto me = self();
    socket_.async_wait(asio::ip::tcp::socket::wait_write, [me](const asio::error_code& ec) {
      After after = After::kNothing;
      {
        std::lock_guard<std::mutex> guard(me->writeLock_);
        me->writing_ = false;
        if (me->state_ != State::kConnected && me->state_ != State::kClosing) return;
        after = ec ? After::kLose : me->writeLocked();
      }
      me->finish(after);
    });
    return After::kNothing;
  }
  return state_ == State::kClosing ? After::kEnd : After::kNothing;
}

void TcpConnection::dropSent(size_t bytes) {
  while (!queue_.empty()) {
    const size_t left = queue_.front()->length() - sentOfFront_;
    if (bytes < left) {
      sentOfFront_ += bytes;
      return;
    }
    bytes -= left;
    queuedBytes_ -= queue_.front()->length();
    queue_.pop_front();
    sentOfFront_ = 0;
  }
}

}  // namespace strand
