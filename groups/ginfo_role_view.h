#pragma once
// CGInfoRoleView: role questions answered from the group information store,
// and the observers of role changes. A uid of 0 stands for the own uid.
// Without a store the questions answer "no role".

#include <cstdint>

#include "chatcore/ginfo.h"
#include "engine/watcher_list.h"

namespace protocol::ginfo {

class CGInfoStore;

class CGInfoRoleView : public IGInfoRoleView {
 public:
  CGInfoRoleView() = default;
  CGInfoRoleView(const CGInfoRoleView&) = delete;
  CGInfoRoleView& operator=(const CGInfoRoleView&) = delete;
  virtual ~CGInfoRoleView() = default;

  void addWatcher(IGInfoRoleWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGInfoRoleWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  bool IsOwner(uint32_t gid, uint32_t uid) override;
  bool IsOwnerOrAdmin(uint32_t gid, uint32_t uid) override;
  bool IsFolderManager(uint32_t gid, uint32_t fid, uint32_t uid) override;
  uint32_t GetRole(uint32_t gid, uint32_t fid, uint32_t uid) override;
  int CompareRoles(uint32_t gid, uint32_t fid, uint32_t uidA, uint32_t uidB) override;
  uint32_t GetOwner(uint32_t gid) override;
  virtual void SetManager(CGInfoStore* manager) { manager_ = manager; }
  virtual void SetMyUid(uint32_t uid) { myUid_ = uid; }

  // The rank order of two roles: owner, group administrator, folder
  // administrator, then every other value alike.
  static int CompareRanks(uint32_t a, uint32_t b);

  const WatcherList<IGInfoRoleWatcher>& watchers() const { return watchers_; }

 private:
  uint32_t Own(uint32_t uid) const { return uid == 0 ? myUid_ : uid; }

  WatcherList<IGInfoRoleWatcher> watchers_;
  CGInfoStore* manager_ = nullptr;
  uint32_t myUid_ = 0;
};

}  // namespace protocol::ginfo
