/*
 * Requests the online state of every buddy and hands the result to the buddy list.
 * GetBuddyImOnline sends all buddy uids to the presence service in one request through the retry
 * manager. The form table routes the answer to OnGetBuddyImOnline, which clears the timeout and
 * turns each status record into a BuddyOnlineState.
 */
#include "buddies/im_online.h"

#include <map>
#include <vector>

#include "buddies/buddy_list.h"
#include "buddies/user_status_map_packet.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::im {

const FormTable<CImOnline>& CImOnline::GetFormTable() {
  using T = FormTable<CImOnline>;
  static const T table{
      T::row<fpt_fun_vuc, &CImOnline::OnGetBuddyImOnline>(kBuddyOnlineResUri),
  };
  return table;
}

void CImOnline::GetBuddyImOnline() {
  ModuleLog::Write(1, "[CImId::GetBuddyImOnline] start");
  if (!buddyList_) return;
  UidListPacket request;
  buddyList_->GetBuddyUids(request.uids);
  // When the buddy list is empty, nothing is sent.
  if (request.uids.empty()) return;
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto2(kGetBuddyOnlineUri, request, ownUid_, kPresenceService);
  }
}

// The retry manager's wrapped-answer handler has settled the request already.
void CImOnline::OnGetBuddyImOnline(uint32_t, const UserStatusMapPacket& res) {
  const uint32_t count = static_cast<uint32_t>(res.statuses.size());
  ModuleLog::Write(1, "[CImOnline::OnGetBuddyImOnline] Get buddy status ok. size(%d).", static_cast<int>(count));
  if (auto* monitor = imreqtimeout::CIMReqTimeout::Instance()) monitor->UnSetTimeout(1, "imonline", count);
  std::map<uint32_t, BuddyOnlineState> states;
  // The result is keyed by uid, so each buddy gets one state made of its client type and status.
  for (const auto& [uid, record] : res.statuses) states[uid] = BuddyOnlineState{record.clientType, record.status};
  if (buddyList_) buddyList_->SetBuddyOnlineStatus(states);
}

}  // namespace protocol::im
