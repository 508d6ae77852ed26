/*
 * Gives each service-23 packet a matching marshal and unmarshal that write and read the fields in
 * the same order. A field added to one side must go at the same place in the other, or every later
 * field is read wrong.
 */
#include "udp/udp_packets.h"

namespace protocol::channel {

void PCS_UdpExchangeKey::marshal(sox::Pack& pk) const { pk << uid << modulus << exponent << token; }
void PCS_UdpExchangeKey::unmarshal(const sox::Unpack& up) { up >> uid >> modulus >> exponent >> token; }

void PCS_UdpExchangeKeyRes::marshal(sox::Pack& pk) const { pk << encryptedKey << cookie; }
void PCS_UdpExchangeKeyRes::unmarshal(const sox::Unpack& up) { up >> encryptedKey >> cookie; }

void PCS_UdpRouter::marshal(sox::Pack& pk) const { pk << uid << innerUri << cipher; }
void PCS_UdpRouter::unmarshal(const sox::Unpack& up) { up >> uid >> innerUri >> cipher; }

void UdpRouterRecord::marshal(sox::Pack& pk) const { pk << cookie << uri << payload << seq; }
void UdpRouterRecord::unmarshal(const sox::Unpack& up) { up >> cookie >> uri >> payload >> seq; }

// The route number goes before the uid, and the credentials go as cred1, cred2, cred3. That is the
// reverse of the order SetUserInfo takes them in.
void PCS_UdpLoginV2::marshal(sox::Pack& pk) const { pk << route << uid << cred1 << cred2 << cred3; }
void PCS_UdpLoginV2::unmarshal(const sox::Unpack& up) { up >> route >> uid >> cred1 >> cred2 >> cred3; }

void PCS_UdpLoginRes::marshal(sox::Pack& pk) const { pk << resCode; }
void PCS_UdpLoginRes::unmarshal(const sox::Unpack& up) { up >> resCode; }

// reserved is read only to reach resCode.
void PCS_UdpResV2::marshal(sox::Pack& pk) const { pk << reserved << resCode; }
void PCS_UdpResV2::unmarshal(const sox::Unpack& up) { up >> reserved >> resCode; }

void PCS_UdpRouteUid::marshal(sox::Pack& pk) const { pk << route << uid; }
void PCS_UdpRouteUid::unmarshal(const sox::Unpack& up) { up >> route >> uid; }

// Unlike PCS_UdpLoginV2, this packet carries no route number.
void PCS_UdpLogin::marshal(sox::Pack& pk) const { pk << uid << cred1 << cred2 << cred3; }
void PCS_UdpLogin::unmarshal(const sox::Unpack& up) { up >> uid >> cred1 >> cred2 >> cred3; }

}  // namespace protocol::channel
