/*
 * Converts group and folder properties to and from a map of numeric keys to string values. Fill
 * functions write only the fields selected by the mask, with numbers as decimal text and text as
 * UTF-8. Channel roles are stored as a marshalled packet under both the long and the short key.
 * Parse functions overwrite only the fields whose key is present, and the single-value readers
 * return a default when their key is missing.
 */
#include "groups/property_keys.h"

#include "engine/containers.h"
#include "engine/text_convert.h"

namespace protocol::gprops {
namespace {

constexpr uint16_t kNoFolderAuthMode = 4;

// A key already in the map is overwritten.
void PutText(PropertyMap& map, uint16_t key, const std::u16string& text) { map.props[key] = WStringToString(text); }
void PutNumber(PropertyMap& map, uint16_t key, uint32_t value) { map.props[key] = NumberText(value); }

const std::string* Find(const PropertyMap& map, uint16_t key) {
  auto it = map.props.find(key);
  return it == map.props.end() ? nullptr : &it->second;
}

void ReadText(const PropertyMap& map, uint16_t key, std::u16string& field) {
  if (const std::string* v = Find(map, key)) field = StringToWString(*v);
}

template <class T>
void ReadNumber(const PropertyMap& map, uint16_t key, T& field) {
  // The parsed value is cast to T, so values wider than T are truncated to its width.
  if (const std::string* v = Find(map, key)) field = static_cast<T>(ParseNumber(*v));
}

void ReadFlag(const PropertyMap& map, uint16_t key, bool& field) {
  // Only the low byte counts: "1" gives true, "256" gives false.
  if (const std::string* v = Find(map, key)) field = (ParseNumber(*v) & 0xFF) != 0;
}

void ReadChannels(const PropertyMap& map, uint16_t key, ChannelRoles& channels) {
  const std::string* v = Find(map, key);
  // A missing key leaves the channels untouched; a present one replaces them entirely.
  if (!v) return;
  ChannelRoleMap packet;
  sox::StringToPacket(*v, packet);
  channels = std::move(packet.roles);
}

void WriteChannels(PropertyMap& map, uint16_t key, const ChannelRoles& channels) {
  ChannelRoleMap packet;
  packet.roles = channels;
  map.props[key] = sox::PacketToString(packet);
}

// The block that opens both records: name, bulletin, description, auth mode
// (with the channels in channel mode) and topic mode.
template <class R>
void FillCommon(uint16_t mask, const R& props, PropertyMap& map) {
  if (mask & kMaskName) PutText(map, kPropName, props.name);
  if (mask & kMaskBulletin) PutText(map, kPropBulletin, props.bull);
  if (mask & kMaskDescription) PutText(map, kPropDescription, props.desc);
  if (mask & kMaskAuthMode) {
    // Auth mode is kept to 16 bits when written.
    PutNumber(map, kPropAuthMode, props.authMode & 0xFFFF);
    // The channel check uses the untruncated auth mode. Only in channel mode are channels written,
    // first under the long key and then the short one.
    if (props.authMode == kChannelAuthMode) {
      WriteLongChannels(map, props.channels);
      WriteShortChannels(map, props.channels);
    }
  }
  if (mask & kMaskTopicMode) PutNumber(map, kPropTopicMode, props.topicMode & 0xFFFF);
}

template <class R>
void ParseCommon(const PropertyMap& map, R& props) {
  ReadText(map, kPropName, props.name);
  ReadText(map, kPropBulletin, props.bull);
  ReadText(map, kPropDescription, props.desc);
  if (const std::string* v = Find(map, kPropAuthMode)) props.authMode = ParseNumber(*v) & 0xFFFF;
  if (const std::string* v = Find(map, kPropTopicMode)) props.topicMode = ParseNumber(*v) & 0xFFFF;
  // Only the short channel key is read back here.
  ReadShortChannels(map, props.channels);
}

}  // namespace

void ChannelRoleMap::marshal(sox::Pack& pk) const { pk << roles; }
void ChannelRoleMap::unmarshal(const sox::Unpack& up) { up >> roles; }

std::string NumberText(uint32_t value) { return std::to_string(value); }

uint32_t ParseNumber(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    // Parsing stops at the first non-digit: "12ab" gives 12, and "" and "-5" give 0. Values above
    // 2^32-1 wrap modulo 2^32.
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

void FillGroupPropertyMap(uint16_t mask, const GroupProps& props, PropertyMap& map) {
  FillCommon(mask, props, map);
  if (mask & kMaskCategory) PutNumber(map, kPropCategory, props.cat);
  if (mask & kMaskSubCategory) PutNumber(map, kPropSubCategory, props.subCat);
  if (mask & kMaskLogoIndex) PutNumber(map, kPropLogoIndex, props.logoIdx);
  if (mask & kMaskAllow) PutNumber(map, kPropAllow, props.bIsAllow ? 1 : 0);
  if (mask & kMaskPrivate) PutNumber(map, kPropPrivate, props.bIsPri ? 1 : 0);
  if (mask & kMaskLogoUrl) PutText(map, kPropLogoUrl, props.logoUrl);
}

void FillFolderPropertyMap(uint8_t mask, const FolderProps& props, PropertyMap& map) {
  // Folders have only the common block, so the mask bits for the group-only fields have no effect
  // here.
  FillCommon(mask, props, map);
}

void WriteShortChannels(PropertyMap& map, const ChannelRoles& channels) {
  WriteChannels(map, kPropShortChannels, channels);
}
void WriteLongChannels(PropertyMap& map, const ChannelRoles& channels) {
  WriteChannels(map, kPropLongChannels, channels);
}
void ReadShortChannels(const PropertyMap& map, ChannelRoles& channels) {
  ReadChannels(map, kPropShortChannels, channels);
}
void ReadLongChannels(const PropertyMap& map, ChannelRoles& channels) {
  ReadChannels(map, kPropLongChannels, channels);
}

void ParseGroupPropertyMap(const PropertyMap& map, GroupProps& props) {
  ParseCommon(map, props);
  ReadNumber(map, kPropCategory, props.cat);
  ReadNumber(map, kPropSubCategory, props.subCat);
  ReadNumber(map, kPropLogoIndex, props.logoIdx);
  ReadFlag(map, kPropAllow, props.bIsAllow);
  ReadFlag(map, kPropPrivate, props.bIsPri);
  ReadText(map, kPropLogoUrl, props.logoUrl);
}

void ParseFolderPropertyMap(const PropertyMap& map, FolderProps& props) {
  ParseCommon(map, props);
  // folderAuthMode copies the 16-bit auth mode only when the map carries one; otherwise it keeps
  // its old value.
  if (Find(map, kPropAuthMode)) props.folderAuthMode = props.authMode;
}

std::u16string ReadName(const PropertyMap& map) {
  std::u16string name;
  ReadText(map, kPropName, name);
  return name;
}

uint32_t ReadLogoIndex(const PropertyMap& map) {
  const std::string* v = Find(map, kPropLogoIndex);
  // A missing key gives 0.
  return v ? ParseNumber(*v) : 0;
}

uint16_t ReadFolderAuthMode(const PropertyMap& map) {
  const std::string* v = Find(map, kPropAuthMode);
  // A missing key gives kNoFolderAuthMode, which is 4. A present value is truncated to 16 bits, so
  // "70000" gives 4464.
  return v ? static_cast<uint16_t>(ParseNumber(*v)) : kNoFolderAuthMode;
}

}  // namespace protocol::gprops
