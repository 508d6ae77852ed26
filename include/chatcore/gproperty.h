#pragma once
// Group and folder property records as the property service keeps and shows
// them. Texts are UTF-16; channels map a voice channel id to its role mask
// (a group or folder in channel mode, authMode 3, is bound to them).

#include <cstdint>
#include <map>
#include <string>

namespace protocol {

using ChannelRoles = std::map<uint32_t, uint16_t>;

struct GroupSimpleProps {
  uint32_t gid = 0;
  uint32_t logoIdx = 0xFFFFFFFF;
  std::u16string name;
  bool operator==(const GroupSimpleProps&) const = default;
};

struct FolderSimpleProps {
  uint32_t fid = 0;
  std::u16string name;
  uint32_t authMode = 0;
  bool operator==(const FolderSimpleProps&) const = default;
};

struct GroupProps {
  uint32_t gid = 0;
  uint32_t logoIdx = 0xFFFFFFFF;
  std::u16string name;
  uint32_t topicMode = 0;
  uint32_t authMode = 0;
  uint32_t createTime = 0;
  ChannelRoles channels;
  uint32_t aid = 0;
  bool bIsAllow = true;
  bool bIsPri = false;
  uint16_t cat = 0;
  uint16_t subCat = 0;
  std::u16string desc;
  std::u16string bull;
  std::u16string logoUrl;
  bool operator==(const GroupProps&) const = default;
};

struct FolderProps {
  uint32_t topicMode = 0;
  uint32_t authMode = 0;
  uint32_t createTime = 0;
  ChannelRoles channels;
  uint32_t fid = 0;
  std::u16string name;
  uint32_t folderAuthMode = 0;  // the copy kept with the simple properties
  std::u16string desc;
  std::u16string bull;
  bool operator==(const FolderProps&) const = default;
};

}  // namespace protocol
