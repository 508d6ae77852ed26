/*
 * Writes and reads a friend mark in one fixed order: the sender's uid first, then the text.
 */
#include "chat/chat_notice_packets.h"

namespace protocol::im {

void FriendMarkPacket::marshal(sox::Pack& pk) const {
  pk << fromUid;
  pk.push_varstr32(text);
}

void FriendMarkPacket::unmarshal(const sox::Unpack& up) {
  up >> fromUid;
  text = up.pop_varstr32();
}

}  // namespace protocol::im
