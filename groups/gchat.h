#pragma once
// CGChat: the small group chat (the module object's getGChat). A text to one
// receiver in a group leaves in a GChatMsgEnvelope through the service route
// (service 51) and is kept 18 ticks of a 10 s timer, then reported as timed
// out: no answer is handled here. Typing notices go out on the TCP request
// sender and come back to the observers. The timer runs for the service's
// whole life. Host thread only.

#include <cstdint>
#include <map>

#include "chatcore/gchat.h"
#include "engine/form_table.h"
#include "engine/shared_packets.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"
#include "groups/gchat_routes.h"

namespace protocol::gchat {

class CGChat final : public IGChatHost {
 public:
  static constexpr uint32_t kUriMessage = 26419;      // (103, 51)
  static constexpr uint32_t kUriInputStatus = 26931;  // (105, 51)
  static constexpr uint32_t kService = 51;
  static constexpr uint32_t kPeriodMs = 10000;
  static constexpr uint32_t kTimeoutTicks = 18;

  CGChat();
  ~CGChat();
  CGChat(const CGChat&) = delete;
  CGChat& operator=(const CGChat&) = delete;

  static const FormTable<CGChat>& GetFormTable();
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }

  // IGChatHost.
  void addWatcher(IGChatWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGChatWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void SendMessage(uint32_t gid, uint32_t receiverId, uint32_t msgId, const GChatText& text) override;
  void SendInputStatus(uint32_t receiverId) override;

  void TimeArrive();
  void OnInputStatus(const Uint32Packet& status);
  // Forgets the pending messages without a report.
  void Reset() { pending_.clear(); }

  size_t pendingCount() const { return pending_.size(); }

 private:
  struct PendingGChatMsg {
    uint32_t ticks = 0;
    uint32_t gid = 0;
    uint32_t receiverId = 0;
    uint32_t msgId = 0;
    GChatText text;
  };

  WatcherList<IGChatWatcher> watchers_;
  IGChatRoutes* routes_ = nullptr;
  std::map<uint32_t, PendingGChatMsg> pending_;
  TimerSense timer_;
};

}  // namespace protocol::gchat
