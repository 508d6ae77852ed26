/*
 * Implements the marshal and unmarshal pairs of the shared packets. Each writes its fields in
 * declaration order and reads them back in the same order, with strings, vectors and maps left to
 * the sox stream operators. The MsgTextRecord operators let that record be nested inside other
 * packets.
 */
#include "engine/shared_packets.h"

#include <ostream>

#include "engine/containers.h"

namespace protocol {

void Uint32Packet::marshal(sox::Pack& pk) const { pk << value; }
void Uint32Packet::unmarshal(const sox::Unpack& up) { up >> value; }

void UintStringPacket::marshal(sox::Pack& pk) const { pk << value << text; }
void UintStringPacket::unmarshal(const sox::Unpack& up) { up >> value >> text; }

void UintPairStringPacket::marshal(sox::Pack& pk) const { pk << first << second << text; }
void UintPairStringPacket::unmarshal(const sox::Unpack& up) { up >> first >> second >> text; }

void StringPacket::marshal(sox::Pack& pk) const { pk << text; }
void StringPacket::unmarshal(const sox::Unpack& up) { up >> text; }

// A vector goes out as a u32 count followed by each element, so an empty list is four zero bytes.
void UidListPacket::marshal(sox::Pack& pk) const { pk << uids; }
void UidListPacket::unmarshal(const sox::Unpack& up) { up >> uids; }

void Uint32PairRecord::marshal(sox::Pack& pk) const { pk << first << second; }
void Uint32PairRecord::unmarshal(const sox::Unpack& up) { up >> first >> second; }

void Uint32TripleRecord::marshal(sox::Pack& pk) const { pk << first << second << third; }
void Uint32TripleRecord::unmarshal(const sox::Unpack& up) { up >> first >> second >> third; }

void UintBytePacket::marshal(sox::Pack& pk) const { pk << value << byte; }
void UintBytePacket::unmarshal(const sox::Unpack& up) { up >> value >> byte; }

// A std::map is written in ascending key order as a count and then key-value pairs. On reading, a
// repeated key keeps its first value.
void Uint32MapPacket::marshal(sox::Pack& pk) const { pk << values; }
void Uint32MapPacket::unmarshal(const sox::Unpack& up) { up >> values; }

// The keys are u16 on the wire, unlike the u32 keys of IdSetPacket.
void PropertyMap::marshal(sox::Pack& pk) const { pk << props; }
void PropertyMap::unmarshal(const sox::Unpack& up) { up >> props; }

void IdSetPacket::marshal(sox::Pack& pk) const { pk << ids; }
void IdSetPacket::unmarshal(const sox::Unpack& up) { up >> ids; }

void UintAndListPacket::marshal(sox::Pack& pk) const { pk << value << list; }
void UintAndListPacket::unmarshal(const sox::Unpack& up) { up >> value >> list; }

void Uint32WithMapPacket::marshal(sox::Pack& pk) const { pk << value << values; }
void Uint32WithMapPacket::unmarshal(const sox::Unpack& up) { up >> value >> values; }

// The field order here is the wire order of URI 10788, so it must match the peer exactly.
void AppChatBinPacket::marshal(sox::Pack& pk) const { pk << first << appId << body << sender << peer << flags; }
void AppChatBinPacket::unmarshal(const sox::Unpack& up) { up >> first >> appId >> body >> sender >> peer >> flags; }

// These are free operators rather than a Marshallable, so the record nests inside other packets'
// fields. Returning the stream lets the calls chain.
sox::Pack& operator<<(sox::Pack& pk, const MsgTextRecord& text) {
  return pk << text.text1 << text.text2 << text.text3 << text.value1 << text.value2 << text.value3 << text.value4;
}

const sox::Unpack& operator>>(const sox::Unpack& up, MsgTextRecord& text) {
  return up >> text.text1 >> text.text2 >> text.text3 >> text.value1 >> text.value2 >> text.value3 >> text.value4;
}

// std::map iterates in key order, so the lines come sorted by key: {2:"b",1:"a"} traces as "(1,a)"
// then "(2,b)".
std::ostream& PropertyMap::trace(std::ostream& os) const {
  for (const auto& [key, value] : props) os << "(" << key << "," << value << ")\n";
  return os;
}

}  // namespace protocol
