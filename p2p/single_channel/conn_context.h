#pragma once
// The records of a single-channel transfer's ways to the peer: a relay as
// imlbs names it, and one path's connections and state (ConnContext), which
// the transfer, its direct path and its relay path share.

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/net/p2p_messages.h"

namespace protocol::p2p {

class P2PConnection;

// A relay as imlbs (or the peer) names it.
struct RelayServer {
  std::string ctlIp;
  std::string cncIp;
  std::vector<uint16_t> ports;
  uint32_t isp = 1;  // linkd: 1 CTL, 2 CNC

  bool operator==(const RelayServer& o) const { return ctlIp == o.ctlIp && cncIp == o.cncIp && ports == o.ports; }
};

// One way to the peer: the transfer's data path (unnamed) or the prepared
// connection ("[PCONN]").
struct ConnContext {
  static constexpr uint32_t kLan = 0;
  static constexpr uint32_t kBridge = 1;
  static constexpr uint32_t kWan = 2;
  static constexpr uint32_t kLinkd = 3;

  std::string name;
  P2PConnection* tcpCtl = nullptr;
  P2PConnection* tcpCnc = nullptr;
  P2PConnection* udtCtl = nullptr;
  P2PConnection* udtCnc = nullptr;
  uint32_t phase = 255;
  uint32_t method = kWan;
  uint32_t udtState = 255;
  std::string targetIp;
  uint16_t targetPort = 0;
  uint32_t bridgeOverTcp = 0;
  uint32_t linkdOverTcp = 0;
  uint32_t blockSize = 1024;
  bool connected = false;
  bool udtAllowed = true;  // also what the last probe agreed on UDT
  bool udtReady = false;
  bool gotPublic = false;
  uint32_t portIndex = 0;
  PeerNetInfo own;
  PeerNetInfo peer;
  bool hasPendingAccept = false;
  TransmitAccept pendingAccept;
  // Relays.
  RelayServer bridge;
  RelayServer linkd;
  uint32_t bridgeTcpOffered = 0;
  uint32_t linkdTcpOffered = 0;
  uint32_t bridgeId = 0;
  uint32_t linkdGid = 0;
  uint32_t ownLinkdSid = 0;
  uint32_t peerLinkdSid = 0;
  uint32_t relayKey = 0;  // pairs the two UDP logins of one session
  bool gotBridge = false;
  bool gotLinkd = false;
  bool bridgeTcpLogged = false;
  bool linkdTcpLogged = false;
  bool bridgeTcpLoginSent = false;
  bool linkdTcpLoginSent = false;
  bool bridgePeerNotified = false;
  bool linkdPeerNotified = false;
  bool fwCreated = false;
  // Receiver: a bridge the sender named waits for imlbs to name it too.
  bool bridgeAwaitingCheck = false;
  bool bridgeAwaitingTcp = false;

  bool pconn() const { return !name.empty(); }

  // The path code of this context's method.
  uint32_t PathCode() const;
  // Everything but the name, the phase and the UDT-allowed flag.
  void Reset();
};

}  // namespace protocol::p2p
