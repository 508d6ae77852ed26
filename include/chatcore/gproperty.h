#pragma once
// Group and folder property records as the property service keeps and shows
// them. Texts are UTF-16; channels map a voice channel id to its role mask
// (a group or folder in channel mode, authMode 3, is bound to them).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Observers of the group property service. Every record pointer points into
// the service's cache and is valid during the call only: copy what you keep.
// Maps are ordered by id. Called on the module thread.
class IGPropsWatcher {
 public:
  virtual void OnUpdateGroupProps(const uint32_t& result, const uint32_t& gid) = 0;
  virtual void OnUpdateFolderProps(const uint32_t& result, const uint32_t& gid, const uint32_t& fid) = 0;
  virtual void OnGroupProps(const std::map<uint32_t, const GroupProps*>& props) = 0;
  virtual void OnGroupSimpleProps(const std::map<uint32_t, const GroupSimpleProps*>& props) = 0;
  virtual void OnFolderProps(const uint32_t& gid, const std::map<uint32_t, const FolderProps*>& props) = 0;
  virtual void OnFolderSimpleProps(const uint32_t& gid, const std::map<uint32_t, const FolderSimpleProps*>& props) = 0;
  virtual void OnNewFolderProps(const uint32_t& result, const uint32_t& gid, const FolderProps* props) = 0;
  virtual void OnNewGroupProps(const uint32_t& result, const uint32_t& gid) = 0;

 protected:
  ~IGPropsWatcher() = default;
};

// The group property service (the module object's getGProperty). Reads
// answer at once from the cache and ask the server for the rest; updates are
// signed and their outcome comes through OnUpdateGroupProps /
// OnUpdateFolderProps. The cache has no bound or expiry until logout. In
// channel mode (authMode 3) the host is asked to translate the first voice
// channel of a map; a question the host never answers loses its request.
class IGPropertyHost {
 public:
  virtual void addWatcher(IGPropsWatcher* watcher) = 0;
  virtual void removeWatcher(IGPropsWatcher* watcher) = 0;
  virtual ~IGPropertyHost() = default;
  virtual void GetGroupProps(const std::vector<uint32_t>& gids) = 0;
  virtual void GetGroupSimpleProps(const std::vector<uint32_t>& gids) = 0;
  virtual void GetFolderProps(uint32_t gid, const std::vector<uint32_t>& fids) = 0;
  virtual void GetFolderSimpleProps(uint32_t gid, const std::vector<uint32_t>& fids) = 0;
  // mask: the group update mask (name 0x1, bulletin 0x2, description 0x4,
  // auth mode 0x8, topic mode 0x10, category 0x20, sub-category 0x40, logo
  // index 0x80, allow 0x100, private 0x200, logo URL 0x400).
  virtual void UpdateGroupProps(const GroupProps& props, const uint16_t& mask) = 0;
  virtual void UpdateFolderProps(uint32_t gid, const FolderProps& props, const uint8_t& mask) = 0;
};

}  // namespace protocol
