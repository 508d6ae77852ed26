#include "engine/self_info_store.h"

namespace protocol {

// Until the host says otherwise: the second carrier, and 16 as the third value.
SelfInfoStore::SelfInfoStore() {
  network_.carrier = 2;
  network_.third = 16;
}

void SelfInfoStore::addWatcherAndNotify(ISelfInfoWatcher* watcher) {
  if (!watcher) return;
  watchers_.addWatcher(watcher);
  watcher->onRefresh();
}

void SelfInfoStore::updateProfile(const ProfileMsg& msg) {
  profile_ = msg;
  forEachWatcher0(watchers_, &ISelfInfoWatcher::onRefresh);
}

}  // namespace protocol
