/*
 * Asks service 80 for the owners of a list of groups and passes each (group, owner) pair of the
 * answer to the observers; nothing is kept between calls.
 */
#include "groups/group_owner.h"

#include "engine/module_log.h"
#include "login/retry_manager.h"

namespace protocol::glist {
namespace {

// Sent once: the wrap carries no resend count.
constexpr uint32_t kSentOnce = 0;

}  // namespace

const FormTable<CGOwner>& CGOwner::GetFormTable() {
  using T = FormTable<CGOwner>;
  static const T table{
      T::row<fpt_fun_vc, &CGOwner::OnGetGrpOwner>(kOwnerResUri),
  };
  return table;
}

void CGOwner::BatchGetGrpOwner(const std::vector<uint32_t>& gids) {
  ModuleLog::Write(1, "[CGOwner::BatchGetGrpOwner] size:%u", static_cast<uint32_t>(gids.size()));
  UidListPacket packet;
  packet.uids = gids;
  // Without a retry manager nothing is sent. The group ids fill the packet's uid list and also go
  // to the dispatcher.
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchTCP(kGetOwnerUri, packet, gids, kService, kSentOnce);
  }
}

void CGOwner::OnGetGrpOwner(const Uint32MapPacket& res) {
  // One observer call per pair.
  for (auto [gid, owner] : res.values) {
    ModuleLog::Write(1, "[CGOwner::OnGetGrpOwner] gid:%u ,owner:%u", gid, owner);
    forEachWatcher2(watchers_, &IGOwnerWatcher::onGroupOwner, gid, owner);
  }
}

}  // namespace protocol::glist
