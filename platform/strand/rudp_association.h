#pragma once
// The reliable-datagram layer of a peer-to-peer UDP socket: one association
// with one peer address, sharing the socket with plain datagrams.
//
// Every datagram of the layer starts with kRudpMagic, a u32 above 65535: a
// module packet in a datagram starts with its own length, which is smaller,
// so the socket tells the two apart by the first word alone.
//
//   header   magic u32, type u8, association tag u32
//   SYN      own uid u32, peer uid u32, key u32, transfer id (u8 length, bytes)
//   SYNACK   the same, from the answering side
//   DATA     seq u32, time stamp u32 (µs), flags u8, payload
//   ACK      next expected seq u32, echoed time stamp u32, free window u32,
//            range count u8, ranges {first u32, end u32} received beyond it
//   PING     (keep-alive; answered with an ACK)
// Data is acknowledged after each batch of datagrams read from the socket.
//   FIN      (the peer closed)
//
// Messages are cut into segments of the payload size and delivered whole, in
// order. Loss shows as a gap in the peer's ranges (retransmitted at once) or
// as a retransmission time-out from the smoothed round-trip time (undone when
// an answer shows the first copies arrived); a congestion window (slow start,
// halved on loss), the receiver's free window (what its socket buffer holds,
// and what its owner can take: none while the owner's consumer lags, opened
// again by an ACK, or by the answer to the sender's keep-alive when that ACK
// is lost) and a burst limit per event pace the sending. Nothing from the wire is trusted: lengths, counts and
// sequence numbers are checked against the named bounds below.
//
// Single-threaded: the owner drives it on the network thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace strand {

inline constexpr uint32_t kRudpMagic = 0x52444350;
inline constexpr size_t kRudpHeader = 9;
inline constexpr size_t kRudpDataHeader = kRudpHeader + 9;
inline constexpr size_t kRudpMaxTransferId = 64;
inline constexpr size_t kRudpMaxSackRanges = 32;
// Segments the receiver keeps beyond a gap; also the sender's largest window.
inline constexpr uint32_t kRudpWindow = 8192;
// Bytes a sender queues before further messages are refused.
inline constexpr size_t kRudpMaxQueuedBytes = 64u << 20;
// Largest message, as the largest packet of a TCP connection.
inline constexpr uint32_t kRudpMaxMessage = 16u << 20;
inline constexpr uint32_t kRudpPayloadLan = 1400;
inline constexpr uint32_t kRudpAckEvery = 16;
inline constexpr uint32_t kRudpPayloadLoopback = 65000;
// What the kernel charges a received datagram beyond its bytes, at most
// (measured: 886 bytes for 1418, 1034 for 65018).
inline constexpr size_t kRudpDatagramCharge = 1152;

inline constexpr uint64_t kRudpMinRtoUs = 20'000;
inline constexpr uint64_t kRudpMaxRtoUs = 2'000'000;
inline constexpr uint64_t kRudpHandshakeGiveUpUs = 10'000'000;
inline constexpr uint64_t kRudpKeepAliveUs = 1'000'000;
inline constexpr uint64_t kRudpDeadAfterUs = 15'000'000;

enum RudpType : uint8_t { kRudpSyn = 1, kRudpSynAck = 2, kRudpData = 3, kRudpAck = 4, kRudpPing = 5, kRudpFin = 6 };

// Data flags: first and last segment of a message, and the stream it belongs
// to (module packets, or the file engine's frames).
inline constexpr uint8_t kRudpFirst = 1;
inline constexpr uint8_t kRudpLast = 2;
inline constexpr uint8_t kRudpEngine = 4;

struct RudpHello {
  uint32_t ownUid = 0;
  uint32_t peerUid = 0;
  uint32_t key = 0;
  std::string transferId;
};

// What a datagram's header says; false when it is not one of ours or broken.
struct RudpHeader {
  uint8_t type = 0;
  uint32_t tag = 0;
};
bool ParseRudpHeader(const uint8_t* data, size_t len, RudpHeader* header);
bool ParseRudpHello(const uint8_t* data, size_t len, RudpHello* hello);

// Bytes of a message the layer sends, shared with the datagrams that carry it.
using RudpBytes = std::shared_ptr<const std::vector<uint8_t>>;

class RudpOwner {
 public:
  virtual ~RudpOwner() = default;
  // One datagram: `head`, then `len` bytes at `data` (within `keep` when
  // given; the owner may hold it to send the datagram later).
  virtual void rudpSend(const uint8_t* head, size_t headLen, const uint8_t* data, size_t len,
                        const RudpBytes& keep) = 0;
  // One whole message; the bytes live for the call. `inDatagram`: they lie
  // within the datagram of the onDatagram call that delivers them.
  virtual void rudpMessage(uint8_t stream, const uint8_t* message, size_t len, bool inDatagram) = 0;
  virtual void rudpEstablished() = 0;
  // The association ended: the peer went silent, closed, or never answered.
  virtual void rudpDead(const char* why) = 0;
};

class RudpAssociation {
 public:
  // Active side: sends SYN with `hello` at the first tick.
  RudpAssociation(RudpOwner& owner, uint32_t tag, const RudpHello& hello, uint32_t payload, uint64_t nowUs);
  // Passive side, made from a peer's SYN: answers it and is established.
  static std::unique_ptr<RudpAssociation> Accept(RudpOwner& owner, uint32_t tag, const RudpHello& own,
                                                 uint32_t payload, uint64_t nowUs);
  RudpAssociation(const RudpAssociation&) = delete;
  RudpAssociation& operator=(const RudpAssociation&) = delete;

  bool established() const { return state_ == State::kEstablished; }
  bool dead() const { return state_ == State::kDead; }
  uint32_t tag() const { return tag_; }

  // Queues one message; false (nothing queued) when it is too large or the
  // queue is full.
  bool sendMessage(const uint8_t* data, size_t len, uint8_t stream);
  // The same for `len` bytes from `at` in `bytes`, which the segments share.
  bool sendMessage(RudpBytes bytes, size_t at, size_t len, uint8_t stream);
  size_t queuedBytes() const { return queuedBytes_; }
  // Bytes of the socket's receive buffer, as the kernel counts them (its
  // bookkeeping included). The window offered to the peer
  // then keeps what may be in flight within them: a datagram the kernel has
  // no room for is lost, and each loss halves the peer's sending.
  void setReceiveBuffer(size_t bytes) { receiveBuffer_ = bytes; }
  // Bytes the owner can still take in (what it holds for a slow consumer
  // counts against it). The window offered stays within them and may be
  // none; an ACK tells the peer as soon as room opens again.
  void setOwnerRoom(size_t bytes);
  // Segments the peer may have in flight, as the next ACK offers it.
  uint32_t offeredWindow() const;
  // Sends what the windows allow now.
  void flush(uint64_t nowUs) { pump(nowUs); }
  // Data is acknowledged once per batch of datagrams the owner read (and at
  // least every kRudpAckEvery segments): the owner calls this after a batch.
  void flushAck() {
    if (ackDue_) sendAck(ackEcho_);
  }
  // One datagram of this association from the peer.
  void onDatagram(const uint8_t* data, size_t len, uint64_t nowUs);
  // Retransmissions, handshake retries, keep-alive and the dead check.
  void onTick(uint64_t nowUs);
  // Tells the peer and ends.
  void close();

  // For tests and the benchmark.
  uint32_t congestionWindow() const { return cwnd_; }
  uint64_t retransmissions() const { return retransmissions_; }
  // Time-outs an answer showed were no loss.
  uint64_t spuriousTimeouts() const { return spuriousTimeouts_; }
  // For the link's feedback: 0 until the first round-trip sample.
  uint64_t smoothedRttUs() const { return srttUs_; }
  uint64_t ackedBytes() const { return ackedBytes_; }

 private:
  enum class State { kConnecting, kEstablished, kDead };
  struct Segment {
    uint8_t head[kRudpDataHeader];
    RudpBytes bytes;  // the payload: len bytes from at
    size_t at = 0;
    size_t len = 0;
    uint64_t sentUs = 0;  // 0 until first sent
    bool acked = false;
    bool lost = false;  // waits for retransmission
  };
  struct Held {
    bool present = false;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
  };

  RudpAssociation(RudpOwner& owner, uint32_t tag, uint32_t payload, uint64_t nowUs);
  void sendControl(uint8_t type, const uint8_t* body = nullptr, size_t len = 0);
  void sendHello(uint8_t type);
  void pump(uint64_t nowUs);
  void transmit(Segment& seg, uint64_t nowUs);
  void onData(const uint8_t* data, size_t len, uint64_t nowUs);
  void onAck(const uint8_t* data, size_t len, uint64_t nowUs);
  void accept(uint8_t flags, const uint8_t* payload, size_t len, bool inDatagram);
  void sendAck(uint32_t echoTs);
  void markAcked(uint32_t seq);
  void onLoss();
  void checkTimeout(uint32_t cumulative, uint32_t echo, const uint8_t* ranges, uint8_t count);
  void die(const char* why);
  uint64_t rto() const;

  RudpOwner& owner_;
  uint32_t tag_;
  uint32_t payload_;
  State state_ = State::kConnecting;
  RudpHello hello_;
  uint64_t startUs_;
  uint64_t lastHelloUs_ = 0;
  uint64_t lastRecvUs_;
  uint64_t lastSendUs_ = 0;

  // Sender: segments from sndUna_ on, in sequence order.
  std::deque<Segment> unacked_;
  uint32_t sndUna_ = 0;
  uint32_t sndNext_ = 0;  // first segment never sent
  size_t queuedBytes_ = 0;
  uint32_t cwnd_ = 32;
  uint32_t ssthresh_ = kRudpWindow;
  uint32_t peerWindow_ = kRudpWindow;
  uint32_t inFlight_ = 0;
  uint32_t ackedInWindow_ = 0;
  uint32_t recoverUntil_ = 0;
  bool inRecovery_ = false;
  uint64_t srttUs_ = 0;
  uint64_t ackedBytes_ = 0;
  uint64_t rttVarUs_ = 0;
  uint32_t backoff_ = 0;
  uint64_t retransmissions_ = 0;
  // The last time-out, until an answer covers the segment that timed out.
  bool timedOut_ = false;
  uint32_t timeoutSeq_ = 0;
  uint32_t timeoutStamp_ = 0;
  uint32_t cwndBeforeTimeout_ = 0;
  uint32_t ssthreshBeforeTimeout_ = 0;
  uint64_t spuriousTimeouts_ = 0;

  // Receiver.
  uint32_t rcvNext_ = 0;
  std::vector<Held> ring_;
  uint32_t heldCount_ = 0;
  size_t heldBytes_ = 0;
  uint32_t highestHeld_ = 0;
  std::vector<uint8_t> message_;
  bool inMessage_ = false;
  bool discarding_ = false;  // the message being received grew too large
  bool ackDue_ = false;
  uint32_t ackEcho_ = 0;
  uint32_t unackedSegments_ = 0;
  size_t receiveBuffer_ = 0;  // 0: unknown, no bound
  size_t ownerRoom_ = SIZE_MAX;
  uint32_t lastOffered_ = kRudpWindow;
  size_t largestDatagram_ = 0;
};

}  // namespace strand
