#pragma once
// Sends one request of a service through its LinkHolder.

#include <cstdint>

namespace sox {
class Marshallable;
}

namespace protocol {

class LinkHolder;

// False when there is no link, the link refused or the packet did not marshal;
// the last two are logged with `who`.
bool SendRequest(const LinkHolder& holder, uint32_t uri, const sox::Marshallable& packet, const char* who);

}  // namespace protocol
