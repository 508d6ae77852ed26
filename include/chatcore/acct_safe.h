#pragma once
// Host interface of the account-safety service (the module object's
// getAcctSafe) and the observer interface the host implements for it. Host
// thread only.

#include <cstdint>
#include <string>

namespace protocol {

class IAcctSafeWatcher {
 public:
  // The answer to GetSafeScore. The prompt text comes before the description.
  virtual void OnAcctSafeScore(const uint16_t& score, const std::u16string& prom, const std::u16string& desc) = 0;
  // A score change the server pushed.
  virtual void OnAcctSafeChange(const uint16_t& score, const std::u16string& prom, const std::u16string& desc) = 0;

 protected:
  ~IAcctSafeWatcher() = default;
};

class IAcctSafeHost {
 public:
  virtual void addWatcher(IAcctSafeWatcher* watcher) = 0;
  virtual void removeWatcher(IAcctSafeWatcher* watcher) = 0;
  // Asks for the logged-in user's score; the answer comes to OnAcctSafeScore.
  virtual void GetSafeScore() = 0;

 protected:
  ~IAcctSafeHost() = default;
};

}  // namespace protocol
