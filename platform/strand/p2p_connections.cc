#include "platform/strand/p2p_connections.h"

#include <asio/post.hpp>
#include <cerrno>

#include "platform/strand/network.h"
#include "platform/strand/p2p_udp_connection.h"
#include "platform/strand/strand_p2p.h"
#include "platform/strand/tcp_connection.h"

namespace strand {

std::shared_ptr<Connection> MakeP2PConnection(Network& net, const ConnAttr& attr) {
  if (attr.type == kConnUdp) return std::make_shared<P2PUdpConnection>(net, attr);
  if (attr.type == kConnTcp) return std::make_shared<TcpConnection>(net, attr);
  return nullptr;
}

bool PrepareP2PConnection(Connection& conn) {
  auto* udp = dynamic_cast<P2PUdpConnection*>(&conn);
  if (!udp) return true;
  int error = 0;
  if (udp->bindNow(&error)) return true;
  errno = error;
  return false;
}

namespace {

std::shared_ptr<P2PUdpConnection> FindUdp(uint32_t connId) {
  return std::dynamic_pointer_cast<P2PUdpConnection>(Network::Instance().find(connId));
}

}  // namespace

int ConnConnectUdt(uint32_t connId, uint32_t ip, uint16_t port, int rendezvous, uint32_t key) {
  (void)rendezvous;  // both sides answer a handshake; nothing differs for a rendezvous
  std::shared_ptr<P2PUdpConnection> conn = FindUdp(connId);
  if (!conn || ip == kIpNone || port == 0) return -1;
  asio::post(Network::Instance().io(), [conn, ip, port, key] { conn->connectUdt(ip, port, key); });
  return 0;
}

int PostStrandWinMsgSend(uint32_t connId, Packet* packet, uint32_t type, uint32_t value, uint32_t flag) {
  (void)value;  // the URI, for the caller's own bookkeeping
  if (!packet || (type != kMsgSendUdt && type != kMsgSendRudp)) return -1;
  std::shared_ptr<P2PUdpConnection> conn = FindUdp(connId);
  if (!conn) return -1;
  PacketAddRef(packet);
  PacketRef ref(packet);
  asio::post(Network::Instance().io(),
             [conn, ref = std::move(ref), type, flag]() mutable { conn->msgSend(std::move(ref), type, flag); });
  return 0;
}

}  // namespace strand
