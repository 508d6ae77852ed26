/*
 * Marshals each load-balancing packet field by field in wire order. When unmarshalling, the
 * link-server request and list read their trailing fields through OptionalTail, so shorter packets
 * from other senders still read.
 */
#include "login/lbs_packets.h"

#include "engine/containers.h"

namespace protocol {
namespace {

// A trailing field that is absent, or too short to read, keeps 0.
template <class T>
T OptionalTail(const sox::Unpack& up) {
  // Compares the bytes left with the field's width: with one byte left for a uint16_t, 0 is
  // returned and that byte stays unread.
  if (up.size() < sizeof(T)) return 0;
  T value;
  up >> value;
  return value;
}

}  // namespace

void LinkdEntry::marshal(sox::Pack& pk) const { pk << ip << groupId << ports; }
void LinkdEntry::unmarshal(const sox::Unpack& up) { up >> ip >> groupId >> ports; }

void LbsLinkdRequest::marshal(sox::Pack& pk) const { pk << uid << channel << seq; }

void LbsLinkdRequest::unmarshal(const sox::Unpack& up) {
  up >> uid;
  channel = OptionalTail<uint16_t>(up);
  // Checked again after the channel: in an 8-byte request the two bytes after the channel are too
  // few, so seq stays 0.
  seq = OptionalTail<uint32_t>(up);
}

void LbsLinkdList::marshal(sox::Pack& pk) const { pk << area << entries << channel; }

void LbsLinkdList::unmarshal(const sox::Unpack& up) {
  up >> area >> entries;
  channel = OptionalTail<uint16_t>(up);
}

void LbsEnterpriseEntry::marshal(sox::Pack& pk) const { pk << unused << groupId << ip << ports; }
void LbsEnterpriseEntry::unmarshal(const sox::Unpack& up) { up >> unused >> groupId >> ip >> ports; }

void LbsEnterpriseList::marshal(sox::Pack& pk) const { pk << unused << entries; }
void LbsEnterpriseList::unmarshal(const sox::Unpack& up) { up >> unused >> entries; }

}  // namespace protocol
