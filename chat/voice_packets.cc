/*
 * Writes each voice packet's fields in a fixed order and reads them back in that same order, so
 * both ends must agree on it. Only the end packet accepts a body shorter than its full field list.
 */
#include "chat/voice_packets.h"

namespace protocol::im {

void TextPairPacket::marshal(sox::Pack& pk) const { pk << first << second << text << key; }

void TextPairPacket::unmarshal(const sox::Unpack& up) { up >> first >> second >> text >> key; }

void ImVoiceStartRes::marshal(sox::Pack& pk) const { pk << data << answer << uid; }

void ImVoiceStartRes::unmarshal(const sox::Unpack& up) { up >> data >> answer >> uid; }

void ImVoiceExit::marshal(sox::Pack& pk) const { pk << data << uid << first << second; }

void ImVoiceExit::unmarshal(const sox::Unpack& up) {
  up >> data >> uid >> first;
  // sizeof(uint32_t) is 4, so the second value is read only when a whole one remains.
  second = up.size() >= sizeof(uint32_t) ? up.pop_uint32() : 0;
}

void ImVoiceStatInfo::marshal(sox::Pack& pk) const { pk << data << flag << first << second; }

void ImVoiceStatInfo::unmarshal(const sox::Unpack& up) { up >> data >> flag >> first >> second; }

}  // namespace protocol::im
