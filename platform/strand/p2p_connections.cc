/*
 * Creates the peer-to-peer connections and carries the calls that other threads make with a
 * connection id over to the network thread. Each call finds the connection in Network's table and
 * checks its arguments at once, returning -1 for an unknown id, a connection of the wrong kind or
 * bad input. It then posts the work to the network thread's io_context and returns 0, so a 0 means
 * only that the work was queued. Each posted lambda holds the connection's shared_ptr, which keeps
 * the object alive until the work runs even if it is removed first. File calls reach FileEngine
 * through the connection's FileLink side.
 */
#include "platform/strand/p2p_connections.h"

#include <asio/post.hpp>
#include <cerrno>

#include "platform/strand/network.h"
#include "platform/strand/p2p_udp_connection.h"
#include "platform/strand/strand_p2p.h"
#include "platform/strand/p2p_tcp_connection.h"
#include "platform/strand/resume_stores.h"
#include "platform/utf.h"
#include <sys/stat.h>

namespace strand {

// Only the UDP and TCP types have a peer-to-peer kind; any other type gets null.
std::shared_ptr<Connection> MakeP2PConnection(Network& net, const ConnAttr& attr) {
  if (attr.type == kConnUdp) return std::make_shared<P2PUdpConnection>(net, attr);
  if (attr.type == kConnTcp) return std::make_shared<P2PTcpConnection>(net, attr);
  return nullptr;
}

// Only a UDP connection has work to do here. Its bind error is copied into errno so the caller can
// report it.
bool PrepareP2PConnection(Connection& conn) {
  auto* udp = dynamic_cast<P2PUdpConnection*>(&conn);
  if (!udp) return true;
  int error = 0;
  if (udp->bindNow(&error)) return true;
  errno = error;
  return false;
}

namespace {

// Null both for an unknown id and for a connection that is not UDP, such as a TCP one.
std::shared_ptr<P2PUdpConnection> FindUdp(uint32_t connId) {
  return std::dynamic_pointer_cast<P2PUdpConnection>(Network::Instance().find(connId));
}

}  // namespace

// The outcome arrives later as an event. kNetConnected comes once the association is up.
// kNetConnectFailed comes if the association dies before it was ever reported up.
int ConnConnectUdt(uint32_t connId, uint32_t ip, uint16_t port, int rendezvous, uint32_t key) {
  (void)rendezvous;  // both sides answer a handshake; nothing differs for a rendezvous
  std::shared_ptr<P2PUdpConnection> conn = FindUdp(connId);
  if (!conn || ip == kIpNone || port == 0) return -1;
  asio::post(Network::Instance().io(), [conn, ip, port, key] { conn->connectUdt(ip, port, key); });
  return 0;
}

// Stores the transfer id and key used in later handshakes. transferId is copied into the lambda
// because the caller's string is not kept.
int ConnBindUdt(uint32_t connId, const std::string& transferId, uint32_t key) {
  std::shared_ptr<P2PUdpConnection> conn = FindUdp(connId);
  if (!conn) return -1;
  asio::post(Network::Instance().io(), [conn, transferId, key] { conn->bindTransfer(transferId, key); });
  return 0;
}

int PostStrandWinMsgSend(uint32_t connId, Packet* packet, uint32_t type, uint32_t value, uint32_t flag) {
  (void)value;  // the URI, for the caller's own bookkeeping
  // Only the two message-send types are accepted. Any other type, or a null packet, returns -1
  // before any lookup.
  if (!packet || (type != kMsgSendUdt && type != kMsgSendRudp)) return -1;
  std::shared_ptr<P2PUdpConnection> conn = FindUdp(connId);
  if (!conn) return -1;
  // The reference added here is the one the PacketRef carries to the network thread. The caller's
  // own reference stays the caller's.
  PacketAddRef(packet);
  PacketRef ref(packet);
  asio::post(Network::Instance().io(),
             [conn, ref = std::move(ref), type, flag]() mutable { conn->msgSend(std::move(ref), type, flag); });
  return 0;
}

}  // namespace strand

namespace strand {
namespace {

// Returns the connection only when it is a FileLink. Otherwise the connection is dropped and link
// is left null. The raw link pointer stays valid in the posted lambdas because they capture conn
// next to it.
std::shared_ptr<Connection> FindFileLink(uint32_t connId, FileLink** link) {
  std::shared_ptr<Connection> conn = Network::Instance().find(connId);
  *link = dynamic_cast<FileLink*>(conn.get());
  return *link ? conn : nullptr;
}

}  // namespace

int ConnSendFile(uint32_t connId, const CP2PAppSendParam& param) {
  FileLink* link = nullptr;
  std::shared_ptr<Connection> conn = FindFileLink(connId, &link);
  struct stat st {};
  // The path must exist when the call is made; a missing file fails here with -1 and not later on
  // the network thread.
  if (!conn || ::stat(platform::Utf16ToUtf8(param.path).c_str(), &st) != 0) return -1;
  std::vector<std::u16string> names;
  // param.names points into caller memory, so the names are copied. named keeps "no list" apart
  // from "empty list". Inside the lambda, copy.names is pointed at the lambda's own vector.
  const bool named = param.names != nullptr;
  if (named) names = *param.names;
  CP2PAppSendParam copy = param;
  asio::post(Network::Instance().io(), [conn, link, copy, names = std::move(names), named]() mutable {
    copy.names = named ? &names : nullptr;
    FileEngine::Instance().offer(*link, copy);
  });
  return 0;
}

int PostStrandWinCommitFileTrans(uint32_t connId, Packet* packet) {
  FileLink* link = nullptr;
  std::shared_ptr<Connection> conn = FindFileLink(connId, &link);
  if (!conn || !packet) return -1;
  // Read once here; the network thread works on the record.
  std::optional<CommitRecord> record = ParseCommitRecord(packet->data(), packet->length());
  if (!record) return -1;
  asio::post(Network::Instance().io(), [conn, link, record = std::move(*record)] {
    // A sending socket without an association reaches its tasks' target
    // through one started now; the receiving side accepts it.
    if (auto* udp = dynamic_cast<P2PUdpConnection*>(conn.get())) {
      // Kind 1 turns on the link feedback reports that are sampled on each tick.
      if (record.kind == 1) udp->watchLinkForVideo();
      // Only the first sending task with a usable target starts an association. associateForFiles
      // does nothing if one already exists or the side is passive.
      for (const CommitTask& task : record.tasks) {
        if (!task.sender || task.targetIp == kIpNone || task.targetPort == 0) continue;
        udp->associateForFiles(task.targetIp, task.targetPort);
        break;
      }
    }
    FileEngine::Instance().commit(*link, record);
  });
  return 0;
}

int PostStrandWinP2PTaskXChanState(uint32_t connId, Packet* packet) {
  FileLink* link = nullptr;
  std::shared_ptr<Connection> conn = FindFileLink(connId, &link);
  if (!conn || !packet) return -1;
  // Same pattern as the commit: parse now and reject bad records with -1, then hand the parsed
  // record to the file engine on the network thread.
  std::optional<TaskStateRecord> record = ParseTaskStateRecord(packet->data(), packet->length());
  if (!record) return -1;
  asio::post(Network::Instance().io(),
             [conn, link, record = std::move(*record)] { FileEngine::Instance().taskState(*link, record); });
  return 0;
}

}  // namespace strand
