#pragma once
// Strand's peer-to-peer kinds: a ConnAttr with an extension record (ext).
//
// - UDP (type kConnUdp): ConnConnect binds attr.localPort on all addresses at
//   once and returns -1 when the port is taken (the caller then closes the id
//   and tries another port); "connected" follows at once. Datagrams from any
//   source arrive as data events whose packet names the source (sourceIp,
//   sourcePort); ConnSend sends one datagram to the packet's destination.
// - Reliable association on the same socket: ConnConnectUdt starts one with
//   the peer (handshake with own uid, peer uid and key from the extension
//   record); "connected" follows when the peer answered, kNetConnectFailed
//   (errorNo ETIMEDOUT) when it never does. ConnBindUdt names the transfer
//   the socket serves and the key of its session: the socket's handshakes
//   carry them, and a socket whose extension word 2 (passive) is 1 accepts a
//   peer's handshake only when the uids match and it carries the transfer id
//   and key bound on the socket (a stranger's handshake is dropped and logged
//   once). The rendezvous flag is taken and ignored. Plain datagrams keep
//   flowing beside it. A peer that goes silent or closes ends the connection
//   with kNetClosed.
// - PostStrandWinMsgSend: kMsgSendUdt sends the packet's bytes after the
//   first kUdtReserve over the association, reliable and in order;
//   kMsgSendRudp sends the module packet at the packet's start (cut to the
//   length its header states) to the packet's destination, over the
//   association when flag is 1, as a plain datagram when it is 0. Both arrive
//   as data events with the source address.
// - TCP (type kConnTcp): module packets as on any TCP connection; the file
//   engine's frames share the stream.
// - Files: ConnSendFile names a file or folder to offer on the connection;
//   PostStrandWinCommitFileTrans moves the tasks of a CommitFileTransRecord;
//   PostStrandWinP2PTaskXChanState takes a TaskXChanStateRecord. Progress
//   (kNetProgress) and feedback (kNetFeedback, its record in the event)
//   arrive as events.
//
// The caller keeps its reference to every packet it passes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/strand/strand.h"

namespace strand {

constexpr uint32_t kMsgSendUdt = 16386;
constexpr uint32_t kMsgSendRudp = 16387;
// Bytes in front of a kMsgSendUdt packet's data.
constexpr uint32_t kUdtReserve = 12;

// 0 when started; -1 for an unknown id or a connection that is no
// peer-to-peer UDP socket. ip in network order, port in host order.
int ConnConnectUdt(uint32_t connId, uint32_t ip, uint16_t port, int rendezvous, uint32_t key);
// 0 when queued; -1 as for ConnConnectUdt. A later call binds anew.
int ConnBindUdt(uint32_t connId, const std::string& transferId, uint32_t key);
// 0 when queued; -1 for an unknown id, a wrong kind or type.
int PostStrandWinMsgSend(uint32_t connId, Packet* packet, uint32_t type, uint32_t value, uint32_t flag);

// A file or folder offered on a connection.
struct CP2PAppSendParam {
  uint32_t peerUid = 0;
  std::u16string path;
  const std::vector<std::u16string>* names = nullptr;  // the files of a folder, or null
  uint64_t totalSize = 0;
  uint32_t transport = 0;  // 0 a UDT connection, 1 a TCP connection
};
// 0 when the offer is registered (again: the same path on the same
// connection is one offer); -1 for an unknown id or a path that is no file
// or folder.
int ConnSendFile(uint32_t connId, const CP2PAppSendParam& param);
// The packet holds a marshalled CommitFileTransRecord or TaskXChanStateRecord,
// read here once; the network thread works on the record. 0 when taken; -1
// for an unknown id, a connection without file transfers or bytes that do
// not read as the record.
int PostStrandWinCommitFileTrans(uint32_t connId, Packet* packet);
int PostStrandWinP2PTaskXChanState(uint32_t connId, Packet* packet);

}  // namespace strand
