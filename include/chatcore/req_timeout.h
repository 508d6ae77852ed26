#pragma once
// Host interface of the request time-out monitor (the module object's
// getReqTimeout) and the observer interface the host implements for it.

#include <cstdint>
#include <string>

namespace protocol {

class IReqTimeoutWatcher {
 public:
  // A watched URI got no answer in time; the text is always empty.
  virtual void onUriTimeout(uint32_t& uri, std::string& text) = 0;
  // 1: requests were watched since the last report; 2: a failure was recorded.
  virtual void onKpiState(uint32_t& state) = 0;
  // A failure of kind 0 ("imlogin") was recorded.
  virtual void onLoginKpiFailure() = 0;

 protected:
  ~IReqTimeoutWatcher() = default;
};

class IReqTimeoutHost {
 public:
  virtual void addWatcher(IReqTimeoutWatcher* watcher) = 0;
  virtual void removeWatcher(IReqTimeoutWatcher* watcher) = 0;

 protected:
  ~IReqTimeoutHost() = default;
};

}  // namespace protocol
