/*
 * Marshals a StatShotReport field by field in one fixed order and reads it back in the same order.
 * Everything through the two address lists is required. All later fields are first reset to
 * defaults, then overwritten only as far as bytes remain.
 */
#include "p2p/net/stat_shot_packet.h"

#include "engine/containers.h"
#include "p2p/net/trailing_fields.h"

namespace protocol::p2p {
namespace {

// Both network blocks share this five-field order; PutNet and GetNet must stay in step.
void PutNet(sox::Pack& pk, const StatShotReport::NetInfo& n) {
  pk << n.netType << n.publicIp << n.publicPort << n.localIp << n.localPort;
}
void GetNet(const sox::Unpack& up, StatShotReport::NetInfo& n) {
  up >> n.netType >> n.publicIp >> n.publicPort >> n.localIp >> n.localPort;
}

}  // namespace

void StatShotPacket::marshal(sox::Pack& pk) const {
  const StatShotReport& r = report;
  pk << r.key << r.senderUid << r.receiverUid << r.role << r.kind << r.senderPath << r.receiverPath << r.extra
     << r.pathState << r.code << r.category << r.text << r.totalSize << r.doneSize << r.fileCount << r.taskValue
     << r.taskFlag1 << r.taskFlag2;
  PutNet(pk, r.myNet);
  PutNet(pk, r.peerNet);
  pk << r.myIps << r.peerIps << r.version << r.bridgeKind << r.state << r.bridgeAddr << r.extra2 << r.taskCount
     << r.taskElapsed << r.connectElapsed << r.taskFlag3 << r.taskFlag4 << r.phase << r.pathCodes;
}

void StatShotPacket::unmarshal(const sox::Unpack& up) {
  StatShotReport& r = report;
  up >> r.key >> r.senderUid >> r.receiverUid >> r.role >> r.kind >> r.senderPath >> r.receiverPath >> r.extra >>
      r.pathState >> r.code >> r.category >> r.text >> r.totalSize >> r.doneSize >> r.fileCount >> r.taskValue >>
      r.taskFlag1 >> r.taskFlag2;
  GetNet(up, r.myNet);
  GetNet(up, r.peerNet);
  up >> r.myIps >> r.peerIps;
  // Short records: the defaults of an older writer.
  r.version = 0;
  r.bridgeKind = 1;
  r.state = 255;
  r.bridgeAddr.clear();
  r.extra2.clear();
  r.taskCount = 0;
  r.taskElapsed = 0;
  r.connectElapsed = 0;
  r.taskFlag3 = 1;
  r.taskFlag4 = 0;
  r.phase = 255;
  r.pathCodes.clear();
  // The three fields after the lists are read as one group, and only when at least 12 bytes
  // remain. With fewer bytes, every later field keeps its default.
  if (up.size() < 12) return;
  up >> r.version >> r.bridgeKind >> r.state;
  TrailingFields tail(up);
  tail.read(r.bridgeAddr, std::string());
  tail.read(r.extra2, std::string());
  tail.read(r.taskCount, 0u, 4);
  tail.read(r.taskElapsed, 0u, 4);
  tail.read(r.connectElapsed, 0u, 4);
  tail.read(r.taskFlag3, uint8_t{1});
  tail.read(r.taskFlag4, uint8_t{0});
  tail.read(r.phase, 255u, 4);
  // pathCodes is read only if bytes remain after phase and every earlier optional field was
  // present.
  if (tail.present()) up >> r.pathCodes;
}

}  // namespace protocol::p2p
