/*
 * Fetches the IM ids of every buddy in paced batches. Register puts the request with the pacer,
 * whose OnCall starts GetBuddyImid; that hands the buddy uids to the uid batcher under kTagImId,
 * and OnBatchKey sends each chunk through the retry manager after storing how many uids were asked
 * and how many have been answered. OnGetBuddyImid adds each answer packet to that count, ends the
 * retry once the chunk is covered, and passes the ids to the buddy list.
 */
#include "buddies/im_id.h"

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_packets.h"
#include "buddies/im_id_packets.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "login/app_data_manager.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/request_level_define.h"
#include "login/retry_manager.h"
#include "login/uid_batch_dispatcher.h"

namespace protocol::im {
namespace {

// Window in milliseconds that is handed to the uid batcher with every batch.
constexpr uint32_t kBatchWindowMs = 5000;

}  // namespace

// The table is built once, and it routes only the buddy IM-id answer URI to OnGetBuddyImid.
const FormTable<CImId>& CImId::GetFormTable() {
  using T = FormTable<CImId>;
  static const T table{
      T::row<fpt_fun_vuc, &CImId::OnGetBuddyImid>(PCS_GetBuddyImIdRes::uri),
  };
  return table;
}

void CImId::Register() {
  ModuleLog::Write(1, "[CImId::Register]");
  // Without a pacer nothing is registered, so OnCall never arrives and no ids are fetched.
  if (CRequestLevelCtrl* pacer = CRequestLevelCtrl::GetInstance()) {
    pacer->Register(GET_BUDDY_IMID, this, CRequestLevelDefine::GetDelay(GET_BUDDY_IMID));
  }
}

void CImId::OnCall(const uint32_t& reqId) {
  ModuleLog::Write(1, "[CImId::OnCall] emReqId:%s", ReqIdName(reqId));
  GetBuddyImid();
}

void CImId::GetBuddyImid() {
  ModuleLog::Write(1, "[CImId::GetBuddyImid] start");
  if (!buddyList_) return;
  std::vector<uint32_t> uids;
  buddyList_->GetBuddyUids(uids);
  UidBatchDispatcher* batcher = UidBatchDispatcher::instance();
  // With no buddies or no batcher nothing is queued, and no request goes out.
  if (uids.empty() || !batcher) return;
  batcher->addBatch(kTagImId, this, uids, kBatchWindowMs);
}

void CImId::OnBatchKey(const std::string& strTag, const std::vector<uint32_t>& uids) {
  ModuleLog::Write(1, "[CImId::OnBatchKey] strTag:%s keyCount:%u", strTag.c_str(), static_cast<uint32_t>(uids.size()));
  CImRetryManager* retry = CImRetryManager::Instance();
  // Batches under other tags are ignored, so only chunks queued by GetBuddyImid are sent.
  if (strTag != kTagImId || !retry) return;
  UidListPacket list;
  list.uids = uids;
  // Both counters restart for each chunk, and OnGetBuddyImid compares them as answers come in.
  retry->SetAppData("reqcount", AppDataRequest::Number(static_cast<uint32_t>(uids.size())));
  retry->SetAppData("rescount", AppDataRequest::Number(0));
  retry->SlotDispatch2(buddy_uri::kBuddyCache,
                       PCS_CompressPacket(kGetBuddyImIdUri, list, PCS_CompressPacket::STORE_METHOD), ownUid_,
                       buddy_uri::kBuddyCacheService);
}

// The server may answer one chunk in several packets; the chunk stays pending
// until they add up to what was asked.
void CImId::OnGetBuddyImid(uint32_t, const PCS_GetBuddyImIdRes& res) {
  const uint32_t count = static_cast<uint32_t>(res.imIds.size());
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    const uint32_t reqCount = SAppDataAdapter<uint32_t>::GetValue(retry->GetAppDataRef("reqcount"));
    const uint32_t resCount = SAppDataAdapter<uint32_t>::GetValue(retry->GetAppDataRef("rescount"));
    // The sum is widened to 64 bits so it cannot wrap. For example, 100 uids are asked: a packet
    // with 60 stores rescount 60, and a following packet with 40 reaches 100, which is not below
    // 100, so the retry ends.
    if (static_cast<uint64_t>(resCount) + count < reqCount) {
      retry->UpdateAppData("rescount", AppDataRequest::Number(resCount + count));
    } else {
      retry->UnSlotDispatch();
    }
  }
  ModuleLog::Write(1, "[CImId::OnGetBuddyImid] start. return imid_count=%u", count);
  // The ids are passed on for every packet, partial ones too.
  if (buddyList_) buddyList_->SetBuddyImIds(res.imIds);
  if (auto* monitor = imreqtimeout::CIMReqTimeout::Instance()) monitor->UnSetTimeout(1, "imid", count);
}

}  // namespace protocol::im
