/*
 * Answers role questions by forwarding them to the store given through SetManager, after a uid of
 * 0 is replaced by the own uid. Roles are ranked with smaller values first.
 */
#include "groups/ginfo_role_view.h"

#include "groups/ginfo_store.h"

namespace protocol::ginfo {
namespace {

// Owner 0, group administrator 1, folder administrator 2; the rest rank 3.
uint32_t Rank(uint32_t role) { return role < CGInfoStore::kNoRole ? role : CGInfoStore::kNoRole; }

}  // namespace

bool CGInfoRoleView::IsOwner(uint32_t gid, uint32_t uid) {
  if (!manager_) return false;
  const uint32_t who = Own(uid);
  // The own uid is the owner hint, so the store checks it first; any other owner it returns fails
  // this comparison.
  return manager_->GetGroupOwner(gid, who) == who;
}

bool CGInfoRoleView::IsOwnerOrAdmin(uint32_t gid, uint32_t uid) {
  return manager_ && manager_->IsOwnerOrAdmin(gid, Own(uid));
}

bool CGInfoRoleView::IsFolderManager(uint32_t gid, uint32_t fid, uint32_t uid) {
  return manager_ && manager_->IsFolderManager(gid, fid, Own(uid), false);
}

uint32_t CGInfoRoleView::GetRole(uint32_t gid, uint32_t fid, uint32_t uid) {
  if (!manager_) return CGInfoStore::kNoRole;
  return manager_->GetRole(gid, fid == 0 ? gid : fid, Own(uid));
}

int CGInfoRoleView::CompareRanks(uint32_t a, uint32_t b) {
  const uint32_t ra = Rank(a);
  const uint32_t rb = Rank(b);
  if (ra == rb) return 0;
  // 1 means a outranks b: CompareRanks(0, 2) gives 1, and CompareRanks(3, 9) gives 0.
  return ra < rb ? 1 : -1;
}

int CGInfoRoleView::CompareRoles(uint32_t gid, uint32_t fid, uint32_t uidA, uint32_t uidB) {
  return CompareRanks(GetRole(gid, fid, uidA), GetRole(gid, fid, uidB));
}

uint32_t CGInfoRoleView::GetOwner(uint32_t gid) { return manager_ ? manager_->GetGroupOwner(gid, 0) : 0; }

}  // namespace protocol::ginfo
