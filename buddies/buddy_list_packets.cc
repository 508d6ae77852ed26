/*
 * Serialises the buddy list messages with sox Pack and Unpack, each field streamed in the order it
 * is declared. Marshal always writes every field. Unmarshal treats trailing fields as optional:
 * clientType is read through OptionalUint32 and becomes 0 when fewer than four bytes remain, while
 * text2 and subName are read only if any byte is left. PCS_GetZipUinfoRes wraps a PCS_GetUinfoRes
 * and compresses or inflates its whole body.
 */
#include "buddies/buddy_list_packets.h"

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/zip.h"

namespace protocol::im {
namespace {

// A u32 added at the end of a message: 0 when fewer than four bytes remain.
uint32_t OptionalUint32(const sox::Unpack& up) { return up.size() >= sizeof(uint32_t) ? up.pop_uint32() : 0; }

}  // namespace

void PCS_Uint32::marshal(sox::Pack& pk) const { pk << value; }
void PCS_Uint32::unmarshal(const sox::Unpack& up) { up >> value; }

// Wire order is uid, nick, number, text, stamp, then flag and status, each one byte as declared.
void BuddyInfoBlock::marshal(sox::Pack& pk) const { pk << uid << nick << number << text << stamp << flag << status; }
void BuddyInfoBlock::unmarshal(const sox::Unpack& up) {
  up >> uid >> nick >> number >> text >> stamp >> flag >> status;
}

void PCS_MoveBuddy::marshal(sox::Pack& pk) const { pk << uid << oldFolderId << newFolderId; }
void PCS_MoveBuddy::unmarshal(const sox::Unpack& up) { up >> uid >> oldFolderId >> newFolderId; }

void PCS_SetRemark::marshal(sox::Pack& pk) const { pk << type << id << text; }
void PCS_SetRemark::unmarshal(const sox::Unpack& up) { up >> type >> id >> text; }

void PCS_SetOwnStatus::marshal(sox::Pack& pk) const { pk << status; }
void PCS_SetOwnStatus::unmarshal(const sox::Unpack& up) { up >> status; }

void PCS_DeleteBuddyEx::marshal(sox::Pack& pk) const { pk << uid << folderId << flag; }
void PCS_DeleteBuddyEx::unmarshal(const sox::Unpack& up) { up >> uid >> folderId >> flag; }

void PCS_MoveBuddies::marshal(sox::Pack& pk) const { pk << moves; }
void PCS_MoveBuddies::unmarshal(const sox::Unpack& up) { up >> moves; }

// The order vector comes first, then opId and notify. The answer type mirrors the last two after
// its result.
void PCS_SetFolderOrder::marshal(sox::Pack& pk) const { pk << order << opId << notify; }
void PCS_SetFolderOrder::unmarshal(const sox::Unpack& up) { up >> order >> opId >> notify; }

void PCS_DeleteBuddyRes::marshal(sox::Pack& pk) const { pk << result << uid; }
void PCS_DeleteBuddyRes::unmarshal(const sox::Unpack& up) { up >> result >> uid; }

void PCS_DeleteBuddyExRes::marshal(sox::Pack& pk) const { pk << result << uid << folderId; }
void PCS_DeleteBuddyExRes::unmarshal(const sox::Unpack& up) { up >> result >> uid >> folderId; }

void PCS_BuddyStatusChange::marshal(sox::Pack& pk) const { pk << uid << status << clientType; }
void PCS_BuddyStatusChange::unmarshal(const sox::Unpack& up) {
  // A 7-byte body leaves 2 bytes after uid (4) and status (1). That is too few, so clientType
  // becomes 0 and those bytes go unread.
  up >> uid >> status;
  clientType = OptionalUint32(up);
}

void PCS_AddBuddy::marshal(sox::Pack& pk) const {
  // The unused numbers and texts are still written, so imId, remark and clientType stay at the
  // offsets the reader expects.
  pk << uid << folderId << info << unused1 << unused2 << unused3 << unusedText1 << unusedText2 << unusedText3
     << imId << remark << clientType;
}
void PCS_AddBuddy::unmarshal(const sox::Unpack& up) {
  // Every field up to remark is required. Only clientType may be missing.
  up >> uid >> folderId >> info >> unused1 >> unused2 >> unused3 >> unusedText1 >> unusedText2 >> unusedText3 >>
      imId >> remark;
  clientType = OptionalUint32(up);
}

void PCS_SetRemarkRes::marshal(sox::Pack& pk) const { pk << result << type << id << text; }
void PCS_SetRemarkRes::unmarshal(const sox::Unpack& up) { up >> result >> type >> id >> text; }

void UidStatus::marshal(sox::Pack& pk) const { pk << uid << status; }
void UidStatus::unmarshal(const sox::Unpack& up) { up >> uid >> status; }

void PCS_StatusList::marshal(sox::Pack& pk) const { pk << statuses; }
void PCS_StatusList::unmarshal(const sox::Unpack& up) { up >> statuses; }

void PCS_InfoList::marshal(sox::Pack& pk) const { pk << infos; }
void PCS_InfoList::unmarshal(const sox::Unpack& up) { up >> infos; }

void ChannelRecord::marshal(sox::Pack& pk) const { pk << uid << channelId << name << subName; }
void ChannelRecord::unmarshal(const sox::Unpack& up) { up >> uid >> channelId >> name >> subName; }

void PCS_SyncChannelListRes::marshal(sox::Pack& pk) const { pk << result << channels; }
void PCS_SyncChannelListRes::unmarshal(const sox::Unpack& up) { up >> result >> channels; }

void GameRecord::marshal(sox::Pack& pk) const { pk << uid << gameId << name; }
void GameRecord::unmarshal(const sox::Unpack& up) { up >> uid >> gameId >> name; }

void PCS_SyncGameListRes::marshal(sox::Pack& pk) const { pk << result << games; }
void PCS_SyncGameListRes::unmarshal(const sox::Unpack& up) { up >> result >> games; }

void PCS_UpdateBuddyCurrent::marshal(sox::Pack& pk) const { pk << value << uid << type << text << text2; }
void PCS_UpdateBuddyCurrent::unmarshal(const sox::Unpack& up) {
  up >> value >> uid >> type >> text;
  // Any single remaining byte starts a varstr read of text2, unlike the four-byte check of
  // OptionalUint32.
  if (!up.empty()) up >> text2;
}

void PCS_SyncShenQinResultRes::marshal(sox::Pack& pk) const { pk << result << uids; }
void PCS_SyncShenQinResultRes::unmarshal(const sox::Unpack& up) { up >> result >> uids; }

void PCS_GetBuddyChannelRes::marshal(sox::Pack& pk) const { pk << uid << channelId << name << subName; }
void PCS_GetBuddyChannelRes::unmarshal(const sox::Unpack& up) {
  // Only these three are read from the wire. result keeps its default of 200, and subName is read
  // only if bytes remain.
  up >> uid >> channelId >> name;
  if (!up.empty()) up >> subName;
}

void PCS_GetBuddyGameRes::marshal(sox::Pack& pk) const { pk << uid << gameId << name; }
void PCS_GetBuddyGameRes::unmarshal(const sox::Unpack& up) { up >> uid >> gameId >> name; }

void PhotoNumberRecord::marshal(sox::Pack& pk) const { pk << uid << number << unused; }
void PhotoNumberRecord::unmarshal(const sox::Unpack& up) { up >> uid >> number >> unused; }

void CustomPhotoRecord::marshal(sox::Pack& pk) const { pk << uid << text; }
void CustomPhotoRecord::unmarshal(const sox::Unpack& up) { up >> uid >> text; }

// uids is read even though nothing uses it, because the record lists after it start only past its
// bytes.
void PCS_SyncHeadPhotoRes::marshal(sox::Pack& pk) const { pk << result << uids << numbers << customs; }
void PCS_SyncHeadPhotoRes::unmarshal(const sox::Unpack& up) { up >> result >> uids >> numbers >> customs; }

void PCS_GetBuddyHeadPhotoRes::marshal(sox::Pack& pk) const { pk << result << uid << number << text; }
void PCS_GetBuddyHeadPhotoRes::unmarshal(const sox::Unpack& up) { up >> result >> uid >> number >> text; }

void PCS_GetUinfoRes::marshal(sox::Pack& pk) const { pk << infos; }
void PCS_GetUinfoRes::unmarshal(const sox::Unpack& up) { up >> infos; }

void PCS_GetZipUinfoRes::marshal(sox::Pack& pk) const {
  // The map is serialised whole, and its length goes out uncompressed so the reader knows how much
  // to inflate.
  const std::string plain = sox::PacketToString(content);
  std::string zipped;
  if (!ZipCompress(plain, 1, zipped)) {
    ModuleLog::Write(1, "zip error");
    // Sending an empty body makes the receiving unmarshal raise "zip data is zero".
    zipped.clear();
  }
  pk.push_uint32(static_cast<uint32_t>(plain.size())).push_varstr32(zipped);
}

void PCS_GetZipUinfoRes::unmarshal(const sox::Unpack& up) {
  // The announced plain length is read before the compressed bytes and bounds the inflation.
  const uint32_t size = up.pop_uint32();
  const std::string_view zipped = up.pop_varstr32_ptr();
  if (zipped.empty()) sox::ThrowUnpackError("zip data is zero");
  std::string plain;
  if (!ZipUncompress(zipped, size, plain)) sox::ThrowUnpackError("unzip error");
  // inner reads from plain's buffer, so plain must stay alive until content.unmarshal returns.
  const sox::Unpack inner(plain.data(), plain.size());
  content.unmarshal(inner);
}

void PCS_GetRemarkListRes::marshal(sox::Pack& pk) const { pk << remarks; }
void PCS_GetRemarkListRes::unmarshal(const sox::Unpack& up) { up >> remarks; }

void PCS_MoveBuddiesRes::marshal(sox::Pack& pk) const { pk << result << moves; }
void PCS_MoveBuddiesRes::unmarshal(const sox::Unpack& up) { up >> result >> moves; }

void PCS_SetFolderOrderRes::marshal(sox::Pack& pk) const { pk << result << opId << notify; }
void PCS_SetFolderOrderRes::unmarshal(const sox::Unpack& up) { up >> result >> opId >> notify; }

}  // namespace protocol::im
