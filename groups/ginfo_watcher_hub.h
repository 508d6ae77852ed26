/*
 * Keeps the registry of ban-list observers next to a store pointer and an own uid, each held as
 * given: the pointer is not owned and stays null, and the uid stays 0, until their setters run.
 * Copying is deleted, so registrations belong to one hub.
 */
#pragma once
// CGInfoWatcherHub: the observers of chat-ban lists, with the manager that
// notifies them and the own uid.

#include <cstdint>

#include "chatcore/ginfo.h"
#include "engine/watcher_list.h"

namespace protocol::ginfo {

class CGInfoStore;

class CGInfoWatcherHub : public IGInfoBanWatchers {
 public:
  CGInfoWatcherHub() = default;
  CGInfoWatcherHub(const CGInfoWatcherHub&) = delete;
  CGInfoWatcherHub& operator=(const CGInfoWatcherHub&) = delete;

  virtual ~CGInfoWatcherHub() = default;
  void addWatcher(IGInfoBanWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGInfoBanWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  // Virtual, so a derived hub can override what happens when the store is attached.
  virtual void SetManager(CGInfoStore* manager) { manager_ = manager; }

  void SetMyUid(uint32_t uid) { myUid_ = uid; }
  uint32_t myUid() const { return myUid_; }
  CGInfoStore* manager() const { return manager_; }
  const WatcherList<IGInfoBanWatcher>& watchers() const { return watchers_; }

 private:
  WatcherList<IGInfoBanWatcher> watchers_;
  CGInfoStore* manager_ = nullptr;
  uint32_t myUid_ = 0;
};

}  // namespace protocol::ginfo
