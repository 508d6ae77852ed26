/*
 * Checks a uid first against the own uid, then against the buddy list. The first match is reported
 * to the error listeners and written to the log.
 */
#include "buddies/add_buddy_refusal.h"

#include "buddies/buddy_list.h"
#include "chatcore/buddy_search.h"
#include "engine/module_log.h"

namespace protocol::im {

bool RefuseAddBuddy(const BuddyList* buddyList, ErrorListenerList& errors, const char* prefix, uint32_t uid) {
  // Without a buddy list nothing is refused, and the request goes out unchecked.
  if (buddyList == nullptr) return false;
  if (uid == buddyList->GetUid()) {
    errors.notify(REQADD_BUDDY, RES_CANNOT_ADD_SELE);
    ModuleLog::Write(1, "%s:%u,REQADD_BUDDY, RES_CANNOT_ADD_SELE", prefix, uid);
    return true;
  }
  if (buddyList->IsBuddy(uid)) {
    errors.notify(REQADD_BUDDY, RES_ALREDY_BUDDY);
    ModuleLog::Write(1, "%s:%u,REQADD_BUDDY, RES_ALREDY_BUDDY", prefix, uid);
    return true;
  }
  return false;
}

}  // namespace protocol::im
