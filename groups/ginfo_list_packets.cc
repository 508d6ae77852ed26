/*
 * Implements the write and read pairs of the list, role, ban and channel-import packets; each pair
 * handles its fields in the same order, so a packet written here reads back to the same fields.
 * Most are flat field lists. The ban answers put the shared head after their own fields. The
 * copy/move and import answers write their base packet first. The packed member lists go through
 * the Codec: writing encodes the uid set, and reading decodes under a per-list limit that
 * PCS_ZipGrpFolderMemberList shrinks list by list, so the uids decoded over a whole answer stay
 * within kMaxMemberListUids.
 */
#include "groups/ginfo_list_packets.h"

#include <algorithm>

#include "engine/containers.h"
#include "engine/limits.h"
#include "groups/codec.h"

namespace protocol::ginfo {

void PCS_GetGrpFldBanListReq::marshal(sox::Pack& pk) const { pk << gid << fids; }
void PCS_GetGrpFldBanListReq::unmarshal(const sox::Unpack& up) { up >> gid >> fids; }

void PCS_AddGrpFldChatBanReq::marshal(sox::Pack& pk) const { pk << gid << fid << uids << reason << text << reserved; }
void PCS_AddGrpFldChatBanReq::unmarshal(const sox::Unpack& up) {
  up >> gid >> fid >> uids >> reason >> text >> reserved;
}

void PCS_DelGrpFldBanReq::marshal(sox::Pack& pk) const { pk << gid << fid << uids; }
void PCS_DelGrpFldBanReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> uids; }

// The head goes after role and reserved, and the flag goes after the head; unmarshal must keep
// exactly this order or the head's fields would be taken from the wrong bytes.
void PCS_AddGrpFldChatBanRes::marshal(sox::Pack& pk) const {
  pk << banned << refused << reason << text << role << reserved;
  head.marshal(pk);
  pk << flag;
}
void PCS_AddGrpFldChatBanRes::unmarshal(const sox::Unpack& up) {
  up >> banned >> refused >> reason >> text >> role >> reserved;
  head.unmarshal(up);
  up >> flag;
}

void PCS_DelGrpFldBanRes::marshal(sox::Pack& pk) const {
  pk << unbanned << refused << role;
  head.marshal(pk);
  pk << flag;
}
void PCS_DelGrpFldBanRes::unmarshal(const sox::Unpack& up) {
  up >> unbanned >> refused >> role;
  head.unmarshal(up);
  up >> flag;
}

void PCS_GetGrpChatBanListRes::marshal(sox::Pack& pk) const { pk << gid << bans; }
void PCS_GetGrpChatBanListRes::unmarshal(const sox::Unpack& up) { up >> gid >> bans; }

void PCS_GrpFldMemberListReq::marshal(sox::Pack& pk) const { pk << gid << second << third << flags << fids; }
void PCS_GrpFldMemberListReq::unmarshal(const sox::Unpack& up) { up >> gid >> second >> third >> flags >> fids; }

void PCS_GetMyJoinedAdminFldsReq::marshal(sox::Pack& pk) const { pk << gids; }
void PCS_GetMyJoinedAdminFldsReq::unmarshal(const sox::Unpack& up) { up >> gids; }

void PCS_ImportFromChannelReq::marshal(sox::Pack& pk) const { pk << gid << flag << channel << value << levels; }
void PCS_ImportFromChannelReq::unmarshal(const sox::Unpack& up) { up >> gid >> flag >> channel >> value >> levels; }

void PCS_GetImportChannelTimesReq::marshal(sox::Pack& pk) const { pk << first << flag << channels; }
void PCS_GetImportChannelTimesReq::unmarshal(const sox::Unpack& up) { up >> first >> flag >> channels; }

void PCS_GetImportChannelTimesRes::marshal(sox::Pack& pk) const { pk << first << flag << times; }
void PCS_GetImportChannelTimesRes::unmarshal(const sox::Unpack& up) { up >> first >> flag >> times; }

// The request's own fields come first, so the answer echoes the request as sent before the result
// and the requester.
void PCS_CopyMoveGrpFolderMembersRes::marshal(sox::Pack& pk) const {
  PCS_GrpFldMembersReq::marshal(pk);
  pk << resCode << requester;
}
void PCS_CopyMoveGrpFolderMembersRes::unmarshal(const sox::Unpack& up) {
  PCS_GrpFldMembersReq::unmarshal(up);
  up >> resCode >> requester;
}

void PCS_GroupFolderListWithMyRole::marshal(sox::Pack& pk) const { pk << resCode << folders << roles; }
void PCS_GroupFolderListWithMyRole::unmarshal(const sox::Unpack& up) { up >> resCode >> folders >> roles; }

void PCS_GroupFolderMapRes::marshal(sox::Pack& pk) const { pk << resCode << folders; }
void PCS_GroupFolderMapRes::unmarshal(const sox::Unpack& up) { up >> resCode >> folders; }

void FolderMemberList::marshal(sox::Pack& pk) const { pk << flags << uids; }
void FolderMemberList::unmarshal(const sox::Unpack& up) { up >> flags >> uids; }

void PCS_GrpFolderMemberList::marshal(sox::Pack& pk) const { pk << gid << roles << members; }
void PCS_GrpFolderMemberList::unmarshal(const sox::Unpack& up) { up >> gid >> roles >> members; }

void ZipFolderMemberList::marshal(sox::Pack& pk) const {
  pk << flags;
  // The length prefix is 4 bytes when codecFlags holds kLongString and 2 bytes otherwise; the
  // packed bytes are the same either way.
  const std::string packed = Codec::Encode(uids, codecFlags);
  if (codecFlags & kLongString) {
    pk.push_varstr32(packed);
  } else {
    pk.push_varstr(packed);
  }
}
void ZipFolderMemberList::unmarshal(const sox::Unpack& up) {
  up >> flags;
  // The wire does not carry the codec flags, so they return to the default; clearing decoded keeps
  // a reused object from appending to its last read.
  codecFlags = kDefaultFlags;
  decoded.clear();
  const std::string_view packed = up.pop_varstr32_ptr();
  uint32_t held = 0;
  // Decode keeps at most limit uids and reports in held how many the string has, so cut is the
  // uids dropped: a string of 10 uids read with limit 4 keeps 4 and cuts 6.
  const uint32_t kept = Codec::Decode(packed, decoded, limit, &held);
  cut = held - kept;
}

void PCS_ZipGrpFolderMemberList::marshal(sox::Pack& pk) const { pk << gid << members; }

void PCS_ZipGrpFolderMemberList::unmarshal(const sox::Unpack& up) {
  up >> gid;
  uint32_t count = 0;
  up >> count;
  // A count above the bytes still unread cannot be met, so reading stops before any loop or
  // allocation.
  if (count > up.size()) sox::ThrowUnpackError("unmarshal_container: not enough data");
  members.clear();
  cut = 0;
  // Each kept list is read with limit room and then subtracts what it kept. With a bound of 100, a
  // first list of 70 leaves 30; a second list of 50 keeps 30 and cuts 20; any later list keeps
  // none, and its whole size goes to cut.
  uint32_t room = kMaxMemberListUids;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    up >> key;
    // A repeated key keeps its first list, as for any map: the later one is
    // only read past.
    const bool repeated = members.count(key) != 0;
    ZipFolderMemberList list;
    // A repeated key is still read, with limit 0, so its bytes are consumed and the next key lines
    // up without decoding anything.
    list.limit = repeated ? 0 : room;
    up >> list;
    if (repeated) continue;
    room -= static_cast<uint32_t>(list.decoded.size());
    cut += list.cut;
    members.emplace(key, std::move(list));
  }
}

void PCS_ImportFromChannelRes::marshal(sox::Pack& pk) const {
  // The flag base goes first, then the import's own counts, channel and sets.
  PCS_GInfoResFlag::marshal(pk);
  pk << total << succeeded << channel << placements << leaving << newcomers;
}
void PCS_ImportFromChannelRes::unmarshal(const sox::Unpack& up) {
  PCS_GInfoResFlag::unmarshal(up);
  up >> total >> succeeded >> channel >> placements >> leaving >> newcomers;
}

}  // namespace protocol::ginfo
