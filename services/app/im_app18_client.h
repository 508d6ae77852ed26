#pragma once
// ImApp18Client: the module's own app 18. Sends one number to a peer as an
// action of inner URI 1 and reports the numbers that arrive to its
// observers. Host thread only.

#include <cstdint>
#include <string>

#include "chatcore/app_chat.h"
#include "engine/watcher_list.h"

namespace protocol::app {

class CIMAppChat;

class ImApp18Client final : public IApp18ClientHost {
 public:
  static constexpr uint32_t kAppId = 18;
  static constexpr uint32_t kValueUri = 1;

  ImApp18Client() : handler_(*this) {}
  ImApp18Client(const ImApp18Client&) = delete;
  ImApp18Client& operator=(const ImApp18Client&) = delete;

  // Registers the client's handler with the service and keeps the service.
  void Attach(CIMAppChat* appChat);

  void addWatcher(IApp18Watcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IApp18Watcher* watcher) override { watchers_.removeWatcher(watcher); }
  bool Send(uint32_t peer, uint32_t value) override;

  IAppHandler* handler() { return &handler_; }

 private:
  class Handler final : public IAppHandler {
   public:
    explicit Handler(ImApp18Client& client) : client_(client) {}
    uint32_t appId() const override { return kAppId; }
    void onAppBin(uint32_t sender, uint32_t first, const std::string& body) override;

   private:
    ImApp18Client& client_;
  };

  WatcherList<IApp18Watcher> watchers_;
  Handler handler_;
  CIMAppChat* appChat_ = nullptr;
};

}  // namespace protocol::app
