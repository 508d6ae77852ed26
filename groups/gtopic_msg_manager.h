#pragma once
// CGTopicMsgManager: deletes a member's topics and messages (3636 to service
// 83, answered by 3892) after checking locally that the user outranks that
// member. Each request waits at most 15 ticks of a 1 s timer. Requests are
// keyed by the millisecond they were made; a key still pending is raised to
// the next free one, so two requests in one millisecond both get their answer
// or their time-out (the server echoes the key). Host thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gtopic_msg_manager.h"
#include "engine/form_table.h"
#include "engine/packet.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"
#include "groups/gchat_routes.h"

namespace protocol::ginfo {
class CGInfoRoleView;
}

namespace protocol::gmsgcache {

struct UpdateGMemberMsgsReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t zero1 = 0;
  uint32_t zero2 = 0;
  uint32_t key = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> fids;
  MsgTextRecord text;
};

struct UpdateGMemberMsgsRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  uint32_t key = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> fids;
};

class CGTopicMsgManager final : public IGTopicMsgHost {
 public:
  static constexpr uint32_t kUriReq = 3636;  // (14, 52)
  static constexpr uint32_t kUriRes = 3892;  // (15, 52)
  static constexpr uint32_t kService = 83;
  static constexpr uint32_t kTickMs = 1000;
  static constexpr uint32_t kTimeoutTicks = 15;
  static constexpr uint32_t kRefused = 405;

  CGTopicMsgManager();
  ~CGTopicMsgManager();
  CGTopicMsgManager(const CGTopicMsgManager&) = delete;
  CGTopicMsgManager& operator=(const CGTopicMsgManager&) = delete;

  static const FormTable<CGTopicMsgManager>& GetFormTable();
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }
  void SetRoleView(ginfo::CGInfoRoleView* roles) { roles_ = roles; }
  void SetUid(uint32_t uid) { myUid_ = uid; }

  // IGTopicMsgHost.
  void addWatcher(CGTopicMsgManagerWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(CGTopicMsgManagerWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void UpdateGMemberMsgs(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& fids,
                         const MsgTextRecord& text) override;

  void OnUpdateGMemberMsgsRes(const UpdateGMemberMsgsRes& res);
  void TimeArrive();
  void Reset() { pending_.clear(); }

  size_t PendingCount() const { return pending_.size(); }

 private:
  struct Pending {
    uint32_t ticks = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string folderText;
    std::vector<uint32_t> fids;
  };

  bool HasPriority(uint32_t gid, uint32_t fid, uint32_t uid);

  WatcherList<CGTopicMsgManagerWatcher> watchers_;
  IGChatRoutes* routes_ = nullptr;
  ginfo::CGInfoRoleView* roles_ = nullptr;
  uint32_t myUid_ = 0;
  std::map<uint32_t, Pending> pending_;
  TimerSense timer_;
};

}  // namespace protocol::gmsgcache
