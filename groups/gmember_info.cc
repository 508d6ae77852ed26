/*
 * Serves group-member reads from two nested caches keyed by group, then by member, and fetches the
 * rest from the server through the retry-manager singleton. A read splits the asked members into
 * cached records, which are reported at once, and pending ones, which SendRequest chunks and
 * SendOnce both stores under kReqKey and dispatches. When an answer arrives, Narrow reads that
 * stored copy back for the current task, drops records nobody asked for, and shrinks or retires
 * the pending request. The handler then merges what is left into simple_ or detail_ and passes
 * watchers pointers into those maps. Change pushes and membership events update or prune the same
 * maps and noInfo_.
 */
#include "groups/gmember_info.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "groups/group_get_sign.h"
#include "login/app_data_manager.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::gmemberinfo {
namespace {

using gmember::PCS_GetGMemberInfo;

// App-data key for the pending request: SendOnce writes it, StoredRequest reads it, and Narrow
// rewrites it after a partial answer.
constexpr const char* kReqKey = "req";
// Full handler names, used only as the prefix of Narrow's per-record "Expected UID" log lines; its
// other log lines use the short name.
constexpr const char* kSimpleName = "protocol::gmemberinfo::CGmemberInfo::OnGetGMemberInfoSimpleRes";
constexpr const char* kDetailName = "protocol::gmemberinfo::CGmemberInfo::OnGetGMemberInfoDetailRes";

// Strings are widened for the host, and the sex value is cast to uint8_t, so only its low 8 bits
// are kept. The detailCache flag is left for the caller to set.
void CopySimple(const gmember::GMemberSimpleRecord& from, GMemberInfoSimple& to) {
  to.gid = from.gid;
  to.uid = from.uid;
  to.gnick = StringToWString(from.gnick);
  to.sex = static_cast<uint8_t>(from.sex);
}

// Fills the simple part first, then the four detail strings, and marks the entry with detailCache
// 1; the handlers set simple-cache entries to 0 instead.
void CopyDetail(const gmember::GMemberDetailRecord& from, GMemberInfoDetail& to) {
  CopySimple(from, to);
  to.detail1 = StringToWString(from.detail1);
  to.detail2 = StringToWString(from.detail2);
  to.detail3 = StringToWString(from.detail3);
  to.detail4 = StringToWString(from.detail4);
  to.detailFlag = from.detailFlag;
  to.detailCache = 1;
}

// Group ids of the request in the map's iteration order, as passed to the retry manager's slot
// dispatch.
std::vector<uint32_t> Gids(const PCS_GetGMemberInfo& request) {
  std::vector<uint32_t> gids;
  for (const auto& entry : request.members) gids.push_back(entry.first);
  return gids;
}

// The request stored with the task being answered; false when it is not one.
bool StoredRequest(PCS_GetGMemberInfo& request, uint32_t& uri) {
  // Reset first, so a failed read reports uri 0, as in the "0 (should be ...)" log line.
  uri = 0;
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return false;
  const AppDataRequest& record = retry->GetAppDataRef(kReqKey);
  std::string payload;
  // A record of another type is logged and leaves uri at 0, so the check below fails.
  if (record.type() != AppDataRequest::kRequest) {
    ModuleLog::Write(3, "[SAppDataAdapter] Type incorrect (%d should be %d)", static_cast<int>(record.type()),
                     static_cast<int>(AppDataRequest::kRequest));
  } else {
    std::tie(uri, payload) = SAppDataAdapter<std::pair<uint32_t, std::string>>::GetValue(record);
  }
  // The stored uri must be the member-info request's, and the payload must unpack; if either
  // fails, the answer counts as unmatched.
  return uri == PCS_GetGMemberInfo::uri && sox::StringToPacket(payload, request);
}

}  // namespace

// Maps each answer uri to its handler; the static table is built on the first call and shared
// afterwards. Both zipped simple answers have handlers of their own that end in
// OnGetGMemberInfoSimpleRes.
const FormTable<CGmemberInfo>& CGmemberInfo::GetFormTable() {
  using T = FormTable<CGmemberInfo>;
  static const T table{
      T::row<fpt_fun_vucr, &CGmemberInfo::OnGetGMemberInfoDetailRes>(gmember::PCS_GetGMemberInfoDetailRes::uri),
      T::row<fpt_fun_vucr, &CGmemberInfo::OnGetGMemberInfoSimpleRes>(gmember::PCS_GetGMemberInfoSimpleRes::uri),
      T::row<fpt_fun_vucr, &CGmemberInfo::OnSetGMemberInfoRes>(gmember::PCS_SetGMemberInfoRes::uri),
      T::row<fpt_fun_vucr, &CGmemberInfo::OnGMemberInfoChange>(gmember::PCS_GMemberInfoChange::uri),
      T::row<fpt_fun_vucr, &CGmemberInfo::OnGetGMemberInfoSimpleResZip>(gmember::PCS_GetGMemberInfoSimpleResZip::uri),
      T::row<fpt_fun_vucr, &CGmemberInfo::OnGetGMemberInfoSimpleResV3Zip>(
          gmember::PCS_GetGMemberInfoSimpleResV3Zip::uri),
  };
  return table;
}

// Uses find rather than operator[], so asking never adds an empty set for the group.
bool CGmemberInfo::HasNoInfo(uint32_t gid, uint32_t uid) const {
  auto it = noInfo_.find(gid);
  return it != noInfo_.end() && it->second.count(uid) != 0;
}

// Per group, members in the no-info set are skipped, cached ones are collected, and the rest go
// into a std::set, which sorts and drops duplicates: asking for {5, 3, 5} of an uncached group
// requests [3, 5]. A duplicate cached member is reported twice. Cached records reach watchers in
// one call before anything is sent. Groups with nothing pending get no entry, so a fully cached
// read sends nothing.
void CGmemberInfo::GetGMemberInfoSimple(const std::map<uint32_t, std::vector<uint32_t>>& members) {
  PCS_GetGMemberInfo request;
  request.kind = PCS_GetGMemberInfo::kSimple;
  std::vector<const GMemberInfoSimple*> cached;
  for (const auto& [gid, uids] : members) {
    std::set<uint32_t> pending;
    auto group = simple_.find(gid);
    for (uint32_t uid : uids) {
      if (HasNoInfo(gid, uid)) continue;
      if (group != simple_.end()) {
        auto it = group->second.find(uid);
        if (it != group->second.end()) {
          cached.push_back(&it->second);
          continue;
        }
      }
      pending.insert(uid);
    }
    if (!pending.empty()) request.members[gid].assign(pending.begin(), pending.end());
  }
  if (!cached.empty()) forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoSimple, cached);
  if (!request.members.empty()) SendRequest(request);
}

// Unlike the simple read, this does not consult the no-info set. A group absent from detail_ is
// requested with its list copied as is, keeping duplicates and order; only a cached group's
// leftovers go through a sorting, deduplicating set. An empty list of an uncached group is left
// out.
void CGmemberInfo::GetGMemberInfoDetail(const std::map<uint32_t, std::vector<uint32_t>>& members) {
  PCS_GetGMemberInfo request;
  request.kind = PCS_GetGMemberInfo::kDetail;
  std::vector<const GMemberInfoDetail*> cached;
  for (const auto& [gid, uids] : members) {
    auto group = detail_.find(gid);
    if (group == detail_.end()) {
      if (!uids.empty()) request.members[gid] = uids;
      continue;
    }
    std::set<uint32_t> pending;
    for (uint32_t uid : uids) {
      auto it = group->second.find(uid);
      if (it != group->second.end()) {
        cached.push_back(&it->second);
      } else {
        pending.insert(uid);
      }
    }
    if (!pending.empty()) request.members[gid].assign(pending.begin(), pending.end());
  }
  if (!cached.empty()) forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoDetail, cached);
  if (!request.members.empty()) SendRequest(request);
}

// Only the first group of the map is split; every other group rides along whole in each chunk.
// Example: 300 members of group 7 and 1000 of group 9 give three sends with 128, 128 and 44
// members of group 7, each also carrying all 1000 of group 9. A first group of at most kChunk goes
// out in one send, however large the others are. Callers guarantee a non-empty map, since begin()
// is dereferenced.
void CGmemberInfo::SendRequest(const PCS_GetGMemberInfo& request) {
  const std::vector<uint32_t> all = request.members.begin()->second;
  if (all.size() <= kChunk) return SendOnce(request);
  PCS_GetGMemberInfo chunk = request;
  for (size_t start = 0; start < all.size(); start += kChunk) {
    const size_t end = std::min(all.size(), start + kChunk);
    // Only the first group's list is replaced; `all` keeps the full list while the chunks are cut
    // from it.
    chunk.members.begin()->second.assign(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(end));
    SendOnce(chunk);
  }
}

// Without a retry manager, nothing is stored or sent.
void CGmemberInfo::SendOnce(const PCS_GetGMemberInfo& request) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  // Stored before dispatch, so each chunk's stored copy equals what it sent, and Narrow can later
  // read it for the answering task.
  retry->SetAppData(kReqKey, AppDataRequest(PCS_GetGMemberInfo::uri, request));
  retry->SlotDispatch(PCS_GetGMemberInfo::uri, request, Gids(request), kService);
  // Only simple reads get a response timeout, registered once per send, so a three-chunk read
  // leaves three pending; detail reads get none.
  if (request.kind != PCS_GetGMemberInfo::kSimple) return;
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) {
    monitor->AddUriTimeout(gmember::PCS_GetGMemberInfoSimpleRes::uri, kSimpleTimeoutSeconds);
  }
}

// Example: if members {1, 2, 3, 4, 5} of group 7 were asked for, an answer with 2, 4 and 99 keeps
// 2 and 4, and the stored request becomes {7: [1, 3, 5]}. A group not in the stored request leaves
// records untouched and returns true.
template <class Record>
bool CGmemberInfo::Narrow(const char* name, const char* shortName, uint32_t gid, std::vector<Record>& records) {
  PCS_GetGMemberInfo request;
  uint32_t uri = 0;
  if (!StoredRequest(request, uri)) {
    ModuleLog::Write(3, "[CGmemberInfo::%s] %u (should be %u) unpack error!", shortName, uri, PCS_GetGMemberInfo::uri);
    return false;
  }
  auto group = request.members.find(gid);
  if (group == request.members.end()) {
    ModuleLog::Write(3, "[CGmemberInfo::%s] %u is not in the request!", shortName, gid);
    return true;
  }
  // Each asked member is kept once: erase returns 0 for a uid that was not asked for or was
  // already answered, so a repeated record is dropped just like a stranger.
  std::set<uint32_t> missing(group->second.begin(), group->second.end());
  std::vector<Record> kept;
  for (Record& r : records) {
    if (missing.erase(r.uid) == 0) continue;
    ModuleLog::Write(1, "[%s] Expected UID %u", name, r.uid);
    kept.push_back(std::move(r));
  }
  records = std::move(kept);
  // A finished group leaves the request; the others keep the members still missing, sorted by the
  // set.
  if (missing.empty()) {
    ModuleLog::Write(1, "[CGmemberInfo::%s] Group %u all done", shortName, gid);
    request.members.erase(group);
  } else {
    group->second.assign(missing.begin(), missing.end());
  }
  CImRetryManager* retry = CImRetryManager::Instance();
  // With no group left, the retry slot is released and the pending copy is dropped. Otherwise the
  // stored copy and the slot are rewritten, so a retry asks only for what is missing.
  if (request.members.empty()) {
    retry->UnSlotDispatch();
    return true;
  }
  retry->UpdateAppData(kReqKey, AppDataRequest(PCS_GetGMemberInfo::uri, request));
  retry->UpdateSlotDispatch(PCS_GetGMemberInfo::uri, request, Gids(request), kService);
  return true;
}

void CGmemberInfo::OnGetGMemberInfoSimpleRes(uint32_t, const gmember::PCS_GetGMemberInfoSimpleRes& res,
                                             uint16_t code) {
  // Both the transport code and the server result must be 200; anything else is dropped without
  // touching the caches or the pending request.
  if (code != 200 || res.result != 200) return;
  ModuleLog::Write(1, "[CGmemberInfo::OnGetGMemberInfoSimpleRes] gid:%u count:%d", res.gid,
                   static_cast<int>(res.records.size()));
  std::vector<gmember::GMemberSimpleRecord> records = res.records;
  // An answer that cannot be matched to its stored request is dropped entirely.
  if (!Narrow(kSimpleName, "OnGetGMemberInfoSimpleRes", res.gid, records)) return;
  // Returning here keeps the simple-answer timeout registered, since it is removed only below.
  if (records.empty()) {
    ModuleLog::Write(1, "[CGmemberInfo::OnGetGMemberInfoSimpleRes] Group %u nothing to do", res.gid);
    return;
  }
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) {
    monitor->RemoveUriTimeout(gmember::PCS_GetGMemberInfoSimpleRes::uri);
  }
  // Checked before operator[] below creates the group. The group is created even if every record
  // lands in the no-info set, so a later answer with no reportable record for the same group is
  // not reported.
  const bool hadGroup = simple_.count(res.gid) != 0;
  auto& group = simple_[res.gid];
  std::vector<const GMemberInfoSimple*> result;
  for (const gmember::GMemberSimpleRecord& r : records) {
    // A cached member is overwritten and reported even when its record carries kNoInfoSex; only an
    // uncached member with that marker goes to noInfo_, unreported.
    auto it = group.find(r.uid);
    if (it != group.end()) {
      CopySimple(r, it->second);
      result.push_back(&it->second);
    } else if (r.sex == gmember::GMemberSimpleRecord::kNoInfoSex) {
      noInfo_[res.gid].insert(r.uid);
    } else {
      GMemberInfoSimple& added = group[r.uid];
      CopySimple(r, added);
      // New simple entries start with detailCache 0.
      added.detailCache = 0;
      result.push_back(&added);
    }
  }
  // A group new to the cache is reported even when every member went to the
  // no-info set.
  if (!hadGroup || !result.empty()) forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoSimple, result);
}

// The zipped answer is passed where a plain simple answer is expected, so it takes exactly the
// same path.
void CGmemberInfo::OnGetGMemberInfoSimpleResZip(uint32_t uid, const gmember::PCS_GetGMemberInfoSimpleResZip& res,
                                                uint16_t code) {
  OnGetGMemberInfoSimpleRes(uid, res, code);
}

void CGmemberInfo::OnGetGMemberInfoSimpleResV3Zip(uint32_t uid, const gmember::PCS_GetGMemberInfoSimpleResV3Zip& res,
                                                  uint16_t code) {
  // Copied because ConvertToRecords changes the packet and res is const; the converted records
  // then take the simple path.
  gmember::PCS_GetGMemberInfoSimpleResV3Zip converted = res;
  converted.ConvertToRecords();
  OnGetGMemberInfoSimpleRes(uid, converted, code);
}

void CGmemberInfo::OnGetGMemberInfoDetailRes(uint32_t, const gmember::PCS_GetGMemberInfoDetailRes& res,
                                             uint16_t code) {
  if (code != 200 || res.result != 200) return;
  ModuleLog::Write(1, "[CGmemberInfo::OnGetGMemberInfoDetailRes] gid:%u count:%d", res.gid,
                   static_cast<int>(res.records.size()));
  std::vector<gmember::GMemberDetailRecord> records = res.records;
  // Unlike the simple answer, a detail answer goes on unnarrowed when the
  // stored request does not read.
  Narrow(kDetailName, "OnGetGMemberInfoDetailRes", res.gid, records);
  // Every record left creates or overwrites its detail entry; detail answers touch no timeout.
  if (records.empty()) return;
  auto& group = detail_[res.gid];
  std::vector<const GMemberInfoDetail*> result;
  for (const gmember::GMemberDetailRecord& r : records) {
    GMemberInfoDetail& kept = group[r.uid];
    CopyDetail(r, kept);
    result.push_back(&kept);
  }
  forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoDetail, result);
}

// Only builds and sends the change; the caches and watchers are updated when OnSetGMemberInfoRes
// arrives. Nothing is sent while no signer is set, but the log line is still written.
void CGmemberInfo::SetGMemberInfo(const GMemberInfoDetail& record) {
  gmember::PCS_SetGMemberInfo request;
  request.header.uid = ownUid_;
  request.header.gid = record.gid;
  // fid carries the group id as well.
  request.header.fid = record.gid;
  request.header.sign = 0xFFFFFFFF;
  request.record.gid = record.gid;
  request.record.uid = record.uid;
  request.record.gnick = WStringToString(record.gnick);
  request.record.sex = record.sex;
  request.record.detail1 = WStringToString(record.detail1);
  request.record.detail2 = WStringToString(record.detail2);
  request.record.detail3 = WStringToString(record.detail3);
  request.record.detail4 = WStringToString(record.detail4);
  request.record.detailFlag = record.detailFlag;
  if (sign_ != nullptr) sign_->SendWithSign(gmember::PCS_SetGMemberInfo::uri, request);
  ModuleLog::Write(1, "[CGmemberInfo::SetGMemberInfo] gid:%u uid:%u", record.gid, ownUid_);
}

// Watchers see the detail record first, then the simple one. The simple entry is rewritten with
// detailCache 0 even if it existed, and the member leaves the no-info set only when it was new to
// the simple cache.
void CGmemberInfo::OnSetGMemberInfoRes(uint32_t, const gmember::PCS_SetGMemberInfoRes& res, uint16_t code) {
  if (code != 200 || res.result != 200) return;
  const gmember::GMemberDetailRecord& r = res.record;
  ModuleLog::Write(1, "[CGmemberInfo::OnSetGMemberInfoRes] gid:%u uid:%u ", r.gid, r.uid);
  GMemberInfoDetail& detail = detail_[r.gid][r.uid];
  CopyDetail(r, detail);
  std::vector<const GMemberInfoDetail*> details{&detail};
  forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoDetail, details);
  auto& group = simple_[r.gid];
  const bool known = group.count(r.uid) != 0;
  GMemberInfoSimple& simple = group[r.uid];
  CopySimple(r, simple);
  simple.detailCache = 0;
  if (!known) noInfo_[r.gid].erase(r.uid);
  std::vector<const GMemberInfoSimple*> simples{&simple};
  forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoSimple, simples);
}

// The code is not checked. Only an already cached detail entry is updated and reported; no new
// detail entry is created. The simple entry is always written and reported. An existing entry
// keeps its detailCache, while a new one gets 0 and leaves the no-info set.
void CGmemberInfo::OnGMemberInfoChange(uint32_t, const gmember::PCS_GMemberInfoChange& res, uint16_t) {
  const gmember::GMemberDetailRecord& r = res.record;
  ModuleLog::Write(1, "[CGmemberInfo::OnGMemberInfoChange] gid:%u uid:%u", r.gid, r.uid);
  auto group = detail_.find(r.gid);
  if (group != detail_.end()) {
    auto it = group->second.find(r.uid);
    if (it != group->second.end()) {
      CopyDetail(r, it->second);
      std::vector<const GMemberInfoDetail*> details{&it->second};
      forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoDetail, details);
    }
  }
  auto& simples = simple_[r.gid];
  const bool known = simples.count(r.uid) != 0;
  GMemberInfoSimple& simple = simples[r.uid];
  CopySimple(r, simple);
  if (!known) {
    simple.detailCache = 0;
    noInfo_[r.gid].erase(r.uid);
  }
  std::vector<const GMemberInfoSimple*> result{&simple};
  forEachWatcherRef1(watchers_, &IGMemberInfoWatcher::OnGMemberInfoSimple, result);
}

void CGmemberInfo::OnGInfoAdd(const std::vector<FQID>& records, uint32_t& reason) {
  // Only reasons 16 to 21 inclusive count; within them, a record whose fid is 0 or equals its gid
  // puts its uid into the group's no-info set.
  if (reason < 16 || reason > 21) return;
  for (const FQID& r : records) {
    if (r.fid == r.gid || r.fid == 0) noInfo_[r.gid].insert(r.uid);
  }
}

// Every record shares one reason, so an unhandled reason returns at the first record and nothing
// is removed. Reasons 4, 8 and 12 drop the whole group for the own uid or uid 0. Reason 5 drops
// the group for any other uid, and reasons 9 and 13 drop just that other member.
void CGmemberInfo::OnGInfoRemove(const std::vector<FQID>& records, uint32_t& reason) {
  for (const FQID& r : records) {
    switch (reason) {
      case 4:
      case 8:
      case 12:
        if (r.uid == ownUid_ || r.uid == 0) DelGMemberInfoBufferByGid(r.gid);
        break;
      case 5:
        if (r.uid != ownUid_) DelGMemberInfoBufferByGid(r.gid);
        break;
      case 9:
      case 13:
        if (r.uid != ownUid_) DelGMemberInfoBuffer(r.uid, r.gid);
        break;
      default:
        return;
    }
  }
}

// Removes the member from all three containers, logging each one that held it. An emptied group
// stays as an empty inner container, so a later simple answer for it counts as a known group.
void CGmemberInfo::DelGMemberInfoBuffer(uint32_t uid, uint32_t gid) {
  if (auto it = detail_.find(gid); it != detail_.end() && it->second.erase(uid) != 0) {
    ModuleLog::Write(1, "[CGmemberInfo::DelGMemberInfoBuffer Detail] uid:%u,gid:%u ok", uid, gid);
  }
  if (auto it = simple_.find(gid); it != simple_.end() && it->second.erase(uid) != 0) {
    ModuleLog::Write(1, "[CGmemberInfo::DelGMemberInfoBuffer Simple] uid:%u,gid:%u ok", uid, gid);
  }
  if (auto it = noInfo_.find(gid); it != noInfo_.end() && it->second.erase(uid) != 0) {
    ModuleLog::Write(1, "[CGmemberInfo::DelGMemberInfoBuffer NoMemberInfo] uid:%u,gid:%u ok", uid, gid);
  }
}

// Drops the group from all three containers at once, so a later simple answer for it counts as new
// again.
void CGmemberInfo::DelGMemberInfoBufferByGid(uint32_t gid) {
  if (detail_.erase(gid) != 0) ModuleLog::Write(1, "[CGmemberInfo::DelGMemberInfoBufferByGid Detail] gid:%u ok", gid);
  if (simple_.erase(gid) != 0) ModuleLog::Write(1, "[CGmemberInfo::DelGMemberInfoBufferByGid Simple] gid:%u ok", gid);
  if (noInfo_.erase(gid) != 0) {
    ModuleLog::Write(1, "[CGmemberInfo::DelGMemberInfoBufferByGid NoMemberInfo] gid:%u ok", gid);
  }
}

// Only the caches are cleared; the watchers, the signer, the own uid and any pending request in
// the retry manager are kept.
void CGmemberInfo::Reset() {
  detail_.clear();
  simple_.clear();
  noInfo_.clear();
}

}  // namespace protocol::gmemberinfo
