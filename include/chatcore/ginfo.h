#pragma once
// Group information as the host and the group services see it: the records
// that name what changed, the three observer interfaces of the group
// information manager, the role questions of the role view, and the host's
// list of group-information observers (the module object's getGInfoWatchers).

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace protocol {

// A group, folder or member: the fid is 0 or the gid itself where the group's
// top level is meant, the uid 0 where no user is meant.
struct FQID {
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t uid = 0;
  bool operator==(const FQID&) const = default;
};

// Roles: 0 owner, 1 group administrator, 2 folder administrator, 3 none.
struct RoleRecord {
  uint32_t gid = 0;
  uint32_t fid = 0;  // 0 for a group-level role
  uint32_t uid = 0;
  uint32_t role = 0;
  bool operator==(const RoleRecord&) const = default;
};

// Groups, folders and members added or removed; the reason names the event.
class IGInfoWatcher {
 public:
  virtual void OnGInfoAdd(const std::vector<FQID>& vecFQIDs, uint32_t& reason) = 0;
  virtual void OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) = 0;

 protected:
  ~IGInfoWatcher() = default;
};

class IGInfoRoleWatcher {
 public:
  virtual void OnGInfoRoleAdd(const std::vector<RoleRecord>& roles) = 0;
  virtual void OnGInfoRoleRemove(const std::vector<FQID>& vecFQIDs) = 0;

 protected:
  ~IGInfoRoleWatcher() = default;
};

class IGInfoBanWatcher {
 public:
  virtual void OnBanListAdd(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) = 0;
  virtual void OnBanListDel(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) = 0;
  virtual void OnBanList(uint32_t& gid, std::map<uint32_t, std::set<uint32_t>>& bans) = 0;
  // Never notified.
  virtual void OnBanListReserved(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) = 0;

 protected:
  ~IGInfoBanWatcher() = default;
};

// Role questions over the group information. A uid of 0 stands for the own
// user; without the group information every question answers "no role".
class IGInfoRoleView {
 public:
  virtual void addWatcher(IGInfoRoleWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoRoleWatcher* watcher) = 0;
  virtual bool IsOwner(uint32_t gid, uint32_t uid) = 0;
  virtual bool IsOwnerOrAdmin(uint32_t gid, uint32_t uid) = 0;
  virtual bool IsFolderManager(uint32_t gid, uint32_t fid, uint32_t uid) = 0;
  // fid 0 asks for the group-level role.
  virtual uint32_t GetRole(uint32_t gid, uint32_t fid, uint32_t uid) = 0;
  // 1 when A ranks above B, -1 when below, 0 when equal.
  virtual int CompareRoles(uint32_t gid, uint32_t fid, uint32_t uidA, uint32_t uidB) = 0;
  virtual uint32_t GetOwner(uint32_t gid) = 0;

 protected:
  ~IGInfoRoleView() = default;
};

// The host's observers of group-information notifications; their interface
// comes with the group information manager.
class IGInfoHostWatcher;

class IGInfoWatchersHost {
 public:
  virtual void addWatcher(IGInfoHostWatcher* watcher) = 0;
  virtual void removeWatcher(IGInfoHostWatcher* watcher) = 0;

 protected:
  ~IGInfoWatchersHost() = default;
};

}  // namespace protocol
