/*
 * Serializes each multi-person chat packet by streaming its fields into a sox::Pack and reading
 * them back from a sox::Unpack in the same order. Each struct's marshal and unmarshal must list
 * the same fields in the same sequence, or every later field is misread. MulChatMessage reuses its
 * base's layout and appends the client guid, which it reads only when bytes remain.
 */
#include "chat/mul_chat_packets.h"

#include "engine/containers.h"

namespace protocol::im {

// The acknowledgement is laid out as text, then two 32-bit values; this order is the wire order.
void StringUintUintPacket::marshal(sox::Pack& pk) const { pk << text << first << second; }
void StringUintUintPacket::unmarshal(const sox::Unpack& up) { up >> text >> first >> second; }

void MulChatCreateReq::marshal(sox::Pack& pk) const { pk << key << creator << invitees; }
void MulChatCreateReq::unmarshal(const sox::Unpack& up) { up >> key >> creator >> invitees; }

void MulChatInviteReq::marshal(sox::Pack& pk) const { pk << chatId << inviter << members << invitees; }
void MulChatInviteReq::unmarshal(const sox::Unpack& up) { up >> chatId >> inviter >> members >> invitees; }

void MulChatLeaveReq::marshal(sox::Pack& pk) const { pk << chatId << member << members; }
void MulChatLeaveReq::unmarshal(const sox::Unpack& up) { up >> chatId >> member >> members; }

void MulChatTopicPacket::marshal(sox::Pack& pk) const { pk << chatId << topic << members; }
void MulChatTopicPacket::unmarshal(const sox::Unpack& up) { up >> chatId >> topic >> members; }

void MulChatMemberStatusPacket::marshal(sox::Pack& pk) const { pk << chatId << uid << status; }
void MulChatMemberStatusPacket::unmarshal(const sox::Unpack& up) { up >> chatId >> uid >> status; }

void MulChatStatusQuery::marshal(sox::Pack& pk) const { pk << chatId << uids; }
void MulChatStatusQuery::unmarshal(const sox::Unpack& up) { up >> chatId >> uids; }

// The result comes first on the wire, ahead of the echoed key; unmarshal below must keep exactly
// this order.
void MulChatCreateRes::marshal(sox::Pack& pk) const { pk << result << key << chatId << online << offline; }
void MulChatCreateRes::unmarshal(const sox::Unpack& up) { up >> result >> key >> chatId >> online >> offline; }

void MulChatInviteRes::marshal(sox::Pack& pk) const { pk << result << chatId << online << offline; }
void MulChatInviteRes::unmarshal(const sox::Unpack& up) { up >> result >> chatId >> online >> offline; }

void MulChatMemberPacket::marshal(sox::Pack& pk) const { pk << chatId << member; }
void MulChatMemberPacket::unmarshal(const sox::Unpack& up) { up >> chatId >> member; }

void MulChatMemberList::marshal(sox::Pack& pk) const { pk << chatId << members; }
void MulChatMemberList::unmarshal(const sox::Unpack& up) { up >> chatId >> members; }

void MulChatStatusRes::marshal(sox::Pack& pk) const { pk << chatId << statuses; }
void MulChatStatusRes::unmarshal(const sox::Unpack& up) { up >> chatId >> statuses; }

// This is the version-2 message layout. MulChatMessage appends to it, so a field added here moves
// where the guid sits.
void MulChatMessage2::marshal(sox::Pack& pk) const {
  pk << chatId << members << reserved << sender << body << seqId << sendTime << subSecond;
}
void MulChatMessage2::unmarshal(const sox::Unpack& up) {
  up >> chatId >> members >> reserved >> sender >> body >> seqId >> sendTime >> subSecond;
}

void MulChatMessage::marshal(sox::Pack& pk) const {
  // Writing the base first makes a version-1 message the same bytes as version 2, followed by the
  // 64-bit guid.
  MulChatMessage2::marshal(pk);
  pk << clientGuid;
}
void MulChatMessage::unmarshal(const sox::Unpack& up) {
  MulChatMessage2::unmarshal(up);
  // When nothing follows the base fields, clientGuid becomes 0, so a body without the trailing
  // guid still unpacks.
  clientGuid = up.empty() ? 0 : up.pop_uint64();
}

void MulChatMessageIdRes::marshal(sox::Pack& pk) const { pk << chatId << seqId << seconds << subSecond; }
void MulChatMessageIdRes::unmarshal(const sox::Unpack& up) { up >> chatId >> seqId >> seconds >> subSecond; }

}  // namespace protocol::im
