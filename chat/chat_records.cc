/*
 * Marshals the chat text records, the one-to-one carrier, its acknowledgement and receipts. Each
 * unmarshal reads fields in the order its marshal writes them. PackFont and UnpackFont carry the
 * font for every text record. Readers of an optional tail first reset the field, then read it only
 * if bytes remain, so a shorter packet still parses. SetChatChannelTag rewrites the carrier status
 * before each send.
 */
#include "chat/chat_records.h"

#include "engine/module_log.h"

namespace protocol::im {

void SetChatChannelTag(uint32_t& word, uint32_t channel) {
  // Byte 0 always takes the low 8 bits of channel, so a later call overwrites an earlier one. For
  // channels 0 to 2, bits 24-27 are cleared and set to channel + 1, and the top nibble is kept:
  // from 0x01000000, channel 2 gives 0x03000002. A larger channel leaves bits 24-27 as they were.
  word = (word & 0xFFFFFF00u) | (channel & 0xFFu);
  if (channel <= kChannelBestUdp) word = (word & 0xF0FFFFFFu) | ((channel + 1) << 24);
}

void PackFont(sox::Pack& pk, const ChatFont& font) { pk << font.attr1 << font.face << font.attr2 << font.attr3; }

void UnpackFont(const sox::Unpack& up, ChatFont& font) { up >> font.attr1 >> font.face >> font.attr2 >> font.attr3; }

void TextChatPacket::marshal(sox::Pack& pk) const {
  PackFont(pk, chat.font);
  pk << chat.text << chat.time;
}

void TextChatPacket::unmarshal(const sox::Unpack& up) {
  UnpackFont(up, chat.font);
  up >> chat.text >> chat.time;
}

void TextChat4Im::marshal(sox::Pack& pk) const {
  PackFont(pk, chat.font);
  pk << chat.text << chat.time << imId;
}

void TextChat4Im::unmarshal(const sox::Unpack& up) {
  UnpackFont(up, chat.font);
  up >> chat.text >> chat.time;
  // Reset first so a reused object never keeps an IM id from an earlier read.
  imId = 0;
  // No bytes left means the id is absent, and no line is logged.
  if (up.empty()) return;
  // One to three leftover bytes make the read throw; the catch logs at level 1 and keeps the error
  // from leaving unmarshal.
  try {
    up >> imId;
  } catch (const sox::UnpackError&) {
    ModuleLog::Write(1, "TextChat4Im::unmarshal can't get imid");
  }
}

void TextChat4GrpPacket::marshal(sox::Pack& pk) const {
  PackFont(pk, chat.font);
  pk << chat.contextId << chat.text << chat.time << chat.imId;
}

void TextChat4GrpPacket::unmarshal(const sox::Unpack& up) {
  UnpackFont(up, chat.font);
  up >> chat.contextId >> chat.text >> chat.time;
  chat.imId = 0;
  // Read only when a whole u32 remains; one to three leftover bytes are skipped without a log,
  // unlike TextChat4Im.
  if (up.size() >= sizeof(uint32_t)) up >> chat.imId;
}

// Keeps the font, text and time; the context and IM id are dropped.
TextChat ToTextChat(const TextChat4Grp& text) {
  TextChat chat;
  chat.font = text.font;
  chat.text = text.text;
  chat.time = text.time;
  return chat;
}

void ChatMsgResExtend::marshal(sox::Pack& pk) const { pk << contextId; }
void ChatMsgResExtend::unmarshal(const sox::Unpack& up) { up >> contextId; }

void ImTextChat::marshal(sox::Pack& pk) const {
  pk << text << extraText << extraValue;
  PackFont(pk, font);
  pk << imId;
}

void ImTextChat::unmarshal(const sox::Unpack& up) {
  // The texts and extraValue come before the font, so this record cannot be read with
  // TextChatPacket's layout.
  up >> text >> extraText >> extraValue;
  UnpackFont(up, font);
  imId = 0;
  if (up.empty()) return;
  try {
    up >> imId;
  } catch (const sox::UnpackError&) {
    ModuleLog::Write(1, "ImTextChat::unmarshal can't get imid");
  }
}

void GChatMsgEnvelope::marshal(sox::Pack& pk) const { pk << groupId << receiverId << msgId << body << extra; }
void GChatMsgEnvelope::unmarshal(const sox::Unpack& up) { up >> groupId >> receiverId >> msgId >> body >> extra; }

void ImChatMsg::marshal(sox::Pack& pk) const {
  pk << status << peerUid << seqId << sendTime << body << peerStatus << static_cast<uint16_t>(isBuddy ? 1 : 0) << guid;
}

void ImChatMsg::unmarshal(const sox::Unpack& up) {
  up >> status >> peerUid >> seqId >> sendTime >> body >> peerStatus;
  // Any u16 except 1, such as 2, reads as false.
  isBuddy = up.pop_uint16() == 1;
  // No catch here, unlike the IM id tails, so a cut guid's error leaves unmarshal.
  guid = up.empty() ? 0 : up.pop_uint64();
}

// Copies every field except status, so the channel, retry count and message type stay with the
// carrier.
ReceivedChatMsg ImChatMsg::received() const {
  ReceivedChatMsg msg;
  msg.peerUid = peerUid;
  msg.body = body;
  msg.seqId = seqId;
  msg.sendTime = sendTime;
  msg.peerStatus = peerStatus;
  msg.isBuddy = isBuddy;
  msg.guid = guid;
  return msg;
}

void ImChatMsgRes::marshal(sox::Pack& pk) const { pk << status << peerUid << seqId << extension; }

void ImChatMsgRes::unmarshal(const sox::Unpack& up) {
  up >> status >> peerUid >> seqId;
  // Cleared before the optional read so a reused object holds no earlier extension.
  extension.clear();
  if (up.empty()) return;
  try {
    up >> extension;
  } catch (const sox::UnpackError&) {
    // Cleared again so a cut extension always reads as empty, whatever the failed read left.
    extension.clear();
  }
}

void ChatMsgReceipt::marshal(sox::Pack& pk) const { pk << fromUid << msgId; }
void ChatMsgReceipt::unmarshal(const sox::Unpack& up) { up >> fromUid >> msgId; }

}  // namespace protocol::im
