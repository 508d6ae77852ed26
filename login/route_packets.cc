/*
 * Reads and writes the route envelopes field by field in the order the header lists them. The
 * service body travels with a 32-bit length prefix, and a peer packet's last field is optional
 * when read.
 */
#include "login/route_packets.h"

#include "engine/containers.h"

namespace protocol {

void AppServiceRequest::marshal(sox::Pack& pk) const {
  pk << uids << serviceIds << uri;
  pk.push_varstr32(body);
}

void AppServiceRequest::unmarshal(const sox::Unpack& up) {
  up >> uids >> serviceIds >> uri;
  body = up.pop_varstr32();
}

void AppPeerPacket::marshal(sox::Pack& pk) const { pk << from << to << uri << body << save << msgId << extra; }

void AppPeerPacket::unmarshal(const sox::Unpack& up) {
  up >> from >> to >> uri >> body >> save >> msgId;
  // Reset first, so a packet that ends after msgId reads extra as 0 rather than keeping an earlier
  // value.
  extra = 0;
  if (!up.empty()) up >> extra;
}

void AppPeerBatch::marshal(sox::Pack& pk) const { pk << packets; }
void AppPeerBatch::unmarshal(const sox::Unpack& up) { up >> packets; }

void UdpChannelParams::marshal(sox::Pack& pk) const { pk << serverKey << sessionTag << ports; }
void UdpChannelParams::unmarshal(const sox::Unpack& up) { up >> serverKey >> sessionTag >> ports; }

}  // namespace protocol
