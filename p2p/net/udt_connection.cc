/*
 * Drives a UDP socket through four states and picks a send path for each. Create binds and starts
 * the socket in state 0. onConnected then flushes udpWaiting_ and moves to UDP up. If ConnectUdt
 * had set state 2, onConnected instead flushes udtWaiting_ and moves to 3. Plain UDP packets carry
 * the SetTarget address. Association packets reserve kUdtReserve zeroed bytes in front and carry
 * no address. Each path copies the caller's bytes into a library packet and releases it after
 * handing it on.
 */
#include "p2p/net/udt_connection.h"

#include <cerrno>
#include <cstring>

#include "p2p/common/p2p_log.h"

namespace protocol::p2p {
namespace {

// Room a reliable datagram send leaves behind the message.
constexpr uint32_t kRudpSlack = 1024;

}  // namespace

UDTConnection::~UDTConnection() {
  // First, while the object is whole: the network thread may be inside
  // OnEvent, and the base destructor would unregister only after this
  // object had started to unwind.
  strand::UnregEvHandler(this);
  // Packets never flushed from either list are still held here and are released with the object.
  for (strand::Packet* packet : udpWaiting_) strand::PacketRelease(packet);
  for (strand::Packet* packet : udtWaiting_) strand::PacketRelease(packet);
}

int UDTConnection::Create(uint16_t port, uint32_t flag, uint32_t mode, uint32_t ownUid, uint32_t peerUid,
                          uint32_t lastWord) {
  // attr_ is rebuilt on each Create, with ip 0 and only the local port set.
  attr_ = strand::ConnAttr();
  attr_.type = strand::kConnUdp;
  attr_.ip = 0;
  attr_.localPort = port;
  strand::P2PExtRecord ext;
  ext.word1 = 4;
  ext.passive = flag;
  ext.mode = mode;
  ext.word4 = lastWord;
  ext.ownUid = ownUid;
  ext.peerUid = peerUid;
  ext.chan = channel_;
  attr_.ext = ext;
  // A failed createConnection returns -1 at once. A failed start closes the new id and resets
  // connId_, so nothing is held and the caller can retry on another port.
  if (createConnection() == -1) return -1;
  const int res = strand::ConnConnect(static_cast<uint32_t>(connId_));
  // Only a successful start sets kUdpBound and clears dead_.
  if (res == 0) {
    state_ = kUdpBound;
    dead_ = false;
    return 0;
  }
  P2PLog::Write(kP2PWarn, "[UDTConnection::Create]Failed to create a udt socket!(port:%u, res:%d,errno:%d)", port,
                res, errno);
  strand::ConnClose(static_cast<uint32_t>(connId_));
  connId_ = -1;
  return -1;
}

void UDTConnection::SetTarget(const std::string& ip, uint16_t port) {
  // Only UDP packets built after this call use the new target. Packets already waiting keep the
  // address they were built with.
  targetIp_ = strand::TextToIp(ip);
  targetPort_ = port;
}

// The peer address is stored and the state moves to kUdtConnecting even with no socket held, so
// later SendBin calls queue into udtWaiting_.
void UDTConnection::ConnectUdt(const std::string& ip, uint16_t port, int rendezvous, uint32_t key) {
  lastSourceIp_ = strand::TextToIp(ip);
  lastSourcePort_ = port;
  state_ = kUdtConnecting;
  if (connId_ == -1) return;
  strand::ConnConnectUdt(static_cast<uint32_t>(connId_), lastSourceIp_, port, rendezvous, key);
}

void UDTConnection::BindTransfer(const std::string& transferId, uint32_t key) {
  if (connId_ != -1) strand::ConnBindUdt(static_cast<uint32_t>(connId_), transferId, key);
}

void UDTConnection::Reconnect() {
  // A UDP socket has no reconnect path: the call only logs.
  P2PLog::Write(kP2PError, "[UDPConnection::onReconnect]Exception event(onReconnect) for udp,miss it!!!");
}

void UDTConnection::rememberSource(const strand::Packet& packet) {
  // Keeps the latest sender, which GetPeerIp and GetPeerPort then report.
  lastSourceIp_ = packet.sourceIp();
  lastSourcePort_ = packet.sourcePort();
}

void UDTConnection::onConnected(strand::Packet* packet) {
  (void)packet;
  const uint32_t id = static_cast<uint32_t>(connId_);
  // The state at connect time picks which list to flush. kUdtConnecting means the association came
  // up; any other state flushes the plain UDP list.
  if (state_ == kUdtConnecting) {
    for (strand::Packet* waiting : udtWaiting_) {
      strand::PostStrandWinMsgSend(id, waiting, strand::kMsgSendUdt, 0, 1);
      strand::PacketRelease(waiting);
    }
    P2PLog::Write(kP2PInfo, "[UDTConnection::onConnected](chan:%u) %u wait packets sent, since UDT onConnected.",
                  channel_, static_cast<unsigned>(udtWaiting_.size()));
    udtWaiting_.clear();
    state_ = kUdtUp;
    return;
  }
  // The list is cleared after the log line, so the logged count is the number just flushed.
  for (strand::Packet* waiting : udpWaiting_) {
    strand::ConnSend(id, waiting);
    strand::PacketRelease(waiting);
  }
  P2PLog::Write(kP2PInfo, "[UDTConnection::onConnected](chan:%u) %u wait packets sent, since UDP onConnected.",
                channel_, static_cast<unsigned>(udpWaiting_.size()));
  udpWaiting_.clear();
  state_ = kUdpUp;
}

strand::Packet* UDTConnection::udpPacket(const char* bytes, size_t len, uint32_t sendWord, const char* failure) {
  strand::Packet* packet = strand::PacketAlloc(static_cast<uint32_t>(len));
  if (!packet) {
    P2PLog::Write(kP2PError, "%s", failure);
    return nullptr;
  }
  std::memcpy(packet->data(), bytes, len);
  packet->setDest(targetIp_, targetPort_);
  packet->setSendWord(sendWord);
  return packet;
}

strand::Packet* UDTConnection::udtPacket(const char* bytes, size_t len, uint32_t sendWord, const char* failure) {
  // Leaves kUdtReserve zero bytes before the message. A 100-byte message allocates 100 +
  // kUdtReserve bytes with the message at offset kUdtReserve. Unlike udpPacket, no target address
  // is set.
  strand::Packet* packet = strand::PacketAlloc(static_cast<uint32_t>(len + strand::kUdtReserve));
  if (!packet) {
    P2PLog::Write(kP2PError, "%s", failure);
    return nullptr;
  }
  std::memset(packet->data(), 0, strand::kUdtReserve);
  std::memcpy(packet->data() + strand::kUdtReserve, bytes, len);
  packet->setDest(0, 0);
  packet->setSendWord(sendWord);
  return packet;
}

void UDTConnection::sendUdt(strand::Packet* packet) {
  // Uses the same post call and arguments that onConnected uses for flushed udtWaiting_ packets;
  // the packet is released after posting.
  strand::PostStrandWinMsgSend(static_cast<uint32_t>(connId_), packet, strand::kMsgSendUdt, 0, 1);
  strand::PacketRelease(packet);
}

void UDTConnection::queue(std::vector<strand::Packet*>& list, strand::Packet* packet, const char* line) {
  list.push_back(packet);
  // `line` is a format taking the channel and the new list size, in that order.
  P2PLog::Write(kP2PInfo, line, channel_, static_cast<unsigned>(list.size()));
}

void UDTConnection::SendBin(const char* bytes, size_t len, uint32_t uri, uint32_t sendWord) {
  (void)uri;
  if (dropWhenDead("UDTConnection::SendBin")) return;
  // States 0 and 2 queue, and 1 and 3 send at once. UDP-shaped packets go with states 0 and 1,
  // association-shaped ones with 2 and 3. Any other value, such as one from setStateForTest, is
  // logged and dropped.
  switch (state_) {
    case kUdpBound:
      if (strand::Packet* p = udpPacket(bytes, len, sendWord, "[UDTConnection::SendBin](I)Fafiled to malloc packet!")) {
        queue(udpWaiting_, p, "[UDTConnection::SendBin][UDP](chan:%u)Add into waiting list(%u).");
      }
      break;
    case kUdpUp:
      if (strand::Packet* p = udpPacket(bytes, len, sendWord, "[UDTConnection::SendBin](II)Fafiled to malloc packet!")) {
        strand::ConnSend(static_cast<uint32_t>(connId_), p);
        strand::PacketRelease(p);
      }
      break;
    case kUdtConnecting:
      if (strand::Packet* p = udtPacket(bytes, len, sendWord, "[UDTConnection::SendBin](III)Fafiled to malloc packet!")) {
        queue(udtWaiting_, p, "[UDTConnection::SendBin][UDT](chan:%u)Add into waiting list(%u).");
      }
      break;
    case kUdtUp:
      if (strand::Packet* p = udtPacket(bytes, len, sendWord, "[UDTConnection::SendBin](V)Fafiled to malloc packet!")) {
        sendUdt(p);
      }
      break;
    default:
      P2PLog::Write(kP2PWarn, "[UDTConnection::SendBin]Drop send request,since unknown state(%u)!", state_);
      break;
  }
}

void UDTConnection::SendRudp(uint32_t uri, const sox::Marshallable& message, uint32_t sendWord, uint32_t reliable) {
  if (dropWhenDead("UDTConnection::SendRudp")) return;
  RequestPacket request;
  // The message is marshalled first. One that throws PackError is logged, and nothing is sent or
  // queued.
  try {
    request.marshalBody(uri, message);
  } catch (const sox::PackError&) {
    P2PLog::Write(kP2PError, "[UDTConnection::SendRudp]Message does not marshal(uri:%u)!", uri);
    return;
  }
  request.writeHeader();
  switch (state_) {
    case kUdpBound:
      if (strand::Packet* p = udpPacket(request.data(), request.size(), sendWord,
                                        "[UDTConnection::SendRudp](I)Fafiled to malloc packet!")) {
        udpWaiting_.push_back(p);
        P2PLog::Write(kP2PInfo, "[UDTConnection::SendRudp][UDP]Add into waiting list(%u).",
                      static_cast<unsigned>(udpWaiting_.size()));
      }
      break;
    case kUdpUp: {
      // In UDP up, this send has its own layout: the message followed by kRudpSlack zeroed bytes.
      // A 40-byte request allocates 1064 bytes and is posted with the URI and the caller's
      // reliable flag.
      strand::Packet* p = strand::PacketAlloc(request.size() + kRudpSlack);
      if (!p) {
        P2PLog::Write(kP2PError, "[UDTConnection::SendRudp](V)Fafiled to malloc packet!");
        break;
      }
      std::memcpy(p->data(), request.data(), request.size());
      std::memset(p->data() + request.size(), 0, kRudpSlack);
      p->setDest(targetIp_, targetPort_);
      p->setSendWord(sendWord);
      strand::PostStrandWinMsgSend(static_cast<uint32_t>(connId_), p, strand::kMsgSendRudp, uri, reliable);
      strand::PacketRelease(p);
      break;
    }
    case kUdtUp:
      if (strand::Packet* p = udtPacket(request.data(), request.size(), sendWord,
                                        "[UDTConnection::SendRudp](VI)Fafiled to malloc packet!")) {
        sendUdt(p);
      }
      break;
    default:
      P2PLog::Write(kP2PWarn, "[UDTConnection::SendRudp]Drop send request,since unknown state(%u)!", state_);
      break;
  }
}

void UDTConnection::SendUdp(RequestPacket& packet) {
  if (dropWhenDead("UDTConnection::SendUdp")) return;
  packet.writeHeader();
  // Known states are at most kUdtUp (3), and larger values are dropped. States 1 to 3 all send a
  // plain datagram to the target at once.
  if (state_ > kUdtUp) {
    P2PLog::Write(kP2PWarn, "[UDTConnection::SendUdp]Drop send request,since unknown state(%u)!", state_);
    return;
  }
  strand::Packet* p = udpPacket(packet.data(), packet.size(), 0xFFFFFFFF,
                                state_ == kUdpBound ? "[UDTConnection::SendUdp](I)Fafiled to malloc packet!"
                                                    : "[UDTConnection::SendUdp](II)Fafiled to malloc packet!");
  if (!p) return;
  // Before UDP is up, the packet waits in udpWaiting_, the list onConnected flushes.
  if (state_ == kUdpBound) {
    udpWaiting_.push_back(p);
    P2PLog::Write(kP2PInfo, "[UDTConnection::SendUdp][UDP]Add into waiting list(%u).",
                  static_cast<unsigned>(udpWaiting_.size()));
    return;
  }
  strand::ConnSend(static_cast<uint32_t>(connId_), p);
  strand::PacketRelease(p);
}

}  // namespace protocol::p2p
