#pragma once
// DispatchToUserList: one packet to a list of users in a single
// UserListRequest (URI 548), sent once over TCP through the module's retry
// manager. Callers pass their own uid.

#include <cstdint>
#include <vector>

namespace sox {
class Marshallable;
}

namespace protocol {

// False when nothing was sent: no retry manager, a packet that does not
// marshal or is too long for the request's 16-bit length, or a refused send.
bool DispatchToUserList(uint32_t uid, const std::vector<uint32_t>& receivers, uint32_t uri,
                        const sox::Marshallable& packet);

}  // namespace protocol
