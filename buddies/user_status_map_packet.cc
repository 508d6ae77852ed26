/*
 * Writes presence records as status then client type, and moves the uid-to-status map through the
 * generic container operators.
 */
#include "buddies/user_status_map_packet.h"

#include "engine/containers.h"

namespace protocol::im {

void UserStatusRecord::marshal(sox::Pack& pk) const { pk << status << clientType; }
void UserStatusRecord::unmarshal(const sox::Unpack& up) { up >> status >> clientType; }

void UserStatusMapPacket::marshal(sox::Pack& pk) const { pk << statuses; }
void UserStatusMapPacket::unmarshal(const sox::Unpack& up) { up >> statuses; }

}  // namespace protocol::im
