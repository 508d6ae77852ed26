#pragma once
// Second-granular clocks of the services. Waits and ages are measured on
// the monotonic clock; calendar seconds only seed numbers that go on the wire.

#include <cstdint>

#include "platform/host_loop.h"

namespace protocol {

inline uint32_t MonotonicSeconds() { return static_cast<uint32_t>(hostloop::MonotonicMs() / 1000); }

inline uint32_t UnixSeconds() { return static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000); }

}  // namespace protocol
