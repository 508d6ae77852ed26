#pragma once
// Host interface of the head-photo service (the module object's
// getHeadPhoto): which head photo a user or a group shows.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

struct HeadPhotoInfo {
  uint32_t id = 0xFFFFFFFF;  // a uid or a group id
  uint32_t photoIndex = 0xFFFFFFFF;
  // The custom photo text exactly as the server sent it (empty for groups and
  // after a change): server data, not a checked file name.
  std::u16string customPath;
};

// Users and groups are cached apart: a group id equal to a uid is two
// entries. The pointers lead into the caches and are valid during the call
// only.
class IHeadPhotoWatcher {
 public:
  virtual void OnHeadPhotoInfo(const std::vector<const HeadPhotoInfo*>& infos) = 0;

 protected:
  ~IHeadPhotoWatcher() = default;
};

class IHeadPhotoHost {
 public:
  virtual void addWatcher(IHeadPhotoWatcher* watcher) = 0;
  virtual void removeWatcher(IHeadPhotoWatcher* watcher) = 0;
  // Cached ids are answered inside the call; the rest when the server answers.
  virtual void GetImHeadPhotoInfo(const std::vector<uint32_t>& uids) = 0;
  virtual void GetGrpHeadPhotoInfo(const std::vector<uint32_t>& groupIds) = 0;

 protected:
  ~IHeadPhotoHost() = default;
};

}  // namespace protocol
