#pragma once
// CGSearchAction: group look-ups by id (328) or by name (584) at the group
// search service (service 72), sent at once on the TCP front link; each
// answer goes to the observers unchanged. No state. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/gsearch_action.h"
#include "engine/form_table.h"
#include "engine/watcher_list.h"
#include "groups/gchat_routes.h"

namespace protocol::gsearch {

struct GroupSearchRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text;  // UTF-8
};

struct GroupSearchByIdRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 0;
  GroupSearchRecord item;
};

struct GroupSearchByNameRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 0;
  std::vector<GroupSearchRecord> items;
};

class CGSearchAction final : public IGSearchActionHost {
 public:
  static constexpr uint32_t kUriById = 328;    // (1, 72)
  static constexpr uint32_t kUriByName = 584;  // (2, 72)

  CGSearchAction() = default;
  CGSearchAction(const CGSearchAction&) = delete;
  CGSearchAction& operator=(const CGSearchAction&) = delete;

  static const FormTable<CGSearchAction>& GetFormTable();
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }

  // IGSearchActionHost.
  void addWatcher(CGSearchActionWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(CGSearchActionWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetGrpById(uint32_t gid) override;
  void GetGrpByName(const std::u16string& name) override;

  void OnGrpById(const GroupSearchByIdRes& res);
  void OnGrpByName(const GroupSearchByNameRes& res);

 private:
  WatcherList<CGSearchActionWatcher> watchers_;
  IGChatRoutes* routes_ = nullptr;
};

}  // namespace protocol::gsearch
