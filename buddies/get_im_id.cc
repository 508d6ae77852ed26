/*
 * Answers IM-id queries from an in-memory cache and sends the rest to the server through the retry
 * manager. The retry manager keeps the pending request and its asked uids under the key req_uid.
 * Each successful answer fills the cache and is passed to watchers. It then shrinks the retry slot
 * to the uids it left out, or clears the slot once none are left.
 */
#include "buddies/get_im_id.h"

#include "buddies/buddy_list_packets.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/shared_packets.h"
#include "login/app_data_manager.h"
#include "login/retry_manager.h"

namespace protocol::im {
namespace {

constexpr const char* kAskedKey = "req_uid";

// Wraps the uid list in a compress envelope under kGetImIdUri; the same form serves the first
// request and each shrunken retry.
PCS_CompressPacket Envelope(const std::vector<uint32_t>& uids) {
  UidListPacket list;
  list.uids = uids;
  return PCS_CompressPacket(CImGetImId::kGetImIdUri, list, PCS_CompressPacket::STORE_METHOD);
}

}  // namespace

const FormTable<CImGetImId>& CImGetImId::GetFormTable() {
  using T = FormTable<CImGetImId>;
  static const T table{
      T::row<fpt_fun_vucr, &CImGetImId::GetImIdInfoRes>(PCS_GetImIdRes::uri),
  };
  return table;
}

void CImGetImId::GetImIdInfo(const std::vector<uint32_t>& uids) {
  ImIdMap known;
  std::vector<uint32_t> asked;
  for (uint32_t uid : uids) {
    // Cached uids are answered together in one watcher call, before anything is sent.
    if (auto it = cache_.find(uid); it != cache_.end()) {
      known.emplace(uid, it->second);
    } else {
      asked.push_back(uid);
    }
  }
  if (!known.empty()) forEachWatcher1(watchers_, &IGetImIdWatcher::OnImIdInfo, known);
  CImRetryManager* retry = CImRetryManager::Instance();
  // Without a retry manager instance nothing is requested, and the uncached uids get no answer.
  if (!asked.empty() && retry) {
    // The asked list is stored before dispatch, so the answer handler can tell which uids are
    // still missing.
    retry->SetAppData(kAskedKey, AppDataRequest(asked));
    retry->SlotDispatch(buddy_uri::kBuddyCache, Envelope(asked), ownUid_, buddy_uri::kBuddyCacheService);
    ModuleLog::Write(1, "[CImGetImId::GetImIdInfo] dispatchToProxy");
  }
  ModuleLog::Write(1, "[CImGetImId::GetImIdInfo] ok");
}

// A failed answer changes nothing, so the retry manager asks again.
void CImGetImId::GetImIdInfoRes(uint32_t, const PCS_GetImIdRes& res, uint16_t resCode) {
  if (!IsResSuccess(resCode) || !IsResSuccess(res.resCode)) return;
  for (const auto& [uid, imId] : res.imIds) cache_[uid] = imId;
  if (!res.imIds.empty()) forEachWatcher1(watchers_, &IGetImIdWatcher::OnImIdInfo, res.imIds);
  ModuleLog::Write(1, "[CImGetImId::GetImIdInfoRes] uid:%u ok", ownUid_);
  CImRetryManager* retry = CImRetryManager::Instance();
  if (!retry) return;
  std::vector<uint32_t> missing;
  // Missing is measured against this answer only, not the cache. If {1, 2, 3} were asked and {1,
  // 3} answered, {2} remains, and the slot is updated to ask for 2 alone.
  for (uint32_t uid : SAppDataAdapter<std::vector<uint32_t>>::GetValue(retry->GetAppDataRef(kAskedKey))) {
    if (res.imIds.count(uid) == 0) missing.push_back(uid);
  }
  if (missing.empty()) {
    retry->UnSlotDispatch();
    return;
  }
  retry->UpdateAppData(kAskedKey, AppDataRequest(missing));
  retry->UpdateSlotDispatch(buddy_uri::kBuddyCache, Envelope(missing), ownUid_, buddy_uri::kBuddyCacheService);
}

}  // namespace protocol::im
