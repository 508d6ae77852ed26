#pragma once
// Host interface of the login start worker (the module object's getWorkLogin):
// the host attaches an observer to hear that the user logged out. Host thread
// only.

#include <cstdint>

namespace protocol {

class IWorkLoginWatcher {
 public:
  // The user logged out; `loggedOut` is true.
  virtual void onLogout(bool& loggedOut) = 0;

 protected:
  ~IWorkLoginWatcher() = default;
};

class IWorkLoginHost {
 public:
  // An observer is stored once; a full table or null is ignored.
  virtual void addWatcher(IWorkLoginWatcher* watcher) = 0;
  virtual void removeWatcher(IWorkLoginWatcher* watcher) = 0;

 protected:
  ~IWorkLoginHost() = default;
};

}  // namespace protocol
