#pragma once
// Packets of the group list (services 53 and 69). Maps and sets are a u32
// count, then the entries in ascending key order; the sets of pairs of the
// group-list answer are unique by their first number, so they are kept as
// maps.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "chatcore/group_list.h"
#include "engine/packet.h"

namespace protocol {

sox::Pack& operator<<(sox::Pack& pk, const MsgRecvMode& mode);
const sox::Unpack& operator>>(const sox::Unpack& up, MsgRecvMode& mode);

}  // namespace protocol

namespace protocol::glist {

using FolderMap = std::map<uint32_t, std::set<uint32_t>>;

// The answer of URI 51782 = (202, 70): the folders the user joined and
// manages, and the groups he is not in.
struct PCS_JoinedAdminFoldersRes : sox::Marshallable {
  static constexpr uint32_t uri = 51782;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
  void clear();

  uint32_t resCode = 0;
  FolderMap joined;
  FolderMap managed;
  std::set<uint32_t> notIn;
};

// 26165 = (102, 53), sent by the login: u32 uid, u8 flags 0x81.
// 26421 = (103, 53): the answer. The folder lists at the end are read only
// when bytes remain and the flags ask for them; writing writes all fields.
struct SyncMListRes : sox::Marshallable {
  static constexpr uint32_t uri = 26421;
  static constexpr uint8_t kFolderListsFlags = 0x81;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint8_t flags = 0;
  std::set<uint32_t> groupIds;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> unused4;
  std::map<uint32_t, std::set<uint32_t>> unused5;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> unused6;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> unused7;
  MsgRecvModeMap recvModes;
  FolderMap joinedFolders;
  FolderMap managedFolders;
  std::set<uint32_t> notInGroups;
};

// 581 = (2, 69).
struct AddGListRes : sox::Marshallable {
  static constexpr uint32_t uri = 581;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  uint32_t gid = 0;
  uint32_t resCode = 0;
};

// 2373 = (9, 69): the request is the own uid (Uint32Packet).
struct GetGrpAliasRes : sox::Marshallable {
  static constexpr uint32_t uri = 2373;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, std::string> aliases;  // UTF-8
  uint32_t resCode = 0;
};

// 2629 = (10, 69): the request is {gid, alias} (UintStringPacket).
struct SetGrpAliasRes : sox::Marshallable {
  static constexpr uint32_t uri = 2629;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::string alias;  // UTF-8
  uint32_t resCode = 0;
};

// 5701 = (22, 69).
struct SetMsgRecvModeReq : sox::Marshallable {
  static constexpr uint32_t uri = 5701;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t mode = 0;
};

// 5957 = (23, 69).
struct SetMsgRecvModesRes : sox::Marshallable {
  static constexpr uint32_t uri = 5957;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t mode = 0;
};

}  // namespace protocol::glist
