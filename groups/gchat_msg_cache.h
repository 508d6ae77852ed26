#pragma once
// CGChatMsgCache: the messages of a group or folder (the module object's
// getGChatMsgCache). A message leaves at once over the TCP request sender and
// the best UDP link and is re-sent by CGChatMsgTimer until the server answers;
// the group's messages reach the host once (CGChatMsgManager), statistics
// probes are acknowledged, and the summary, recent, latest and activity lists
// are fetched from the group servers. After each reconnection of UDP link 3
// the group subscriptions are sent again. Host thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "chatcore/gchat_msg_cache.h"
#include "engine/form_table.h"
#include "engine/req_timeout_holder.h"
#include "engine/watcher_list.h"
#include "groups/gchat_msg_manager.h"
#include "groups/gchat_msg_timer.h"
#include "groups/gchat_packets.h"
#include "groups/gchat_routes.h"
#include "udp/udp_link_watcher.h"

namespace protocol::im {
class RecentConnList;
}
namespace protocol::glist {
class CGroupList;
}
namespace protocol::ginfo {
class CGInfoStore;
}

namespace protocol::gmsgcache {

class CGChatMsgCache final : public IGChatMsgCacheHost {
 public:
  static constexpr uint32_t kUdpRoute = 3;
  static constexpr uint32_t kHistoryService = 52;
  static constexpr uint32_t kActivityService = 83;
  static constexpr uint32_t kStatService = 64;
  static constexpr uint32_t kMsgTimeoutKind = 4;
  static constexpr uint32_t kMsgTimeoutMs = 3000;
  static constexpr uint32_t kLatestTimeoutKind = 5;
  static constexpr uint32_t kLatestTimeoutMs = 5000;
  static constexpr uint32_t kUriCountdownSeconds = 120;

  CGChatMsgCache();
  ~CGChatMsgCache();
  CGChatMsgCache(const CGChatMsgCache&) = delete;
  CGChatMsgCache& operator=(const CGChatMsgCache&) = delete;

  static const FormTable<CGChatMsgCache>& GetFormTable();

  // Wiring; nothing is owned. A service not set is skipped.
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }
  ReqTimeoutHolder& reqTimeout() { return monitor_; }
  void SetGInfoStore(ginfo::CGInfoStore* store) { store_ = store; }
  void SetGroupList(glist::CGroupList* groupList) { groupList_ = groupList; }
  void SetRecentConnList(im::RecentConnList* recent) { recent_ = recent; }
  // What the UDP link manager is given to observe.
  channel::IUdpLinkWatcher* linkWatcher() { return &linkWatcher_; }

  // IGChatMsgCacheHost.
  void addWatcher(IGChatMsgCacheWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGChatMsgCacheWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetGChatMsgRecent(uint32_t gid, uint32_t fid, const GChatRecentQuery& query) override;
  void GetLatestChatMsgList(uint32_t gid, uint32_t fid, uint32_t count) override;
  void SendChatMsg(uint32_t gid, uint32_t fid, uint32_t seqId, const MsgTextRecord& body) override;
  void GetGChatPopInfo(uint32_t gid, uint32_t fid) override;
  void GetGrpFldActivityList(uint32_t gid, uint32_t fid) override;
  void SetMyUid(uint32_t uid) override { myUid_ = uid; }

  void OnOnline(const uint32_t& linkId);
  void Reset();

  // The timer's steps.
  void SendChatMsgRetry(GChatMsgReq& msg);
  void ReportTimeout(const GChatMsgReq& msg);

  // Handlers.
  void OnGChatMsgRes(const GChatMsgRes& res);
  void OnGChatMsgAuthRes(const GChatMsgAuthRes& res);
  void OnGChatMsgBanRes(const GChatMsgBanRes& res);
  void OnGChatMsg(const GChatMsgNotify& msg);
  void onGetGChatPopInfoRes(const GChatPopInfoRes& res);
  void OnGetGChatMsgRecentRes(const GChatRecentRes& res);
  void OnGetLatestChatMsgRes(const GChatLatestRes& res);
  void OnGetGrpFldActivityListRes(const GrpFldActivityRes& res);

  uint32_t myUid() const { return myUid_; }
  CGChatMsgTimer& timer() { return timer_; }
  CGChatMsgManager& manager() { return manager_; }
  bool firstUdpOnline() const { return firstUdpOnline_; }

 private:
  class LinkWatcher final : public channel::IUdpLinkWatcher {
   public:
    explicit LinkWatcher(CGChatMsgCache* owner) : owner_(owner) {}
    void onUdpLinkOnline(uint32_t& route) override { owner_->OnOnline(route); }

   private:
    CGChatMsgCache* owner_;
  };

  void sendOn(GChatMsgReq& msg, uint32_t channel);
  void answered(uint32_t gid, uint32_t fid, uint32_t seqId);
  imreqtimeout::CIMReqTimeout* monitor() const { return monitor_.get(); }

  WatcherList<IGChatMsgCacheWatcher> watchers_;
  LinkWatcher linkWatcher_{this};
  IGChatRoutes* routes_ = nullptr;
  ReqTimeoutHolder monitor_;
  uint32_t myUid_ = 0;
  ginfo::CGInfoStore* store_ = nullptr;
  glist::CGroupList* groupList_ = nullptr;
  im::RecentConnList* recent_ = nullptr;
  CGChatMsgTimer timer_{this};
  CGChatMsgManager manager_;
  bool firstUdpOnline_ = true;
};

// "gid(%u)-fid(%u)-seqid(%u)", the request time-out key of a message.
std::string GChatMsgKey(uint32_t gid, uint32_t fid, uint32_t seqId);

}  // namespace protocol::gmsgcache
