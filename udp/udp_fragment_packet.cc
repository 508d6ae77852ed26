/*
 * Serializes a UDP fragment's header fields in a fixed order, then its piece as a 32-bit
 * length-prefixed string.
 */
#include "udp/udp_fragment_packet.h"

namespace protocol {

void PCS_UdpFragment::marshal(sox::Pack& p) const {
  p << id << total << index << uri;
  p.push_varstr32(piece);
}

void PCS_UdpFragment::unmarshal(const sox::Unpack& up) {
  up >> id >> total >> index >> uri;
  piece = up.pop_varstr32();
}

}  // namespace protocol
