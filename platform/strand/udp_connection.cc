#include "platform/strand/udp_connection.h"

#include <sys/socket.h>

#include <cstring>

#include "platform/strand/strand_log.h"

namespace strand {
namespace {

constexpr size_t kMaxDatagram = 65536;
// ICMP errors come back as receive errors; only a run of this many without a
// datagram between them ends the socket.
constexpr int kMaxErrorsInRow = 1000;
// Datagrams read and handed over in one run, at most about one read of a
// stream's worth of bytes, so the handler's bound on what waits for it is
// passed by little.
constexpr size_t kMaxRun = 64;
constexpr size_t kMaxRunBytes = 65536;

}  // namespace

UdpConnection::UdpConnection(Network& net, ConnAttr attr)
    : Connection(net, std::move(attr)), socket_(io()), resolver_(io()), rx_(kMaxDatagram) {}

std::shared_ptr<UdpConnection> UdpConnection::self() {
  return std::static_pointer_cast<UdpConnection>(shared_from_this());
}

void UdpConnection::start() {
  if (state_ != State::kIdle) return;
  state_ = State::kOpening;
  const std::string& host = attr().host;
  uint32_t ip = host.empty() ? attr().ip : TextToIp(host);
  if (ip != kIpNone) {
    asio::ip::udp::endpoint peer(ToAddress(ip), attr().port);
    return open(&peer);
  }
  if (host.empty()) return open(nullptr);
  auto me = self();
  resolver_.async_resolve(asio::ip::udp::v4(), host, std::to_string(attr().port),
                          [me, host](const asio::error_code& ec, asio::ip::udp::resolver::results_type found) {
                            if (me->state_ != State::kOpening) return;
                            if (ec || found.empty() || FromAddress(found.begin()->endpoint().address().to_v4()) == kIpNone) {
                              Log(3, "strand: connection %u: host name %s does not resolve", me->id(), host.c_str());
                              return me->failConnect();
                            }
                            asio::ip::udp::endpoint peer = found.begin()->endpoint();
                            me->open(&peer);
                          });
}

void UdpConnection::open(const asio::ip::udp::endpoint* peer) {
  asio::error_code ec;
  socket_.open(asio::ip::udp::v4(), ec);
  if (!ec) {
    if (peer) {
      socket_.connect(*peer, ec);
    } else {
      socket_.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), 0), ec);
    }
  }
  if (ec) {
    Log(3, "strand: connection %u: UDP socket failed: %s", id(), ec.message().c_str());
    return failConnect();
  }
  connected_ = peer != nullptr;
  state_ = State::kOpen;
  asio::ip::udp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) setLocal(local.address().to_v4(), local.port());
  emit(kNetConnected);
  receive();
  while (!pending_.empty() && state_ == State::kOpen) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    transmit(std::move(next.packet), next.destIp, next.destPort);
  }
}

void UdpConnection::failConnect() {
  if (state_ == State::kDone) return;
  shutdown();
  emit(kNetConnectFailed);
}

void UdpConnection::shutdown() {
  state_ = State::kDone;
  asio::error_code ignored;
  resolver_.cancel();
  socket_.close(ignored);
  pending_.clear();
}

void UdpConnection::send(PacketRef packet, uint32_t destIp, uint16_t destPort) {
  if (state_ == State::kDone) return;
  if (state_ != State::kOpen) {
    pending_.push_back({std::move(packet), destIp, destPort});
    return;
  }
  transmit(std::move(packet), destIp, destPort);
}

void UdpConnection::transmit(PacketRef packet, uint32_t destIp, uint16_t destPort) {
  auto buffer = asio::buffer(packet->data(), packet->length());
  // The packet stays alive until the datagram has left. Errors (an ICMP answer
  // to an earlier datagram among them) do not end a UDP connection.
  auto done = [keep = std::move(packet)](const asio::error_code&, size_t) {};
  if (connected_) return socket_.async_send(buffer, std::move(done));
  if (destIp == kIpNone || destPort == 0) {
    Log(2, "strand: connection %u: datagram without destination dropped", id());
    return;
  }
  asio::ip::udp::endpoint dest(ToAddress(destIp), destPort);
  sentTo_.insert(dest);
  socket_.async_send_to(buffer, dest, std::move(done));
}

void UdpConnection::receive() {
  auto me = self();
  socket_.async_receive_from(asio::buffer(rx_), from_,
                             [me](const asio::error_code& ec, size_t n) { me->onReceive(ec, n); });
}

void UdpConnection::onReceive(const asio::error_code& ec, size_t n) {
  if (state_ != State::kOpen || ec == asio::error::operation_aborted) return;
  if (ec) {
    if (++errorsInRow_ >= kMaxErrorsInRow) {
      Log(3, "strand: connection %u: UDP socket keeps failing (%s), closing", id(), ec.message().c_str());
      shutdown();
      emit(kNetClosed);
      return;
    }
    return receive();
  }
  errorsInRow_ = 0;
  take(n);
  // What else has arrived is read now and handed over with it: one call of
  // the handler, and one wake-up of its thread, for the whole run.
  size_t bytes = n;
  for (size_t i = 1; i < kMaxRun && bytes < kMaxRunBytes; ++i) {
    socklen_t length = static_cast<socklen_t>(from_.capacity());
    const ssize_t got =
        ::recvfrom(socket_.native_handle(), rx_.data(), rx_.size(), MSG_DONTWAIT, from_.data(), &length);
    // Nothing more, or an error (an ICMP answer), which ends the run only.
    if (got < 0) break;
    from_.resize(length);
    take(static_cast<size_t>(got));
    bytes += static_cast<size_t>(got);
  }
  if (emitAll(run_)) held_ = true;
  receive();
}

void UdpConnection::take(size_t n) {
  // An unconnected socket takes answers only from where it sent.
  if (!connected_ && !sentTo_.count(from_)) return;
  if (held_) {
    ++droppedWhileHeld_;
    return;
  }
  PacketRef packet(PacketAlloc(static_cast<uint32_t>(n)));
  if (!packet) return;
  std::memcpy(packet->data(), rx_.data(), n);
  CNetEvent& ev = run_.emplace_back();
  ev.type = kNetData;
  ev.connId = id();
  ev.packet = packet.release();
}

void UdpConnection::resume() {
  held_ = false;
  if (droppedWhileHeld_ == 0) return;
  Log(2, "strand: connection %u: %llu datagrams dropped while the receiver was full", id(),
      static_cast<unsigned long long>(droppedWhileHeld_));
  droppedWhileHeld_ = 0;
}

}  // namespace strand
