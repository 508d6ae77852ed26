/*
 * Runs the bridge as coroutines on its own server thread, with a TCP acceptor and a UDP socket on
 * one loopback port. Each TCP connection reads one length-prefixed login and answers it. It then
 * either pairs with a waiting connection of the same channel id from another uid, starting two
 * Pump coroutines that copy bytes each way, or waits in tcpWaiting_. UDP datagrams are either
 * logins that create or join a keyed session, or payload forwarded between that session's two
 * endpoints. Counters and options are atomics read and set by tests; the session maps are touched
 * only on the server thread.
 */
#include "testserver/p2p_bridge_relay.h"

#include <cstring>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kUriTcpLogin = 348;
constexpr uint32_t kUriTcpLoginRes = 604;
constexpr uint32_t kUriUdpLogin = 8028;
constexpr uint32_t kUriUdpLoginRes = 8284;
// Upper bound on a TCP login packet's total length, head included.
constexpr uint32_t kMaxLogin = 64 * 1024;

// A u32 count followed by one u16 per port.
void Ports(WireWriter& out, const std::vector<uint16_t>& ports) {
  out.u32(static_cast<uint32_t>(ports.size()));
  for (uint16_t p : ports) out.u16(p);
}

}  // namespace

// acceptor_ is declared before udp_ and tcpPort_, so it is already bound to a system-chosen port
// when they read that port.
P2PBridgeRelay::P2PBridgeRelay()
    : acceptor_(thread_.io(), asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      // The UDP side answers on the TCP side's port number: imlbs names one
      // port for both.
      udp_(thread_.io(), asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                                 acceptor_.local_endpoint().port())),
      tcpPort_(acceptor_.local_endpoint().port()) {
  asio::co_spawn(thread_.io(), AcceptLoop(this), asio::detached);
  asio::co_spawn(thread_.io(), UdpLoop(this), asio::detached);
}

P2PBridgeRelay::~P2PBridgeRelay() { thread_.stop(); }

asio::awaitable<void> P2PBridgeRelay::AcceptLoop(P2PBridgeRelay* self) {
  for (;;) {
    asio::error_code ec;
    auto socket = std::make_shared<asio::ip::tcp::socket>(self->thread_.io());
    co_await self->acceptor_.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    // Any accept error ends the loop for good.
    if (ec) co_return;
    asio::co_spawn(self->thread_.io(), TcpLogin(self, socket), asio::detached);
  }
}

asio::awaitable<void> P2PBridgeRelay::TcpLogin(P2PBridgeRelay* self, std::shared_ptr<asio::ip::tcp::socket> socket) {
  asio::error_code ec;
  uint8_t head[4];
  co_await asio::async_read(*socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // The length is little-endian and counts the 4 head bytes: a value of 32 means 28 more bytes are
  // read.
  const uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t{head[3]} << 24);
  // Lengths under 10 or over kMaxLogin end the coroutine without an answer, releasing the socket.
  if (length < 10 || length > kMaxLogin) co_return;
  std::string packet(length, '\0');
  std::memcpy(packet.data(), head, 4);
  co_await asio::async_read(*socket, asio::buffer(packet.data() + 4, length - 4),
                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  std::optional<PacketView> view = ReadPacket(packet);
  if (!view || view->uri != kUriTcpLogin) co_return;
  // Counted even when tcpSilent_ suppresses the answer; a silent login is never paired.
  ++self->tcpLogins_;
  if (self->tcpSilent_) co_return;
  uint32_t uid = 0;
  std::string channelId;
  uint8_t pconn = 0;
  uint16_t chan = 0xFFFF;
  try {
    WireReader in(view->body);
    uid = in.u32();
    in.varstr();
    in.varstr();
    in.varstr();
    channelId = in.varstr();
    // pconn and chan are optional trailers, defaulting to 0 and 0xFFFF, and are echoed in the
    // answer.
    if (in.left() > 0) pconn = in.u8();
    if (in.left() >= 2) chan = in.u16();
  } catch (const WireError&) {
    co_return;
  }
  WireWriter out;
  out.varstr("127.0.0.1").varstr("").varstr("");
  Ports(out, self->ports());
  out.u8(pconn).u16(chan);
  const std::string answer = MakePacket(kUriTcpLoginRes, out.bytes());
  co_await asio::async_write(*socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // Pairing happens only after the answer is written. The first waiting socket of another uid that
  // is still open is taken, so the same user logging in twice waits twice.
  auto& waiting = self->tcpWaiting_[channelId];
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->uid == uid || !it->socket->is_open()) continue;
    std::shared_ptr<asio::ip::tcp::socket> other = it->socket;
    // The loop returns right after this erase, so the invalidated iterator is never advanced.
    waiting.erase(it);
    // One counter serves both directions, so the drop limit applies to their sum.
    auto bytes = std::make_shared<uint64_t>(0);
    asio::co_spawn(self->thread_.io(), Pump(self, socket, other, bytes), asio::detached);
    asio::co_spawn(self->thread_.io(), Pump(self, other, socket, bytes), asio::detached);
    co_return;
  }
  waiting.push_back({uid, socket});
}

asio::awaitable<void> P2PBridgeRelay::Pump(P2PBridgeRelay* self, std::shared_ptr<asio::ip::tcp::socket> from,
                                           std::shared_ptr<asio::ip::tcp::socket> to,
                                           std::shared_ptr<uint64_t> bytes) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    asio::error_code ec;
    const size_t n = co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const uint64_t limit = self->dropAfter_;
    *bytes += n;
    // A chunk is counted before the check and not written once it crosses: with a limit of 100,
    // chunks of 60 and 50 make 110, the 50 bytes are dropped and both sockets close.
    if (limit != 0 && *bytes > limit) break;
    co_await asio::async_write(*to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    self->forwarded_ += n;
  }
  // Closing both ends makes the opposite Pump's pending read fail, so the pair stops together.
  asio::error_code ignored;
  from->close(ignored);
  to->close(ignored);
}

asio::awaitable<void> P2PBridgeRelay::UdpLoop(P2PBridgeRelay* self) {
  std::vector<char> buffer(65536);
  for (;;) {
    asio::error_code ec;
    asio::ip::udp::endpoint from;
    const size_t n = co_await self->udp_.async_receive_from(asio::buffer(buffer), from,
                                                            asio::redirect_error(asio::use_awaitable, ec));
    // Only cancellation ends the loop; other receive errors are skipped.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    self->onDatagram(std::string(buffer.data(), n), from);
  }
}

void P2PBridgeRelay::onDatagram(const std::string& bytes, const asio::ip::udp::endpoint& from) {
  std::optional<PacketView> view = ReadPacket(bytes);
  // Datagrams that are not logins, readable or not, fall through to forwarding.
  if (view && view->uri == kUriUdpLogin) {
    ++udpLogins_;
    if (udpSilent_) return;
    uint32_t joining = 0;
    std::string channelId;
    uint8_t pconn = 0;
    uint16_t chan = 0xFFFF;
    uint32_t key = 0;
    // Unlike the TCP login, every field through the key is required; a short body gets no answer.
    try {
      WireReader in(view->body);
      in.u32();
      joining = in.u32();
      in.varstr();
      in.varstr();
      in.varstr();
      channelId = in.varstr();
      in.varstr();
      in.u32();
      pconn = in.u8();
      chan = in.u16();
      key = in.u32();
    } catch (const WireError&) {
      return;
    }
    // joining 0 marks the sending side: a repeated login from the same endpoint and channel finds
    // its existing key instead of making a new one.
    if (joining == 0) {
      key = 0;
      for (auto& [k, s] : udpSessions_) {
        if (s.channelId == channelId && s.hasSender && s.sender == from) key = k;
      }
      if (key == 0) {
        // Keys count up from nextKey_, and a new session knows only its sender.
        key = nextKey_++;
        UdpSession& s = udpSessions_[key];
        s.channelId = channelId;
        s.sender = from;
        s.hasSender = true;
      }
    } else {
      auto it = udpSessions_.find(key);
      // A receiver naming an unknown key or another channel is ignored without an answer; a
      // repeated receiver login replaces the stored endpoint.
      if (it == udpSessions_.end() || it->second.channelId != channelId) return;
      it->second.receiver = from;
      it->second.hasReceiver = true;
    }
    WireWriter out;
    out.varstr("").varstr("127.0.0.1").varstr("");
    Ports(out, ports());
    out.varstr("").u8(pconn).u16(chan).u32(key);
    const std::string answer = MakePacket(kUriUdpLoginRes, out.bytes());
    asio::error_code ignored;
    udp_.send_to(asio::buffer(answer), from, 0, ignored);
    return;
  }
  // Forwards through the first complete, undropped session that has the datagram's source as
  // either endpoint; datagrams from any other source are discarded.
  for (auto& [key, s] : udpSessions_) {
    if (!s.hasSender || !s.hasReceiver || s.dropped) continue;
    asio::ip::udp::endpoint to;
    if (from == s.sender) {
      to = s.receiver;
    } else if (from == s.receiver) {
      to = s.sender;
    } else {
      continue;
    }
    s.bytes += bytes.size();
    const uint64_t limit = dropAfter_;
    // Once a session's total passes the limit it stays dropped, and the datagram that crossed it
    // is not sent.
    if (limit != 0 && s.bytes > limit) {
      s.dropped = true;
      return;
    }
    asio::error_code ignored;
    udp_.send_to(asio::buffer(bytes), to, 0, ignored);
    forwarded_ += bytes.size();
    return;
  }
}

void ServeBridgeLists(Script& front, const P2PBridgeRelay& relay) {
  // A body that ends early gets no answer; otherwise transferId, pconn, peer, chan and sender are
  // echoed around the relay's address, ports, listTransport and kTestBridgeId.
  front.on(kUriGetBridge, [&relay](Session& from, const Arrival& packet) {
    std::optional<PacketView> view = ReadPacket(packet.bytes);
    if (!view) return;
    std::string transferId;
    uint8_t pconn = 0;
    uint32_t peer = 0;
    uint16_t chan = 0xFFFF;
    uint8_t sender = 0;
    try {
      WireReader in(view->body);
      transferId = in.varstr();
      in.u32();
      pconn = in.u8();
      peer = in.u32();
      chan = in.u16();
      sender = in.u8();
    } catch (const WireError&) {
      return;
    }
    WireWriter out;
    out.varstr(transferId).varstr("127.0.0.1").varstr("");
    Ports(out, relay.ports());
    out.u32(relay.listTransport()).u32(kTestBridgeId).u8(pconn).u32(peer).u16(chan).u8(sender);
    from.send(MakePacket(kUriGetBridgeRes, out.bytes()));
  });
}

}  // namespace testserver
