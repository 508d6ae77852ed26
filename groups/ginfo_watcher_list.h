#pragma once
// CGInfoWatcherList: the host's observers of group-information notifications
// (the module object's getGInfoWatchers); the group information manager
// notifies them.

#include "chatcore/ginfo.h"
#include "engine/watcher_list.h"

namespace protocol::ginfo {

class CGInfoWatcherList final : public IGInfoWatchersHost {
 public:
  void addWatcher(IGInfoHostWatcher* watcher) override { list_.addWatcher(watcher); }
  void removeWatcher(IGInfoHostWatcher* watcher) override { list_.removeWatcher(watcher); }
  virtual ~CGInfoWatcherList() = default;

  const WatcherList<IGInfoHostWatcher>& list() const { return list_; }

 private:
  WatcherList<IGInfoHostWatcher> list_;
};

}  // namespace protocol::ginfo
