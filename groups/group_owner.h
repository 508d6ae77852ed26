#pragma once
// CGOwner: who owns each of a list of groups (the module object's getGOwner).
// One wrapped request over TCP without retry; every (group, owner) pair of
// the answer goes to the observers. Keeps no state. Module thread only.

#include <cstdint>
#include <vector>

#include "chatcore/group_owner.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"

namespace protocol::glist {

class CGOwner final : public IGOwnerHost {
 public:
  static constexpr uint32_t kGetOwnerUri = 848;  // (3, 80)
  static constexpr uint32_t kOwnerResUri = 1104;  // (4, 80)
  static constexpr uint32_t kService = 80;

  CGOwner() = default;
  CGOwner(const CGOwner&) = delete;
  CGOwner& operator=(const CGOwner&) = delete;

  static const FormTable<CGOwner>& GetFormTable();
  LinkHolder& link() { return link_; }

  void addWatcher(IGOwnerWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGOwnerWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void BatchGetGrpOwner(const std::vector<uint32_t>& gids) override;

  void OnGetGrpOwner(const Uint32MapPacket& res);

 private:
  LinkHolder link_;
  WatcherList<IGOwnerWatcher> watchers_;
};

}  // namespace protocol::glist
