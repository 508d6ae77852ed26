#pragma once
// The buddy list as the transfers and calls see it: users' online status and
// notice of its changes.

#include "buddies/buddy_list.h"
#include "p2p/common/peer_presence.h"

namespace protocol::p2p {

class BuddyListPresence final : public PeerPresence {
 public:
  explicit BuddyListPresence(im::BuddyList* list) : list_(list) {}
  uint32_t GetBuddyStatus(uint32_t uid) override { return list_->GetBuddyStatus(uid); }
  void addWatcher(TreeDataWatcher* watcher) override { list_->addWatcher(watcher); }
  void removeWatcher(TreeDataWatcher* watcher) override { list_->removeWatcher(watcher); }

 private:
  im::BuddyList* list_;
};

}  // namespace protocol::p2p
