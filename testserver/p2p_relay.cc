#include "testserver/p2p_relay.h"

#include <cstring>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/strand/file_records.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

struct Uris {
  uint32_t tcpLogin, tcpLoginRes, udpLogin, udpLoginRes;
};
constexpr Uris kBridgeUris{348, 604, 8028, 8284};
constexpr Uris kLinkdUris{353, 609, 8033, 8289};
constexpr uint32_t kUriTcpContext = 1377;
constexpr uint32_t kUriTcpContextRes = 1633;
constexpr uint32_t kUriUdpContext = 1889;
constexpr uint32_t kUriUdpContextRes = 2145;
constexpr uint32_t kEngineFrameBit = 0x80000000u;
constexpr uint32_t kMaxFrame = (16u << 20) + 4;

void Ports(WireWriter& out, const std::vector<uint16_t>& ports) {
  out.u32(static_cast<uint32_t>(ports.size()));
  for (uint16_t p : ports) out.u16(p);
}

}  // namespace

P2PRelay::P2PRelay(Kind kind) : kind_(kind), acceptor_(thread_.io()), udp_(thread_.io()) {
  // The UDP side answers on the TCP side's port number (imlbs names one port
  // for both), which a UDP socket of another process may hold: such a port
  // is passed over.
  constexpr int kTries = 64;
  const asio::ip::address_v4 loopback = asio::ip::make_address_v4("127.0.0.1");
  for (int tries = 1;; ++tries) {
    acceptor_ = asio::ip::tcp::acceptor(thread_.io(), asio::ip::tcp::endpoint(loopback, 0));
    asio::error_code ec;
    udp_ = asio::ip::udp::socket(thread_.io());
    udp_.open(asio::ip::udp::v4(), ec);
    if (!ec) udp_.bind(asio::ip::udp::endpoint(loopback, acceptor_.local_endpoint().port()), ec);
    if (!ec) break;
    if (tries == kTries) throw asio::system_error(ec, "bind");
  }
  tcpPort_ = acceptor_.local_endpoint().port();
  asio::co_spawn(thread_.io(), AcceptLoop(this), asio::detached);
  asio::co_spawn(thread_.io(), UdpLoop(this), asio::detached);
}

P2PRelay::~P2PRelay() { thread_.stop(); }

asio::awaitable<void> P2PRelay::AcceptLoop(P2PRelay* self) {
  for (;;) {
    asio::error_code ec;
    auto socket = std::make_shared<asio::ip::tcp::socket>(self->thread_.io());
    co_await self->acceptor_.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(self->thread_.io(), TcpSession(self, socket), asio::detached);
  }
}

bool P2PRelay::dropNow(uint64_t bytes) {
  const uint64_t limit = dropAfter_;
  if (limit == 0 || bytes <= limit) return false;
  dropAfter_ = 0;
  // Tests wait for forwardedAtDrop_ and then read the rest: it goes last.
  blocksAtDrop_ = forwardedBlocks_.load();
  forwardedAtDrop_ = forwarded_.load();
  return true;
}

bool P2PRelay::open(const std::string& channelId) const {
  if (kind_ == Kind::kBridge || sameSid_) return true;
  auto it = contexts_.find(channelId);
  return it != contexts_.end() && it->second;
}

// One TCP side: its login, then its packets and frames one by one, forwarded
// to the paired side (a linkd answers the context request itself).
asio::awaitable<void> P2PRelay::TcpSession(P2PRelay* self, std::shared_ptr<asio::ip::tcp::socket> socket) {
  const Uris& uris = self->kind_ == Kind::kBridge ? kBridgeUris : kLinkdUris;
  auto side = std::make_shared<TcpSide>();
  side->socket = socket;
  bool loggedIn = false;
  for (;;) {
    asio::error_code ec;
    uint8_t head[4];
    co_await asio::async_read(*socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const uint32_t word = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t{head[3]} << 24);
    const bool engine = (word & kEngineFrameBit) != 0;
    const uint32_t length = word & ~kEngineFrameBit;
    if (length < (engine ? 5u : 10u) || length > kMaxFrame) break;
    std::string packet(length, '\0');
    std::memcpy(packet.data(), head, 4);
    co_await asio::async_read(*socket, asio::buffer(packet.data() + 4, length - 4),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (side->dropped) continue;
    std::optional<PacketView> view;
    if (!engine) view = ReadPacket(packet);
    if (!loggedIn) {
      if (!view || view->uri != uris.tcpLogin) break;
      ++self->tcpLogins_;
      if (self->tcpSilent_) continue;
      uint8_t pconn = 0;
      uint16_t chan = 0xFFFF;
      try {
        WireReader in(view->body);
        side->uid = in.u32();
        if (self->kind_ == Kind::kLinkd) in.u32();
        in.varstr();
        in.varstr();
        in.varstr();
        side->channelId = in.varstr();
        if (self->kind_ == Kind::kLinkd) {
          in.u32();
          in.u32();
        }
        if (in.left() > 0) pconn = in.u8();
        if (in.left() >= 2) chan = in.u16();
      } catch (const WireError&) {
        break;
      }
      WireWriter out;
      out.varstr("127.0.0.1").varstr("").varstr("");
      Ports(out, self->ports());
      out.u8(pconn).u16(chan);
      const std::string answer = MakePacket(uris.tcpLoginRes, out.bytes());
      co_await asio::async_write(*socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      loggedIn = true;
      auto& waiting = self->tcpWaiting_[side->channelId];
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if ((*it)->uid == side->uid || !(*it)->socket->is_open()) continue;
        side->peer = *it;
        (*it)->peer = side;
        waiting.erase(it);
        break;
      }
      if (side->peer.expired()) waiting.push_back(side);
      continue;
    }
    if (view && view->uri == kUriTcpContext && self->kind_ == Kind::kLinkd) {
      self->contexts_[side->channelId] = true;
      const std::string answer = MakePacket(kUriTcpContextRes, std::string(view->body));
      co_await asio::async_write(*socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    std::shared_ptr<TcpSide> peer = side->peer.lock();
    if (!peer || !self->open(side->channelId)) continue;
    side->bytes += packet.size();
    if (self->dropNow(side->bytes + peer->bytes)) {
      // Both sides get what was forwarded, then the end of the stream (a
      // close with unread bytes would reset it and lose them).
      side->dropped = peer->dropped = true;
      asio::error_code ignored;
      socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      peer->socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      continue;
    }
    co_await asio::async_write(*peer->socket, asio::buffer(packet), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    self->forwarded_ += packet.size();
    if (engine) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
      std::optional<strand::Frame> frame = strand::ParseFrame(bytes + 4, packet.size() - 4);
      if (frame && frame->type == strand::kFrameBlock) self->forwardedBlocks_ += frame->dataLen;
    }
  }
  asio::error_code ignored;
  socket->close(ignored);
  if (side->dropped) co_return;
  if (std::shared_ptr<TcpSide> peer = side->peer.lock()) peer->socket->close(ignored);
}

asio::awaitable<void> P2PRelay::UdpLoop(P2PRelay* self) {
  std::vector<char> buffer(65536);
  for (;;) {
    asio::error_code ec;
    asio::ip::udp::endpoint from;
    const size_t n = co_await self->udp_.async_receive_from(asio::buffer(buffer), from,
                                                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    self->onDatagram(std::string(buffer.data(), n), from);
  }
}

void P2PRelay::onDatagram(const std::string& bytes, const asio::ip::udp::endpoint& from) {
  const Uris& uris = kind_ == Kind::kBridge ? kBridgeUris : kLinkdUris;
  std::optional<PacketView> view = ReadPacket(bytes);
  if (view && view->uri == uris.udpLogin) {
    ++udpLogins_;
    if (udpSilent_) return;
    uint32_t uid = 0;
    uint32_t joining = 0;
    std::string channelId;
    uint8_t pconn = 0;
    uint16_t chan = 0xFFFF;
    uint32_t key = 0;
    try {
      WireReader in(view->body);
      uid = in.u32();
      joining = in.u32();
      in.varstr();
      in.varstr();
      in.varstr();
      channelId = in.varstr();
      in.varstr();
      in.u32();
      if (kind_ == Kind::kLinkd) {
        in.u32();
        in.u32();
      }
      pconn = in.u8();
      chan = in.u16();
      key = in.u32();
    } catch (const WireError&) {
      return;
    }
    if (joining == 0) {
      key = 0;
      for (auto& [k, s] : udpSessions_) {
        if (s.channelId == channelId && s.hasSender && s.senderUid == uid && !s.dropped) {
          key = k;
          s.sender = from;
        }
      }
      if (key == 0) {
        key = nextKey_++;
        UdpSession& s = udpSessions_[key];
        s.channelId = channelId;
        s.senderUid = uid;
        s.sender = from;
        s.hasSender = true;
      }
    } else {
      auto it = udpSessions_.find(key);
      if (it == udpSessions_.end() || it->second.channelId != channelId) return;
      it->second.receiver = from;
      it->second.hasReceiver = true;
    }
    WireWriter out;
    out.varstr("").varstr("127.0.0.1").varstr("");
    Ports(out, ports());
    out.varstr("").u8(pconn).u16(chan).u32(key);
    const std::string answer = MakePacket(uris.udpLoginRes, out.bytes());
    asio::error_code ignored;
    udp_.send_to(asio::buffer(answer), from, 0, ignored);
    return;
  }
  if (view && view->uri == kUriUdpContext && kind_ == Kind::kLinkd) {
    try {
      WireReader in(view->body);
      contexts_[in.varstr()] = true;
    } catch (const WireError&) {
      return;
    }
    const std::string answer = MakePacket(kUriUdpContextRes, std::string(view->body));
    asio::error_code ignored;
    udp_.send_to(asio::buffer(answer), from, 0, ignored);
    return;
  }
  for (auto& [key, s] : udpSessions_) {
    if (!s.hasSender || !s.hasReceiver || s.dropped || !open(s.channelId)) continue;
    asio::ip::udp::endpoint to;
    if (from == s.sender) {
      to = s.receiver;
    } else if (from == s.receiver) {
      to = s.sender;
    } else {
      continue;
    }
    s.bytes += bytes.size();
    if (dropNow(s.bytes)) {
      s.dropped = true;
      return;
    }
    asio::error_code ignored;
    udp_.send_to(asio::buffer(bytes), to, 0, ignored);
    forwarded_ += bytes.size();
    return;
  }
}

void ServeBridgeLists(Script& front, const P2PRelay& relay) {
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

void ServeLinkdLists(Script& front, const P2PRelay& relay) {
  // Session -> sid, numbered from 1 as sessions first ask; server thread only.
  auto sids = std::make_shared<std::map<uint32_t, uint32_t>>();
  front.on(kUriGetP2PLinkd, [&relay, sids](Session& from, const Arrival& packet) {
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
    const uint32_t next = static_cast<uint32_t>(sids->size() + 1);
    const uint32_t sid = relay.sameSid() ? 1 : sids->emplace(from.id(), next).first->second;
    out.u32(1).u32(relay.listTransport()).u32(kTestLinkdGid).u32(sid);
    out.u8(pconn).u32(peer).u16(chan).u8(sender);
    from.send(MakePacket(kUriGetP2PLinkdRes, out.bytes()));
  });
}

}  // namespace testserver
