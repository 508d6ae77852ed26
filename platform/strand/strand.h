#pragma once
// Strand: the stand-in for the maker's network library.
//
// What the module expects of it:
// - Connections: ConnCreate makes a connection record from a ConnAttr and
//   returns its id (never kInvalidConnId; an id is not handed out again while
//   its connection exists). ConnConnect starts it: host names are resolved and
//   connects are made on the network thread, so no call here blocks the caller.
//   ConnSend queues a packet, ConnClose ends the connection; after ConnClose no
//   event of that connection reaches its handler any more.
// - TCP delivers whole packets: the stream is cut on the u32 total length at
//   the front of each packet. A length outside the packet bounds (set by the
//   user of Strand with SetPacketBounds) closes the connection with a log
//   line; nothing is allocated for it.
// - UDP: a connection to an address is a connected socket (datagrams from other
//   sources never arrive); "connected" is reported at once; an ICMP error is not
//   a close; every ConnSend leaves as one datagram. A UDP connection made with
//   the address kIpNone is not connected: each packet names its destination
//   (Packet::setDest) and only datagrams from destinations it sent to arrive.
// - Proxies (TCP only): a ProxyAttrRecord with proxyType kProxySocks5 speaks
//   SOCKS5 (RFC 1928, user name and password per RFC 1929), any other type HTTP
//   CONNECT with Basic authentication. The proxy host is resolved on the
//   network thread; a name that does not resolve, a user name or password of
//   more than kMaxProxyCredential bytes, or a refusal fails the attempt.
// - Events: every event of a connection goes to the IEventHandler of its
//   ConnAttr, on the network thread, in the order they happened. An event that
//   carries a packet hands one reference to the handler, which releases it with
//   PacketRelease when done. After UnregEvHandler returns no thread is inside
//   that handler and none will call it again.
// - Back-pressure: a handler that answers a data event with kEventHold holds
//   that connection until ConnResumeRead. A held TCP connection delivers the
//   whole packets it has already read and then reads no more (the peer's
//   sends wait in the kernel; nothing is lost); a held UDP connection drops
//   the datagrams that arrive and logs how many when it is resumed.
// - Packets are reference counted; PacketAlloc, PacketAddRef and PacketRelease
//   are safe from any thread. Released buffers of up to 128 KiB are kept in a
//   bounded pool for reuse (a small cache per thread in front of it), so a
//   stream of packets neither churns the heap nor takes a lock per packet.
//   ConnSend keeps its own reference, so the caller may release its packet
//   right after the call; it must not change the bytes.
// - Sends on TCP leave in order, as many packets per system call as the kernel
//   takes. A small packet sent after a pause, when nothing waits to be sent,
//   is written by ConnSend on the caller's thread if the socket takes it
//   without blocking (no hand-over to the network thread); bigger packets and
//   packets of a burst are queued for the network thread. A burst the caller
//   gathered itself into one buffer (ConnSendBurst) is written from that
//   buffer on the caller's thread when nothing waits before it. ConnClose of
//   a connected TCP connection first sends what is already queued, then
//   closes the socket; once kCloseFlushMs pass in which the peer took none
//   of it, the rest is given up with a log line.
//
// Peer-to-peer kinds (a ConnAttr with an extension record: reliable
// associations, file transfers and tasks) are described in strand_p2p.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/strand/stream_framer.h"

namespace strand {

constexpr uint32_t kInvalidConnId = 0xFFFFFFFF;
// inet_addr's INADDR_NONE: no address.
constexpr uint32_t kIpNone = 0xFFFFFFFF;

// Connection types of ConnAttr::type.
constexpr uint32_t kConnTcp = 1;
constexpr uint32_t kConnUdp = 2;

// Event types of CNetEvent::type.
constexpr uint32_t kNetConnected = 0;
constexpr uint32_t kNetData = 1;
constexpr uint32_t kNetClosed = 2;
constexpr uint32_t kNetConnectFailed = 3;
constexpr uint32_t kNetActivity = 4;
// Peer-to-peer kinds (see strand_p2p.h): bytes moved, and a feedback record.
constexpr uint32_t kNetProgress = 5;
constexpr uint32_t kNetFeedback = 7;

constexpr size_t kMaxAttrRecords = 16;
// How long a closed TCP connection may wait for its peer to take any of what
// was queued before it gives the rest up.
constexpr uint32_t kCloseFlushMs = 2000;
constexpr size_t kMaxProxyCredential = 255;

// A packet buffer. Made only by PacketAlloc.
class Packet {
 public:
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint32_t length() const { return length_; }

  // Destination of a packet sent on a UDP connection made without an address:
  // ip in network order, port in host order.
  void setDest(uint32_t ip, uint16_t port) {
    destIp_ = ip;
    destPort_ = port;
  }
  uint32_t destIp() const { return destIp_; }
  uint16_t destPort() const { return destPort_; }

  // Peer-to-peer sockets: where a received datagram came from (ip in network
  // order, port in host order), and the sender's word of a send.
  void setSource(uint32_t ip, uint16_t port) {
    srcIp_ = ip;
    srcPort_ = port;
  }
  uint32_t sourceIp() const { return srcIp_; }
  uint16_t sourcePort() const { return srcPort_; }
  void setSendWord(uint32_t word) { sendWord_ = word; }
  uint32_t sendWord() const { return sendWord_; }

 private:
  friend Packet* PacketAlloc(uint32_t);
  friend void PacketAddRef(Packet*);
  friend void PacketRelease(Packet*);
  Packet(uint32_t length, uint8_t sizeClass) : length_(length), sizeClass_(sizeClass) {}
  ~Packet() = default;

  std::atomic<uint32_t> refs_{1};
  uint32_t length_;
  uint32_t destIp_ = kIpNone;
  uint16_t destPort_ = 0;
  uint16_t srcPort_ = 0;
  uint32_t srcIp_ = 0;
  uint32_t sendWord_ = 0xFFFFFFFF;
  uint8_t sizeClass_;  // the pool's size class of the allocation
};

// A packet of `length` bytes (uninitialised) holding one reference; null when
// memory runs out.
Packet* PacketAlloc(uint32_t length);
void PacketAddRef(Packet* packet);
// Drops one reference; the last frees the packet. Null is ignored.
void PacketRelease(Packet* packet);

struct Feedback;  // file_records.h

struct CNetEvent {
  uint32_t connId = kInvalidConnId;
  uint32_t type = 0;
  Packet* packet = nullptr;  // one reference for the handler, or null
  // Peer-to-peer kinds: the system error of a failure, the text and two
  // words of progress (transfer id, low and high half of the byte count), and
  // the record of feedback.
  int errorNo = 0;
  std::string text;
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  std::shared_ptr<const Feedback> feedback;
};

// What OnEvent answers: go on, or hold the connection (see Back-pressure).
constexpr int kEventTaken = 0;
constexpr int kEventHold = 1;
// What the default OnEvents answers (it took none of the events).
constexpr int kEventsOneByOne = -1;

class IEventHandler {
 public:
  virtual ~IEventHandler() = default;
  // Network thread. Owns ev.packet's reference from here on.
  virtual int OnEvent(const CNetEvent& ev) = 0;
  // Network thread: events of one connection that arrived together, in order
  // (owning their packets as OnEvent does); kEventHold when the connection is
  // to be held. A handler that queues events takes the whole run at once.
  // This one takes nothing and answers kEventsOneByOne: Strand then calls
  // OnEvent for each, as if they had come apart.
  virtual int OnEvents(const CNetEvent* events, size_t count);
};

// Connection attribute record: passed on as the owner gives it.
struct ConnAttrRecord {
  uint32_t kind = 2;
  uint32_t reserved = 0;
  uint32_t code = 4356;
  uint32_t ownerTag = 0;
};

constexpr uint32_t kProxySocks5 = 0;
constexpr uint32_t kProxyHttp = 1;

// Proxy attribute record. The host is dotted IPv4 text or a host name.
struct ProxyAttrRecord {
  uint32_t kind = 1;
  uint32_t proxyType = kProxySocks5;
  std::string host;
  uint16_t port = 0;
  std::string user;      // UTF-8
  std::string password;  // UTF-8
};

using AttrRecord = std::variant<ConnAttrRecord, ProxyAttrRecord>;

// The extension record of a peer-to-peer connection. Word 2 is 1 where a
// reliable association may be accepted passively (the receiving side).
struct P2PExtRecord {
  uint32_t word1 = 4;
  uint32_t passive = 1;
  uint32_t mode = 1;
  uint32_t word4 = 0;
  uint32_t ownUid = 0;
  uint32_t peerUid = 0;
  uint16_t chan = 0xFFFF;
};

struct ConnAttr {
  uint32_t type = kConnTcp;
  uint32_t ip = kIpNone;  // network order
  std::string host;       // when not empty, resolved on the network thread instead of ip
  uint16_t port = 0;
  IEventHandler* handler = nullptr;
  std::vector<AttrRecord> records;  // at most kMaxAttrRecords, in the order given
  // Peer-to-peer kinds: the UDP port to bind (0: any) and the extension
  // record; with it the connection is a peer-to-peer one (strand_p2p.h).
  uint16_t localPort = 0;
  std::optional<P2PExtRecord> ext;
};

// kInvalidConnId when the record is unusable (no handler, unknown type, too
// many attribute records).
uint32_t ConnCreate(const ConnAttr& attr);
// 0 when the attempt was started; -1 for an unknown or already started id.
// The outcome arrives as kNetConnected or kNetConnectFailed.
int ConnConnect(uint32_t connId);
// 0 when queued; -1 for an unknown id. The caller keeps its own reference.
int ConnSend(uint32_t connId, Packet* packet);
// TCP: a burst of whole packets the caller gathered into one buffer. Written
// from that buffer on the caller's thread when nothing waits before it and
// the socket takes it, whatever its size; otherwise (and for what the socket
// does not take) copied and queued, in order. 0 when sent or queued; -1 for
// an unknown id or no memory.
int ConnSendBurst(uint32_t connId, const void* data, size_t length);
// 0 when closed; -1 for an unknown id.
int ConnClose(uint32_t connId);
// Any thread: ends a hold (kEventHold); 0 when posted, -1 for an unknown id.
int ConnResumeRead(uint32_t connId);
// Detaches the handler from every connection and waits until the network
// thread has left it (unless called from the network thread itself).
void UnregEvHandler(IEventHandler* handler);
// Local address of a connected socket (ip in network order, port in host
// order); false when the connection is unknown or not connected.
bool ConnGetLocalAddr(uint32_t connId, uint32_t* ip, uint16_t* port);

// Any thread: runs `work` on the network thread, after what waits there now.
// For slow work that must not hold up the caller's thread.
void RunOnNetworkThread(std::function<void()> work);
// True on the network thread.
bool IsNetworkThread();

// Strand's own log lines (level as the module log's 1..4, message text). Any
// thread. Without a sink the lines are dropped.
using LogSink = std::function<void(int level, std::string_view message)>;
void SetLogSink(LogSink sink);

// Bounds of the TCP packet lengths, for connections created from now on. Until
// the user of Strand sets its own: a packet header's 10 bytes to 16 MiB.
inline constexpr PacketBounds kDefaultPacketBounds{10, 16u << 20};
void SetPacketBounds(PacketBounds bounds);
PacketBounds GetPacketBounds();

// Dotted text of an address in network order (inet_ntoa).
std::string IpToText(uint32_t ip);
// Address in network order of dotted IPv4 text, kIpNone when it is not one
// (inet_addr; "255.255.255.255" also gives kIpNone).
uint32_t TextToIp(std::string_view text);

}  // namespace strand
