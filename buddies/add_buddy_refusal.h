#pragma once
// The local refusal every add-buddy request applies before it sends: the
// user himself, then a user who already is a buddy.

#include <cstdint>

#include "engine/error_listener_list.h"

namespace protocol::im {

class BuddyList;

// True when the request must not go out: the error listeners heard
// (REQADD_BUDDY, code) and a level-1 line "<prefix>:<uid>,REQADD_BUDDY, <name>"
// was written, `prefix` being for example "[BuddySearch::ReqAddBuddy] bid".
bool RefuseAddBuddy(const BuddyList* buddyList, ErrorListenerList& errors, const char* prefix, uint32_t uid);

}  // namespace protocol::im
