#pragma once
// The handlers registered per app id, several per app id and one handler
// possibly more than once. A walk calls the handlers of one app id as they
// stood when it began, skipping any that was unregistered since: handlers may
// (un)register themselves or others inside a callback.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace protocol::app {

template <class Handler>
class AppHandlerMap {
 public:
  void add(uint32_t appId, Handler* handler) { handlers_.emplace(appId, handler); }

  void remove(uint32_t appId, Handler* handler) {
    auto [first, last] = handlers_.equal_range(appId);
    while (first != last) first = first->second == handler ? handlers_.erase(first) : std::next(first);
  }

  template <class Call>
  void forEach(uint32_t appId, Call call) const {
    std::vector<Handler*> snapshot;
    auto [first, last] = handlers_.equal_range(appId);
    for (auto it = first; it != last; ++it) snapshot.push_back(it->second);
    for (Handler* handler : snapshot) {
      if (isRegistered(appId, handler)) call(*handler);
    }
  }

 private:
  bool isRegistered(uint32_t appId, Handler* handler) const {
    auto [first, last] = handlers_.equal_range(appId);
    return std::any_of(first, last, [handler](const auto& entry) { return entry.second == handler; });
  }

  std::multimap<uint32_t, Handler*> handlers_;
};

}  // namespace protocol::app
