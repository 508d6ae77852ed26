#pragma once
// GInfo: the host's group management service (the module object's
// getGInfo). Each request is logged, checked against the group information
// where it can be and sent on its route; an outcome the store already shows
// is answered locally by handing the answer the server would send to the
// manager's handler, so the host hears the same callback. GInfo owns the
// manager (and with it the store), the role view, the ban-watcher hub and the
// log watcher that keeps the server told which groups to push. Module thread
// only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "chatcore/group_list.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"
#include "groups/ginfo_manager.h"
#include "groups/ginfo_role_view.h"
#include "groups/ginfo_watcher_for_log.h"
#include "groups/ginfo_watcher_hub.h"

namespace protocol {
class IServiceRoute;
class SelfInfoStore;
}  // namespace protocol

namespace protocol::gprops {
class CGPropsData;
class CGProperty;
}

namespace protocol::im {
class imLogin;
}

namespace protocol::ginfo {

// Sends one request to several services for several uids at once.
class IServicesRoute {
 public:
  virtual ~IServicesRoute() = default;
  virtual bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                              const sox::Marshallable& packet) = 0;
};

class GInfo final : public IGInfoHost, public IGroupListWatcher {
 public:
  static constexpr uint32_t kVerifyService = 12;
  static constexpr uint32_t kCreationService = 56;
  static constexpr uint32_t kActCodeLimit = 5;

  GInfo();
  ~GInfo() override;
  GInfo(const GInfo&) = delete;
  GInfo& operator=(const GInfo&) = delete;

  // IGInfoHost.
  void addWatcher(IGInfoResultWatcher* watcher) override { results_.addWatcher(watcher); }
  void removeWatcher(IGInfoResultWatcher* watcher) override { results_.removeWatcher(watcher); }
  void SetOwner(uint32_t uid) override;
  IGInfoRoleView* GetRoleView() override { return roleView_.get(); }
  IGInfoChanges* GetManager() override { return manager_.get(); }
  void NewGroup(const GroupProps& props) override;
  void NewGroupWithActCode(const GroupProps& props, const std::u16string& code) override;
  void NewGroupFolder(uint32_t gid, const FolderProps& props) override;
  void DelGroupFolder(uint32_t gid, uint32_t fid) override;
  void DismissGroup(uint32_t gid, const std::string& text) override;
  void TransferGroupOwner(uint32_t gid, uint32_t owner) override;
  void JoinGroup(uint32_t gid, const std::u16string& msg) override;
  void JoinGroupWithVerify(uint32_t gid, const std::u16string& msg, uint32_t value, uint64_t first,
                           const std::u16string& code) override;
  void GetVerifyCode(uint64_t second, uint32_t value, uint64_t first, const std::u16string& text) override;
  uint32_t GetVerifyCodeMaxValue() override;
  void CopyGrpFolderMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids) override;
  void MoveGrpFolderMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids) override;
  void GenerateInvitationCode(uint32_t gid, uint32_t fid, uint32_t expiry, uint32_t count) override;
  void InviteUserToGroupOrFolder(uint32_t gid, uint32_t fid, uint32_t invitee, const std::u16string& msg,
                                 const std::u16string& extra, uint32_t type) override;
  void InviteUser2GrpOrFldInBatch(uint32_t gid, uint32_t fid, const UidSet& uids, const std::u16string& msg,
                                  const std::u16string& extra, uint32_t type) override;
  void AcceptInvitation(uint32_t gid, uint32_t fid, uint32_t inviter, uint32_t fourth, uint32_t code,
                        uint32_t type) override;
  void RejectInvitation(uint32_t gid, uint32_t fid, uint32_t uid, const std::u16string& msg, uint32_t type) override;
  void AddGrpOrFldAdmin(uint32_t gid, uint32_t fid, uint32_t uid) override;
  void RevokeGrpOrFldAdmin(uint32_t gid, uint32_t fid, uint32_t uid) override;
  void ApproveJoinRequest(uint32_t gid, uint32_t uid) override;
  void RejectJoinRequest(uint32_t gid, uint32_t fid, uint32_t uid, const std::u16string& msg) override;
  void KickGrpOrFldMember(uint32_t gid, uint32_t fid, const std::vector<uint32_t>& uids) override;
  void QuitGrpOrFld(uint32_t gid, uint32_t fid) override;
  void JoinFolderRequest(uint32_t gid, uint32_t fid, const std::u16string& msg) override;
  void AddUserToFolder(uint32_t gid, uint32_t fid, uint32_t uid, uint32_t type) override;
  void GetSMSVerifyCode(uint32_t task, uint32_t gid, uint32_t app) override;
  IGInfoBanWatchers* GetBanWatcherHub() override { return hub_.get(); }
  void Reset() override;
  void ImportFromChannel(uint32_t gid, uint32_t channel, uint32_t value, uint16_t levelMask) override;
  void GetGrpFolderLists(const std::vector<uint32_t>& gids, bool needMyRole) override;
  void GetGrpFolderMemberList(uint32_t gid, uint32_t fid, bool full) override;
  void GetGrpMemberSum(uint32_t gid) override;
  void GetGrpFolderRoleList(uint32_t gid, uint32_t fid) override;
  void GetMyJoinedAdminFlds(const std::vector<uint32_t>& gids) override;
  void SyncGrpFolderMemberLists(uint32_t gid) override;
  void GetMyChannels() override;
  void GetImportChannelTimes(const UidSet& channels) override;
  void GetShortChnId(uint32_t channel) override;
  void GetGrpFldBanList(uint32_t gid, const UidSet& fids) override;
  void AddGrpFldChatBanList(uint32_t gid, uint32_t fid, const UidSet& uids, uint32_t reason,
                            const std::u16string& text) override;
  void DelGrpFldBanList(uint32_t gid, uint32_t fid, const UidSet& uids) override;
  void AddGrpReport(uint32_t gid, uint32_t value, uint32_t uid) override;

  // IGroupListWatcher: every arrival of the group list empties the store.
  void onGetGroupList(std::set<uint32_t>& gids) override;
  void onGroupListReserved() override {}
  void onGroupAddFailed(uint32_t, uint32_t) override {}
  void onGroupAliases(std::map<uint32_t, std::u16string>&) override {}
  void onSetGroupAlias(uint32_t, uint32_t) override {}
  void onSetMsgRecvMode(uint32_t&, uint32_t&, uint32_t&, bool&) override {}

  LinkHolder& link() { return link_; }
  CGInfoWatcherForLog& logWatcher() { return logWatcher_; }
  CGInfoManager* manager() { return manager_.get(); }
  CGInfoRoleView* roleView() { return roleView_.get(); }
  // The group properties' cache: names of groups and folders; null until the
  // property service exists.
  void SetPropsData(gprops::CGPropsData* props) { props_ = props; }
  // The property service: its cache for the names, and the channel id
  // translation that channel-mode creations wait for.
  void SetProperty(gprops::CGProperty* property);
  gprops::CGProperty* property() const { return property_; }
  void SetSelfInfoStore(SelfInfoStore* store) { selfInfo_ = store; }
  // The route of the verify-code requests (service 12).
  void SetServiceRoute(IServiceRoute* route) { route_ = route; }
  // The login controller as that route and as the log watcher's UDP route.
  void SetLogin(im::imLogin* login);
  // The route of the reports (several uids and services at once).
  void SetServicesRoute(IServicesRoute* route) { servicesRoute_ = route; }
  uint32_t ownUid() const { return ownUid_; }
  const WatcherList<IGInfoResultWatcher>& resultWatchers() const { return results_; }

  // The owned-group limit for a credit: 5, 3, 2, 1 or 0.
  static int32_t CreditLimit(uint32_t credit);

 private:
  bool SendTcp(uint32_t uri, const sox::Marshallable& packet);
  // Name of the group (gid = fid) or folder, UTF-8; empty when unknown.
  std::string GetGrpFolderName(uint32_t gid, uint32_t fid);
  // False when a creation in channel mode was dropped.
  bool SendCreation(const char* name, uint32_t authMode, uint32_t uri, const sox::Marshallable& packet,
                    const ChannelRoles& channels = {});
  void RefuseNewGroup(const char* name, const PropertyMap& props);
  // The own role check of invitations: 0 when it passes, else 10100.
  uint32_t AdminCheck(uint32_t gid, uint32_t target);
  // The member check of an invitation: 0 when it passes.
  uint32_t MemberCheck(uint32_t gid, uint32_t target, uint32_t invitee, uint32_t type);
  bool AdminChangeAllowed(uint32_t gid, uint32_t fid, uint32_t uid);
  void SendAdminChange(const char* name, uint32_t uri, uint32_t gid, uint32_t fid, uint32_t uid);
  bool AnsweredAlreadyIn(const char* name, uint32_t gid);
  // Only while the group list is being announced: its answer covers `gids`.
  void SetLoginServicesRoute(im::imLogin* login);
  bool AnsweredByPrefetch(const char* name, const std::vector<uint32_t>& gids);

  WatcherList<IGInfoResultWatcher> results_;
  gprops::CGPropsData* props_ = nullptr;
  gprops::CGProperty* property_ = nullptr;
  LinkHolder link_;
  SelfInfoStore* selfInfo_ = nullptr;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
  std::unique_ptr<BestUdpLinkRoute> udpRoute_;
  IServicesRoute* servicesRoute_ = nullptr;
  std::unique_ptr<IServicesRoute> loginServicesRoute_;
  std::unique_ptr<CGInfoRoleView> roleView_;
  std::unique_ptr<CGInfoWatcherHub> hub_;
  std::unique_ptr<CGInfoManager> manager_;
  uint32_t ownUid_ = 0;
  CGInfoWatcherForLog logWatcher_;
};

}  // namespace protocol::ginfo
