#pragma once
// One request of a backend-service client: the body is written by the
// caller's function and sent once in the service envelope. A body whose
// fields do not fit (a string past its 16-bit length) is logged and nothing
// is sent.

#include <cstdint>
#include <functional>

#include "engine/packet.h"

namespace protocol {

class IServiceRoute;

namespace backend {

using BodyWriter = std::function<void(sox::Pack&)>;

// False when nothing was sent.
bool SendBackendRequest(IServiceRoute* route, uint32_t uid, uint32_t serviceId, uint32_t uri,
                        const BodyWriter& write);

}  // namespace backend
}  // namespace protocol
