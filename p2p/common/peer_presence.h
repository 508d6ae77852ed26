#pragma once
// The buddy list as the transfers and calls see it: users' online status and
// notice of its changes.

#include <cstdint>

#include "chatcore/tree_data_source.h"

namespace protocol::p2p {

class PeerPresence {
 public:
  static constexpr uint32_t kOnline = 1;
  static constexpr uint32_t kOffline = 2;
  virtual uint32_t GetBuddyStatus(uint32_t uid) = 0;
  virtual void addWatcher(TreeDataWatcher* watcher) = 0;
  virtual void removeWatcher(TreeDataWatcher* watcher) = 0;

 protected:
  ~PeerPresence() = default;
};

}  // namespace protocol::p2p
