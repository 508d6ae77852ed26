#pragma once
// CGInfoStore: the in-memory model of the user's groups: the folders of each
// group, the members and roles of each group and folder, and whether the own
// user is a member of each. The group information manager derives from it and
// fills it from answers and broadcasts; the requests and the role view read
// it. A group's top level is kept under its gid; a folder set may hold the
// gid itself. Operations named "creates" below give a missing key an empty
// entry. Nothing is saved; Reset empties it at logout and at each new group
// list. Module thread only.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "chatcore/ginfo.h"
#include "engine/watcher_list.h"

namespace protocol::ginfo {

// The module-wide offline-action flag: set while stored offline group actions
// are replayed through the dispatcher.
void SetOfflineAction(bool on);
// Logs "Offline action? %d" at debug level and answers the flag.
bool IsOfflineAction();

struct FolderState {
  uint32_t gid = 0;
  bool joined = false;
};

class CGInfoStore {
 public:
  using UidSet = std::set<uint32_t>;
  using RoleMap = std::map<uint32_t, uint32_t>;  // uid -> role
  using FolderSet = std::set<uint32_t>;

  static constexpr uint32_t kOwner = 0;
  static constexpr uint32_t kGroupAdmin = 1;
  static constexpr uint32_t kFolderAdmin = 2;
  static constexpr uint32_t kNoRole = 3;

  CGInfoStore() = default;
  CGInfoStore(const CGInfoStore&) = delete;
  CGInfoStore& operator=(const CGInfoStore&) = delete;

  virtual ~CGInfoStore() = default;
  virtual void addWatcher(IGInfoWatcher* watcher) { watchers_.addWatcher(watcher); }
  virtual void removeWatcher(IGInfoWatcher* watcher) { watchers_.removeWatcher(watcher); }
  // Null when absent; nothing is created.
  virtual FolderState* GetFolderState(uint32_t id);
  virtual FolderSet* GetFolderSet(uint32_t gid);
  virtual RoleMap* GetRoleMap(uint32_t id);
  virtual bool IsJoined(uint32_t id);
  // Groups in which the own user holds role 0.
  virtual uint32_t GetOwnedGroupCount();
  // The smallest gid whose folder set holds the id; 0 when none.
  virtual uint32_t FindGroupOfFolder(uint32_t id);
  virtual void SetMyUid(uint32_t uid) { myUid_ = uid; }
  // Empties the four maps; the own uid and the observers stay.
  virtual void Reset();
  virtual bool AddFolder(uint32_t gid, uint32_t fid);
  virtual void AddMemberWithRole(uint32_t id, uint32_t uid, uint32_t role);
  virtual void AddMember(uint32_t id, uint32_t uid);
  virtual bool AddMemberIfListed(uint32_t id, uint32_t uid);
  virtual void AddRole(uint32_t id, uint32_t uid, uint32_t role);
  virtual void EraseFolderData(uint32_t gid, uint32_t fid);
  virtual void RemoveFolder(uint32_t gid, uint32_t fid);
  virtual void RemoveFolderAndState(uint32_t gid, uint32_t fid);
  // The number of role entries removed, 0 or 1.
  virtual uint32_t RemoveMember(uint32_t id, uint32_t uid);
  // False for an owner or a user without a role entry.
  virtual bool RevokeRole(uint32_t id, uint32_t uid);
  virtual bool FilterNonMembers(uint32_t id, const UidSet& uids, UidSet& nonMembers);
  virtual bool IsMember(uint32_t id, uint32_t uid);
  virtual bool IsMemberOfAnyFolder(uint32_t gid, uint32_t uid);
  virtual bool HasGroup(uint32_t gid);
  virtual void RemoveMemberFromFolders(uint32_t gid, uint32_t uid, std::vector<FQID>& removed);
  // As RemoveMemberFromFolders, and the group-level removal {g, g, u} is
  // always reported once.
  virtual void RemoveMemberFromGroup(uint32_t gid, uint32_t uid, std::vector<FQID>& removed);
  virtual void RemoveGroup(uint32_t gid);
  virtual void RemoveGroupAndStates(uint32_t gid);
  virtual void CopyMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids, std::vector<FQID>& added);
  virtual void MoveMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids,
                           std::vector<uint32_t>& moved);
  virtual void ListFolders(uint32_t gid, std::vector<FQID>& folders);
  virtual uint32_t GetGroupOwner(uint32_t gid, uint32_t hint);
  virtual bool IsGroupAdmin(uint32_t id, uint32_t uid);
  virtual bool IsOwnerOrAdmin(uint32_t id, uint32_t uid);
  virtual bool IsFolderManager(uint32_t gid, uint32_t fid, uint32_t uid, bool folderOnly);
  // The folder role unless absent or 3, else the group role, else 3.
  virtual uint32_t GetRole(uint32_t gid, uint32_t fid, uint32_t uid);
  virtual void SetGroupAdmin(uint32_t gid, uint32_t uid, std::vector<FQID>& revoked, std::vector<RoleRecord>& granted);
  virtual void SetFolderAdmin(uint32_t gid, uint32_t fid, uint32_t uid, std::vector<RoleRecord>& granted);
  // The previous owner's role is left to the caller.
  virtual void SetGroupOwner(uint32_t gid, uint32_t uid, std::vector<FQID>& revoked, std::vector<RoleRecord>& granted);
  virtual void RevokeFolderRoles(uint32_t gid, uint32_t uid, std::vector<FQID>& revoked);
  virtual UidSet* GetMemberSet(uint32_t id);
  // Debug hook; does nothing.
  virtual bool Trace(const char16_t* format, ...);

  // Tells the IGInfoWatcher observers: additions in slot order, removals in
  // reverse slot order (an observer registered early hears of a removal last).
  void NotifyGInfoAdd(const std::vector<FQID>& records, uint32_t reason);
  void NotifyGInfoRemove(const std::vector<FQID>& records, uint32_t reason);

  uint32_t myUid() const { return myUid_; }
  const WatcherList<IGInfoWatcher>& watchers() const { return watchers_; }
  // Read access for the services built on the store, and for tests.
  const std::map<uint32_t, UidSet>& members() const { return members_; }
  const std::map<uint32_t, RoleMap>& roles() const { return roles_; }
  const std::map<uint32_t, FolderSet>& folders() const { return folders_; }
  const std::map<uint32_t, FolderState>& states() const { return states_; }

 protected:
  WatcherList<IGInfoWatcher> watchers_;
  uint32_t myUid_ = 0;
  std::map<uint32_t, UidSet> members_;
  std::map<uint32_t, RoleMap> roles_;
  std::map<uint32_t, FolderSet> folders_;
  std::map<uint32_t, FolderState> states_;
};

}  // namespace protocol::ginfo
