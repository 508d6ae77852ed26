/*
 * Bridges group-member online states between the server and the host's watchers. A host list
 * request goes out through the retry manager, and its answer arrives through the form table as one
 * state per uid, filtered, then handed on in a single watcher call. Single pushed changes reach
 * the watchers filtered and the buddy list unfiltered. NotifyUserStatus relays local changes with
 * the module extra value and no filtering.
 */
#include "groups/group_user_stats.h"

#include <map>

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_peers.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "login/retry_manager.h"
#include "login/tmp_status_tracker.h"

namespace protocol::glist {

// The status goes out as one byte, so only its low 8 bits survive a round trip.
void UserStatusNotify::marshal(sox::Pack& pk) const { pk << uid << static_cast<uint8_t>(status) << extra; }

void UserStatusNotify::unmarshal(const sox::Unpack& up) {
  up >> uid;
  status = up.pop_uint8();
  // The trailing u32 is optional: with fewer than 4 bytes left, extra stays 0 instead of being
  // read past the end of the body.
  extra = up.size() < sizeof(uint32_t) ? 0 : up.pop_uint32();
}

const FormTable<CGUserStats>& CGUserStats::GetFormTable() {
  using T = FormTable<CGUserStats>;
  static const T table{
      T::row<fpt_fun_vc, &CGUserStats::OnGetGUserStatsRes>(kStatsResUri),
      T::row<fpt_fun_vc, &CGUserStats::OnUserStatusNotify>(UserStatusNotify::uri),
  };
  return table;
}

void CGUserStats::GetGUserStats(const std::vector<uint32_t>& uids) {
  ModuleLog::Write(1, "[CGUserStats::GetGUserStats] start");
  UidListPacket packet;
  packet.uids = uids;
  const uint32_t own = buddyList_ ? buddyList_->GetMyUid() : 0;
  // The own uid is 0 when no buddy list is set. With no retry manager instance, nothing is sent
  // and no answer will come.
  if (CImRetryManager* retry = CImRetryManager::Instance()) retry->SlotDispatchAuto(kGetStatsUri, packet, own, kService);
}

uint32_t CGUserStats::Shown(uint32_t uid, uint32_t status) const {
  return privilege_ ? privilege_->GetShownStatus(uid, status) : status;
}

// The wire's u32 of each entry is the detail, its byte the status.
void CGUserStats::OnGetGUserStatsRes(const im::UserStatusMapPacket& res) {
  // Keyed by uid, so watchers get the states in ascending uid order.
  std::map<uint32_t, UserStatus> stats;
  im::TmpStatusTracker* tracker = im::TmpStatusTracker::GetInstance();
  for (const auto& [uid, record] : res.statuses) {
    const uint32_t status = record.clientType;
    // Uids that the temporary-status tracker follows get 0 as the second field. The rest get
    // clientType passed through the privilege filter, or unchanged when no privilege is set.
    stats[uid] = UserStatus{record.status, tracker->isTracked(uid) ? 0u : Shown(uid, status)};
  }
  forEachWatcherRef1(watchers_, &IGUserStatsWatcher::onGroupUserStats, stats);
  ModuleLog::Write(1, "[CGUserStats::OnGetGUserStatsRes] end");
}

// The buddy list applies its own rules to the unfiltered state.
void CGUserStats::OnUserStatusNotify(const UserStatusNotify& res) {
  forEachWatcher3(watchers_, &IGUserStatsWatcher::onGroupUserStatus, res.uid, res.extra,
                  Shown(res.uid, res.status));
  if (!buddyList_) return;
  im::BuddyChangeInfo info;
  info.status = res.status;
  // Only the status field of the change info is filled. The watchers above have already been told.
  buddyList_->NotifyUserInfoChange(res.uid, info, 0);
}

void CGUserStats::NotifyUserStatus(uint32_t uid, int32_t status) {
  // A negative status turns into a large unsigned value here: -1 becomes 0xFFFFFFFF.
  forEachWatcher3(watchers_, &IGUserStatsWatcher::onGroupUserStatus, uid, kModuleExtra,
                  static_cast<uint32_t>(status));
}

}  // namespace protocol::glist
