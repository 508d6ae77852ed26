#pragma once
// Host interface of the group offline store (the module object's
// getGofflineMsg): asks for the stored group messages (they arrive through
// the one-to-one chat's observers) and hears when a group-temporary message
// of this user was saved offline for its peer.

#include <cstdint>

namespace protocol {

class IGOfflineMsgWatcher {
 public:
  virtual void onGOfflineMsgReserved0() {}
  virtual void onGOfflineMsgSaved(uint32_t& contextId, uint32_t& peerUid, uint32_t& seqId, uint32_t& result) = 0;

 protected:
  ~IGOfflineMsgWatcher() = default;
};

class IGofflineMsgHost {
 public:
  virtual void addWatcher(IGOfflineMsgWatcher* watcher) = 0;
  virtual void removeWatcher(IGOfflineMsgWatcher* watcher) = 0;
  virtual void Get() = 0;

 protected:
  ~IGofflineMsgHost() = default;
};

}  // namespace protocol
