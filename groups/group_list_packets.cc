/*
 * Encodes and decodes the group-list packets. Fields are written in declaration order, and each
 * unmarshal reads the same order its marshal writes. The one exception is the group-list answer,
 * whose last three fields may be absent.
 */
#include "groups/group_list_packets.h"

#include "engine/containers.h"

namespace protocol {

// A receive mode is its folder id, then its mode.
sox::Pack& operator<<(sox::Pack& pk, const MsgRecvMode& mode) { return pk << mode.fid << mode.mode; }
const sox::Unpack& operator>>(const sox::Unpack& up, MsgRecvMode& mode) { return up >> mode.fid >> mode.mode; }

}  // namespace protocol

namespace protocol::glist {

void PCS_JoinedAdminFoldersRes::marshal(sox::Pack& pk) const { pk << resCode << joined << managed << notIn; }
void PCS_JoinedAdminFoldersRes::unmarshal(const sox::Unpack& up) { up >> resCode >> joined >> managed >> notIn; }
// Result 0 and empty lists, as after construction.
void PCS_JoinedAdminFoldersRes::clear() {
  resCode = 0;
  joined.clear();
  managed.clear();
  notIn.clear();
}

void SyncMListRes::marshal(sox::Pack& pk) const {
  pk << uid << flags << groupIds << unused4 << unused5 << unused6 << unused7 << recvModes << joinedFolders
     << managedFolders << notInGroups;
}

void SyncMListRes::unmarshal(const sox::Unpack& up) {
  up >> uid >> flags >> groupIds >> unused4 >> unused5 >> unused6 >> unused7 >> recvModes;
  // The folder lists are read only when bytes remain and flags share a bit with 0x81. Flags 0x01
  // reads them; flags 0x00, or a body ending after recvModes, leaves them empty. Marshal always
  // writes them.
  if (up.empty() || (flags & kFolderListsFlags) == 0) return;
  up >> joinedFolders >> managedFolders >> notInGroups;
}

void AddGListRes::marshal(sox::Pack& pk) const { pk << value << gid << resCode; }
void AddGListRes::unmarshal(const sox::Unpack& up) { up >> value >> gid >> resCode; }

void GetGrpAliasRes::marshal(sox::Pack& pk) const { pk << aliases << resCode; }
void GetGrpAliasRes::unmarshal(const sox::Unpack& up) { up >> aliases >> resCode; }

void SetGrpAliasRes::marshal(sox::Pack& pk) const { pk << gid << alias << resCode; }
void SetGrpAliasRes::unmarshal(const sox::Unpack& up) { up >> gid >> alias >> resCode; }

void SetMsgRecvModeReq::marshal(sox::Pack& pk) const { pk << gid << fid << mode; }
void SetMsgRecvModeReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> mode; }

// The result comes first here, unlike the request's field order.
void SetMsgRecvModesRes::marshal(sox::Pack& pk) const { pk << resCode << gid << fid << mode; }
void SetMsgRecvModesRes::unmarshal(const sox::Unpack& up) { up >> resCode >> gid >> fid >> mode; }

}  // namespace protocol::glist
