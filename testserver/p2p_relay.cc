/*
 * Runs a loopback relay for tests on its own server thread and answers the front script's
 * relay-list requests. The constructor binds a TCP acceptor and a UDP socket for each address on
 * one shared port number, then starts an accept loop and a datagram loop for each address. Each
 * accepted connection runs TcpSession, which reads a login, pairs with a waiting side of the same
 * channel through tcpWaiting_, and then forwards packets and engine frames to that peer. Each
 * datagram goes to onDatagram, which creates or joins a keyed UdpSession on login and otherwise
 * forwards between the endpoints recorded at the address it arrived on. Both paths share the drop
 * limit through dropNow and the context flags through open.
 */
#include "testserver/p2p_relay.h"

#include <cstring>
#include <optional>
#include <utility>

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
// The top bit of the little-endian head word marks an engine frame instead of a packet; the other
// 31 bits are the whole length, the 4 head bytes included.
constexpr uint32_t kEngineFrameBit = 0x80000000u;
// A length above 16 MiB plus the 4 head bytes ends the session, so one malformed head cannot make
// the relay allocate an unbounded buffer.
constexpr uint32_t kMaxFrame = (16u << 20) + 4;

// Writes a u32 count, then each port as a u16.
void Ports(WireWriter& out, const std::vector<uint16_t>& ports) {
  out.u32(static_cast<uint32_t>(ports.size()));
  for (uint16_t p : ports) out.u16(p);
}

}  // namespace

// bindAll runs first and throws if binding keeps failing, so the loops are only spawned for
// addresses that were actually bound, one pair per entry of acceptors_.
P2PRelay::P2PRelay(Kind kind, RelayAddresses addresses)
    : kind_(kind), addresses_(std::move(addresses)) {
  bindAll();
  for (size_t at = 0; at < acceptors_.size(); ++at) {
    asio::co_spawn(thread_.io(), AcceptLoop(this, at), asio::detached);
    asio::co_spawn(thread_.io(), UdpLoop(this, at), asio::detached);
  }
}

void P2PRelay::bindAll() {
  // The UDP side answers on the TCP side's port number (imlbs names one port
  // for both), and a CNC address takes the same number, any of which a
  // socket of another process may hold: such a port is passed over.
  constexpr int kTries = 64;
  std::vector<asio::ip::address_v4> addresses{asio::ip::make_address_v4(addresses_.ctl)};
  if (!addresses_.cnc.empty()) addresses.push_back(asio::ip::make_address_v4(addresses_.cnc));
  // The first address binds port 0, so the system picks the number, and every later address must
  // take that same number. If any bind fails, the sockets of this attempt are cleared (which
  // closes them) and a fresh number is tried. Example: CTL gets a free port but CNC finds it
  // taken, so the attempt is discarded and the next try starts again from port 0.
  for (int tries = 1;; ++tries) {
    acceptors_.clear();
    udp_.clear();
    asio::error_code ec;
    uint16_t port = 0;
    for (const asio::ip::address_v4& address : addresses) {
      asio::ip::tcp::acceptor acceptor(thread_.io());
      acceptor.open(asio::ip::tcp::v4(), ec);
      if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor.bind(asio::ip::tcp::endpoint(address, port), ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) break;
      port = acceptor.local_endpoint().port();
      acceptors_.push_back(std::move(acceptor));
      asio::ip::udp::socket udp(thread_.io());
      udp.open(asio::ip::udp::v4(), ec);
      if (!ec) udp.bind(asio::ip::udp::endpoint(address, port), ec);
      if (ec) break;
      udp_.push_back(std::move(udp));
    }
    if (!ec) {
      tcpPort_ = port;
      return;
    }
    // After the 64th failed attempt the last error is thrown out of the constructor.
    if (tries == kTries) throw asio::system_error(ec, "bind");
  }
}

// Stopping the thread first keeps coroutines that hold `this` from running while the members are
// destroyed.
P2PRelay::~P2PRelay() { thread_.stop(); }

asio::awaitable<void> P2PRelay::AcceptLoop(P2PRelay* self, size_t at) {
  for (;;) {
    asio::error_code ec;
    auto socket = std::make_shared<asio::ip::tcp::socket>(self->thread_.io());
    // An accept error, including the acceptor being closed when the thread stops, ends this loop
    // for good.
    co_await self->acceptors_[at].async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(self->thread_.io(), TcpSession(self, socket), asio::detached);
  }
}

// The limit is read once and then cleared to 0, so only the first session to pass it is dropped.
// Example: with a limit of 1000, 1000 bytes return false and 1001 return true, and every later
// call returns false until a new limit is set.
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
  // A bridge, or a linkd that gives both sides one sid, forwards at once; otherwise the channel
  // must first have been marked by a context request.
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
    // The head is little-endian. Example: bytes 0C 00 00 80 give a word of 0x8000000C, which is an
    // engine frame of length 12.
    const uint32_t word = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t{head[3]} << 24);
    const bool engine = (word & kEngineFrameBit) != 0;
    const uint32_t length = word & ~kEngineFrameBit;
    // The minimum is 5 bytes for a frame and 10 for a packet. Anything shorter or longer than
    // kMaxFrame closes the connection.
    if (length < (engine ? 5u : 10u) || length > kMaxFrame) break;
    std::string packet(length, '\0');
    // The head is kept in the buffer so the peer receives the bytes exactly as they arrived.
    std::memcpy(packet.data(), head, 4);
    co_await asio::async_read(*socket, asio::buffer(packet.data() + 4, length - 4),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (side->dropped) continue;
    std::optional<PacketView> view;
    // Engine frames are never parsed as packets and leave view empty, so a frame sent before login
    // fails the login check and ends the session.
    if (!engine) view = ReadPacket(packet);
    if (!loggedIn) {
      if (!view || view->uri != uris.tcpLogin) break;
      ++self->tcpLogins_;
      // A silent login is counted but never answered, and loggedIn stays false. Each later packet
      // is therefore handled as another login attempt, and any packet that is not a login ends the
      // session.
      if (self->tcpSilent_) continue;
      uint8_t pconn = 0;
      uint16_t chan = 0xFFFF;
      // Only uid and channel id are kept. The linkd layout has extra u32 fields, and pconn and
      // chan are optional at the end; when absent they default to 0 and 0xFFFF and are echoed back
      // in the answer. A parse failure closes the connection.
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
      out.varstr(self->addresses_.ctl).varstr(self->addresses_.cnc).varstr("");
      Ports(out, self->ports());
      out.u8(pconn).u16(chan);
      const std::string answer = MakePacket(uris.tcpLoginRes, out.bytes());
      co_await asio::async_write(*socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      loggedIn = true;
      // The new side pairs with the first waiting side of the same channel that has another uid
      // and an open socket. The pair is linked both ways through weak pointers and removed from
      // the list; otherwise the new side waits. Waiting entries with closed sockets are passed
      // over but stay in the list.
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
    // A linkd answers the context request itself by echoing its body, and marks the whole channel
    // open for both directions. A bridge forwards this URI like any other packet.
    if (view && view->uri == kUriTcpContext && self->kind_ == Kind::kLinkd) {
      self->contexts_[side->channelId] = true;
      const std::string answer = MakePacket(kUriTcpContextRes, std::string(view->body));
      co_await asio::async_write(*socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    std::shared_ptr<TcpSide> peer = side->peer.lock();
    // Packets that arrive before pairing, or before the context is opened, are thrown away rather
    // than queued.
    if (!peer || !self->open(side->channelId)) continue;
    side->bytes += packet.size();
    // The limit is checked against both directions together, with this packet counted. Example:
    // with a limit of 100, a side at 60 and a peer at 50 make 110, so the session drops and this
    // packet is not forwarded.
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
    // Only bytes that were written successfully are counted, so forwardedAtDrop never includes the
    // packet that triggered the drop.
    self->forwarded_ += packet.size();
    if (engine) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
      std::optional<strand::Frame> frame = strand::ParseFrame(bytes + 4, packet.size() - 4);
      // Of engine frames, only block frames add their data length, which gives the file bytes
      // carried apart from framing.
      if (frame && frame->type == strand::kFrameBlock) self->forwardedBlocks_ += frame->dataLen;
    }
  }
  asio::error_code ignored;
  socket->close(ignored);
  // A dropped side leaves its peer's socket open, so the peer can keep reading until it closes its
  // own end. Otherwise the peer is closed along with this side.
  if (side->dropped) co_return;
  if (std::shared_ptr<TcpSide> peer = side->peer.lock()) peer->socket->close(ignored);
}

asio::awaitable<void> P2PRelay::UdpLoop(P2PRelay* self, size_t at) {
  // 65536 bytes holds any UDP datagram, so a datagram is never cut short.
  std::vector<char> buffer(65536);
  for (;;) {
    asio::error_code ec;
    asio::ip::udp::endpoint from;
    const size_t n = co_await self->udp_[at].async_receive_from(asio::buffer(buffer), from,
                                                                asio::redirect_error(asio::use_awaitable, ec));
    // Only an abort, which comes when the socket is closed, ends the loop; any other receive error
    // is skipped.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    self->onDatagram(std::string(buffer.data(), n), from, at);
  }
}

std::string P2PRelay::redirectFor(size_t at) const {
  // An empty-redirect setting wins over a given redirect. Without either, the answer names the
  // address the login reached, where 0 is CTL and any other index is CNC.
  if (emptyRedirectAt_ >= 0) return std::string();
  if (!addresses_.redirect.empty()) return addresses_.redirect;
  return at == 0 ? addresses_.ctl : addresses_.cnc;
}

void P2PRelay::onDatagram(const std::string& bytes, const asio::ip::udp::endpoint& from, size_t at) {
  const Uris& uris = kind_ == Kind::kBridge ? kBridgeUris : kLinkdUris;
  std::optional<PacketView> view = ReadPacket(bytes);
  // Unlike the TCP login, here pconn, chan and key are all required, and a short body ends
  // handling without an answer.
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
    // A joining value of 0 marks the sender's login, and any key it sends is ignored. The sender
    // reuses its live session for the same channel and uid, recording its source at this address.
    // Example: a sender logged in at CTL under key K that logs in again at CNC gets K once more,
    // with sender[1] now set.
    if (joining == 0) {
      key = 0;
      for (auto& [k, s] : udpSessions_) {
        if (s.channelId == channelId && s.senderUid == uid && !s.dropped) {
          key = k;
          s.sender[at] = from;
        }
      }
      if (key == 0) {
        key = nextKey_++;
        UdpSession& s = udpSessions_[key];
        s.channelId = channelId;
        s.senderUid = uid;
        s.sender[at] = from;
      }
    } else {
      auto it = udpSessions_.find(key);
      // A receiver naming an unknown key, or one from another channel, is neither recorded nor
      // answered.
      if (it == udpSessions_.end() || it->second.channelId != channelId) return;
      it->second.receiver[at] = from;
    }
    // A redirecting relay answers from its CTL address only, one naming no
    // redirect from the address it was given.
    const int answerAt = emptyRedirectAt_;
    // Example: with emptyRedirectAt set to 1, only logins at CNC are answered. With a redirect and
    // no such setting, only CTL answers. With neither, every address answers. The session was
    // updated before this check either way.
    if (answerAt >= 0 ? static_cast<int>(at) != answerAt : !addresses_.redirect.empty() && at != 0) return;
    WireWriter out;
    out.varstr("").varstr(addresses_.ctl).varstr(addresses_.cnc);
    Ports(out, ports());
    // The redirect ip comes after the address strings and the ports, followed by the echoed pconn
    // and chan and then the session key.
    out.varstr(redirectFor(at)).u8(pconn).u16(chan).u32(key);
    const std::string answer = MakePacket(uris.udpLoginRes, out.bytes());
    asio::error_code ignored;
    udp_[at].send_to(asio::buffer(answer), from, 0, ignored);
    return;
  }
  if (view && view->uri == kUriUdpContext && kind_ == Kind::kLinkd) {
    try {
      WireReader in(view->body);
      // The channel id is the first string of the body, and that whole channel opens for
      // forwarding over UDP and TCP alike.
      contexts_[in.varstr()] = true;
    } catch (const WireError&) {
      return;
    }
    const std::string answer = MakePacket(kUriUdpContextRes, std::string(view->body));
    asio::error_code ignored;
    udp_[at].send_to(asio::buffer(answer), from, 0, ignored);
    return;
  }
  // A datagram from a sender goes to the receiver's source at the same address index, and the
  // reverse for the receiver. If the other side has not logged in at that address, the next
  // session is tried. Each datagram is forwarded to at most one session.
  for (auto& [key, s] : udpSessions_) {
    if (s.dropped || !open(s.channelId)) continue;
    std::optional<asio::ip::udp::endpoint> to;
    if (from == s.sender[at]) {
      to = s.receiver[at];
    } else if (from == s.receiver[at]) {
      to = s.sender[at];
    } else {
      continue;
    }
    if (!to) continue;
    s.bytes += bytes.size();
    // A UDP session counts both of its directions in one total, and the datagram that passes the
    // limit is not sent.
    if (dropNow(s.bytes)) {
      s.dropped = true;
      return;
    }
    asio::error_code ignored;
    udp_[at].send_to(asio::buffer(bytes), *to, 0, ignored);
    forwarded_ += bytes.size();
    return;
  }
}

void ServeBridgeLists(Script& front, const P2PRelay& relay) {
  // The handler keeps a reference to relay, which is why the relay must outlive the script's
  // server.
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
      // This u32 is read past and not echoed.
      in.u32();
      pconn = in.u8();
      peer = in.u32();
      chan = in.u16();
      sender = in.u8();
    } catch (const WireError&) {
      return;
    }
    WireWriter out;
    out.varstr(transferId).varstr(relay.ctlIp()).varstr(relay.cncIp());
    Ports(out, relay.ports());
    // After the ports come the transport, the fixed bridge id, and then pconn, peer, chan and
    // sender echoed in the order they were read.
    out.u32(relay.listTransport()).u32(kTestBridgeId).u8(pconn).u32(peer).u16(chan).u8(sender);
    from.send(MakePacket(kUriGetBridgeRes, out.bytes()));
  });
}

void ServeLinkdLists(Script& front, const P2PRelay& relay) {
  // The session that asked first for each (transfer id, channel).
  struct FirstAskers {
    std::mutex mutex;
    std::map<std::pair<std::string, uint16_t>, uint32_t> sessions;
  };
  // The map lives in a shared pointer owned by the handler, so it lasts as long as the handler
  // does; the mutex guards it across calls.
  auto first = std::make_shared<FirstAskers>();
  front.on(kUriGetP2PLinkd, [&relay, first](Session& from, const Arrival& packet) {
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
    out.varstr(transferId).varstr(relay.ctlIp()).varstr(relay.cncIp());
    Ports(out, relay.ports());
    uint32_t sid = 1;
    if (!relay.sameSid()) {
      std::lock_guard<std::mutex> lock(first->mutex);
      // try_emplace keeps the id of the first session that asked. Example: session 11 asks for (T,
      // 3) and gets sid 1; session 12 then gets sid 2; session 11 asking again still gets 1.
      // Another channel starts a separate entry.
      sid = first->sessions.try_emplace({transferId, chan}, from.id()).first->second == from.id() ? 1 : 2;
    }
    // The list carries one entry, so the count written is 1, followed by transport, gid and sid.
    out.u32(1).u32(relay.listTransport()).u32(kTestLinkdGid).u32(sid);
    out.u8(pconn).u32(peer).u16(chan).u8(sender);
    from.send(MakePacket(kUriGetP2PLinkdRes, out.bytes()));
  });
}

}  // namespace testserver
