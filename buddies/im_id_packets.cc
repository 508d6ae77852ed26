/*
 * Serializes the three IM-id answers by writing their fields in a fixed order, with the result
 * code first where one exists; unmarshal reads the fields back in that same order.
 */
#include "buddies/im_id_packets.h"

#include "engine/containers.h"

namespace protocol::im {

void PCS_GetImIdRes::marshal(sox::Pack& pk) const { pk << resCode << imIds; }
void PCS_GetImIdRes::unmarshal(const sox::Unpack& up) { up >> resCode >> imIds; }

void PCS_GetBuddyImIdRes::marshal(sox::Pack& pk) const { pk << imIds; }
void PCS_GetBuddyImIdRes::unmarshal(const sox::Unpack& up) { up >> imIds; }

void PCS_RequestImidRes::marshal(sox::Pack& pk) const { pk << resCode << uid << imid; }
void PCS_RequestImidRes::unmarshal(const sox::Unpack& up) { up >> resCode >> uid >> imid; }

}  // namespace protocol::im
