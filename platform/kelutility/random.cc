#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/kelutility/kelutility.h"

namespace kelBaseFunc {

void kelUtilityrs(const void* buf, int len) {
  if (buf == nullptr || len <= 0) return;
  // Extra input only, credited with no entropy: the generator keeps its own
  // OS seed, so a fixed text cannot make its output predictable.
  RAND_add(buf, len, 0.0);
}

void kelUtilityReleaseThread() { OPENSSL_thread_stop(); }

int kelUtilityrb(unsigned char* buf, int len) {
  if (buf == nullptr || len < 0) return 0;
  return RAND_bytes(buf, len) == 1 ? 1 : 0;
}

}  // namespace kelBaseFunc
