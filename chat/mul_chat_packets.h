#pragma once
// The multi-person chat's packets (service 32). A member record is a
// UintStringPacket {uid, nick}; nicks and topics are in the ANSI code page in
// the version-1 packets and UTF-8 in the version-2 ones. The same structures
// go out as requests and come back relayed by the server.

#include <cstdint>
#include <string>
#include <vector>

#include "buddies/user_status_map_packet.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::im {

using MulChatMembers = std::vector<UintStringPacket>;

// URIs: version 1, then version 2 where there is one.
inline constexpr uint32_t kUriMulChatCreate = 5152, kUriMulChatCreate2 = 25888;
inline constexpr uint32_t kUriMulChatCreateRes = 5408, kUriMulChatCreateRes2 = 26144;
inline constexpr uint32_t kUriMulChatInvite = 5664, kUriMulChatInvite2 = 26400;
inline constexpr uint32_t kUriMulChatInviteRes = 5920, kUriMulChatInviteRes2 = 26656;
inline constexpr uint32_t kUriMulChatInvited = 6176, kUriMulChatInvited2 = 26912;
inline constexpr uint32_t kUriMulChatLeave = 6432, kUriMulChatLeave2 = 27168;
inline constexpr uint32_t kUriMulChatLeft = 6688, kUriMulChatLeft2 = 27424;
inline constexpr uint32_t kUriMulChatMessage = 6944, kUriMulChatMessage2 = 27680;
inline constexpr uint32_t kUriMulChatMessageAck = 7200;
inline constexpr uint32_t kUriMulChatOffline = 7456, kUriMulChatOffline2 = 27936;
inline constexpr uint32_t kUriMulChatTopic = 7712, kUriMulChatTopic2 = 28192;
inline constexpr uint32_t kUriMulChatMessageId = 7968;
inline constexpr uint32_t kUriMulChatMemberStatus = 8224;
inline constexpr uint32_t kUriMulChatStatusQuery = 8480;
inline constexpr uint32_t kUriMulChatStatusRes = 8736;

// {text, number, number}; here the acknowledgement {chat id, uid, seqId}.
struct StringUintUintPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string text;
  uint32_t first = 0;
  uint32_t second = 0;
};

struct MulChatCreateReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint64_t key = 0;
  UintStringPacket creator;
  MulChatMembers invitees;
};

struct MulChatInviteReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  UintStringPacket inviter;
  MulChatMembers members;
  MulChatMembers invitees;
};

struct MulChatLeaveReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  UintStringPacket member;
  MulChatMembers members;
};

struct MulChatTopicPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  std::string topic;
  MulChatMembers members;
};

struct MulChatMemberStatusPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  uint32_t uid = 0;
  uint8_t status = 0;
};

struct MulChatStatusQuery : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  std::vector<uint32_t> uids;
};

struct MulChatCreateRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;  // 0: created
  uint64_t key = 0;
  std::string chatId;
  MulChatMembers online;
  MulChatMembers offline;
};

struct MulChatInviteRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;  // 0: done
  std::string chatId;
  MulChatMembers online;
  MulChatMembers offline;
};

// A member who left.
struct MulChatMemberPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  UintStringPacket member;
};

// Members gone offline.
struct MulChatMemberList : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  MulChatMembers members;
};

// The answer to a status query: per uid {detail, status byte}.
struct MulChatStatusRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  UserStatusMapPacket statuses;
};

// A message in version 2; version 1 adds the client guid.
struct MulChatMessage2 : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  MulChatMembers members;  // as the sender knows them, the sender included
  uint32_t reserved = 0;
  UintStringPacket sender;
  std::string body;  // a marshalled TextChat
  uint32_t seqId = 0;
  uint32_t sendTime = 0;   // calendar seconds, low 32 bits
  uint32_t subSecond = 0;  // 0 when sent; part of the version-2 message id
};

struct MulChatMessage : MulChatMessage2 {
  void marshal(sox::Pack& pk) const override;
  // The guid is read only when bytes remain; 0 otherwise.
  void unmarshal(const sox::Unpack& up) override;

  uint64_t clientGuid = 0;
};

struct MulChatMessageIdRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string chatId;
  uint32_t seqId = 0;
  uint32_t seconds = 0;
  uint32_t subSecond = 0;
};

}  // namespace protocol::im
