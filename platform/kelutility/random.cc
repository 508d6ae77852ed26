#include "platform/crypto_lib.h"
#include "platform/kelutility/kelutility.h"

namespace kelBaseFunc {

void kelUtilityrs(const void* buf, int len) {
  if (buf == nullptr || len <= 0) return;
  // Extra input only, credited with no entropy: the generator keeps its own
  // OS seed, so a fixed text cannot make its output predictable.
  if (const crypto_lib::Api* c = crypto_lib::Get()) c->RAND_add(buf, len, 0.0);
}

// A thread that never reached libcrypto holds nothing of it: it is not loaded for this.
void kelUtilityReleaseThread() {
  if (const crypto_lib::Api* c = crypto_lib::IfLoaded()) c->OPENSSL_thread_stop();
}

int kelUtilityrb(unsigned char* buf, int len) {
  if (buf == nullptr || len < 0) return 0;
  const crypto_lib::Api* c = crypto_lib::Get();
  return c != nullptr && c->RAND_bytes(buf, len) == 1 ? 1 : 0;
}

}  // namespace kelBaseFunc
