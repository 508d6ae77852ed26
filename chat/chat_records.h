#pragma once
// The text records of the chat services and the one-to-one carrier with its
// acknowledgement and receipts. A font travels before the text everywhere
// except in ImTextChat; the trailing IM ids, the carrier's guid and the
// acknowledgement's extension are optional when read.

#include <cstdint>
#include <string>
#include <utility>

#include "chatcore/im_chat.h"
#include "engine/packet.h"

namespace protocol::im {

// The status word of a carrier, byte 0 lowest.
inline constexpr uint32_t kChannelTcp = 0;
inline constexpr uint32_t kChannelUdp = 1;
inline constexpr uint32_t kChannelBestUdp = 2;
inline constexpr uint32_t kNewChatStatus = 0x01000000;  // channel 0, retry 0, type 0, tag 1

inline constexpr uint8_t kMsgTypeSingle = 0;
inline constexpr uint8_t kMsgTypeGroupTemp = 1;
inline constexpr uint8_t kMsgTypeAutoReply = 2;
inline constexpr uint8_t kMsgTypeFirstApp = 17;

// Byte 0 takes the channel; for channels 0 to 2 bits 24-27 become channel + 1.
void SetChatChannelTag(uint32_t& word, uint32_t channel);

void PackFont(sox::Pack& pk, const ChatFont& font);
void UnpackFont(const sox::Unpack& up, ChatFont& font);

// TextChat: font, text, time.
struct TextChatPacket : sox::Marshallable {
  TextChatPacket() = default;
  explicit TextChatPacket(TextChat chat) : chat(std::move(chat)) {}
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  TextChat chat;
};

// A one-to-one, auto-reply or app text: font, text, time, the sender's IM id.
struct TextChat4Im : sox::Marshallable {
  TextChat4Im() = default;
  TextChat4Im(const TextChat& text, uint32_t imId) : chat(text), imId(imId) {}
  void marshal(sox::Pack& pk) const override;
  // A missing IM id reads as 0; a cut one as 0 with an info line.
  void unmarshal(const sox::Unpack& up) override;

  TextChat chat;
  uint32_t imId = 0;
};

// A group-temporary text: font, contextId, text, time, IM id.
struct TextChat4GrpPacket : sox::Marshallable {
  TextChat4GrpPacket() = default;
  explicit TextChat4GrpPacket(TextChat4Grp chat) : chat(std::move(chat)) {}
  void marshal(sox::Pack& pk) const override;
  // A missing or cut IM id reads as 0.
  void unmarshal(const sox::Unpack& up) override;

  TextChat4Grp chat;
};

TextChat ToTextChat(const TextChat4Grp& text);

struct ChatMsgResExtend : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t contextId = 0;
};

// A group chat text: the texts come before the font here.
struct ImTextChat : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  // A missing IM id reads as 0; a cut one as 0 with an info line.
  void unmarshal(const sox::Unpack& up) override;

  std::u16string text;
  std::u16string extraText;
  uint32_t extraValue = 0;
  ChatFont font;
  uint32_t imId = 0;
};

struct GChatMsgEnvelope : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t groupId = 0;
  uint32_t receiverId = 0;
  uint32_t msgId = 0;
  std::string body;  // a marshalled ImTextChat
  uint32_t extra = 0;
};

// The carrier of URI 3360.
struct ImChatMsg : sox::Marshallable {
  static constexpr uint32_t kUri = 3360;  // (13, 32)

  void marshal(sox::Pack& pk) const override;
  // guid is read only when bytes remain; one to seven bytes fail the packet.
  void unmarshal(const sox::Unpack& up) override;

  uint8_t channel() const { return static_cast<uint8_t>(status); }
  uint8_t retryCount() const { return static_cast<uint8_t>(status >> 8); }
  uint8_t msgType() const { return static_cast<uint8_t>(status >> 16); }
  void setRetryCount(uint8_t count) { status = (status & 0xFFFF00FFu) | (uint32_t{count} << 8); }
  void setMsgType(uint8_t type) { status = (status & 0xFF00FFFFu) | (uint32_t{type} << 16); }
  ReceivedChatMsg received() const;

  uint32_t status = kNewChatStatus;
  uint32_t peerUid = 0;
  uint32_t seqId = 0;
  uint32_t sendTime = 0;  // calendar seconds, low 32 bits
  std::string body;       // a marshalled TextChat4Im, or TextChat4GrpPacket for type 1
  uint32_t peerStatus = 0;
  bool isBuddy = false;  // u16 on the wire, true only for 1
  uint64_t guid = 0;
};

// The acknowledgement, URI 3616.
struct ImChatMsgRes : sox::Marshallable {
  static constexpr uint32_t kUri = 3616;  // (14, 32)

  void marshal(sox::Pack& pk) const override;
  // extension is read only when bytes remain; empty when that read fails.
  void unmarshal(const sox::Unpack& up) override;

  uint8_t channel() const { return static_cast<uint8_t>(status); }
  uint8_t retryCount() const { return static_cast<uint8_t>(status >> 8); }
  uint8_t msgType() const { return static_cast<uint8_t>(status >> 16); }

  uint32_t status = kNewChatStatus;
  uint32_t peerUid = 0;
  uint32_t seqId = 0;
  std::string extension;  // a marshalled ChatMsgResExtend for type 1
};

// The inner packet of the arrive (5664) and read (5152) receipts.
struct ChatMsgReceipt : sox::Marshallable {
  static constexpr uint32_t kArriveUri = 5664;  // (22, 32)
  static constexpr uint32_t kReadUri = 5152;    // (20, 32)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t fromUid = 0;
  uint32_t msgId = 0;
};

}  // namespace protocol::im
