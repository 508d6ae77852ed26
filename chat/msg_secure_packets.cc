/*
 * Writes and reads each body field by field, with unmarshal reading in exactly the order that
 * marshal writes, so changing one order without the other breaks the wire format.
 */
#include "chat/msg_secure_packets.h"

namespace protocol::im {

void MsgSecureCodeReq::marshal(sox::Pack& pk) const { pk << reason << code << taskId << extra; }

void MsgSecureCodeReq::unmarshal(const sox::Unpack& up) { up >> reason >> code >> taskId >> extra; }

// The answer puts returnValue before taskId, unlike the request, which has taskId after code and
// then extra.
void MsgSecureCodeRes::marshal(sox::Pack& pk) const { pk << reason << code << returnValue << taskId; }

void MsgSecureCodeRes::unmarshal(const sox::Unpack& up) { up >> reason >> code >> returnValue >> taskId; }

void MsgSecureConfigReq::marshal(sox::Pack& pk) const { pk << closeFlag << code; }

void MsgSecureConfigReq::unmarshal(const sox::Unpack& up) { up >> closeFlag >> code; }

void MsgSecureBindRes::marshal(sox::Pack& pk) const { pk << bound; }

void MsgSecureBindRes::unmarshal(const sox::Unpack& up) { up >> bound; }

void MsgSecureConfigSetRes::marshal(sox::Pack& pk) const { pk << unused << result; }

void MsgSecureConfigSetRes::unmarshal(const sox::Unpack& up) { up >> unused >> result; }

}  // namespace protocol::im
