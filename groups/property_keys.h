#pragma once
// The numbered keys of PropertyMap bodies that carry group and folder
// properties (update requests and answers, change notifications, group
// creation), and the operations that turn a property record into a map and
// back. Values are byte strings: texts UTF-8, numbers unsigned decimal digits.

#include <cstdint>
#include <string>
#include <string_view>

#include "chatcore/gproperty.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::gprops {

// Channel id -> role mask: u32 count, then (u32 id, u16 mask) pairs in
// ascending id; a repeated id keeps its first mask.
struct ChannelRoleMap : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  ChannelRoles roles;
};

enum PropertyKey : uint16_t {
  kPropName = 0x300,
  kPropBulletin = 0x301,
  kPropDescription = 0x302,
  kPropCategory = 0x304,
  kPropAuthMode = 0x305,
  kPropLogoIndex = 0x306,
  kPropLogoUrl = 0x307,
  kPropAllow = 0x308,
  kPropPrivate = 0x309,
  kPropSubCategory = 0x314,
  kPropTopicMode = 0x315,
  kPropShortChannels = 0x316,
  kPropLongChannels = 0x317,
};

// Bits of the group update mask (u16) and of the folder update mask (u8,
// bits 0 to 4 only).
enum UpdateMaskBit : uint16_t {
  kMaskName = 0x0001,
  kMaskBulletin = 0x0002,
  kMaskDescription = 0x0004,
  kMaskAuthMode = 0x0008,  // with authMode 3 the channels go too
  kMaskTopicMode = 0x0010,
  kMaskCategory = 0x0020,
  kMaskSubCategory = 0x0040,
  kMaskLogoIndex = 0x0080,
  kMaskAllow = 0x0100,
  kMaskPrivate = 0x0200,
  kMaskLogoUrl = 0x0400,
};

inline constexpr uint32_t kChannelAuthMode = 3;

// Unsigned decimal digits; zero is "0".
std::string NumberText(uint32_t value);
// Digits from the first character up to the first non-digit, wrapping modulo
// 2^32; 0 for an empty text or one that does not begin with a digit.
uint32_t ParseNumber(std::string_view text);

void FillGroupPropertyMap(uint16_t mask, const GroupProps& props, PropertyMap& map);
void FillFolderPropertyMap(uint8_t mask, const FolderProps& props, PropertyMap& map);
void WriteShortChannels(PropertyMap& map, const ChannelRoles& channels);
void WriteLongChannels(PropertyMap& map, const ChannelRoles& channels);
// Leave `channels` untouched when the key is absent. A value that does not
// unmarshal leaves what it read before the fault.
void ReadShortChannels(const PropertyMap& map, ChannelRoles& channels);
void ReadLongChannels(const PropertyMap& map, ChannelRoles& channels);
// Every present key overwrites its field; absent keys leave it.
void ParseGroupPropertyMap(const PropertyMap& map, GroupProps& props);
void ParseFolderPropertyMap(const PropertyMap& map, FolderProps& props);

// Single keys read by the answer and notification handlers.
std::u16string ReadName(const PropertyMap& map);               // empty when absent
uint32_t ReadLogoIndex(const PropertyMap& map);                // 0 when absent
uint16_t ReadFolderAuthMode(const PropertyMap& map);           // 4 when absent

}  // namespace protocol::gprops
