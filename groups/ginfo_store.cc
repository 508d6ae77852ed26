/*
 * Keeps the group model in four ordered maps keyed by group or folder id: member sets, uid-to-role
 * maps, folder sets per group, and joined states. It implements the store's queries and changes
 * over these maps. Queries go through Find, which never inserts. Most changes use operator[],
 * which inserts an empty entry for a missing key, so a call can leave an empty entry behind even
 * when it changes nothing. Each change to the own uid's membership also sets or clears that id's
 * joined flag.
 */
#include "groups/ginfo_store.h"

#include <algorithm>
#include <iterator>

#include "engine/module_log.h"

namespace protocol::ginfo {
namespace {

// One flag for the whole module, shared by every store instance rather than kept per object.
bool g_offlineAction = false;

// Returns a pointer to the mapped value, or null, without inserting; the pointer stays valid until
// that key is erased.
template <class Map>
auto* Find(Map& map, uint32_t key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void SetOfflineAction(bool on) { g_offlineAction = on; }

bool IsOfflineAction() {
  ModuleLog::Write(0, "Offline action? %d", g_offlineAction ? 1 : 0);
  return g_offlineAction;
}

FolderState* CGInfoStore::GetFolderState(uint32_t id) { return Find(states_, id); }
CGInfoStore::FolderSet* CGInfoStore::GetFolderSet(uint32_t gid) { return Find(folders_, gid); }
CGInfoStore::RoleMap* CGInfoStore::GetRoleMap(uint32_t id) { return Find(roles_, id); }
CGInfoStore::UidSet* CGInfoStore::GetMemberSet(uint32_t id) { return Find(members_, id); }

bool CGInfoStore::IsJoined(uint32_t id) {
  FolderState* state = GetFolderState(id);
  return state != nullptr && state->joined;
}

// Only gids with a folder set are visited, so a group known only through its role map is not
// counted.
uint32_t CGInfoStore::GetOwnedGroupCount() {
  uint32_t count = 0;
  for (const auto& entry : folders_) {
    if (GetGroupOwner(entry.first, myUid_) == myUid_) ++count;
  }
  return count;
}

uint32_t CGInfoStore::FindGroupOfFolder(uint32_t id) {
  for (const auto& [gid, fids] : folders_) {
    if (fids.count(id) != 0) return gid;
  }
  return 0;
}

void CGInfoStore::Reset() {
  Trace(u"GInfo Reset...\n");
  ModuleLog::Write(1, "Reset GInfo...");
  members_.clear();
  roles_.clear();
  folders_.clear();
  states_.clear();
}

bool CGInfoStore::AddFolder(uint32_t gid, uint32_t fid) { return folders_[gid].insert(fid).second; }

void CGInfoStore::AddMemberWithRole(uint32_t id, uint32_t uid, uint32_t role) {
  members_[id].insert(uid);
  // emplace keeps an existing role for this uid, so a second call with another role changes
  // nothing.
  roles_[id].emplace(uid, role);
  if (uid == myUid_) states_[id].joined = true;
}

void CGInfoStore::AddMember(uint32_t id, uint32_t uid) {
  members_[id].insert(uid);
  if (uid == myUid_) states_[id].joined = true;
}

bool CGInfoStore::AddMemberIfListed(uint32_t id, uint32_t uid) {
  UidSet* members = GetMemberSet(id);
  if (members == nullptr) return false;
  const bool added = members->insert(uid).second;
  if (uid == myUid_) states_[id].joined = true;
  return added;
}

void CGInfoStore::AddRole(uint32_t id, uint32_t uid, uint32_t role) { roles_[id].emplace(uid, role); }

void CGInfoStore::EraseFolderData(uint32_t, uint32_t fid) {
  members_.erase(fid);
  roles_.erase(fid);
}

void CGInfoStore::RemoveFolder(uint32_t gid, uint32_t fid) {
  // operator[] gives a missing group an empty folder set, which remains after the erase.
  folders_[gid].erase(fid);
  EraseFolderData(gid, fid);
}

void CGInfoStore::RemoveFolderAndState(uint32_t gid, uint32_t fid) {
  RemoveFolder(gid, fid);
  states_.erase(fid);
}

// Creates member and role entries for the id when they are missing, and a state entry for the own
// uid, even when nothing was removed.
uint32_t CGInfoStore::RemoveMember(uint32_t id, uint32_t uid) {
  if (uid == myUid_) states_[id].joined = false;
  members_[id].erase(uid);
  return static_cast<uint32_t>(roles_[id].erase(uid));
}

bool CGInfoStore::RevokeRole(uint32_t id, uint32_t uid) {
  RoleMap& roles = roles_[id];
  auto it = roles.find(uid);
  if (it == roles.end() || it->second == kOwner) return false;
  Trace(u"Revoke role>>%d,%d,%d\n", id, 0, uid);
  roles.erase(it);
  return true;
}

// set_difference needs sorted ranges, which std::set provides; results are added to nonMembers
// without clearing it. With uids {1,2,3} and members {2}, 1 and 3 are inserted. Without a member
// set, the output is untouched.
bool CGInfoStore::FilterNonMembers(uint32_t id, const UidSet& uids, UidSet& nonMembers) {
  const UidSet* members = Find(members_, id);
  if (members == nullptr) return false;
  std::set_difference(uids.begin(), uids.end(), members->begin(), members->end(),
                      std::inserter(nonMembers, nonMembers.end()));
  return true;
}

bool CGInfoStore::IsMember(uint32_t id, uint32_t uid) {
  const UidSet* members = GetMemberSet(id);
  return members != nullptr && members->count(uid) != 0;
}

bool CGInfoStore::IsMemberOfAnyFolder(uint32_t gid, uint32_t uid) {
  const FolderSet* fids = GetFolderSet(gid);
  if (fids == nullptr) return false;
  return std::any_of(fids->begin(), fids->end(), [&](uint32_t fid) {
    const UidSet* members = GetMemberSet(fid);
    return members != nullptr && members->count(uid) != 0;
  });
}

bool CGInfoStore::HasGroup(uint32_t gid) { return GetFolderSet(gid) != nullptr; }

void CGInfoStore::RemoveMemberFromFolders(uint32_t gid, uint32_t uid, std::vector<FQID>& removed) {
  for (uint32_t fid : folders_[gid]) {
    // members_[fid] creates an empty set for a listed folder that had none; only folders that
    // really held the uid are reported, in ascending fid order.
    if (members_[fid].erase(uid) == 0) continue;
    removed.push_back({gid, fid, uid});
    if (uid == myUid_) states_[fid].joined = false;
  }
}

void CGInfoStore::RemoveMemberFromGroup(uint32_t gid, uint32_t uid, std::vector<FQID>& removed) {
  // Only the records added by this call are searched, so an earlier {g, g, u} already in removed
  // does not suppress the new one.
  const size_t first = removed.size();
  RemoveMemberFromFolders(gid, uid, removed);
  const bool groupReported = std::any_of(removed.begin() + static_cast<std::ptrdiff_t>(first), removed.end(),
                                         [gid](const FQID& r) { return r.fid == gid; });
  // When the folder set does not list the gid, this record is appended without touching the gid's
  // own member set.
  if (!groupReported) removed.push_back({gid, gid, uid});
}

// Member and role entries are erased only for ids in the folder set, so the gid's top-level
// entries go only when the set lists the gid; states stay.
void CGInfoStore::RemoveGroup(uint32_t gid) {
  for (uint32_t fid : folders_[gid]) {
    members_.erase(fid);
    roles_.erase(fid);
  }
  folders_.erase(gid);
}

void CGInfoStore::RemoveGroupAndStates(uint32_t gid) {
  // Must run before RemoveGroup, which erases the folder set this loop walks.
  for (uint32_t fid : folders_[gid]) states_.erase(fid);
  RemoveGroup(gid);
}

// The from argument is unused; only newly inserted uids are reported, but the own uid marks the
// target joined even when it was already there.
void CGInfoStore::CopyMembers(uint32_t gid, uint32_t, uint32_t to, const UidSet& uids, std::vector<FQID>& added) {
  for (uint32_t uid : uids) {
    if (members_[to].insert(uid).second) added.push_back({gid, to, uid});
    if (uid == myUid_) states_[to].joined = true;
  }
}

void CGInfoStore::MoveMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids,
                              std::vector<uint32_t>& moved) {
  const bool hadFrom = members_.count(from) != 0;
  const bool hadTo = members_.count(to) != 0;
  UidSet& fromSet = members_[from];
  UidSet& toSet = members_[to];
  RoleMap& fromRoles = roles_[from];
  for (uint32_t uid : uids) {
    fromSet.erase(uid);
    moved.push_back(uid);
    // Roles held at the group's top level (from == gid) are kept; folder roles leave with the
    // move, and the target's roles are not touched.
    if (from != gid) fromRoles.erase(uid);
    toSet.insert(uid);
    if (uid == myUid_) {
      states_[to].joined = true;
      states_[from].joined = false;
    }
  }
  if (!hadFrom) members_.erase(from);
  // hadTo was taken before operator[] created the set, so a target without a member set ends
  // without one and the uids inserted there are dropped again.
  if (!hadTo) members_.erase(to);
}

void CGInfoStore::ListFolders(uint32_t gid, std::vector<FQID>& folders) {
  const FolderSet* fids = Find(folders_, gid);
  if (fids == nullptr) return;
  for (uint32_t fid : *fids) folders.push_back({gid, fid, 0});
}

uint32_t CGInfoStore::GetGroupOwner(uint32_t gid, uint32_t hint) {
  const RoleMap* roles = Find(roles_, gid);
  if (roles == nullptr) return 0;
  // The hint is tried with one lookup, and otherwise the first owner in ascending uid order is
  // returned. With roles {3:0, 5:0}, hint 5 gives 5 and hint 9 gives 3. No owner, or no role map,
  // gives 0.
  if (auto it = roles->find(hint); it != roles->end() && it->second == kOwner) return hint;
  for (const auto& [uid, role] : *roles) {
    if (role == kOwner) return uid;
  }
  return 0;
}

bool CGInfoStore::IsGroupAdmin(uint32_t id, uint32_t uid) {
  const RoleMap* roles = Find(roles_, id);
  if (roles == nullptr) return false;
  auto it = roles->find(uid);
  return it != roles->end() && it->second == kGroupAdmin;
}

bool CGInfoStore::IsOwnerOrAdmin(uint32_t id, uint32_t uid) {
  const RoleMap* roles = Find(roles_, id);
  if (roles == nullptr) return false;
  auto it = roles->find(uid);
  return it != roles->end() && (it->second == kOwner || it->second == kGroupAdmin);
}

bool CGInfoStore::IsFolderManager(uint32_t gid, uint32_t fid, uint32_t uid, bool folderOnly) {
  if (const RoleMap* roles = Find(roles_, fid)) {
    auto it = roles->find(uid);
    if (it != roles->end() && it->second == kFolderAdmin) return true;
  }
  return folderOnly ? false : IsOwnerOrAdmin(gid, uid);
}

uint32_t CGInfoStore::GetRole(uint32_t gid, uint32_t fid, uint32_t uid) {
  if (const RoleMap* roles = Find(roles_, fid)) {
    auto it = roles->find(uid);
    // A folder entry holding kNoRole counts as absent so the group role can show through; the
    // group entry is returned whatever value it holds.
    if (it != roles->end() && it->second != kNoRole) return it->second;
  }
  if (const RoleMap* roles = Find(roles_, gid)) {
    auto it = roles->find(uid);
    if (it != roles->end()) return it->second;
  }
  return kNoRole;
}

void CGInfoStore::SetGroupAdmin(uint32_t gid, uint32_t uid, std::vector<FQID>& revoked,
                                std::vector<RoleRecord>& granted) {
  if (IsOwnerOrAdmin(gid, uid)) return;
  // Folder roles are dropped first so the uid keeps only the group-level one; fid 0 in granted
  // marks the group level.
  RevokeFolderRoles(gid, uid, revoked);
  roles_[gid][uid] = kGroupAdmin;
  granted.push_back({gid, 0, uid, kGroupAdmin});
}

void CGInfoStore::SetFolderAdmin(uint32_t gid, uint32_t fid, uint32_t uid, std::vector<RoleRecord>& granted) {
  if (IsOwnerOrAdmin(gid, uid)) return;
  roles_[fid][uid] = kFolderAdmin;
  granted.push_back({gid, fid, uid, kFolderAdmin});
}

void CGInfoStore::SetGroupOwner(uint32_t gid, uint32_t uid, std::vector<FQID>& revoked,
                                std::vector<RoleRecord>& granted) {
  // There is no guard here: an existing group role of this uid, administrator included, is
  // replaced by owner.
  RevokeFolderRoles(gid, uid, revoked);
  roles_[gid][uid] = kOwner;
  granted.push_back({gid, 0, uid, kOwner});
}

void CGInfoStore::RevokeFolderRoles(uint32_t gid, uint32_t uid, std::vector<FQID>& revoked) {
  for (uint32_t fid : folders_[gid]) {
    RoleMap* roles = Find(roles_, fid);
    if (roles == nullptr || roles->erase(uid) == 0) continue;
    // If the folder set lists the gid itself, the uid's top-level role is also erased and reported
    // with fid 0, matching the granted records.
    revoked.push_back({gid, fid == gid ? 0 : fid, uid});
  }
}

bool CGInfoStore::Trace(const char16_t*, ...) { return true; }

void CGInfoStore::NotifyGInfoAdd(const std::vector<FQID>& records, uint32_t reason) {
  forEachWatcher2(watchers_, &IGInfoWatcher::OnGInfoAdd, records, reason);
}

void CGInfoStore::NotifyGInfoRemove(const std::vector<FQID>& records, uint32_t reason) {
  forEachWatcherReverse2(watchers_, &IGInfoWatcher::OnGInfoRemove, records, reason);
}

}  // namespace protocol::ginfo
