/*
 * Keeps two head-photo caches, one for users and one for groups, and answers queries from them
 * before asking the server for the rest over the link. Answers only add new entries. A change
 * notice rewrites an already cached user's entry and is also passed to the buddy list when one is
 * set.
 */
#include "buddies/im_head_photo.h"

#include "buddies/buddy_list.h"
#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"

namespace protocol::im {

const FormTable<CImHeadPhoto>& CImHeadPhoto::GetFormTable() {
  using T = FormTable<CImHeadPhoto>;
  static const T table{
      T::row<fpt_fun_vucr, &CImHeadPhoto::OnGetImHeadPhotoInfoRes>(PCS_GetImHeadPhotoRes::uri),
      T::row<fpt_fun_vuc, &CImHeadPhoto::OnImHeadPhotoBeChanged>(PCS_ImHeadPhotoChange::uri),
      T::row<fpt_fun_vucr, &CImHeadPhoto::OnGetGrpHeadPhotoInfoRes>(PCS_GetGrpHeadPhotoRes::uri),
  };
  return table;
}

void CImHeadPhoto::Reset() {
  users_.clear();
  groups_.clear();
}

// Known entries go to watchers as pointers into the cache, which Reset invalidates. A duplicate id
// is reported or requested twice.
void CImHeadPhoto::Ask(Cache& cache, const std::vector<uint32_t>& ids, uint32_t uri) {
  std::vector<const HeadPhotoInfo*> known;
  UidListPacket request;
  for (uint32_t id : ids) {
    if (auto it = cache.find(id); it != cache.end()) {
      known.push_back(&it->second);
    } else {
      request.uids.push_back(id);
    }
  }
  if (!known.empty()) forEachWatcher1(watchers_, &IHeadPhotoWatcher::OnHeadPhotoInfo, known);
  // One request carries every uncached id; nothing is sent when all are cached.
  if (!request.uids.empty()) SendOnLink(link_, uri, request);
}

void CImHeadPhoto::GetImHeadPhotoInfo(const std::vector<uint32_t>& uids) {
  Ask(users_, uids, kGetImHeadPhotoUri);
  ModuleLog::Write(1, "[CImHeadPhoto::GetImHeadPhotoInfo] ok");
}

void CImHeadPhoto::GetGrpHeadPhotoInfo(const std::vector<uint32_t>& groupIds) {
  Ask(groups_, groupIds, kGetGrpHeadPhotoUri);
  ModuleLog::Write(1, "[CImHeadPhoto::GetGrpHeadPhotoInfo] ok");
}

// A later answer never overwrites a cached entry; only a change notice does.
void CImHeadPhoto::OnGetImHeadPhotoInfoRes(uint32_t, const PCS_GetImHeadPhotoRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode) || !IsResSuccess(res.resCode)) return;
  std::vector<const HeadPhotoInfo*> answered;
  for (const UintPairStringPacket& r : res.photos) {
    // try_emplace leaves an existing entry untouched, and std::map insertion keeps the pointers
    // already pushed into answered valid.
    auto [it, added] = users_.try_emplace(r.first);
    if (added) it->second = HeadPhotoInfo{r.first, r.second, StringToWString(r.text)};
    answered.push_back(&it->second);
  }
  if (!answered.empty()) forEachWatcher1(watchers_, &IHeadPhotoWatcher::OnHeadPhotoInfo, answered);
  ModuleLog::Write(1, "[CImHeadPhoto::OnGetImHeadPhotoInfoRes] ok");
}

void CImHeadPhoto::OnGetGrpHeadPhotoInfoRes(uint32_t, const PCS_GetGrpHeadPhotoRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode) || !IsResSuccess(res.resCode)) {
    ModuleLog::Write(1, "[CImHeadPhoto::OnGetGrpHeadPhotoInfoRes] failed");
    return;
  }
  std::vector<const HeadPhotoInfo*> answered;
  for (const Uint32PairRecord& r : res.photos) {
    auto [it, added] = groups_.try_emplace(r.first);
    // Group records carry no text, so the path is always empty.
    if (added) it->second = HeadPhotoInfo{r.first, r.second, {}};
    answered.push_back(&it->second);
  }
  if (!answered.empty()) forEachWatcher1(watchers_, &IHeadPhotoWatcher::OnHeadPhotoInfo, answered);
  ModuleLog::Write(1, "[CImHeadPhoto::OnGetGrpHeadPhotoInfoRes] ok");
}

// The notice's text is not a path the client knows: the entry's path is emptied.
void CImHeadPhoto::OnImHeadPhotoBeChanged(uint32_t, const PCS_ImHeadPhotoChange& change) {
  // A notice for an uncached user changes no entry and reaches no watcher, but it is still passed
  // to the buddy list below.
  if (auto it = users_.find(change.first); it != users_.end()) {
    it->second = HeadPhotoInfo{change.first, change.second, {}};
    forEachWatcher1(watchers_, &IHeadPhotoWatcher::OnHeadPhotoInfo, std::vector<const HeadPhotoInfo*>{&it->second});
    ModuleLog::Write(1, "[CImHeadPhoto::OnImHeadPhotoBeChanged] bid:%u ok", change.first);
  }
  if (!buddyList_) return;
  BuddyChangeInfo info;
  info.photoIndex = change.second;
  buddyList_->NotifyUserInfoChange(change.first, info, kChangePhoto);
}

}  // namespace protocol::im
