/*
 * Sends one relay login over UDP or TCP after checking its target, so every transport's login
 * shares the same checks, drop callback and log lines. An invalid target runs `drop` and logs an
 * error before the connection is touched. A null connection then returns without calling `drop`.
 * The UDP path points the socket at the relay and sends several copies. The TCP path connects,
 * runs the caller's hook, then sends once.
 */
#include "p2p/net/relay_login.h"

#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/udt_connection.h"

namespace protocol::p2p {

bool ValidRelayTarget(const std::string& ip, uint16_t port) { return !ip.empty() && ip != "0.0.0.0" && port != 0; }

uint16_t RelayPortAt(const std::vector<uint16_t>& ports, size_t i) { return i < ports.size() ? ports[i] : 0; }

void SendUdpRelayLogin(UDTConnection* conn, const RelayLogin& login, uint32_t copies, const RelayLoginLog& log,
                       const std::function<void()>& drop) {
  if (!ValidRelayTarget(login.ip, login.port)) {
    if (drop) drop();
    P2PLog::Write(kP2PError, "[%s::LoginUdpBridgeLinkdSingle]%sInvalid target %s info(%s:%u)!", log.cls,
                  log.head.c_str(), login.relay, login.ip.c_str(), login.port);
    return;
  }
  if (!conn) return;
  conn->SetTarget(login.ip, login.port);
  // Each copy builds a fresh RequestPacket, because SendUdp writes the header into the packet it
  // is given.
  for (uint32_t i = 0; i < copies; ++i) {
    RequestPacket packet(login.uri, *login.body);
    conn->SendUdp(packet);
  }
  P2PLog::Write(kP2PInfo, "[%s::LoginUdpBridgeLinkdSingle]%sSuccess to send out %s login:(UDP,%s,(%s:%u)).", log.cls,
                log.udpSentHead.c_str(), login.relay, login.ctl ? "CTL" : "CNC", login.ip.c_str(), login.port);
}

void SendTcpRelayLogin(TCPConnection* conn, const RelayLogin& login, uint32_t ownUid, uint32_t peerUid,
                       const RelayLoginLog& log, const std::function<void()>& drop,
                       const std::function<void(TCPConnection*)>& connected) {
  if (!ValidRelayTarget(login.ip, login.port)) {
    if (drop) drop();
    P2PLog::Write(kP2PError, "[%s::LoginTcpBridgeLinkdSingle]%sInvalid target %s(%s:%u)!", log.cls, log.head.c_str(),
                  login.relay, login.ip.c_str(), login.port);
    return;
  }
  if (!conn) return;
  conn->Connect(login.ip, login.port, ownUid, peerUid);
  // The hook runs after Connect and before SendPacket, so it sees the connection before the login
  // is queued. The test checks that nothing is waiting at that point.
  if (connected) connected(conn);
  RequestPacket packet(login.uri, *login.body);
  conn->SendPacket(packet);
  P2PLog::Write(kP2PInfo, "[%s::LoginTcpBridgeLinkdSingle]%sSuccess to send out %s login:(TCP,%s,(%s:%u)).", log.cls,
                log.head.c_str(), login.relay, login.ctl ? "CTL" : "CNC", login.ip.c_str(), login.port);
}

}  // namespace protocol::p2p
