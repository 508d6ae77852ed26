/*
 * Encodes a group subscription in field order.
 */
#include "groups/group_subscription.h"

#include "engine/containers.h"

namespace protocol::ginfo {

void GroupSubscription::marshal(sox::Pack& pk) const { pk << gid << op << ids << channelKind; }

void GroupSubscription::unmarshal(const sox::Unpack& up) {
  up >> gid >> op >> ids;
  // A body ending before the channel byte reads as the TCP channel.
  channelKind = up.empty() ? kTcpChannel : up.pop_uint8();
}

}  // namespace protocol::ginfo
