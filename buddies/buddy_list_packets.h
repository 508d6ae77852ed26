#pragma once
// The buddy list's requests, answers and notifications. Service 29 is the
// buddy service, 35 the buddy extras service, 23 the buddy cache service's
// envelope. Little-endian, fields in wire order; strings are varstr (UTF-8).
// A field added at the end of a message is read only when bytes remain.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

namespace buddy_uri {
// Requests.
inline constexpr uint32_t kAddFolder = 14877;         // (58, 29)
inline constexpr uint32_t kRemoveFolder = 15389;      // (60, 29)
inline constexpr uint32_t kDeleteBuddy = 15901;       // (62, 29)
inline constexpr uint32_t kMoveBuddy = 16413;         // (64, 29)
inline constexpr uint32_t kSetRemark = 16925;         // (66, 29)
inline constexpr uint32_t kSetOwnStatus = 12573;      // (49, 29)
inline constexpr uint32_t kDeleteBuddyEx = 32029;     // (125, 29)
inline constexpr uint32_t kMoveBuddies = 54301;       // (212, 29)
inline constexpr uint32_t kSetFolderOrder = 57629;    // (225, 29)
inline constexpr uint32_t kShenQinResultList = 22557; // (88, 29)
inline constexpr uint32_t kBuddyChannel = 2339;       // (9, 35)
inline constexpr uint32_t kBuddyGame = 2851;          // (11, 35)
inline constexpr uint32_t kBuddyHeadPhoto = 8483;     // (33, 35)
inline constexpr uint32_t kBuddyCache = 68631;        // (268, 23): envelope to the buddy cache service
inline constexpr uint32_t kSyncHeadPhotos = 3875;     // (15, 35) inside kBuddyCache
inline constexpr uint32_t kSyncChannels = 10531;      // (41, 35) inside kBuddyCache
inline constexpr uint32_t kSyncGames = 803;           // (3, 35) inside kBuddyCache
inline constexpr uint32_t kChannelTimeout = 1827;     // watched while the channel batch runs
inline constexpr uint32_t kBuddyCacheService = 56;

// Answers and notifications.
inline constexpr uint32_t kAddFolderRes = 15133;
inline constexpr uint32_t kRemoveFolderRes = 15645;
inline constexpr uint32_t kMoveToRes = 16669;
inline constexpr uint32_t kDeleteBuddyRes = 16157;
inline constexpr uint32_t kDeleteBuddyExRes = 32285;
inline constexpr uint32_t kDeletedBy = 32541;
inline constexpr uint32_t kBuddyStatusChange = 12829;
inline constexpr uint32_t kAddBuddy = 13085;
inline constexpr uint32_t kBuddyInfoChanged = 12317;
inline constexpr uint32_t kSetRemarkRes = 17181;
inline constexpr uint32_t kStatusList = 20509;
inline constexpr uint32_t kInfoList = 21021;
inline constexpr uint32_t kSyncChannelsRes = 10787;
inline constexpr uint32_t kSyncGamesRes = 1059;
inline constexpr uint32_t kUpdateBuddyCurrent = 6685;
inline constexpr uint32_t kShenQinResultListRes = 22813;
inline constexpr uint32_t kBuddyChannelRes = 2595;
inline constexpr uint32_t kBuddyGameRes = 3107;
inline constexpr uint32_t kSyncHeadPhotosRes = 4131;
inline constexpr uint32_t kBuddyHeadPhotoRes = 8739;
inline constexpr uint32_t kUinfo = 26397;            // also the request inside kBuddyCache
inline constexpr uint32_t kZipUinfo = 57117;
inline constexpr uint32_t kRemarkList = 26653;       // also the request inside kBuddyCache
inline constexpr uint32_t kMoveBuddiesRes = 54557;
inline constexpr uint32_t kSetFolderOrderRes = 57885;
}  // namespace buddy_uri

// One u32: a folder id or a uid.
struct PCS_Uint32 : sox::Marshallable {
  uint32_t value = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A buddy's user information as several messages carry it.
struct BuddyInfoBlock : sox::Marshallable {
  uint32_t uid = 0xFFFFFFFF;
  std::string nick;
  uint32_t number = 0;
  std::string text;
  uint32_t stamp = 0xFFFFFFFF;
  uint8_t flag = 1;
  uint8_t status = 2;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The move request, and the answer that moves a buddy.
struct PCS_MoveBuddy : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t oldFolderId = 0;
  uint32_t newFolderId = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SetRemark : sox::Marshallable {
  uint8_t type = 0;  // 0 buddy remark, 1 folder name
  uint32_t id = 0;
  std::string text;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SetOwnStatus : sox::Marshallable {
  uint8_t status = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_DeleteBuddyEx : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t folderId = 0;
  uint8_t flag = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_MoveBuddies : sox::Marshallable {
  std::vector<PCS_MoveBuddy> moves;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SetFolderOrder : sox::Marshallable {
  std::vector<uint32_t> order;
  uint32_t opId = 0;
  uint8_t notify = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_DeleteBuddyRes : sox::Marshallable {
  uint32_t result = 0;
  uint32_t uid = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_DeleteBuddyExRes : sox::Marshallable {
  uint32_t result = 0;
  uint32_t uid = 0;
  uint32_t folderId = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_BuddyStatusChange : sox::Marshallable {
  uint32_t uid = 0;
  uint8_t status = 0;
  uint32_t clientType = 0;  // 0 when absent or cut short
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_AddBuddy : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t folderId = 0;
  BuddyInfoBlock info;
  uint32_t unused1 = 0;
  uint32_t unused2 = 0;
  uint32_t unused3 = 0;
  std::string unusedText1;
  std::string unusedText2;
  std::string unusedText3;
  uint32_t imId = 0;
  std::string remark;
  uint32_t clientType = 0;  // 0 when absent or cut short
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SetRemarkRes : sox::Marshallable {
  uint32_t result = 0;
  uint8_t type = 0;  // 1 folder, else buddy
  uint32_t id = 0;
  std::string text;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct UidStatus : sox::Marshallable {
  uint32_t uid = 0;
  uint8_t status = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_StatusList : sox::Marshallable {
  std::vector<UidStatus> statuses;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_InfoList : sox::Marshallable {
  std::vector<BuddyInfoBlock> infos;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ChannelRecord : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t channelId = 0;
  std::string name;
  std::string subName;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SyncChannelListRes : sox::Marshallable {
  uint32_t result = 0;
  std::vector<ChannelRecord> channels;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct GameRecord : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t gameId = 0;
  std::string name;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SyncGameListRes : sox::Marshallable {
  uint32_t result = 0;
  std::vector<GameRecord> games;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A buddy's current channel, game or head photo changed.
struct PCS_UpdateBuddyCurrent : sox::Marshallable {
  static constexpr uint8_t kChannel = 1;
  static constexpr uint8_t kGame = 2;
  static constexpr uint8_t kHeadPhoto = 3;

  uint32_t value = 0;
  uint32_t uid = 0;
  uint8_t type = 0;
  std::string text;
  std::string text2;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SyncShenQinResultRes : sox::Marshallable {
  uint32_t result = 0;
  std::vector<uint32_t> uids;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The answer to a single buddy's channel request; `result` is not on the wire.
struct PCS_GetBuddyChannelRes : sox::Marshallable {
  uint32_t result = 200;
  uint32_t uid = 0;
  uint32_t channelId = 0;
  std::string name;
  std::string subName;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The answer to a single buddy's game request; `result` is not on the wire.
struct PCS_GetBuddyGameRes : sox::Marshallable {
  uint32_t result = 200;
  uint32_t uid = 0;
  uint32_t gameId = 0;
  std::string name;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PhotoNumberRecord : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t number = 0;
  std::string unused;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct CustomPhotoRecord : sox::Marshallable {
  uint32_t uid = 0;
  std::string text;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SyncHeadPhotoRes : sox::Marshallable {
  uint32_t result = 0;
  std::vector<uint32_t> uids;  // not used
  std::vector<PhotoNumberRecord> numbers;
  std::vector<CustomPhotoRecord> customs;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_GetBuddyHeadPhotoRes : sox::Marshallable {
  uint32_t result = 0;
  uint32_t uid = 0;
  uint32_t number = 0;
  std::string text;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// uid -> info; a repeated uid keeps its first entry.
struct PCS_GetUinfoRes : sox::Marshallable {
  std::map<uint32_t, BuddyInfoBlock> infos;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A PCS_GetUinfoRes body, zlib-compressed; unmarshalling inflates it.
struct PCS_GetZipUinfoRes : sox::Marshallable {
  PCS_GetUinfoRes content;
  // Compresses at level 1; a failed compression writes "zip error" to the log
  // and sends an empty body.
  void marshal(sox::Pack& pk) const override;
  // An empty compressed body raises "zip data is zero"; one that does not
  // inflate to its announced length (at most kMaxUnzippedSize) "unzip error".
  void unmarshal(const sox::Unpack& up) override;
};

// uid -> remark; a repeated uid keeps its first entry.
struct PCS_GetRemarkListRes : sox::Marshallable {
  std::map<uint32_t, std::string> remarks;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_MoveBuddiesRes : sox::Marshallable {
  uint32_t result = 0;
  std::vector<PCS_MoveBuddy> moves;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_SetFolderOrderRes : sox::Marshallable {
  uint32_t result = 0;
  uint32_t opId = 0;
  uint8_t notify = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::im
