#pragma once
// Random bytes for the encrypted UDP channel's session key, from the
// OS-seeded generator. Same contract as the crypto library's random-bytes
// call: nonzero on success.

#include <cstdint>

namespace protocol::im {

int DrawKeyBytes(uint8_t* buffer, uint32_t length);

}  // namespace protocol::im
