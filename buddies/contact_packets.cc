/*
 * Each marshal writes its fields in declaration order and each unmarshal reads them back in that
 * same order. A field added to one side must therefore be added to the other at the same place.
 * Vector and pair fields go through the stream operators brought in with engine/containers.h.
 */
#include "buddies/contact_packets.h"

#include "engine/containers.h"

namespace protocol::im {

// The flag goes last as a single byte, after the two u32 values and the name.
void ContactItem::marshal(sox::Pack& pk) const { pk << uid << name << value << flag; }
void ContactItem::unmarshal(const sox::Unpack& up) { up >> uid >> name >> value >> flag; }

void PCS_GetSlimContactList::marshal(sox::Pack& pk) const { pk << uid << property; }
void PCS_GetSlimContactList::unmarshal(const sox::Unpack& up) { up >> uid >> property; }

void PCS_GetSlimContactListRes::marshal(sox::Pack& pk) const { pk << reserved << type << contacts; }
void PCS_GetSlimContactListRes::unmarshal(const sox::Unpack& up) { up >> reserved >> type >> contacts; }

void PCS_GetContactInfo::marshal(sox::Pack& pk) const { pk << uid << uids; }
void PCS_GetContactInfo::unmarshal(const sox::Unpack& up) { up >> uid >> uids; }

void PCS_GetContactInfoRes::marshal(sox::Pack& pk) const { pk << reserved << contacts; }
void PCS_GetContactInfoRes::unmarshal(const sox::Unpack& up) { up >> reserved >> contacts; }

void PCS_ContactPair::marshal(sox::Pack& pk) const { pk << uid << peerId; }
void PCS_ContactPair::unmarshal(const sox::Unpack& up) { up >> uid >> peerId; }

// Both nested contacts are packed through ContactItem::marshal, self first, then added.
void PCS_AddContactRes::marshal(sox::Pack& pk) const { pk << result << self << added; }
void PCS_AddContactRes::unmarshal(const sox::Unpack& up) { up >> result >> self >> added; }

void PCS_DeleteContactRes::marshal(sox::Pack& pk) const { pk << bid << result; }
void PCS_DeleteContactRes::unmarshal(const sox::Unpack& up) { up >> bid >> result; }

}  // namespace protocol::im
