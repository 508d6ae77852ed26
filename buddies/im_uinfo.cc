/*
 * Serves user information from two caches and asks the server for whatever is missing.
 * GetSimpleImUInfo notifies watchers at once with the cached entries, stores the uncached uids as
 * app data and sends them through the retry manager. The simple-answer handler reads those stored
 * uids back and resends only the ones the answer left out, until none are left. GetDetailImUInfo
 * sends its uncached uids once on the link. Change notices refresh whichever cache entries exist,
 * then always reach the buddy list.
 */
#include "buddies/im_uinfo.h"

#include "buddies/buddy_list.h"
#include "buddies/link_send.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/text_convert.h"
#include "login/app_data_manager.h"
#include "login/retry_manager.h"

namespace protocol::im {
namespace {

// App-data key that holds the uids of the pending simple request; the answer handler compares them
// with the answer.
constexpr const char* kAskedKey = "req_uid";

// Builds the simple request (detailed 0) inside a stored compressed envelope. Both the first send
// and every resend of missing uids use it.
PCS_CompressPacket Envelope(const std::vector<uint32_t>& uids) {
  PCS_GetImUInfo request;
  request.detailed = 0;
  request.uids = uids;
  return PCS_CompressPacket(PCS_GetImUInfo::uri, request, PCS_CompressPacket::STORE_METHOD);
}

// The host's record of a wire record; detailValid is left to the caller.
UserDetailInfo DetailOf(const UInfoRecord& r) {
  UserDetailInfo info;
  info.uid = r.uid;
  info.nick = StringToWString(r.nick);
  info.attr = r.attr;
  info.value1 = r.value1;
  info.value2 = r.value2;
  info.value3 = r.value3;
  info.value4 = r.value4;
  info.value5 = r.value5;
  info.text1 = StringToWString(r.text1);
  info.text2 = StringToWString(r.text2);
  return info;
}

}  // namespace

// The zipped and the plain simple answers run the same handling, because the zipped handler
// forwards to the plain one.
const FormTable<CImUInfo>& CImUInfo::GetFormTable() {
  using T = FormTable<CImUInfo>;
  static const T table{
      T::row<fpt_fun_vucr, &CImUInfo::OnGetDetailImUInfoRes>(PCS_GetImUInfoDetailRes::uri),
      T::row<fpt_fun_vucr, &CImUInfo::OnGetSimpleImUInfoRes>(PCS_GetImUInfoSimpleRes::uri),
      T::row<fpt_fun_vucr, &CImUInfo::OnGetZipSimpleImUInfoRes>(PCS_GetImUInfoSimpleZipRes::uri),
      T::row<fpt_fun_vuc, &CImUInfo::OnImUInfoBeChanged>(PCS_ImUInfoChange::uri),
  };
  return table;
}

void CImUInfo::Reset() {
  detail_.clear();
  simple_.clear();
}

// Splits the uids into cached and uncached ones. For example, with 5 cached, {5, 6} notifies
// watchers of 5 now and asks only for 6.
void CImUInfo::GetSimpleImUInfo(const std::vector<uint32_t>& uids) {
  std::vector<const UserSimpleInfo*> known;
  std::vector<uint32_t> asked;
  for (uint32_t uid : uids) {
    if (auto it = simple_.find(uid); it != simple_.end()) {
      known.push_back(&it->second);
    } else {
      asked.push_back(uid);
    }
  }
  if (!known.empty()) forEachWatcher1(watchers_, &IUInfoWatcher::OnSimpleImUInfo, known);
  CImRetryManager* retry = CImRetryManager::Instance();
  if (!asked.empty() && retry) {
    // The asked list is stored before the send so that the answer handler can work out which uids
    // are still missing.
    retry->SetAppData(kAskedKey, AppDataRequest(asked));
    retry->SlotDispatch(kRetryUri, Envelope(asked), ownUid_, kUInfoService);
  }
  ModuleLog::Write(1, "[CImUInfo::GetSimpleImUInfo] ok");
}

void CImUInfo::GetDetailImUInfo(const std::vector<uint32_t>& uids) {
  std::vector<const UserDetailInfo*> known;
  PCS_GetImUInfo request;
  request.detailed = 1;
  for (uint32_t uid : uids) {
    // Only an entry marked detailValid is served; any other uid is asked again.
    if (auto it = detail_.find(uid); it != detail_.end() && it->second.detailValid) {
      known.push_back(&it->second);
    } else {
      request.uids.push_back(uid);
    }
  }
  if (!known.empty()) forEachWatcher1(watchers_, &IUInfoWatcher::OnDetailImUInfo, known);
  // Detailed requests go straight onto the link and are never retried.
  if (!request.uids.empty()) SendOnLink(link_, PCS_GetImUInfo::uri, request);
  ModuleLog::Write(1, "[CImUInfo::GetDetailImUInfo] ok");
}

void CImUInfo::OnGetDetailImUInfoRes(uint32_t, const PCS_GetImUInfoDetailRes& res, uint16_t resCode) {
  // A failure in either the transport code or the packet's own code leaves the cache untouched.
  if (!IsResSuccess(resCode) || !IsResSuccess(res.resCode)) return;
  std::vector<const UserDetailInfo*> answered;
  for (const UInfoRecord& r : res.infos) {
    // A detailed answer replaces the whole entry and marks it valid.
    UserDetailInfo& info = detail_[r.uid];
    info = DetailOf(r);
    info.detailValid = true;
    answered.push_back(&info);
  }
  if (!answered.empty()) forEachWatcher1(watchers_, &IUInfoWatcher::OnDetailImUInfo, answered);
  ModuleLog::Write(1, "[CImUInfo::OnGetDetailImUInfoRes] uid:%u ok", ownUid_);
}

// A failed answer changes nothing, so the retry manager asks again.
void CImUInfo::OnGetSimpleImUInfoRes(uint32_t, const PCS_GetImUInfoSimpleRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode) || !IsResSuccess(res.resCode)) return;
  std::vector<const UserSimpleInfo*> answered;
  for (const auto& [key, r] : res.infos) {
    // try_emplace keeps an existing entry, so an answer only fills uids that are new. Watchers
    // still hear the cached values, for example 5:five even when the answer says renamed.
    auto [it, added] = simple_.try_emplace(r.uid);
    if (added) {
      it->second.uid = r.uid;
      it->second.nick = StringToWString(r.nick);
      it->second.attr = r.attr;
    }
    answered.push_back(&it->second);
  }
  if (!answered.empty()) forEachWatcher1(watchers_, &IUInfoWatcher::OnSimpleImUInfo, answered);
  ModuleLog::Write(1, "[CImUInfo::OnGetSimpleImUInfoRes] uid:%u ok", ownUid_);
  CImRetryManager* retry = CImRetryManager::Instance();
  if (!retry) return;
  std::vector<uint32_t> missing;
  // Missing uids are the asked uids that have no key in the answer. For example, asked {5, 6} and
  // answered {5} resends {6}; a later answer that holds 6 leaves nothing missing and ends the
  // retry.
  for (uint32_t uid : SAppDataAdapter<std::vector<uint32_t>>::GetValue(retry->GetAppDataRef(kAskedKey))) {
    if (res.infos.count(uid) == 0) missing.push_back(uid);
  }
  if (missing.empty()) {
    retry->UnSlotDispatch();
    return;
  }
  retry->UpdateAppData(kAskedKey, AppDataRequest(missing));
  retry->UpdateSlotDispatch(kRetryUri, Envelope(missing), ownUid_, kUInfoService);
}

void CImUInfo::OnGetZipSimpleImUInfoRes(uint32_t, const PCS_GetImUInfoSimpleZipRes& res, uint16_t resCode) {
  OnGetSimpleImUInfoRes(ownUid_, res, resCode);
}

void CImUInfo::OnImUInfoBeChanged(uint32_t, const PCS_ImUInfoChange& change) {
  const UInfoRecord& r = change.info;
  // Only a simple entry that already exists is updated and announced. Its detailValid is cleared.
  if (auto it = simple_.find(r.uid); it != simple_.end()) {
    it->second.nick = StringToWString(r.nick);
    it->second.attr = r.attr;
    it->second.detailValid = false;
    forEachWatcher1(watchers_, &IUInfoWatcher::OnSimpleImUInfo, std::vector<const UserSimpleInfo*>{&it->second});
  }
  // The record is built for every notice. It takes detailValid from any cached detail entry, so
  // that flag survives, and detail watchers are not told.
  UserDetailInfo changed = DetailOf(r);
  if (auto it = detail_.find(r.uid); it != detail_.end()) {
    changed.detailValid = it->second.detailValid;
    it->second = changed;
  }
  if (!buddyList_) return;
  // The buddy list hears about every notice, cached or not, as one record update and two change
  // notices, one for the nick and one for the text.
  buddyList_->PassOtherUserInfo(r.uid, changed);
  BuddyChangeInfo info;
  info.nick = r.nick;
  info.text = r.text1;
  buddyList_->NotifyUserInfoChange(r.uid, info, kChangeNick);
  buddyList_->NotifyUserInfoChange(r.uid, info, kChangeText);
}

}  // namespace protocol::im
