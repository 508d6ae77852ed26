#pragma once
// Wire formats of the group property service (service 73): the three
// records, the fetch requests and answers, the update requests, answers and
// change notifications, and the channel id question and answer (service 7)
// that travel through the host. Texts are UTF-8 on the wire.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/gproperty.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "groups/gmember_packets.h"
#include "groups/property_keys.h"

namespace protocol::gprops {

struct GroupPropsRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t aid = 0;
  uint32_t createTime = 0;
  std::string name;
  std::string desc;
  std::string bull;
  uint32_t logoIdx = 0xFFFFFFFF;
  std::string logoUrl;
  uint16_t cat = 0;
  uint16_t subCat = 0;
  bool bIsAllow = true;
  bool bIsPri = false;
  uint32_t authMode = 0;   // one byte on the wire
  uint32_t topicMode = 0;  // one byte on the wire
  ChannelRoleMap channels;
};

// The two mode bytes come topic mode first, unlike the group record.
struct FolderPropsRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t fid = 0;
  uint32_t createTime = 0;
  std::string name;
  std::string desc;
  std::string bull;
  uint32_t topicMode = 0;
  uint32_t authMode = 0;
  ChannelRoleMap channels;
};

// For groups the value is the logo index, for folders the auth mode.
struct SimplePropsRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t id = 0;
  std::string name;
  uint32_t value = 0xFFFFFFFF;
};

// 8521 = (33, 73).
struct GetGroupPropsReq : sox::Marshallable {
  static constexpr uint32_t uri = 8521;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<uint32_t> gids;
};

// 8777 = (34, 73).
struct GroupPropsRes : sox::Marshallable {
  static constexpr uint32_t uri = 8777;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<GroupPropsRecord> records;
};

// 8009 = (31, 73).
struct GetFolderPropsReq : sox::Marshallable {
  static constexpr uint32_t uri = 8009;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::vector<uint32_t> fids;
};

// 8265 = (32, 73).
struct FolderPropsRes : sox::Marshallable {
  static constexpr uint32_t uri = 8265;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::vector<FolderPropsRecord> records;
};

// 11337 = (44, 73), the answer to 11081 (a UidListPacket of gids).
struct GroupSimplePropsRes : sox::Marshallable {
  static constexpr uint32_t uri = 11337;
  static constexpr uint32_t kRequestUri = 11081;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<SimplePropsRecord> records;
};

// 36425 = (142, 73), the answer to 36169 (a UintAndListPacket {gid, fids}).
struct FolderSimplePropsRes : sox::Marshallable {
  static constexpr uint32_t uri = 36425;
  static constexpr uint32_t kRequestUri = 36169;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  std::vector<SimplePropsRecord> records;
};

// 9289 = (36, 73).
struct NewGroupPropsRes : sox::Marshallable {
  static constexpr uint32_t uri = 9289;
  void marshal(sox::Pack& pk) const override { record.marshal(pk); }
  void unmarshal(const sox::Unpack& up) override { record.unmarshal(up); }

  GroupPropsRecord record;
};

// 9801 = (38, 73); the new-folder notification 12105 = (47, 73) is the same.
struct NewFolderPropsRes : sox::Marshallable {
  static constexpr uint32_t uri = 9801;
  static constexpr uint32_t kNotifyUri = 12105;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  FolderPropsRecord record;
};

// 2377 = (9, 73), signed.
struct UpdateGroupPropsReq : sox::Marshallable {
  static constexpr uint32_t uri = 2377;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  gmember::GroupRequestHeader header;
  uint32_t gid = 0;
  PropertyMap props;
  uint16_t mask = 0;
};

// 2889 = (11, 73), signed.
struct UpdateFolderPropsReq : sox::Marshallable {
  static constexpr uint32_t uri = 2889;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  gmember::GroupRequestHeader header;
  uint32_t gid = 0;
  uint32_t fid = 0;
  PropertyMap props;
  uint8_t mask = 0;
};

// The answer 2633 = (10, 73) (first: the result) and the change notification
// 3913 = (15, 73) (first: the member who made the change).
struct GroupPropsUpdate : sox::Marshallable {
  static constexpr uint32_t uri = 2633;
  static constexpr uint32_t kNotifyUri = 3913;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t gid = 0;
  PropertyMap props;
};

// The answer 3145 = (12, 73) and the notification 4169 = (16, 73).
struct FolderPropsUpdate : sox::Marshallable {
  static constexpr uint32_t uri = 3145;
  static constexpr uint32_t kNotifyUri = 4169;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t gid = 0;
  uint32_t fid = 0;
  PropertyMap props;
};

// The question 54791 = (214, 7) to the host and its answer 55047 = (215, 7):
// the deferred work travels in `packet` and comes back with `uri`.
struct ChannelRealIdPacket : sox::Marshallable {
  static constexpr uint32_t uri = 54791;
  static constexpr uint32_t kAnswerUri = 55047;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t channelId = 0;
  uint32_t resolvedId = 0;
  uint32_t deferredUri = 0;
  std::string packet;
  bool isShort = true;
};

// The host's channel list question 55303 = (216, 7), answered with 55559.
inline constexpr uint32_t kMyChannelsQuestionUri = 55303;
// The short-id query of group management, (160, 70).
inline constexpr uint32_t kShortChannelQueryUri = 41030;

// Conversions into the cache's records (texts to UTF-16; a folder's auth
// mode fills both copies).
GroupProps ToGroupProps(const GroupPropsRecord& record);
FolderProps ToFolderProps(const FolderPropsRecord& record);

}  // namespace protocol::gprops
