#pragma once
// A P2P connection over a UDP socket that can carry a reliable association:
// state 0 socket bound, peer not yet confirmed; 1 UDP up; 2 association
// being set up; 3 association up. Plain datagrams go to the target set with
// SetTarget; received data remembers where it came from.

#include <string>
#include <vector>

#include "p2p/net/p2p_connection.h"

namespace protocol::p2p {

class UDTConnection : public P2PConnection {
 public:
  enum State : uint32_t { kUdpBound = 0, kUdpUp = 1, kUdtConnecting = 2, kUdtUp = 3 };

  explicit UDTConnection(uint16_t channel) : P2PConnection(channel) {}

  // Binds the socket on `port`; 0 on success, -1 when it cannot (the port is
  // taken): the caller tries another port (see PickLocalPort).
  int Create(uint16_t port, uint32_t flag, uint32_t mode, uint32_t ownUid, uint32_t peerUid, uint32_t lastWord);
  void SetTarget(const std::string& ip, uint16_t port);
  void ConnectUdt(const std::string& ip, uint16_t port, int rendezvous, uint32_t key);
  // The transfer (or channel) this socket serves and its session key: the
  // peer's reliable handshake is taken only with both.
  void BindTransfer(const std::string& transferId, uint32_t key);
  void Reconnect() override;

  void SendBin(const char* bytes, size_t len, uint32_t uri, uint32_t sendWord) override;
  void SendRudp(uint32_t uri, const sox::Marshallable& message, uint32_t sendWord, uint32_t reliable);
  void SendUdp(RequestPacket& packet);

  void onConnected(strand::Packet* packet) override;
  bool isConnected() const override { return state_ == kUdpUp || state_ == kUdtUp; }
  bool isTcp() const override { return false; }
  uint32_t GetPeerIp() const override { return lastSourceIp_; }
  uint16_t GetPeerPort() const override { return lastSourcePort_; }
  uint32_t state() const { return state_; }
  void setStateForTest(uint32_t state) { state_ = state; }

 protected:
  ~UDTConnection() override;
  void rememberSource(const strand::Packet& packet) override;

 private:
  strand::Packet* udpPacket(const char* bytes, size_t len, uint32_t sendWord, const char* failure);
  strand::Packet* udtPacket(const char* bytes, size_t len, uint32_t sendWord, const char* failure);
  void sendUdt(strand::Packet* packet);
  void queue(std::vector<strand::Packet*>& list, strand::Packet* packet, const char* line);

  uint32_t state_ = kUdpBound;
  uint32_t targetIp_ = strand::kIpNone;
  uint16_t targetPort_ = 0;
  uint32_t lastSourceIp_ = 0;
  uint16_t lastSourcePort_ = 0;
  std::vector<strand::Packet*> udpWaiting_;
  std::vector<strand::Packet*> udtWaiting_;
};

}  // namespace protocol::p2p
