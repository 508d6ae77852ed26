/*
 * Maps a connection context's method and transport to a numeric path code, and clears a context
 * for reuse. Reset keeps the name, phase and UDT-allowed flag, plus the fields it does not assign.
 */
#include "p2p/single_channel/conn_context.h"

namespace protocol::p2p {

uint32_t ConnContext::PathCode() const {
  switch (method) {
    // A udtState of 2 selects the UDT variant of a method's code. For example, kWan gives 21 with
    // UDT and 2 without; an unknown method gives 255.
    case kLan: return udtState == 2 ? 4 : 0;
    case kBridge: return bridgeOverTcp ? 12 : 11;
    case kWan: return udtState == 2 ? 21 : 2;
    case kLinkd: return linkdOverTcp ? 32 : 31;
    default: return 255;
  }
}

void ConnContext::Reset() {
  tcpCtl = tcpCnc = udtCtl = udtCnc = nullptr;
  method = kWan;
  udtState = 255;
  targetIp.clear();
  targetPort = 0;
  bridgeOverTcp = linkdOverTcp = 0;
  blockSize = 1024;
  connected = false;
  udtReady = false;
  bridge = RelayServer();
  linkd = RelayServer();
  bridgeTcpOffered = linkdTcpOffered = 0;
  bridgeId = linkdGid = 0;
  ownLinkdSid = peerLinkdSid = 0;
  relayKey = 0;
  gotBridge = gotLinkd = false;
  bridgeTcpLogged = linkdTcpLogged = false;
  bridgeTcpLoginSent = linkdTcpLoginSent = false;
  bridgePeerNotified = linkdPeerNotified = false;
  fwCreated = false;
  bridgeAwaitingCheck = bridgeAwaitingTcp = false;
}

}  // namespace protocol::p2p
