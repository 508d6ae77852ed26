/*
 * Writes and reads each answer field by field in declaration order, so the marshal and unmarshal
 * of one struct stay symmetric.
 */
#include "buddies/black_list_packets.h"

#include "engine/containers.h"

namespace protocol::im {

void PCS_UidListRes::marshal(sox::Pack& pk) const { pk << resCode << uids; }
void PCS_UidListRes::unmarshal(const sox::Unpack& up) { up >> resCode >> uids; }

void PCS_UidOpRes::marshal(sox::Pack& pk) const { pk << resCode << bid; }
void PCS_UidOpRes::unmarshal(const sox::Unpack& up) { up >> resCode >> bid; }

}  // namespace protocol::im
