/*
 * Wire encoding of the VIP answer packets. Each marshal writes its fields in the same order that
 * its unmarshal reads them, and that order is the wire format, so the two must change together.
 */
#include "buddies/vip_info_packets.h"

#include "engine/containers.h"

namespace protocol {

// A ring goes on the wire as uid, type and index, in that order.
sox::Pack& operator<<(sox::Pack& pk, const ColorRingRecord& ring) { return pk << ring.uid << ring.type << ring.index; }

const sox::Unpack& operator>>(const sox::Unpack& up, ColorRingRecord& ring) {
  return up >> ring.uid >> ring.type >> ring.index;
}

namespace vip {

void PCS_GetVipInfoRes::marshal(sox::Pack& pk) const { pk << blobs; }
void PCS_GetVipInfoRes::unmarshal(const sox::Unpack& up) { up >> blobs; }

void PCS_VipInfoChange::marshal(sox::Pack& pk) const { pk << uid << info.grade << info.vipType; }
void PCS_VipInfoChange::unmarshal(const sox::Unpack& up) { up >> uid >> info.grade >> info.vipType; }

void PCS_GetBatchColorRingInfoRes::marshal(sox::Pack& pk) const { pk << rings; }
void PCS_GetBatchColorRingInfoRes::unmarshal(const sox::Unpack& up) { up >> rings; }

// isDelRing comes before the ring on the wire, both here and in unmarshal.
void PCS_ColorRingChange::marshal(sox::Pack& pk) const { pk << change.isDelRing << change.ring; }
void PCS_ColorRingChange::unmarshal(const sox::Unpack& up) { up >> change.isDelRing >> change.ring; }

void PCS_WatchUserRes::marshal(sox::Pack& pk) const {
  pk << watcherId << uid << static_cast<uint32_t>(returnCode);
}
void PCS_WatchUserRes::unmarshal(const sox::Unpack& up) {
  up >> watcherId >> uid;
  // The code travels as an unsigned 32-bit value and is cast back, so a code of -3 survives the
  // round trip.
  returnCode = static_cast<int32_t>(up.pop_uint32());
}

void PCS_WatcherListRes::marshal(sox::Pack& pk) const { pk << reserved << watchers; }
void PCS_WatcherListRes::unmarshal(const sox::Unpack& up) { up >> reserved >> watchers; }

}  // namespace vip
}  // namespace protocol
