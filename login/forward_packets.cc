/*
 * Both packets write the acknowledgement's five fields in one order. A forwarded packet adds its
 * inner URI and body after them, so marshal and unmarshal stay symmetric.
 */
#include "login/forward_packets.h"

namespace protocol {

void PCS_ForwardToPeerRes::marshal(sox::Pack& p) const { p << bits << from << to << seqId << svid; }

void PCS_ForwardToPeerRes::unmarshal(const sox::Unpack& up) { up >> bits >> from >> to >> seqId >> svid; }

void PCS_ForwardToPeer::marshal(sox::Pack& p) const {
  PCS_ForwardToPeerRes::marshal(p);
  p << uri;
  p.push_varstr32(body);
}

void PCS_ForwardToPeer::unmarshal(const sox::Unpack& up) {
  PCS_ForwardToPeerRes::unmarshal(up);
  up >> uri;
  body = up.pop_varstr32();
}

}  // namespace protocol
