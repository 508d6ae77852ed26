#pragma once
// CVipOnlinePrivilege: the VIP online-visibility privilege. It keeps who hides
// from the user (be-hide) and who shows himself to him (be-unhide), whom the
// user hides from (hide-to) and shows himself to (unhide-to), derives the
// status shown for a user from the first two, and refreshes that status in the
// buddy list and the group member statistics when they change. The be-hide set
// is kept in the per-user file "onlineprivilege" so that it holds from the
// start of a login. Other users' changes come as peer messages (1525), taken
// only from the user they are about. Host thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "buddies/buddy_list_peers.h"
#include "buddies/service_route.h"
#include "chatcore/im_login.h"
#include "chatcore/vip_online_privilege.h"
#include "engine/form_table.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "login/login_peer_services.h"

namespace protocol::im {

class BuddyList;
class GroupStatusListener;
class imLogin;

// 757 = (2, 245): the four sets and the limit.
struct PCS_GetOnlinePrivilegeRes : sox::Marshallable {
  static constexpr uint32_t kUri = 757;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::set<uint32_t> beHide;
  std::set<uint32_t> beUnhide;
  std::set<uint32_t> hideTo;
  std::set<uint32_t> unhideTo;
  uint32_t max = 0;
};

// 1269 = (4, 245): the answer to a set request.
struct PCS_SetOnlinePrivilegeRes : sox::Marshallable {
  static constexpr uint32_t kUri = 1269;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t bid = 0;
  uint32_t op = 0;
  uint32_t result = 0;
};

class CVipOnlinePrivilege final : public IVipOnlinePrivilegeHost,
                                  public AppPeerWatcher,
                                  public BuddyOnlinePrivilege,
                                  public OnlinePrivilegeCache {
 public:
  static constexpr uint32_t kGetUri = 501;      // (1, 245), to service 249
  static constexpr uint32_t kSetUri = 1013;     // (3, 245), to service 245
  static constexpr uint32_t kNotifyUri = 1525;  // (5, 245), also as a peer message
  static constexpr uint32_t kGetService = 249;
  static constexpr uint32_t kSetService = 245;
  static constexpr const char16_t* kFileName = u"onlineprivilege";

  enum Op : uint32_t { kHide = 0, kUnhide = 1, kStopHide = 2, kStopUnhide = 3 };

  static const FormTable<CVipOnlinePrivilege>& GetFormTable();

  CVipOnlinePrivilege() = default;
  ~CVipOnlinePrivilege() override = default;
  CVipOnlinePrivilege(const CVipOnlinePrivilege&) = delete;
  CVipOnlinePrivilege& operator=(const CVipOnlinePrivilege&) = delete;

  // The login controller sends the requests and tells the own uid.
  void SetLogin(imLogin* login);
  void SetRoute(IServiceRoute* route) { route_ = route; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  // The group member statistics; until set, group members are not refreshed.
  void SetGroupUserStats(GroupStatusListener* stats) { groupStats_ = stats; }

  // IVipOnlinePrivilegeHost.
  void addWatcher(IVipOnlinePrivilegeWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IVipOnlinePrivilegeWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void setOnlinePrivilege(uint32_t bid, uint32_t op) override;

  // BuddyOnlinePrivilege.
  void getOnlinePrivilege() override;
  uint32_t GetShownStatus(uint32_t uid, const uint32_t& status) override;
  void ClearPrivilegesFor(uint32_t bid) override;

  // OnlinePrivilegeCache: the login loads the be-hide set of its user.
  void loadCacheFile() override;
  void saveCacheFile();

  bool IsInBeHideList(uint32_t uid) const { return beHide_.count(uid) != 0; }

  // AppPeerWatcher: 1525 from the user it is about; the save flag is not read.
  void onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool& save) override;

  // Handlers.
  void onGetOnlinePirvilege(PCS_GetOnlinePrivilegeRes& res);
  void onSetOnlinePriRes(PCS_SetOnlinePrivilegeRes& res);
  void onBeSetOnlinePriNotify(Uint32TripleRecord& notice);

  const std::set<uint32_t>& beHide() const { return beHide_; }
  const std::set<uint32_t>& beUnhide() const { return beUnhide_; }
  const std::set<uint32_t>& hideTo() const { return hideTo_; }
  const std::set<uint32_t>& unhideTo() const { return unhideTo_; }

 private:
  uint32_t ownUid() { return route_ ? route_->OwnUid() : 0; }
  // Applies op to (add, remove) set pair: 0 and 2 to `hide`, 1 and 3 to
  // `unhide`. False for any other op.
  static bool Apply(uint32_t op, uint32_t uid, std::set<uint32_t>& hide, std::set<uint32_t>& unhide);
  // The buddy list and the group statistics show the user's status anew.
  void RefreshStatus(uint32_t uid);

  WatcherList<IVipOnlinePrivilegeWatcher> watchers_;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
  BuddyList* buddyList_ = nullptr;
  GroupStatusListener* groupStats_ = nullptr;
  std::set<uint32_t> beHide_;
  std::set<uint32_t> beUnhide_;
  std::set<uint32_t> hideTo_;
  std::set<uint32_t> unhideTo_;
  uint32_t max_ = 0;
};

}  // namespace protocol::im
