/*
 * Wraps one network-library TCP connection. Connect and Reconnect create and start it. SendBin
 * copies each message into a library packet and either sends it at once or parks it in waiting_
 * until onConnected flushes the list in order. connId_ of -1 means no connection is held. dead_
 * marks a failed setup, so dropWhenDead can refuse later sends. The destructor releases any
 * packets still waiting.
 */
#include "p2p/net/tcp_connection.h"

#include <cstring>

#include "p2p/common/p2p_log.h"

namespace protocol::p2p {

TCPConnection::~TCPConnection() {
  // First, while the object is whole: the network thread may be inside
  // OnEvent, and the base destructor would unregister only after this
  // object had started to unwind.
  strand::UnregEvHandler(this);
  for (strand::Packet* packet : waiting_) strand::PacketRelease(packet);
}

void TCPConnection::closeHeld() {
  // Does nothing once the id is -1, so the failure paths can call it after a partial setup.
  if (connId_ == -1) return;
  strand::ConnClose(static_cast<uint32_t>(connId_));
  connId_ = -1;
}

void TCPConnection::Connect(const std::string& ip, uint16_t port, uint32_t ownUid, uint32_t peerUid) {
  // Any previous connection is closed first, so a second Connect replaces it. attr_ is rebuilt
  // from scratch and also feeds GetPeerIp and GetPeerPort.
  closeHeld();
  attr_ = strand::ConnAttr();
  attr_.type = strand::kConnTcp;
  attr_.ip = strand::TextToIp(ip);
  attr_.port = port;
  strand::P2PExtRecord ext;
  ext.word1 = 4;
  ext.passive = 0;
  ext.mode = 1;
  ext.word4 = 0;
  ext.ownUid = ownUid;
  ext.peerUid = peerUid;
  ext.chan = channel_;
  attr_.ext = ext;
  dead_ = false;
  if (createConnection() == -1) {
    P2PLog::Write(kP2PWarn, "[TCPConnection::Connect]Failed to create tcp socket!");
    dead_ = true;
    return;
  }
  if (strand::ConnConnect(static_cast<uint32_t>(connId_)) != 0) {
    P2PLog::Write(kP2PWarn, "[TCPConnection::Connect]Failed to create a tcp socket!");
    closeHeld();
    dead_ = true;
  }
}

void TCPConnection::Reconnect() {
  closeHeld();
  // Reuses the attr_ from the last Connect. Resetting connected_ makes sends before the new
  // connection comes up go to waiting_.
  connected_ = 0;
  dead_ = false;
  if (createConnection() == -1 || strand::ConnConnect(static_cast<uint32_t>(connId_)) != 0) {
    P2PLog::Write(kP2PWarn, "[TCPConnection::Connect](II)Failed to create a tcp socket!");
    closeHeld();
    dead_ = true;
  }
}

void TCPConnection::onConnected(strand::Packet* packet) {
  (void)packet;
  for (strand::Packet* waiting : waiting_) {
    // Each waiting packet is sent, then released. The vector keeps insertion order, so packets
    // leave in the order SendBin queued them.
    strand::ConnSend(static_cast<uint32_t>(connId_), waiting);
    strand::PacketRelease(waiting);
  }
  P2PLog::Write(kP2PInfo, "[TCPConnection::onConnected](chan:%u) %u wait packets sent, since TCP onConnected.",
                channel_, static_cast<unsigned>(waiting_.size()));
  waiting_.clear();
  connected_ = 1;
}

void TCPConnection::SendBin(const char* bytes, size_t len, uint32_t uri, uint32_t sendWord) {
  (void)uri;
  if (dropWhenDead("TCPConnection::SendBin")) return;
  strand::Packet* packet = strand::PacketAlloc(static_cast<uint32_t>(len));
  if (!packet) {
    P2PLog::Write(kP2PError, "[TCPConnection::SendBin]Failed to malloc packetio!");
    return;
  }
  std::memcpy(packet->data(), bytes, len);
  packet->setSendWord(sendWord);
  // Once connected, the packet goes straight out and is released right after ConnSend.
  if (connected_) {
    strand::ConnSend(static_cast<uint32_t>(connId_), packet);
    strand::PacketRelease(packet);
    return;
  }
  waiting_.push_back(packet);
  P2PLog::Write(kP2PInfo, "[TCPConnection::SendBin](chan:%u)Add into waiting list(%u).", channel_,
                static_cast<unsigned>(waiting_.size()));
}

}  // namespace protocol::p2p
