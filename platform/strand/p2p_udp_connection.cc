/*
 * Runs a peer-to-peer UDP socket on the network thread. bindNow opens and binds it synchronously,
 * start reports it up, and a wait-for-readable loop follows. Datagrams are read in batches with
 * recvmmsg into pooled buffers. Those that start with kRudpMagic go to the connection's single
 * RudpAssociation or to handshake handling; the rest are emitted as kNetData. The association's
 * outgoing datagrams collect in outbox_ through rudpSend and are sent together by flushOutbox
 * after each step. A 5 ms timer drives the association while one exists. state_ kOpen gates all
 * work, and both shutdown and rudpDead end in kDone.
 */
#include "platform/strand/p2p_udp_connection.h"

#include <netinet/in.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/strand/rx_buffer_pool.h"
#include "platform/strand/strand_log.h"
#include "platform/strand/strand_p2p.h"

namespace strand {
namespace {

// Counts consecutive failed reads; any successful recvmmsg resets the count.
constexpr int kMaxErrorsInRow = 1000;
constexpr std::chrono::milliseconds kTick{5};
// Datagrams read in one go before the others on the network thread get a turn.
constexpr size_t kMaxBatch = 64;
// Socket buffers asked for: a window of large datagrams must fit.
constexpr int kSocketBuffer = 8 << 20;
// Below this many queued bytes the file engine is asked for more.
constexpr size_t kRefillBelow = 4u << 20;

// Monotonic microseconds: all association timing uses this clock.
uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

P2PUdpConnection::P2PUdpConnection(Network& net, ConnAttr attr)
    : Connection(net, std::move(attr)), socket_(io()), timer_(io()) {
  // rudpSend flushes when the outbox reaches kOutbox, so this reservation means push_back never
  // reallocates.
  outbox_.reserve(kOutbox);
  std::random_device seed;
  // The low bit is set so the first tag is nonzero. Each association started from this side takes
  // the next value.
  nextTag_ = seed() | 1;
}

std::shared_ptr<P2PUdpConnection> P2PUdpConnection::self() {
  return std::static_pointer_cast<P2PUdpConnection>(shared_from_this());
}

// On failure the socket is closed, so a later start finds it shut and emits kNetConnectFailed. The
// buffer size requests may fail without harm. The local endpoint gives the port actually bound,
// which differs from localPort when that is 0.
bool P2PUdpConnection::bindNow(int* error) {
  asio::error_code ec;
  socket_.open(asio::ip::udp::v4(), ec);
  if (!ec) socket_.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), attr().localPort), ec);
  if (!ec) socket_.non_blocking(true, ec);
  if (ec) {
    *error = ec.value();
    asio::error_code ignored;
    socket_.close(ignored);
    return false;
  }
  asio::error_code ignored;
  socket_.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  socket_.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
  // The system may give less than asked: the association's window follows
  // what it gave (as the kernel counts it, its bookkeeping included).
  int given = 0;
  socklen_t givenLen = sizeof given;
  if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &given, &givenLen) == 0 && given > 0) {
    receiveBuffer_ = static_cast<size_t>(given);
  }
  asio::ip::udp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) setLocal(local.address().to_v4(), local.port());
  return true;
}

// A socket that is not open, because bindNow never ran or failed, ends the connection at once.
// Otherwise it is reported connected immediately, since plain UDP has no handshake.
void P2PUdpConnection::start() {
  if (state_ != State::kIdle) return;
  if (!socket_.is_open()) {
    state_ = State::kDone;
    emit(kNetConnectFailed);
    return;
  }
  state_ = State::kOpen;
  emit(kNetConnected);
  receive();
}

// The association is closed while the state is still kOpen so that its closing datagrams reach the
// outbox and are flushed. Once the state is kDone, flushOutbox discards entries instead of sending
// them. Closing the socket and cancelling the timer make their pending handlers find kDone.
void P2PUdpConnection::shutdown() {
  FileEngine::Instance().detach(*this);
  if (assoc_ && state_ == State::kOpen) assoc_->close();
  flushOutbox();
  state_ = State::kDone;
  asio::error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
  assoc_.reset();
}

// Clears the hold that deliver sets when emit returns true. Datagrams dropped while held are
// logged here, once.
void P2PUdpConnection::resume() {
  held_ = false;
  if (droppedWhileHeld_ == 0) return;
  Log(2, "strand: connection %u: %llu datagrams dropped while the receiver was full", id(),
      static_cast<unsigned long long>(droppedWhileHeld_));
  droppedWhileHeld_ = 0;
}

void P2PUdpConnection::sendTo(const uint8_t* data, size_t len, const asio::ip::udp::endpoint& to) {
  // Flushing first keeps association datagrams queued earlier ahead of this one.
  flushOutbox();
  asio::error_code ec;
  socket_.send_to(asio::buffer(data, len), to, 0, ec);
  // A full socket buffer loses the datagram, as the network would.
  if (ec && ++sendDrops_ % 1000 == 1) {
    Log(2, "strand: connection %u: datagram not sent (%s)", id(), ec.message().c_str());
  }
}

// The destination is the explicit address if given, else the association's peer. With neither, the
// datagram is dropped.
void P2PUdpConnection::send(PacketRef packet, uint32_t destIp, uint16_t destPort) {
  if (state_ != State::kOpen) return;
  asio::ip::udp::endpoint to;
  if (destIp != kIpNone && destPort != 0) {
    to = asio::ip::udp::endpoint(ToAddress(destIp), destPort);
  } else if (assoc_) {
    to = assocPeer_;
  } else {
    Log(2, "strand: connection %u: datagram without destination dropped", id());
    return;
  }
  sendTo(packet->data(), packet->length(), to);
}

void P2PUdpConnection::msgSend(PacketRef packet, uint32_t type, uint32_t flag) {
  if (state_ != State::kOpen) return;
  // A reliable message skips its kUdtReserve-byte header and needs an existing association; this
  // path never starts one.
  if (type == kMsgSendUdt) {
    if (packet->length() < kUdtReserve) return;
    if (!assoc_) {
      Log(2, "strand: connection %u: reliable send without an association dropped", id());
      return;
    }
    return sendReliable(packet->data() + kUdtReserve, packet->length() - kUdtReserve);
  }
  // The module packet states its own length; the buffer may be larger.
  uint32_t length = packet->length();
  // Example: a 200-byte buffer whose first word states 120 sends 120 bytes. A stated value below 4
  // or above 200 leaves all 200.
  if (length >= 4) {
    const uint32_t stated = Get32(packet->data());
    if (stated >= 4 && stated <= length) length = stated;
  }
  asio::ip::udp::endpoint to = assocPeer_;
  if (packet->destIp() != kIpNone && packet->destPort() != 0) {
    to = asio::ip::udp::endpoint(ToAddress(packet->destIp()), packet->destPort());
  } else if (!assoc_) {
    Log(2, "strand: connection %u: datagram without destination dropped", id());
    return;
  }
  // With flag 0 the datagram goes out plain. Otherwise it goes reliably, starting an association
  // toward `to` with the bound key when there is none.
  if (flag == 0) return sendTo(packet->data(), length, to);
  if (!assoc_) {
    const RudpHello hello = ownHello(boundKey_);
    beginAssociation(to);
    startAssociation(std::make_unique<RudpAssociation>(*this, nextTag_++, hello, payloadFor(to), NowUs()));
  } else if (to != assocPeer_) {
    Log(2, "strand: connection %u: reliable datagram for another peer than the association's dropped", id());
    return;
  }
  sendReliable(packet->data(), length);
}

void P2PUdpConnection::associateForFiles(uint32_t ip, uint16_t port) {
  // Only the active side starts an association. A passive side waits for the peer's handshake in
  // mayAccept.
  if (state_ != State::kOpen || assoc_ || attr().ext->passive == 1) return;
  const asio::ip::udp::endpoint peer(ToAddress(ip), port);
  const RudpHello hello = ownHello(boundKey_);
  beginAssociation(peer);
  startAssociation(std::make_unique<RudpAssociation>(*this, nextTag_++, hello, payloadFor(peer), NowUs()));
  flushOutbox();
}

// Callers ensure assoc_ is set. flush turns the message into datagrams through rudpSend, and those
// are sent right after.
void P2PUdpConnection::sendReliable(const uint8_t* data, size_t len) {
  if (!assoc_->sendMessage(data, len, 0)) {
    Log(2, "strand: connection %u: reliable send of %zu bytes refused (queue full or too large)", id(), len);
    return;
  }
  assoc_->flush(NowUs());
  flushOutbox();
}

bool P2PUdpConnection::sendFrame(std::vector<uint8_t>&& frame) {
  // Frames sent here must have an association; one is never started for them.
  if (state_ != State::kOpen || !assoc_ || frame.size() < kFrameReserve) return false;
  const size_t len = frame.size() - kFrameReserve;
  // The frame is sent from where it lies: the segments share it.
  // When the last segment is gone the buffer is kept for the next block.
  RudpBytes shared(new std::vector<uint8_t>(std::move(frame)), [](const std::vector<uint8_t>* bytes) {
    GiveBackFrameBuffer(std::move(*const_cast<std::vector<uint8_t>*>(bytes)));
    delete bytes;
  });
  if (!assoc_->sendMessage(std::move(shared), kFrameReserve, len, kRudpEngine)) {
    return false;
  }
  assoc_->flush(NowUs());
  flushOutbox();
  return true;
}

// The association's queued bytes are what limits the file engine; with no association it is 0.
size_t P2PUdpConnection::framesPending() const { return assoc_ ? assoc_->queuedBytes() : 0; }

void P2PUdpConnection::emitProgress(const std::string& transferId, uint64_t bytes) {
  CNetEvent ev;
  ev.type = kNetProgress;
  ev.text = transferId;
  ev.word1 = static_cast<uint32_t>(bytes);
  ev.word2 = static_cast<uint32_t>(bytes >> 32);
  emitEvent(std::move(ev));
}

void P2PUdpConnection::emitFeedback(const Feedback& feedback) {
  CNetEvent ev;
  ev.type = kNetFeedback;
  ev.feedback = std::make_shared<const Feedback>(feedback);
  emitEvent(std::move(ev));
}

void P2PUdpConnection::reportLinkFeedback() {
  // Before the association is established there is no round-trip time to sample. sample may return
  // no records at all.
  if (!assoc_ || !assoc_->established()) return;
  const LinkCounters counters{assoc_->smoothedRttUs(), assoc_->ackedBytes()};
  for (const Feedback& feedback : linkFeedback_.sample(counters, NowUs())) emitFeedback(feedback);
}

// Resets the report flags so this request gets exactly one kNetConnected. It comes now if the same
// peer's association is already up, otherwise later from rudpEstablished or from an accepted
// handshake. A different peer replaces the current association. The key passed here is used
// instead of the bound one.
void P2PUdpConnection::connectUdt(uint32_t ip, uint16_t port, uint32_t key) {
  if (state_ != State::kOpen) return;
  asio::ip::udp::endpoint peer(ToAddress(ip), port);
  udtRequested_ = true;
  udtReported_ = false;
  if (assoc_ && assocPeer_ == peer) {
    if (assoc_->established()) {
      udtReported_ = true;
      emit(kNetConnected);
    }
    return;
  }
  const RudpHello hello = ownHello(key);
  beginAssociation(peer);
  startAssociation(std::make_unique<RudpAssociation>(*this, nextTag_++, hello, payloadFor(peer), NowUs()));
  flushOutbox();
}

// The stored id, cut to kRudpMaxTransferId characters, goes into every own hello and is what
// mayAccept compares against.
void P2PUdpConnection::bindTransfer(const std::string& transferId, uint32_t key) {
  bound_ = true;
  boundId_ = transferId.substr(0, kRudpMaxTransferId);
  boundKey_ = key;
}

RudpHello P2PUdpConnection::ownHello(uint32_t key) const {
  return RudpHello{attr().ext->ownUid, attr().ext->peerUid, key, boundId_};
}

uint32_t P2PUdpConnection::payloadFor(const asio::ip::udp::endpoint& peer) const {
  return peer.address().to_v4().is_loopback() ? kRudpPayloadLoopback : kRudpPayloadLan;
}

// The old association's final datagrams are flushed while assocPeer_ still names the old peer,
// because flushOutbox addresses every entry to assocPeer_.
void P2PUdpConnection::beginAssociation(const asio::ip::udp::endpoint& peer) {
  if (assoc_) assoc_->close();
  flushOutbox();
  assoc_.reset();
  assocPeer_ = peer;
}

// The window follows the socket's actual receive buffer, and the timer is armed for the new
// association.
void P2PUdpConnection::startAssociation(std::unique_ptr<RudpAssociation> assoc) {
  assoc_ = std::move(assoc);
  assoc_->setReceiveBuffer(receiveBuffer_);
  arm();
}

// Only the association ends here; the socket stays open for plain datagrams and a new handshake.
void P2PUdpConnection::dropAssociation() {
  assoc_.reset();
  timer_.cancel();
}

// Hands the file writers' room to the association. This is refreshed on each tick, before each
// data datagram and before each acknowledgement.
void P2PUdpConnection::boundWindow() { assoc_->setOwnerRoom(FileEngine::WriteRoom(*this)); }

// One timer wait at a time. The handler clears ticking_ even when cancelled, and onTick re-arms
// only while an association remains.
void P2PUdpConnection::arm() {
  if (ticking_) return;
  ticking_ = true;
  timer_.expires_after(kTick);
  auto me = self();
  timer_.async_wait([me](const asio::error_code& ec) {
    me->ticking_ = false;
    if (!ec) me->onTick();
  });
}

// The steps run in order: refresh room, advance timers, send what that produced, report feedback,
// then drop a dead association or re-arm.
void P2PUdpConnection::onTick() {
  if (state_ != State::kOpen || !assoc_) return;
  boundWindow();
  assoc_->onTick(NowUs());
  flushOutbox();
  if (videoFeedback_) reportLinkFeedback();
  if (assoc_ && assoc_->dead()) return dropAssociation();
  if (assoc_) arm();
}

// Only waits for readability. The reads themselves happen in onReadable, so a batch can be taken
// in one recvmmsg.
void P2PUdpConnection::receive() {
  auto me = self();
  socket_.async_wait(asio::socket_base::wait_read, [me](const asio::error_code& ec) { me->onReadable(ec); });
}

// Each round fills kRecvBatch slots, reusing a slot's buffer unless the file engine took it, in
// which case a pooled one is taken. Reading stops at EAGAIN or EINTR, at a short batch, or once
// kMaxBatch datagrams are taken, and the wait is then renewed. Any other error counts toward
// kMaxErrorsInRow, and reaching it closes the connection with kNetClosed.
void P2PUdpConnection::onReadable(const asio::error_code& ec) {
  if (state_ != State::kOpen || ec == asio::error::operation_aborted) return;
  std::array<mmsghdr, kRecvBatch> msgs{};
  std::array<iovec, kRecvBatch> iov{};
  std::array<sockaddr_in, kRecvBatch> from{};
  // What waits in the socket is read now, a batch per call: one
  // acknowledgement answers it.
  for (size_t taken = 0; !ec && state_ == State::kOpen && taken < kMaxBatch;) {
    for (size_t i = 0; i < kRecvBatch; ++i) {
      if (!rx_[i].bytes) {
        rx_[i].bytes = TakeRxBuffer();
        rx_[i].size = kRxBufferBytes;
      }
      iov[i] = {rx_[i].bytes.get(), kRxBufferBytes};
      msgs[i].msg_hdr = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int got = ::recvmmsg(socket_.native_handle(), msgs.data(), kRecvBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      const int error = errno;
      if (++errorsInRow_ >= kMaxErrorsInRow) {
        Log(3, "strand: connection %u: UDP socket keeps failing (%s), closing", id(), std::strerror(error));
        shutdown();
        emit(kNetClosed);
        return;
      }
      break;
    }
    errorsInRow_ = 0;
    for (int i = 0; i < got && state_ == State::kOpen; ++i) {
      from_ = asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(from[i].sin_addr.s_addr)), ntohs(from[i].sin_port));
      // rxAt_ tells rudpMessage which slot the current datagram lies in, so the engine can keep
      // that buffer.
      rxAt_ = static_cast<size_t>(i);
      onDatagram(rx_[rxAt_].bytes.get(), msgs[i].msg_len);
    }
    taken += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < kRecvBatch) break;
  }
  if (state_ != State::kOpen) return;
  if (ec && ++errorsInRow_ >= kMaxErrorsInRow) {
    Log(3, "strand: connection %u: UDP socket keeps failing (%s), closing", id(), ec.message().c_str());
    shutdown();
    emit(kNetClosed);
    return;
  }
  // One acknowledgement after the whole batch answers everything read, with the window refreshed
  // first.
  if (assoc_) {
    boundWindow();
    assoc_->flushAck();
  }
  flushOutbox();
  receive();
}

void P2PUdpConnection::onDatagram(const uint8_t* data, size_t n) {
  // While held, plain module datagrams are counted and dropped; datagrams of the reliable protocol
  // are still handled.
  if (n >= 4 && Get32(data) == kRudpMagic) {
    onRudpDatagram(data, n);
  } else if (held_) {
    ++droppedWhileHeld_;
  } else {
    deliver(data, n, from_);
  }
}

// Every entry is addressed to assocPeer_. Each uses two iovecs: the head, with any control body
// merged into it, and the shared data, with only the head when there is no data. sendmmsg may send
// part of the batch, so the loop advances by the count sent. A failure other than EINTR skips one
// datagram. clear releases the keep references.
void P2PUdpConnection::flushOutbox() {
  if (outbox_.empty()) return;
  if (state_ == State::kDone || !socket_.is_open()) {
    outbox_.clear();
    return;
  }
  // Only the entries in use are filled: most flushes carry a few datagrams.
  std::array<mmsghdr, kOutbox> msgs;
  std::array<iovec, 2 * kOutbox> iov;
  for (size_t i = 0; i < outbox_.size(); ++i) {
    Outgoing& out = outbox_[i];
    msgs[i] = {};
    iov[2 * i] = {out.head.data(), out.headLen};
    iov[2 * i + 1] = {const_cast<uint8_t*>(out.data), out.len};
    msgs[i].msg_hdr.msg_iov = &iov[2 * i];
    msgs[i].msg_hdr.msg_iovlen = out.len ? 2 : 1;
    msgs[i].msg_hdr.msg_name = assocPeer_.data();
    msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(assocPeer_.size());
  }
  // A datagram the socket refuses is lost, as the network would lose it.
  for (size_t at = 0; at < outbox_.size();) {
    const int sent =
        ::sendmmsg(socket_.native_handle(), msgs.data() + at, static_cast<unsigned>(outbox_.size() - at), 0);
    if (sent > 0) {
      at += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (++sendDrops_ % 1000 == 1) {
      Log(2, "strand: connection %u: datagram not sent (%s)", id(), std::strerror(errno));
    }
    ++at;
  }
  outbox_.clear();
}

// Only a passive side accepts. A uid of 0 in the record matches any peer. The transfer id and key
// must match the bound ones, and a mismatch is logged the first time only.
bool P2PUdpConnection::mayAccept(const RudpHello& hello) {
  const P2PExtRecord& ext = *attr().ext;
  if (ext.passive != 1) return false;
  if (ext.ownUid != 0 && hello.peerUid != ext.ownUid) return false;
  if (ext.peerUid != 0 && hello.ownUid != ext.peerUid) return false;
  // Uids are public: the session is the transfer's only with its id and key.
  if (bound_ && hello.transferId == boundId_ && hello.key == boundKey_) return true;
  if (!strangerLogged_) {
    strangerLogged_ = true;
    Log(2, "strand: connection %u: handshake from %s:%u for another transfer or session dropped", id(),
        from_.address().to_string().c_str(), from_.port());
  }
  return false;
}

void P2PUdpConnection::onRudpDatagram(const uint8_t* data, size_t len) {
  RudpHeader header;
  if (!ParseRudpHeader(data, len, &header)) return;
  // A datagram belongs to the current association only if it comes from the same address with the
  // same tag. An acknowledgement that brings the queue below 4 MiB asks the engine for more.
  if (assoc_ && from_ == assocPeer_ && header.tag == assoc_->tag()) {
    if (header.type == kRudpData) boundWindow();
    assoc_->onDatagram(data, len, NowUs());
    if (assoc_ && assoc_->dead()) return dropAssociation();
    // Acknowledgements make room: the file engine may send more.
    if (header.type == kRudpAck && state_ == State::kOpen && assoc_->queuedBytes() < kRefillBelow) {
      FileEngine::Instance().pump(*this);
    }
    return;
  }
  // Anything else is considered only as a handshake.
  if (header.type != kRudpSyn) return;
  RudpHello hello;
  if (!ParseRudpHello(data, len, &hello) || !mayAccept(hello)) return;
  // A handshake from the association's peer under a new tag: the peer started over.
  if (assoc_ && from_ != assocPeer_ && assoc_->established()) return;
  const P2PExtRecord& ext = *attr().ext;
  // The reply echoes the key and transfer id from the peer's hello, which mayAccept has just
  // matched.
  RudpHello own{ext.ownUid, ext.peerUid, hello.key, hello.transferId};
  Log(1, "strand: connection %u: association accepted from %s:%u", id(), from_.address().to_string().c_str(),
      from_.port());
  const asio::ip::udp::endpoint peer = from_;
  beginAssociation(peer);
  // Accepting under the peer's tag is what makes its later datagrams pass the tag check above.
  startAssociation(RudpAssociation::Accept(*this, header.tag, own, payloadFor(peer), NowUs()));
  if (udtRequested_ && !udtReported_) {
    udtReported_ = true;
    emit(kNetConnected);
  }
}

// If emit returns true, held_ is set, and later plain datagrams are dropped until resume.
void P2PUdpConnection::deliver(const uint8_t* bytes, size_t len, const asio::ip::udp::endpoint& from) {
  PacketRef packet(PacketAlloc(static_cast<uint32_t>(len)));
  if (!packet) return;
  if (len) std::memcpy(packet->data(), bytes, len);
  packet->setSource(FromAddress(from.address().to_v4()), from.port());
  if (emit(kNetData, std::move(packet))) held_ = true;
}

void P2PUdpConnection::rudpSend(const uint8_t* head, size_t headLen, const uint8_t* data, size_t len,
                                const RudpBytes& keep) {
  // Flushing when full keeps outbox_ within its reserved size.
  if (outbox_.size() == kOutbox) flushOutbox();
  Outgoing out;
  // The head is copied into the entry's fixed array, so no pointer to the caller's head is kept.
  headLen = std::min(headLen, out.head.size());
  std::memcpy(out.head.data(), head, headLen);
  out.headLen = headLen;
  // With keep, the entry points into the shared buffer and holds it alive until sent. Without it,
  // the body is copied after the head, as far as room allows, and the entry carries no data
  // pointer.
  if (keep) {
    out.data = data;
    out.keep = keep;
  } else if (len) {
    // A control datagram's body lives for the call only: it joins the head.
    const size_t body = std::min(len, out.head.size() - headLen);
    std::memcpy(out.head.data() + headLen, data, body);
    out.headLen += body;
    len = 0;
  }
  out.len = len;
  outbox_.push_back(std::move(out));
}

void P2PUdpConnection::rudpMessage(uint8_t stream, const uint8_t* message, size_t len, bool inDatagram) {
  // Stream 0 carries module messages, delivered as if sent by the peer. Other streams are engine
  // frames. When a frame fills its datagram, the engine gets that slot's buffer and may keep it;
  // onReadable refills an emptied slot.
  if (stream != 0) return FileEngine::Instance().onFrame(*this, message, len, inDatagram ? &rx_[rxAt_] : nullptr);
  deliver(message, len, assocPeer_);
}

void P2PUdpConnection::rudpEstablished() {
  Log(1, "strand: connection %u: association with %s:%u established", id(),
      assocPeer_.address().to_string().c_str(), assocPeer_.port());
  // Reports up only when connectUdt asked and nothing was reported yet.
  if (udtRequested_ && !udtReported_) {
    udtReported_ = true;
    emit(kNetConnected);
  }
}

void P2PUdpConnection::rudpDead(const char* why) {
  Log(2, "strand: connection %u: association with %s:%u ended: %s", id(), assocPeer_.address().to_string().c_str(),
      assocPeer_.port(), why);
  // This must be read before anything else changes the flags: an association that was requested
  // and never reported up ends as a failed connect.
  const bool neverUp = udtRequested_ && !udtReported_;
  // The socket ends with its association: the owner learns it once.
  FileEngine::Instance().detach(*this);
  asio::error_code ignored;
  timer_.cancel();
  state_ = State::kDone;
  socket_.close(ignored);
  if (neverUp) {
    CNetEvent ev;
    ev.type = kNetConnectFailed;
    // The owner sees a timeout (ETIMEDOUT) for an association that never came up, and kNetClosed
    // otherwise.
    ev.errorNo = ETIMEDOUT;
    emitEvent(std::move(ev));
  } else {
    emit(kNetClosed);
  }
}

}  // namespace strand
