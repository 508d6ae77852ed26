#pragma once
// A P2P connection over TCP: packets sent before the connection is up wait in
// a list and leave in order when it is.

#include <string>
#include <vector>

#include "p2p/net/p2p_connection.h"

namespace protocol::p2p {

class TCPConnection : public P2PConnection {
 public:
  explicit TCPConnection(uint16_t channel) : P2PConnection(channel) {}

  void Connect(const std::string& ip, uint16_t port, uint32_t ownUid, uint32_t peerUid);
  void Reconnect() override;

  void SendBin(const char* bytes, size_t len, uint32_t uri, uint32_t sendWord) override;
  void onConnected(strand::Packet* packet) override;
  bool isConnected() const override { return connected_ != 0; }
  bool isTcp() const override { return true; }
  uint32_t GetPeerIp() const override { return attr_.ip; }
  uint16_t GetPeerPort() const override { return attr_.port; }
  size_t waitingCount() const { return waiting_.size(); }

 protected:
  ~TCPConnection() override;
  void onLost() override { connected_ = 0; }

 private:
  void closeHeld();

  uint32_t connected_ = 0;
  std::vector<strand::Packet*> waiting_;
};

}  // namespace protocol::p2p
