#pragma once
// CImHeadPhoto: which head photo a user or a group shows (the module object's
// getHeadPhoto). Users and groups are cached apart, so that a group and a user
// with the same number never read each other's entry; cached ids are answered
// at once, the rest asked of the server once. A user's change notice updates
// his entry and reaches the buddy list. The caches live until Reset. Host
// thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "buddies/head_photo_packets.h"
#include "chatcore/head_photo.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class BuddyList;

class CImHeadPhoto final : public IHeadPhotoHost {
 public:
  static constexpr uint32_t kGetImHeadPhotoUri = 8995;   // (35, 35)
  static constexpr uint32_t kGetGrpHeadPhotoUri = 9763;  // (38, 35)

  static const FormTable<CImHeadPhoto>& GetFormTable();

  CImHeadPhoto() = default;
  CImHeadPhoto(const CImHeadPhoto&) = delete;
  CImHeadPhoto& operator=(const CImHeadPhoto&) = delete;

  LinkHolder& link() { return link_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  // Forgets both caches.
  void Reset();

  // IHeadPhotoHost.
  void addWatcher(IHeadPhotoWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IHeadPhotoWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetImHeadPhotoInfo(const std::vector<uint32_t>& uids) override;
  void GetGrpHeadPhotoInfo(const std::vector<uint32_t>& groupIds) override;

  // Handlers; the uid arguments are not read.
  void OnGetImHeadPhotoInfoRes(uint32_t uid, const PCS_GetImHeadPhotoRes& res, uint16_t resCode);
  void OnImHeadPhotoBeChanged(uint32_t uid, const PCS_ImHeadPhotoChange& change);
  void OnGetGrpHeadPhotoInfoRes(uint32_t uid, const PCS_GetGrpHeadPhotoRes& res, uint16_t resCode);

  const std::map<uint32_t, HeadPhotoInfo>& userCache() const { return users_; }
  const std::map<uint32_t, HeadPhotoInfo>& groupCache() const { return groups_; }

 private:
  using Cache = std::map<uint32_t, HeadPhotoInfo>;
  // Answers the cached ids and asks for the rest with `uri`.
  void Ask(Cache& cache, const std::vector<uint32_t>& ids, uint32_t uri);

  WatcherList<IHeadPhotoWatcher> watchers_;
  LinkHolder link_;
  BuddyList* buddyList_ = nullptr;
  Cache users_;
  Cache groups_;
};

}  // namespace protocol::im
