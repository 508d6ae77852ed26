/*
 * Each marshal writes its fields in the order its unmarshal reads them; the two lines of a struct
 * must stay in step, field by field.
 */
#include "buddies/acct_safe_packets.h"

namespace protocol::im {

void PCS_AcctSafeRes::marshal(sox::Pack& pk) const { pk << resCode << score << desc << prom; }
void PCS_AcctSafeRes::unmarshal(const sox::Unpack& up) { up >> resCode >> score >> desc >> prom; }

void PCS_AcctSafeChange::marshal(sox::Pack& pk) const { pk << score << desc << prom; }
void PCS_AcctSafeChange::unmarshal(const sox::Unpack& up) { up >> score >> desc >> prom; }

}  // namespace protocol::im
