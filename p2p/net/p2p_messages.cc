/*
 * Packs and unpacks the P2P signalling messages and records, and lists the P2P message URIs with
 * their factories. Each marshal writes every field. Each unmarshal reads the required fields with
 * operator>> and then the later, optional fields through a TrailingFields on the same Unpack, so a
 * shorter message from an older sender still decodes with default values. RelayRoute reads its
 * fields from the TrailingFields of the message that contains it, so its fields must come last in
 * that message. A compile-time Registry lists the message types and gives P2PFactoryFor and
 * P2PMessageUris, and three predicates sort URIs into fixed groups.
 */
#include "p2p/net/p2p_messages.h"

#include <algorithm>

#include "engine/containers.h"
#include "p2p/net/trailing_fields.h"

namespace protocol::p2p {

void PeerNetInfo::marshal(sox::Pack& pk) const { pk << netType << publicIp << publicPort << localIp << localPort; }
void PeerNetInfo::unmarshal(const sox::Unpack& up) { up >> netType >> publicIp >> publicPort >> localIp >> localPort; }

void GetPublicAddr::marshal(sox::Pack& pk) const { pk << localIp << localPort << transferId << pconn << chan; }
// transferId is required; pconn and chan may be missing, and then they take false and kNoChan.
void GetPublicAddr::unmarshal(const sox::Unpack& up) {
  up >> localIp >> localPort >> transferId;
  TrailingFields tail(up);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
}

void GetPublicAddrRes::marshal(sox::Pack& pk) const {
  pk << publicIp << publicPort << localIp << localPort << transferId << pconn << udtMask << chan;
}
void GetPublicAddrRes::unmarshal(const sox::Unpack& up) {
  up >> publicIp >> publicPort >> localIp >> localPort >> transferId;
  TrailingFields tail(up);
  tail.read(pconn, false);
  tail.read(udtMask, kUdtWan);
  tail.read(chan, kNoChan);
}

void RelayRoute::marshal(sox::Pack& pk) const { pk << pconn << peerUid << chan << sender; }
// The route is read from the message's own TrailingFields, after that message's own optional
// fields, so the order of reads must match the order of the marshal calls. peerUid and chan are
// read as a pair only when the tail still has data; otherwise they are set to 0 and kNoChan.
void RelayRoute::unmarshal(const sox::Unpack& up, TrailingFields& tail) {
  tail.read(pconn, false);
  if (tail.present()) {
    up >> peerUid >> chan;
  } else {
    peerUid = 0;
    chan = kNoChan;
  }
  // sender is optional and is read after the pair, so a message that stops after pconn gives false
  // for sender.
  tail.read(sender, false);
}

void GetBridge::marshal(sox::Pack& pk) const {
  pk << transferId << except;
  route.marshal(pk);
}
void GetBridge::unmarshal(const sox::Unpack& up) {
  up >> transferId;
  TrailingFields tail(up);
  // except is the first optional field, so the route's fields follow it in the same tail.
  tail.read(except, 0u, 4);
  route.unmarshal(up, tail);
}

void GetBridgeRes::marshal(sox::Pack& pk) const {
  pk << transferId << ctlIp << cncIp << ports << transport << bridgeId;
  route.marshal(pk);
}
// Only the four address fields are required. transport defaults to 1 and bridgeId to 0, and the
// route comes after them.
void GetBridgeRes::unmarshal(const sox::Unpack& up) {
  up >> transferId >> ctlIp >> cncIp >> ports;
  TrailingFields tail(up);
  tail.read(transport, 1u, 8);
  tail.read(bridgeId, 0u);
  route.unmarshal(up, tail);
}

void GetP2PLinkd::marshal(sox::Pack& pk) const {
  pk << transferId << zero << except;
  route.marshal(pk);
}
void GetP2PLinkd::unmarshal(const sox::Unpack& up) {
  up >> transferId >> zero >> except;
  // Here except is a required field, and only the route may be missing.
  TrailingFields tail(up);
  route.unmarshal(up, tail);
}

void GetP2PLinkdRes::marshal(sox::Pack& pk) const {
  pk << transferId << ctlIp << cncIp << ports << isp << transport << linkdGid << linkdSid;
  route.marshal(pk);
}
void GetP2PLinkdRes::unmarshal(const sox::Unpack& up) {
  up >> transferId >> ctlIp >> cncIp >> ports >> isp >> transport >> linkdGid >> linkdSid;
  TrailingFields tail(up);
  route.unmarshal(up, tail);
}

void TransmitMessage::marshal(sox::Pack& pk) const { pk << transferId << innerUri << innerBody << fromUid << sender; }
// fromUid defaults to 0 and sender to false when the message ends after innerBody.
void TransmitMessage::unmarshal(const sox::Unpack& up) {
  up >> transferId >> innerUri >> innerBody;
  TrailingFields tail(up);
  tail.read(fromUid, 0u);
  tail.read(sender, false);
}

void TransmitConnectBody::marshal(sox::Pack& pk) const {
  pk << transferId << fromIp << fromPort << blockSize << pconn << udt << chan;
}
// A missing blockSize takes kWanBlockSize, and the later flags and chan take their defaults in
// order.
void TransmitConnectBody::unmarshal(const sox::Unpack& up) {
  up >> transferId >> fromIp >> fromPort;
  TrailingFields tail(up);
  tail.read(blockSize, kWanBlockSize, 4);
  tail.read(pconn, false);
  tail.read(udt, false);
  tail.read(chan, kNoChan);
}

// Reads the peer's local IP list; if unpacking throws or the list is empty, the list becomes just
// ownLocalIp. The caller therefore always gets at least one address, and the exception never
// reaches unmarshal.
void ReadLocalIps(const sox::Unpack& up, std::vector<std::string>& ips, const std::string& ownLocalIp) {
  ips.clear();
  try {
    up >> ips;
  } catch (const sox::UnpackError&) {
    ips.clear();
  }
  if (ips.empty()) ips.push_back(ownLocalIp);
}

void PrepareTransmit::marshal(sox::Pack& pk) const { pk << transferId << own << localIps << pconn << chan; }
void PrepareTransmit::unmarshal(const sox::Unpack& up) {
  up >> transferId >> own;
  // own is unpacked first, so own.localIp is available as the fallback for the IP list.
  ReadLocalIps(up, localIps, own.localIp);
  TrailingFields tail(up);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
}

void PrepareTransmitRes::marshal(sox::Pack& pk) const { pk << own << localIps << pconn << chan; }
void PrepareTransmitRes::unmarshal(const sox::Unpack& up) {
  up >> own;
  ReadLocalIps(up, localIps, own.localIp);
  TrailingFields tail(up);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
}

void TransmitViaBridge::marshal(sox::Pack& pk) const {
  pk << ctlIp << cncIp << ports << transport << pconn << chan << channelId << key;
}
void TransmitViaBridge::unmarshal(const sox::Unpack& up) {
  up >> ctlIp >> cncIp >> ports;
  TrailingFields tail(up);
  // Records whether transport was present before reading it, because the default for channelId
  // depends on that.
  const bool withTransport = tail.present(4);
  tail.read(transport, 1u, 4);
  tail.read(pconn, false);
  if (tail.present()) {
    up >> chan >> channelId;
  } else {
    chan = kNoChan;
    // When chan and channelId are missing, channelId becomes kMxChan if transport was sent,
    // otherwise an empty string.
    channelId = withTransport ? kMxChan : "";
  }
  tail.read(key, 0u);
}

void TransmitViaBridgeRes::marshal(sox::Pack& pk) const { pk << transport << pconn << chan; }
void TransmitViaBridgeRes::unmarshal(const sox::Unpack& up) {
  // Every field of this message is optional; an empty body gives transport 1, pconn false and chan
  // kNoChan.
  TrailingFields tail(up);
  tail.read(transport, 1u, 4);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
}

void PConnKeepAliveBody::marshal(sox::Pack& pk) const { pk << transferId << chan; }
void PConnKeepAliveBody::unmarshal(const sox::Unpack& up) {
  up >> transferId;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
}

void TransmitUDTConnectBody::marshal(sox::Pack& pk) const { pk << transferId << pconn << chan; }
void TransmitUDTConnectBody::unmarshal(const sox::Unpack& up) {
  up >> transferId >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
}

void TransmitViaLinkd::marshal(sox::Pack& pk) const {
  pk << transport << linkdSid << pconn << chan << channelId << ctlIp << cncIp << ports << isp << linkdGid << key;
}
// transport, linkdSid and pconn are required. After them come two optional groups, each read whole
// or set to defaults: chan with channelId (defaults kNoChan and kMxChan), then the five linkd
// address fields (cleared or set to 0).
void TransmitViaLinkd::unmarshal(const sox::Unpack& up) {
  up >> transport >> linkdSid >> pconn;
  TrailingFields tail(up);
  if (tail.present()) {
    up >> chan >> channelId;
  } else {
    chan = kNoChan;
    channelId = kMxChan;
  }
  // The second group is checked separately, so a message may carry chan and channelId without the
  // address fields.
  if (tail.present()) {
    up >> ctlIp >> cncIp >> ports >> isp >> linkdGid;
  } else {
    ctlIp.clear();
    cncIp.clear();
    ports.clear();
    isp = 0;
    linkdGid = 0;
  }
  tail.read(key, 0u);
}

void TransmitViaLinkdRes::marshal(sox::Pack& pk) const { pk << transport << linkdSid << pconn << chan; }
void TransmitViaLinkdRes::unmarshal(const sox::Unpack& up) {
  up >> transport >> linkdSid >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
}

void TcpBridgeLogin::marshal(sox::Pack& pk) const {
  pk << uid << account1 << account2 << account3 << transferId << pconn << chan;
}
void TcpBridgeLogin::unmarshal(const sox::Unpack& up) {
  up >> uid >> account1 >> account2 >> account3 >> transferId;
  TrailingFields tail(up);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
}

void TcpBridgeLoginRes::marshal(sox::Pack& pk) const { pk << ctlIp << cncIp << extra << ports << pconn << chan; }
void TcpBridgeLoginRes::unmarshal(const sox::Unpack& up) {
  up >> ctlIp >> cncIp >> extra >> ports;
  TrailingFields tail(up);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
}

void TransmitDataPacket::marshal(sox::Pack& pk) const { pk << peerUid << seqId << innerUri << innerBody; }
void TransmitDataPacket::unmarshal(const sox::Unpack& up) { up >> peerUid >> seqId >> innerUri >> innerBody; }

void TransmitAck::marshal(sox::Pack& pk) const { pk << peerUid << seqId; }
void TransmitAck::unmarshal(const sox::Unpack& up) { up >> peerUid >> seqId; }

void UdpBridgeLogin::marshal(sox::Pack& pk) const {
  pk << uid << joining << account1 << account2 << account3 << transferId << targetIp << reserved << pconn << chan
     << key;
}
// Fields after transferId are optional and are read in the order they are written: targetIp
// (empty), reserved, pconn, chan and key.
void UdpBridgeLogin::unmarshal(const sox::Unpack& up) {
  up >> uid >> joining >> account1 >> account2 >> account3 >> transferId;
  TrailingFields tail(up);
  tail.read(targetIp, std::string());
  // A missing reserved field takes 0xFFFFFFFF, not 0.
  tail.read(reserved, 0xFFFFFFFFu, 4);
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
  tail.read(key, 0u);
}

void UdpBridgeLoginRes::marshal(sox::Pack& pk) const {
  pk << extra << ctlIp << cncIp << ports << redirectIp << pconn << chan << key;
}
void UdpBridgeLoginRes::unmarshal(const sox::Unpack& up) {
  up >> extra >> ctlIp >> cncIp >> ports;
  TrailingFields tail(up);
  tail.read(redirectIp, std::string());
  tail.read(pconn, false);
  tail.read(chan, kNoChan);
  tail.read(key, 0u);
}

void UdpTransmitDataBody::marshal(sox::Pack& pk) const {
  pk << transferId << uid << direction << seqId << innerUri << innerBody;
}
void UdpTransmitDataBody::unmarshal(const sox::Unpack& up) {
  up >> transferId >> uid >> direction >> seqId >> innerUri >> innerBody;
}

void UdpTransmitAckBody::marshal(sox::Pack& pk) const { pk << transferId << uid << direction << seqId; }
void UdpTransmitAckBody::unmarshal(const sox::Unpack& up) { up >> transferId >> uid >> direction >> seqId; }

void TcpLinkdLogin::marshal(sox::Pack& pk) const {
  pk << uid << reserved << account1 << account2 << account3 << transferId << peerUid << peerLinkdSid << pconn << chan;
}
// Everything up to pconn is required; only chan may be missing.
void TcpLinkdLogin::unmarshal(const sox::Unpack& up) {
  up >> uid >> reserved >> account1 >> account2 >> account3 >> transferId >> peerUid >> peerLinkdSid >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
}

void TcpLinkdLoginRes::marshal(sox::Pack& pk) const { pk << ctlIp << cncIp << extra << ports << pconn << chan; }
void TcpLinkdLoginRes::unmarshal(const sox::Unpack& up) {
  up >> ctlIp >> cncIp >> extra >> ports >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
}

void TcpTransmitLinkdData::marshal(sox::Pack& pk) const {
  pk << transferId << uid << direction << flag << seqId << innerUri << innerBody;
}
void TcpTransmitLinkdData::unmarshal(const sox::Unpack& up) {
  up >> transferId >> uid >> direction >> flag >> seqId >> innerUri >> innerBody;
}

void TcpTransmitLinkdAck::marshal(sox::Pack& pk) const { pk << transferId << uid << direction << flag << seqId; }
void TcpTransmitLinkdAck::unmarshal(const sox::Unpack& up) { up >> transferId >> uid >> direction >> flag >> seqId; }

void FwContextRecord::marshal(sox::Pack& pk) const {
  pk << transferId << uid << peerUid << zero << peerLinkdSid << pconn << chan;
}
void FwContextRecord::unmarshal(const sox::Unpack& up) {
  up >> transferId >> uid >> peerUid >> zero >> peerLinkdSid >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
}

void UdpLinkdLogin::marshal(sox::Pack& pk) const {
  pk << uid << joining << account1 << account2 << account3 << transferId << targetIp << reserved << peerUid
     << peerLinkdSid << pconn << chan << key;
}
void UdpLinkdLogin::unmarshal(const sox::Unpack& up) {
  up >> uid >> joining >> account1 >> account2 >> account3 >> transferId >> targetIp >> reserved >> peerUid >>
      peerLinkdSid >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
  tail.read(key, 0u);
}

void UdpLinkdLoginRes::marshal(sox::Pack& pk) const {
  pk << extra << ctlIp << cncIp << ports << redirectIp << pconn << chan << key;
}
// redirectIp is required here, while UdpBridgeLoginRes reads it as optional.
void UdpLinkdLoginRes::unmarshal(const sox::Unpack& up) {
  up >> extra >> ctlIp >> cncIp >> ports >> redirectIp >> pconn;
  TrailingFields tail(up);
  tail.read(chan, kNoChan);
  tail.read(key, 0u);
}

void TaskCommitParam::marshal(sox::Pack& pk) const {
  pk << transferId << channelId << peerUid << sender << method << kind << path << totalSize << storedDir << bytesDone
     << resumeBase << blockSize << targetIp << targetPort << firstFlag << secondFlag << fileTime << fingerprint
     << chan;
}
void TaskCommitParam::unmarshal(const sox::Unpack& up) {
  up >> transferId >> channelId >> peerUid >> sender >> method >> kind >> path >> totalSize >> storedDir >>
      bytesDone >> resumeBase >> blockSize >> targetIp >> targetPort >> firstFlag >> secondFlag >> fileTime >>
      fingerprint >> chan;
}

void CommitFileTransRecord::marshal(sox::Pack& pk) const { pk << kind << tasks; }
void CommitFileTransRecord::unmarshal(const sox::Unpack& up) { up >> kind >> tasks; }

void TaskXChanStateRecord::marshal(sox::Pack& pk) const {
  pk << peerUid << sender << transferId << path << state << value << flag;
}
void TaskXChanStateRecord::unmarshal(const sox::Unpack& up) {
  up >> peerUid >> sender >> transferId >> path >> state >> value >> flag;
}

namespace {

// Lists the P2P message types in its template arguments; each type must have a static kUri.
template <class... Ms>
struct Registry {
  // Returns the factory of the first listed type whose kUri equals uri, or nullptr when none does.
  // With duplicate kUri values, the earlier type in the list wins.
  static const PacketFactory* find(uint32_t uri) {
    const PacketFactory* found = nullptr;
    ((Ms::kUri == uri ? (found = FactoryOf<Ms>(), true) : false) || ...);
    return found;
  }
  // Returns every listed URI in ascending order; duplicates are kept.
  static std::vector<uint32_t> uris() {
    std::vector<uint32_t> all{Ms::kUri...};
    std::sort(all.begin(), all.end());
    return all;
  }
};

using AllMessages =
    Registry<GetPublicAddr, GetPublicAddrRes, GetBridge, GetBridgeRes, GetP2PLinkd, GetP2PLinkdRes, TransmitMessage,
             TransmitConnect, TransmitAccept, PrepareTransmit, PrepareTransmitRes, TransmitViaBridge,
             TransmitViaBridgeRes, PConnKeepAlive, PConnKeepAliveRes, PConnKeepAliveBroken, TransmitUDTConnect,
             TransmitUDTAccept, TransmitViaLinkd, TransmitViaLinkdRes,
             TcpBridgeLogin, TcpBridgeLoginRes, TransmitData, TransmitAck, UdpBridgeLogin, UdpBridgeLoginRes,
             UdpTransmitData, UdpTransmitAck, TcpLinkdLogin, TcpLinkdLoginRes, TcpTransmitLinkdData,
             TcpTransmitLinkdAck, TcpCreateFwContext, TcpCreateFwContextRes, UdpCreateFwContext,
             UdpCreateFwContextRes, UdpLinkdLogin, UdpLinkdLoginRes, UdpTransmitLinkdData, UdpTransmitLinkdAck>;

}  // namespace

// True for the seven URIs grouped as relayed here; every other URI gives false.
bool IsImRelayedUri(uint32_t uri) {
  switch (uri) {
    case PrepareTransmit::kUri:
    case PrepareTransmitRes::kUri:
    case TransmitViaBridge::kUri:
    case TransmitViaBridgeRes::kUri:
    case PConnKeepAliveBroken::kUri:
    case TransmitViaLinkd::kUri:
    case TransmitViaLinkdRes::kUri:
      return true;
    default:
      return false;
  }
}

// True for the connect, accept, keep-alive and UDT connect/accept URIs listed here, and false for
// every other URI.
bool IsRelayEnvelopeUri(uint32_t uri) {
  switch (uri) {
    case TransmitConnect::kUri:
    case TransmitAccept::kUri:
    case PConnKeepAlive::kUri:
    case PConnKeepAliveRes::kUri:
    case TransmitUDTConnect::kUri:
    case TransmitUDTAccept::kUri:
      return true;
    default:
      return false;
  }
}

// Matches the two URIs of the locally built progress and feedback records. The connection test
// expects peer packets that carry these URIs to be dropped.
bool IsLocalRecordUri(uint32_t uri) { return uri == kTransmitProgressUri || uri == kStrandConnFeedbackUri; }

// Returns nullptr for any URI that is not in AllMessages.
const PacketFactory* P2PFactoryFor(uint32_t uri) { return AllMessages::find(uri); }

const std::vector<uint32_t>& P2PMessageUris() {
  // The sorted list is built once, on the first call, as a function-local static; later calls
  // return the same vector.
  static const std::vector<uint32_t> uris = AllMessages::uris();
  return uris;
}

}  // namespace protocol::p2p
