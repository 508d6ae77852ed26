/*
 * Writes and reads the pending-verification bodies field by field; marshal and unmarshal of each
 * type must keep the same order as each other, since the wire carries no field names.
 */
#include "buddies/wait_check_packets.h"

#include "engine/containers.h"

namespace protocol::im {

void WaitCheckRecord::marshal(sox::Pack& pk) const { pk << uid << nick << leftMsg; }
void WaitCheckRecord::unmarshal(const sox::Unpack& up) { up >> uid >> nick >> leftMsg; }

void PCS_WaitCheckListRes::marshal(sox::Pack& pk) const { pk << records; }
void PCS_WaitCheckListRes::unmarshal(const sox::Unpack& up) { up >> records; }

void PCS_OpWCBuddy::marshal(sox::Pack& pk) const { pk << uid << folderId << text << op; }
void PCS_OpWCBuddy::unmarshal(const sox::Unpack& up) { up >> uid >> folderId >> text >> op; }

// OpWCBuddyEx requests are decoded with this type as well, so both requests share this layout.
void PCS_OpWCBuddy2::marshal(sox::Pack& pk) const { pk << bid << bgid << first << second << op; }
void PCS_OpWCBuddy2::unmarshal(const sox::Unpack& up) { up >> bid >> bgid >> first >> second >> op; }

void PCS_AddBuddyForce::marshal(sox::Pack& pk) const { pk << bid << bgid << text1 << text2 << text3; }
void PCS_AddBuddyForce::unmarshal(const sox::Unpack& up) { up >> bid >> bgid >> text1 >> text2 >> text3; }

void PCS_PeerResponseList::marshal(sox::Pack& pk) const { pk << result << responses; }
void PCS_PeerResponseList::unmarshal(const sox::Unpack& up) { up >> result >> responses; }

}  // namespace protocol::im
