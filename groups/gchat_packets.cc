/*
 * Writes and reads each group chat packet field by field in wire order, with two optional tails:
 * GChatMsgReq's extra and GChatMsgNotify's three stat fields are read only while bytes remain. The
 * compressed latest list wraps the serialized plain GChatLatestRes, so both share one field
 * layout.
 */
#include "groups/gchat_packets.h"

#include "engine/containers.h"
#include "engine/zip.h"

namespace protocol::gmsgcache {
namespace {

constexpr int kZipLogLevel = 1;

}  // namespace

void GChatMsgReq::marshal(sox::Pack& pk) const { pk << channelTag << gid << fid << seqId << body << extra; }

void GChatMsgReq::unmarshal(const sox::Unpack& up) {
  up >> channelTag >> gid >> fid >> seqId >> body;
  // A packet that ends after body reads extra as kNoExtra instead of failing.
  extra = up.empty() ? kNoExtra : up.pop_uint32();
}

void GChatMsgRes::marshal(sox::Pack& pk) const {
  // Unlike the request, the answer puts a reserved u32 before channelTag, and its timestamp is
  // eight bytes.
  pk << reserved << channelTag << gid << fid << seqId << sendTime << timestamp;
}

void GChatMsgRes::unmarshal(const sox::Unpack& up) {
  up >> reserved >> channelTag >> gid >> fid >> seqId >> sendTime >> timestamp;
}

void GChatMsgAuthRes::marshal(sox::Pack& pk) const { pk << gid << fid << seqId << result; }
void GChatMsgAuthRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> seqId >> result; }

void GChatMsgBanRes::marshal(sox::Pack& pk) const { pk << gid << fid << seqId << banValue; }
void GChatMsgBanRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> seqId >> banValue; }

void GChatMsgNotify::marshal(sox::Pack& pk) const {
  pk << gid << fid << seqId << reserved << senderId << sendTime << timestamp << body;
  // The tail goes out only when withStat is set, with all three fields together.
  if (withStat) pk << flag << statTs << statRoute;
}

void GChatMsgNotify::unmarshal(const sox::Unpack& up) {
  up >> gid >> fid >> seqId >> reserved >> senderId >> sendTime >> timestamp >> body;
  // Defaults are set before the tail, so fields absent from this packet don't keep values from an
  // earlier read into the same object.
  statTs = 0;
  statRoute = 1;
  if (up.empty()) return;
  // Each tail field is read only if bytes remain; a field that is partly present fails the read,
  // as when a 4-byte tail leaves 3 bytes for statTs.
  flag = up.pop_bool();
  if (up.empty()) return;
  statTs = up.pop_uint64();
  if (up.empty()) return;
  statRoute = up.pop_uint8();
}

void GChatStatAck::marshal(sox::Pack& pk) const { pk << gid << fid << seqId << sendTime << statTs; }
void GChatStatAck::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> seqId >> sendTime >> statTs; }

// linkIp sits between fid and seqId on the wire.
void GChatTimeoutReport::marshal(sox::Pack& pk) const { pk << gid << fid << linkIp << seqId; }
void GChatTimeoutReport::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> linkIp >> seqId; }

void GChatIdPair::marshal(sox::Pack& pk) const { pk << gid << fid; }
void GChatIdPair::unmarshal(const sox::Unpack& up) { up >> gid >> fid; }

void GChatPopInfoRes::marshal(sox::Pack& pk) const { pk << gid << fid << sum << updateTime; }
void GChatPopInfoRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> sum >> updateTime; }

void GChatRecentReq::marshal(sox::Pack& pk) const {
  // The four query fields follow gid and fid in declaration order.
  pk << gid << fid << query.first << query.second << query.third << query.fourth;
}

void GChatRecentReq::unmarshal(const sox::Unpack& up) {
  up >> gid >> fid >> query.first >> query.second >> query.third >> query.fourth;
}

void GChatHistoryRecord::marshal(sox::Pack& pk) const { pk << flag << senderId << sendTime << timestamp << body; }

void GChatHistoryRecord::unmarshal(const sox::Unpack& up) {
  // The flag comes first and is read with pop_bool, ahead of the streamed fields.
  flag = up.pop_bool();
  up >> senderId >> sendTime >> timestamp >> body;
}

void GChatRecentRes::marshal(sox::Pack& pk) const { pk << gid << fid << resultValue << records; }
void GChatRecentRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> resultValue >> records; }

void GChatLatestReq::marshal(sox::Pack& pk) const { pk << gid << fid << count; }
void GChatLatestReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> count; }

void GChatLatestRes::marshal(sox::Pack& pk) const { pk << gid << fid << records; }
void GChatLatestRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> records; }

void GChatLatestZipRes::marshal(sox::Pack& pk) const {
  // Builds the plain answer from these fields and compresses its whole serialized form, gid and
  // fid included.
  GChatLatestRes plain;
  plain.gid = gid;
  plain.fid = fid;
  plain.records = records;
  PushZippedBody(pk, sox::PacketToString(plain), kZipLogLevel);
}

void GChatLatestZipRes::unmarshal(const sox::Unpack& up) {
  // Inflates first, then parses the plain answer from the inflated bytes alone with the base class
  // reader.
  const std::string plain = PopZippedBody(up);
  sox::Unpack inner(plain.data(), plain.size());
  GChatLatestRes::unmarshal(inner);
}

void GrpFldActivityRes::marshal(sox::Pack& pk) const { pk << gid << fid << activity; }
void GrpFldActivityRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> activity; }

}  // namespace protocol::gmsgcache
