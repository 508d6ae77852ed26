#pragma once
// In engine/ as no one service owns it: the module fills it, login and every layer above read it.
// The own-account store: the profile (host message 2) and network settings
// (host message 3) that the host sends. The own-profile broadcaster observes
// it; the load-balancer login reads the network carrier.

#include <cstdint>
#include <string>

#include "chatcore/module_msg.h"
#include "engine/watcher_list.h"

namespace protocol {

class ISelfInfoWatcher {
 public:
  // The profile changed (or the observer was just attached).
  virtual void onRefresh() = 0;

 protected:
  ~ISelfInfoWatcher() = default;
};

class SelfInfoStore {
 public:
  SelfInfoStore();

  // Attaches the observer (unless attached already) and tells it at once.
  void addWatcherAndNotify(ISelfInfoWatcher* watcher);
  void removeWatcher(ISelfInfoWatcher* watcher) { watchers_.removeWatcher(watcher); }

  // Keeps the profile, then tells every observer in slot order.
  void updateProfile(const ProfileMsg& msg);
  // Keeps the network settings; nobody is told.
  void storeNetwork(const NetworkMsg& msg) { network_ = msg; }

  std::string getAccountText() const { return profile_.text0; }
  std::string getProfileText1() const { return profile_.text1; }
  std::string getProfileText2() const { return profile_.text2; }
  std::string getProfileText3() const { return profile_.text3; }
  uint32_t getProfileValue() const { return profile_.value; }
  uint32_t getProfileInt1() const { return profile_.int1; }
  uint32_t getProfileInt2() const { return profile_.int2; }
  uint32_t getProfileInt3() const { return profile_.int3; }
  uint32_t getProfileInt4() const { return profile_.int4; }
  uint32_t getProfileInt5() const { return profile_.int5; }
  uint32_t getProfileInt6() const { return profile_.int6; }
  uint64_t getProfileStamp() const { return profile_.stamp; }
  uint32_t getNetworkCarrier() const { return network_.carrier; }

 private:
  WatcherList<ISelfInfoWatcher> watchers_;
  ProfileMsg profile_;
  NetworkMsg network_;
};

}  // namespace protocol
