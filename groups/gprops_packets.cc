/*
 * Serializes each property packet field by field in a fixed order, and the matching unmarshal
 * reads the fields back in that same order. Received full records are also converted here into the
 * cache's property structs. Records are nested inside the answer packets, so changing a record's
 * layout changes every packet that carries it.
 */
#include "groups/gprops_packets.h"

#include "engine/containers.h"
#include "engine/text_convert.h"

namespace protocol::gprops {

void GroupPropsRecord::marshal(sox::Pack& pk) const {
  // The two modes are held as 32-bit values but written as single bytes, auth mode first. A value
  // above 255 keeps only its low byte.
  pk << gid << aid << createTime << name << desc << bull << logoIdx << logoUrl << cat << subCat << bIsAllow << bIsPri
     << static_cast<uint8_t>(authMode) << static_cast<uint8_t>(topicMode) << channels;
}

void GroupPropsRecord::unmarshal(const sox::Unpack& up) {
  up >> gid >> aid >> createTime >> name >> desc >> bull >> logoIdx >> logoUrl >> cat >> subCat >> bIsAllow >> bIsPri;
  // pop_uint8 reads one byte, matching the cast in marshal. Reading these fields as uint32 would
  // take more bytes than marshal wrote and would misalign the channels that follow.
  authMode = up.pop_uint8();
  topicMode = up.pop_uint8();
  up >> channels;
}

void FolderPropsRecord::marshal(sox::Pack& pk) const {
  // Unlike the group record, the folder record has no aid, logo or category fields. Only its mode
  // bytes and channels follow the texts.
  pk << fid << createTime << name << desc << bull << static_cast<uint8_t>(topicMode) << static_cast<uint8_t>(authMode)
     << channels;
}

void FolderPropsRecord::unmarshal(const sox::Unpack& up) {
  up >> fid >> createTime >> name >> desc >> bull;
  topicMode = up.pop_uint8();
  authMode = up.pop_uint8();
  up >> channels;
}

void SimplePropsRecord::marshal(sox::Pack& pk) const { pk << id << name << value; }
void SimplePropsRecord::unmarshal(const sox::Unpack& up) { up >> id >> name >> value; }

void GetGroupPropsReq::marshal(sox::Pack& pk) const { pk << gids; }
void GetGroupPropsReq::unmarshal(const sox::Unpack& up) { up >> gids; }

void GroupPropsRes::marshal(sox::Pack& pk) const { pk << records; }
void GroupPropsRes::unmarshal(const sox::Unpack& up) { up >> records; }

void GetFolderPropsReq::marshal(sox::Pack& pk) const { pk << gid << fids; }
void GetFolderPropsReq::unmarshal(const sox::Unpack& up) { up >> gid >> fids; }

void FolderPropsRes::marshal(sox::Pack& pk) const { pk << gid << records; }
void FolderPropsRes::unmarshal(const sox::Unpack& up) { up >> gid >> records; }

void GroupSimplePropsRes::marshal(sox::Pack& pk) const { pk << records; }
void GroupSimplePropsRes::unmarshal(const sox::Unpack& up) { up >> records; }

void FolderSimplePropsRes::marshal(sox::Pack& pk) const { pk << gid << records; }
void FolderSimplePropsRes::unmarshal(const sox::Unpack& up) { up >> gid >> records; }

void NewFolderPropsRes::marshal(sox::Pack& pk) const { pk << gid << record; }
void NewFolderPropsRes::unmarshal(const sox::Unpack& up) { up >> gid >> record; }

// The header goes first because the signing code parses it back from the packed bytes. The mask is
// written last, as 16 bits here and as 8 bits for folders.
void UpdateGroupPropsReq::marshal(sox::Pack& pk) const { pk << header << gid << props << mask; }
void UpdateGroupPropsReq::unmarshal(const sox::Unpack& up) { up >> header >> gid >> props >> mask; }

void UpdateFolderPropsReq::marshal(sox::Pack& pk) const { pk << header << gid << fid << props << mask; }
void UpdateFolderPropsReq::unmarshal(const sox::Unpack& up) { up >> header >> gid >> fid >> props >> mask; }

void GroupPropsUpdate::marshal(sox::Pack& pk) const { pk << first << gid << props; }
void GroupPropsUpdate::unmarshal(const sox::Unpack& up) { up >> first >> gid >> props; }

void FolderPropsUpdate::marshal(sox::Pack& pk) const { pk << first << gid << fid << props; }
void FolderPropsUpdate::unmarshal(const sox::Unpack& up) { up >> first >> gid >> fid >> props; }

void ChannelRealIdPacket::marshal(sox::Pack& pk) const { pk << channelId << resolvedId << deferredUri << packet << isShort; }
void ChannelRealIdPacket::unmarshal(const sox::Unpack& up) {
  up >> channelId >> resolvedId >> deferredUri >> packet >> isShort;
}

// Only the role table of the channel map is copied. Each text field is converted from UTF-8
// separately, and numeric fields are copied as they are.
GroupProps ToGroupProps(const GroupPropsRecord& r) {
  GroupProps p;
  p.gid = r.gid;
  p.logoIdx = r.logoIdx;
  p.name = StringToWString(r.name);
  p.topicMode = r.topicMode;
  p.authMode = r.authMode;
  p.createTime = r.createTime;
  p.channels = r.channels.roles;
  p.aid = r.aid;
  p.bIsAllow = r.bIsAllow;
  p.bIsPri = r.bIsPri;
  p.cat = r.cat;
  p.subCat = r.subCat;
  p.desc = StringToWString(r.desc);
  p.bull = StringToWString(r.bull);
  p.logoUrl = StringToWString(r.logoUrl);
  return p;
}

// The folder record has no logo or category fields, so only these nine members of FolderProps are
// set.
FolderProps ToFolderProps(const FolderPropsRecord& r) {
  FolderProps p;
  p.topicMode = r.topicMode;
  p.authMode = r.authMode;
  p.createTime = r.createTime;
  p.channels = r.channels.roles;
  p.fid = r.fid;
  p.name = StringToWString(r.name);
  p.folderAuthMode = r.authMode;
  p.desc = StringToWString(r.desc);
  p.bull = StringToWString(r.bull);
  return p;
}

}  // namespace protocol::gprops
