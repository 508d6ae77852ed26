/*
 * Fills a caller's buffer with OpenSSL random bytes, returning 1 on success and 0 otherwise.
 */
#include "login/session_key.h"

#include <openssl/rand.h>

#include <climits>

namespace protocol::im {

int DrawKeyBytes(uint8_t* buffer, uint32_t length) {
  // RAND_bytes takes an int length, so a null buffer or a length above INT_MAX returns 0 before
  // any call.
  if (!buffer || length > INT_MAX) return 0;
  return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 1 : 0;
}

}  // namespace protocol::im
