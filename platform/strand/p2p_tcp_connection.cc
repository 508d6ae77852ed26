/*
 * Runs a TCP peer connection on the network thread. start connects; reading and writing then go on
 * asynchronously until lose or shutdown sets kDone, and every pending handler checks state_ and
 * returns once it is no longer connected. Outgoing module packets and file engine frames share one
 * queue of byte vectors. These are written by a single async_write at a time, and each completion
 * returns the buffers to the frame pool and pumps the file engine. Incoming bytes collect in rx_
 * and NextStreamFrame splits them into frames: module packets are copied out and emitted as
 * kNetData, and engine frames go to FileEngine, which may take the whole buffer. Reading pauses
 * while FileEngine::WriteRoom reports no room.
 */
#include "platform/strand/p2p_tcp_connection.h"

#include <algorithm>
#include <asio/write.hpp>
#include <sys/socket.h>
#include <cstring>

#include "platform/strand/rx_buffer_pool.h"
#include "platform/strand/strand_log.h"

namespace strand {
namespace {

// Frames from this length on are read one per buffer (file blocks).
constexpr size_t kBigFrame = 16u << 10;

// Reads a u32 from a possibly unaligned address, in native byte order.
uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

// The length is checked before waiting for the full frame, so a bad word is reported as soon as
// its 4 bytes are in. Example: the word 0x80000010 is an engine frame of 16 bytes. With 10 bytes
// at hand the answer is kMore; with 16 or more it is kEngine and *frameLen is 16. An engine frame
// must be longer than its 4-byte word. Packet lengths must fall within the bounds, both ends
// included.
StreamFrame NextStreamFrame(const uint8_t* data, size_t len, PacketBounds bounds, size_t* frameLen) {
  if (len < 4) return StreamFrame::kMore;
  const uint32_t word = Get32(data);
  const bool engine = (word & kEngineFrameBit) != 0;
  const size_t length = word & ~kEngineFrameBit;
  if (engine ? (length <= 4 || length > kMaxEngineFrame + 4) : (length < bounds.minLength || length > bounds.maxLength)) {
    return StreamFrame::kBad;
  }
  if (len < length) return StreamFrame::kMore;
  *frameLen = length;
  return engine ? StreamFrame::kEngine : StreamFrame::kPacket;
}

P2PTcpConnection::P2PTcpConnection(Network& net, ConnAttr attr)
    : Connection(net, std::move(attr)), socket_(io()), bounds_(GetPacketBounds()) {}

// Only a buffer of the pooled size came from the pool; a grown buffer is freed by its unique_ptr.
P2PTcpConnection::~P2PTcpConnection() {
  if (rx_.size == kRxBufferBytes) GiveBackRxBuffer(std::move(rx_.bytes));
}

std::shared_ptr<P2PTcpConnection> P2PTcpConnection::self() {
  return std::static_pointer_cast<P2PTcpConnection>(shared_from_this());
}

// Only the first call, from kIdle, does anything. A host name, when given, wins over the numeric
// ip. Bytes queued during kConnecting stay in queue_ until the writeMore at the end of the
// handler. The handler checks for kConnecting because a shutdown may have run while the connect
// was pending.
void P2PTcpConnection::start() {
  if (state_ != State::kIdle) return;
  state_ = State::kConnecting;
  auto me = self();
  const uint32_t ip = attr().host.empty() ? attr().ip : TextToIp(attr().host);
  asio::ip::tcp::endpoint peer(ToAddress(ip), attr().port);
  socket_.async_connect(peer, [me](const asio::error_code& ec) {
    if (me->state_ != State::kConnecting) return;
    if (ec) {
      me->state_ = State::kDone;
      CNetEvent ev;
      ev.type = kNetConnectFailed;
      ev.errorNo = ec.value();
      me->emitEvent(std::move(ev));
      return;
    }
    me->state_ = State::kConnected;
    asio::error_code ignored;
    me->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    asio::ip::tcp::endpoint local = me->socket_.local_endpoint(ignored);
    if (!ignored) me->setLocal(local.address().to_v4(), local.port());
    me->emit(kNetConnected);
    me->readOrWait();
    me->writeMore();
  });
}

// Closing the socket makes pending operations complete with an error, and their handlers see kDone
// and return. No event is emitted here; lose adds kNetClosed.
void P2PTcpConnection::shutdown() {
  FileEngine::Instance().detach(*this);
  state_ = State::kDone;
  asio::error_code ignored;
  socket_.close(ignored);
  queue_.clear();
  queuedBytes_ = 0;
}

// The kDone check makes this run once, so the owner gets a single kNetClosed.
void P2PTcpConnection::lose(const char* why) {
  if (state_ == State::kDone) return;
  Log(2, "strand: connection %u: %s", id(), why);
  shutdown();
  emit(kNetClosed);
}

// The stream has one peer, so the destination is ignored. The packet's bytes are copied and it is
// not kept. Sends after kDone are dropped.
void P2PTcpConnection::send(PacketRef packet, uint32_t destIp, uint16_t destPort) {
  (void)destIp;
  (void)destPort;
  if (state_ == State::kDone) return;
  queue(std::vector<uint8_t>(packet->data(), packet->data() + packet->length()));
}

// The frame's first 4 bytes are reserved for the length word, which counts the whole frame and has
// the top bit set. Example: a 1028-byte frame gets the word 0x80000404. On false, queue is not
// called and the vector is not moved from.
bool P2PTcpConnection::sendFrame(std::vector<uint8_t>&& frame) {
  static_assert(kFrameReserve == 4, "the length word takes the reserved bytes");
  if (state_ != State::kConnected || frame.size() < kFrameReserve || frame.size() > kMaxEngineFrame + 4) return false;
  const uint32_t word = static_cast<uint32_t>(frame.size()) | kEngineFrameBit;
  std::memcpy(frame.data(), &word, 4);
  queue(std::move(frame));
  return true;
}

void P2PTcpConnection::emitProgress(const std::string& transferId, uint64_t bytes) {
  CNetEvent ev;
  ev.type = kNetProgress;
  ev.text = transferId;
  // The 64-bit count is split: word1 gets the low half and word2 the high half.
  ev.word1 = static_cast<uint32_t>(bytes);
  ev.word2 = static_cast<uint32_t>(bytes >> 32);
  emitEvent(std::move(ev));
}

void P2PTcpConnection::emitFeedback(const Feedback& feedback) {
  CNetEvent ev;
  ev.type = kNetFeedback;
  ev.feedback = std::make_shared<const Feedback>(feedback);
  emitEvent(std::move(ev));
}

void P2PTcpConnection::queue(std::vector<uint8_t>&& bytes) {
  // queuedBytes_ is what framesPending reports: the bytes queued or being written. It drops only
  // when a write completes.
  queuedBytes_ += bytes.size();
  queue_.push_back(std::move(bytes));
  writeMore();
}

void P2PTcpConnection::writeMore() {
  // One write at a time: a non-empty writing_ means an async_write is pending. writing_ owns the
  // bytes until then, because asio only refers to them.
  if (state_ != State::kConnected || !writing_.empty() || queue_.empty()) return;
  std::vector<asio::const_buffer> buffers;
  while (!queue_.empty() && buffers.size() < 64) {
    writing_.push_back(std::move(queue_.front()));
    queue_.pop_front();
    buffers.push_back(asio::buffer(writing_.back()));
  }
  auto me = self();
  asio::async_write(socket_, buffers, [me](const asio::error_code& ec, size_t n) {
    if (me->state_ != State::kConnected) return;
    if (ec) return me->lose("write failed");
    me->queuedBytes_ -= n;
    // Every written vector, packet copies included, goes back to the frame pool. The engine is
    // pumped after the next write starts, so it can refill the queue.
    for (std::vector<uint8_t>& frame : me->writing_) GiveBackFrameBuffer(std::move(frame));
    me->writing_.clear();
    me->writeMore();
    FileEngine::Instance().pump(*me);
  });
}

// The next frame's length comes from the word at the front of rx_ when 4 bytes are in, otherwise
// from predicted_. A big frame gets a buffer at least its size, and the read stops at its end.
// Example: a 65540-byte engine frame whose word is already in gets need = 65540. If that exceeds
// the pooled size, a buffer is allocated, the bytes read so far are copied over and the pooled
// buffer is given back. need is at least rxLen_ + 1, so the read always has room for a byte.
void P2PTcpConnection::readMore() {
  size_t frameLen = 0;
  if (rxLen_ >= 4) {
    frameLen = Get32(rx_.bytes.get()) & ~kEngineFrameBit;
  } else if (predicted_ > rxLen_) {
    frameLen = predicted_;
  }
  const bool alone = frameLen >= kBigFrame;
  const size_t need = std::max(alone ? frameLen : kRxBufferBytes, rxLen_ + 1);
  if (!rx_.bytes || rx_.size < need) {
    RxBuffer bigger;
    bigger.size = std::max(need, kRxBufferBytes);
    bigger.bytes = bigger.size == kRxBufferBytes ? TakeRxBuffer() : std::make_unique_for_overwrite<uint8_t[]>(bigger.size);
    if (rxLen_) std::memcpy(bigger.bytes.get(), rx_.bytes.get(), rxLen_);
    if (rx_.size == kRxBufferBytes) GiveBackRxBuffer(std::move(rx_.bytes));
    rx_ = std::move(bigger);
  }
  // A big frame's read stops at its end: the next frame starts a buffer.
  const size_t until = alone ? frameLen : rx_.size;
  auto me = self();
  socket_.async_read_some(asio::buffer(rx_.bytes.get() + rxLen_, until - rxLen_),
                          [me](const asio::error_code& ec, size_t n) { me->onRead(ec, n); });
}

// Cuts whole frames off the front of rx_ starting at `at`. The state is checked after each frame
// because emit and onFrame may end the connection.
void P2PTcpConnection::onRead(const asio::error_code& ec, size_t n) {
  if (state_ != State::kConnected) return;
  if (ec) return lose(ec == asio::error::eof ? "closed by the peer" : "read failed");
  rxLen_ += n;
  size_t at = 0;
  for (;;) {
    const uint8_t* data = rx_.bytes.get() + at;
    size_t length = 0;
    const StreamFrame kind = NextStreamFrame(data, rxLen_ - at, bounds_, &length);
    if (kind == StreamFrame::kBad) return lose("frame length out of bounds");
    if (kind == StreamFrame::kMore) break;
    // Only a big frame sets the prediction; after a small one it is cleared.
    predicted_ = length >= kBigFrame ? length : 0;
    if (kind == StreamFrame::kEngine) {
      // A frame that fills the buffer alone may keep it.
      const bool alone = at == 0 && length == rxLen_;
      FileEngine::Instance().onFrame(*this, data + 4, length - 4, alone ? &rx_ : nullptr);
      // The buffer was taken. Zeroing the size keeps the destructor from pooling a null pointer
      // and makes readMore get a new buffer.
      if (!rx_.bytes) {
        rx_.size = 0;
        rxLen_ = 0;
        at = 0;
        if (state_ != State::kConnected) return;
        break;
      }
    } else if (PacketRef packet(PacketAlloc(static_cast<uint32_t>(length))); packet) {
      std::memcpy(packet->data(), data, length);
      emit(kNetData, std::move(packet));
    }
    if (state_ != State::kConnected) return;
    at += length;
  }
  // A partial frame left at the end is moved to the front, since the reads rely on a frame
  // starting at offset 0.
  if (at) {
    std::memmove(rx_.bytes.get(), rx_.bytes.get() + at, rxLen_ - at);
    rxLen_ -= at;
  }
  // A buffer grown for one big frame is given up once that frame is through.
  if (rx_.size > kRxBufferBytes && rxLen_ < kRxBufferBytes) {
    std::unique_ptr<uint8_t[]> usual = TakeRxBuffer();
    if (rxLen_) std::memcpy(usual.get(), rx_.bytes.get(), rxLen_);
    rx_.bytes = std::move(usual);
    rx_.size = kRxBufferBytes;
  }
  readOrWait();
}

// A weak pointer is used so that the engine's pending callback does not keep the connection alive.
// waitingForRoom_ is checked again so a late wake cannot start a second read. The error wait is
// set up once (watching_). If it fires with no socket error, reading resumes even without room,
// and onRead then meets whatever the peer sent, its end included, in order.
void P2PTcpConnection::readOrWait() {
  if (FileEngine::WriteRoom(*this) > 0) {
    waitingForRoom_ = false;
    return readMore();
  }
  waitingForRoom_ = true;
  std::weak_ptr<P2PTcpConnection> weak = self();
  FileEngine::Instance().whenRoomOpens(*this, [weak] {
    auto me = weak.lock();
    if (me && me->state_ == State::kConnected && me->waitingForRoom_) me->readOrWait();
  });
  if (watching_) return;
  // A connection reset meanwhile ends at once (what the kernel still holds
  // of it could never be answered); a peer's orderly end comes after the
  // bytes it sent, as ever.
  watching_ = true;
  auto me = self();
  socket_.async_wait(asio::socket_base::wait_error, [me](const asio::error_code& ec) {
    me->watching_ = false;
    if (ec || me->state_ != State::kConnected || !me->waitingForRoom_) return;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(me->socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0) {
      return me->lose("read failed");
    }
    me->waitingForRoom_ = false;
    me->readMore();
  });
}

}  // namespace strand
