#pragma once
// One request of a buddy service, sent once on the link its LinkHolder holds.

#include <cstdint>

#include "engine/link_holder.h"
#include "engine/packet.h"

namespace protocol::im {

// False when there is no link, the link refuses (logged out), or the body
// does not fit its fields (a text too long for its 16-bit length, logged).
bool SendOnLink(const LinkHolder& link, uint32_t uri, const sox::Marshallable& body);

}  // namespace protocol::im
