#pragma once
// CGroupList: the user's joined groups, his alias of each group and the
// message-receive mode of each group and folder (the module object's
// getGroupList). The list arrives once per login as the answer to the
// login's group-list request, with the receive modes and the joined and
// managed folder lists, which it offers as a prefetched answer only while the
// observers hear of the list; the group information notifications keep it
// current afterwards. Module thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "buddies/work_my_uinfo.h"
#include "chatcore/ginfo.h"
#include "chatcore/group_list.h"
#include "chatcore/gproperty.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/watcher_list.h"
#include "groups/group_list_packets.h"

namespace protocol::im {
class imLogin;
}

namespace protocol::glist {

class CGroupList final : public IGroupListHost, public IGInfoWatcher, public im::MyUinfoGroups {
 public:
  static constexpr uint32_t kAliasService = 53;
  static constexpr uint32_t kDefaultRecvMode = 1;
  static constexpr uint32_t kAddedBeforeCode = 400;

  CGroupList() = default;
  CGroupList(const CGroupList&) = delete;
  CGroupList& operator=(const CGroupList&) = delete;

  static const FormTable<CGroupList>& GetFormTable();

  LinkHolder& link() { return link_; }
  ReqTimeoutHolder& reqTimeout() { return reqTimeout_; }
  // The login controller keeps the group-list-arrived flag and the resync
  // count; null in tests without a login.
  void SetLogin(im::imLogin* login) { login_ = login; }
  // 0 is refused with a log line.
  void SetOwner(uint32_t uid);
  // The joined groups, whether or not the list has arrived.
  void GetGroupList(std::set<uint32_t>& gids);
  // MyUinfoGroups: the same, for the own profile's broadcast to the groups.
  std::vector<uint32_t> GetGroupList() override;

  // IGroupListHost.
  void addWatcher(IGroupListWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGroupListWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Reserved() override {}
  void Reset() override;
  void DoGetGroupList() override;
  void GetGroupAlias() override;
  void DoSetGroupAlias(uint32_t gid, const std::u16string& alias) override;
  void DoGetMsgReceiveMode(MsgRecvModeMap& modes) override;
  void DoSetMsgReceiveMode(uint32_t gid, uint32_t fid, uint32_t mode) override;

  // IGInfoWatcher.
  void OnGInfoAdd(const std::vector<FQID>& vecFQIDs, uint32_t& reason) override;
  void OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) override;

  // Handlers.
  void onSyncMListRes(uint32_t uid, const SyncMListRes& res, uint16_t resCode);
  void onAddGrpListRes(uint32_t uid, const AddGListRes& res, uint16_t resCode);
  void onSyncGroupAliasRes(const GetGrpAliasRes& res, uint16_t resCode);
  void onSetGroupAliasRes(const SetGrpAliasRes& res, uint16_t resCode);
  void onSetMsgRecvModeRes(const SetMsgRecvModesRes& res, uint16_t resCode);

  // Read directly by the group management and property services.
  const std::set<uint32_t>& joinedGroups() const { return joinedGroups_; }
  // Holds the answer's folder lists only while the list is being announced.
  const PCS_JoinedAdminFoldersRes& prefetchedAdminFolders() const { return prefetchedAdminFolders_; }
  const std::map<uint32_t, std::u16string>& aliases() const { return aliases_; }
  bool listReady() const { return listReady_; }
  // The group properties' first observer; the list takes nothing from them.
  IGPropsWatcher* propsWatcher() { return &propsWatcher_; }

 private:
  class PropsWatcher final : public IGPropsWatcher {
   public:
    void OnUpdateGroupProps(const uint32_t&, const uint32_t&) override {}
    void OnUpdateFolderProps(const uint32_t&, const uint32_t&, const uint32_t&) override {}
    void OnGroupProps(const std::map<uint32_t, const GroupProps*>&) override {}
    void OnGroupSimpleProps(const std::map<uint32_t, const GroupSimpleProps*>&) override {}
    void OnFolderProps(const uint32_t&, const std::map<uint32_t, const FolderProps*>&) override {}
    void OnFolderSimpleProps(const uint32_t&, const std::map<uint32_t, const FolderSimpleProps*>&) override {}
    void OnNewFolderProps(const uint32_t&, const uint32_t&, const FolderProps*) override {}
    void OnNewGroupProps(const uint32_t&, const uint32_t&) override {}
  };

  void SyncGroupAlias();
  bool checkImlinkdLinkStatus() const;
  void AddGListItem(uint32_t gid);
  void RemoveGListItem(uint32_t gid);
  void ExitFolder(uint32_t gid, uint32_t fid);
  std::string kpiKey(const char* suffix) const;
  void NotifyAliases();

  PropsWatcher propsWatcher_;
  LinkHolder link_;
  WatcherList<IGroupListWatcher> watchers_;
  ReqTimeoutHolder reqTimeout_;
  im::imLogin* login_ = nullptr;
  uint32_t ownerUid_ = 0;
  bool listReady_ = false;
  std::set<uint32_t> joinedGroups_;
  bool aliasSynced_ = false;
  std::map<uint32_t, std::u16string> aliases_;
  bool recvModesReady_ = false;
  MsgRecvModeMap recvModes_;
  PCS_JoinedAdminFoldersRes prefetchedAdminFolders_;
};

}  // namespace protocol::glist
