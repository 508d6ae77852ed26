#pragma once
// Packets of the group lists, member lists and roles, chat bans and channel
// imports (service 70, and the channel answer of service 7): the requests
// GInfo sends and the answers the group information manager reads (ban
// answers GInfo also builds for what it refuses locally). Little-endian,
// fields in wire order; sets and maps are a u32 count, then the entries in
// ascending key order.

#include <cstdint>
#include <map>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "groups/ginfo_packets.h"

namespace protocol::ginfo {

using IdVector = std::vector<uint32_t>;
using RolesById = std::map<uint32_t, std::map<uint32_t, uint8_t>>;  // id -> uid -> role
using MembersByKey = std::map<uint32_t, std::span<const uint32_t>>;  // list key -> uids, viewed in the answer
using SetsById = std::map<uint32_t, UidSet>;

// 4166 = (16, 70), answered by 4422.
struct PCS_GetGrpFldBanListReq : sox::Marshallable {
  static constexpr uint32_t uri = 4166;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  UidSet fids;
};

// 3142 = (12, 70).
struct PCS_AddGrpFldChatBanReq : sox::Marshallable {
  static constexpr uint32_t uri = 3142;
  static constexpr uint32_t kNoReason = 255;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  UidSet uids;
  uint32_t reason = kNoReason;
  std::string text;
  uint32_t reserved = 0;
};

// 3654 = (14, 70).
struct PCS_DelGrpFldBanReq : sox::Marshallable {
  static constexpr uint32_t uri = 3654;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  UidSet uids;
};

// 3398 = (13, 70), broadcast 28998 = (113, 70). The head comes last here.
struct PCS_AddGrpFldChatBanRes : sox::Marshallable {
  static constexpr uint32_t uri = 3398;
  static constexpr uint32_t kBroadcastUri = 28998;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  UidSet banned;
  UidSet refused;
  uint32_t reason = PCS_AddGrpFldChatBanReq::kNoReason;
  std::string text;  // UTF-8
  uint32_t role = 3;
  uint32_t reserved = 0;
  PCS_GInfoRes head;
  uint8_t flag = 0;
};

// 3910 = (15, 70), broadcast 29510 = (115, 70).
struct PCS_DelGrpFldBanRes : sox::Marshallable {
  static constexpr uint32_t uri = 3910;
  static constexpr uint32_t kBroadcastUri = 29510;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  UidSet unbanned;
  UidSet refused;
  uint32_t role = 3;
  PCS_GInfoRes head;
  uint8_t flag = 0;
};

// 4422 = (17, 70): fid -> banned uids.
struct PCS_GetGrpChatBanListRes : sox::Marshallable {
  static constexpr uint32_t uri = 4422;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  SetsById bans;
};

// 18758 = (73, 70).
struct PCS_GrpFldMemberListReq : sox::Marshallable {
  static constexpr uint32_t uri = 18758;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  uint16_t flags = 31;
  IdVector fids;
};

// 51526 = (201, 70), answered by 51782.
struct PCS_GetMyJoinedAdminFldsReq : sox::Marshallable {
  static constexpr uint32_t uri = 51526;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  UidSet gids;
};

// 14918 = (58, 70).
struct PCS_ImportFromChannelReq : sox::Marshallable {
  static constexpr uint32_t uri = 14918;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint8_t flag = 0;
  uint32_t channel = 0;
  uint32_t value = 0;
  UidSet levels;
};

// 54854 = (214, 70).
struct PCS_GetImportChannelTimesReq : sox::Marshallable {
  static constexpr uint32_t uri = 54854;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint8_t flag = 0;
  UidSet channels;
};

// 55110 = (215, 70).
struct PCS_GetImportChannelTimesRes : sox::Marshallable {
  static constexpr uint32_t uri = 55110;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint8_t flag = 0;
  std::map<uint32_t, uint32_t> times;
};

// Answers 11846 = (46, 70) copy, 12358 = (48, 70) move; broadcasts 37446 =
// (146, 70) and 37958 = (148, 70): the request as sent, then the result and
// the requester.
struct PCS_CopyMoveGrpFolderMembersRes : PCS_GrpFldMembersReq {
  static constexpr uint32_t kCopyUri = 11846;
  static constexpr uint32_t kMoveUri = 12358;
  static constexpr uint32_t kCopyBroadcastUri = 37446;
  static constexpr uint32_t kMoveBroadcastUri = 37958;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  uint32_t requester = 0;
};

// 17990 = (70, 70).
struct PCS_GroupFolderListWithMyRole : sox::Marshallable {
  static constexpr uint32_t uri = 17990;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::map<uint32_t, std::map<uint32_t, uint8_t>> folders;  // gid -> fid -> joined
  RolesById roles;
};

// 15942 = (62, 70) joined folders, 16454 = (64, 70) administered folders.
struct PCS_GroupFolderMapRes : sox::Marshallable {
  static constexpr uint32_t kJoinedUri = 15942;
  static constexpr uint32_t kManagedUri = 16454;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  std::map<uint32_t, IdVector> folders;
};

struct FolderMemberList : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint16_t flags = 0;
  IdVector uids;
};

// 16198 = (63, 70) and 16966 = (66, 70).
struct PCS_GrpFolderMemberList : sox::Marshallable {
  static constexpr uint32_t uri = 16198;
  static constexpr uint32_t kRolesUri = 16966;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  RolesById roles;
  std::map<uint32_t, FolderMemberList> members;
};

// The uid set packed by the codec. Reading decodes at most `limit` uids of
// it (a string the codec does not take gives none); writing encodes `uids`
// with `codecFlags`, as varstr32 when flag 16 is set, else as varstr.
// Readers always take varstr32.
struct ZipFolderMemberList : sox::Marshallable {
  static constexpr uint16_t kDefaultFlags = 31;
  static constexpr uint16_t kLongString = 16;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint16_t flags = 0;
  uint16_t codecFlags = kDefaultFlags;
  UidSet uids;      // written
  IdVector decoded;  // read
  uint32_t limit = UINT32_MAX;  // read at most
  uint32_t cut = 0;             // uids of a readable string past the limit
};

// 19270 = (75, 70). Reading keeps at most kMaxMemberListUids uids over all
// lists, so a packed answer never unfolds past that bound; `cut` counts the
// uids left out.
struct PCS_ZipGrpFolderMemberList : sox::Marshallable {
  static constexpr uint32_t uri = 19270;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::map<uint32_t, ZipFolderMemberList> members;
  uint64_t cut = 0;
};

// 15174 = (59, 70) answer; 40518 = (158, 70) and 40774 = (159, 70)
// broadcasts.
struct PCS_ImportFromChannelRes : PCS_GInfoResFlag {
  static constexpr uint32_t uri = 15174;
  static constexpr uint32_t kBroadcastUri = 40518;
  static constexpr uint32_t kBroadcastExUri = 40774;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t total = 0;
  uint32_t succeeded = 0;
  uint32_t channel = 0;
  SetsById placements;  // fid (the gid for the top level) -> uids
  UidSet leaving;       // leave the group's top level
  UidSet newcomers;     // new to the group
};

}  // namespace protocol::ginfo
