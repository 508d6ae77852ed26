// A peer's punch messages (offer, answer, bye) from outside: the first byte
// picks the kind, the rest is the body. Whatever parses must stay within the
// bounds and encode back to the very bytes it came from.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/punchkit/punch_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t kind = data[0] % 4;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  punchkit::Signal signal;
  if (!punchkit::ParseSignal(kind, body, &signal)) return 0;
  if (signal.candidates.size() > punchkit::kMaxCandidates || signal.ufrag.size() > punchkit::kMaxUfrag ||
      signal.password.size() > punchkit::kMaxPassword) {
    __builtin_trap();
  }
  if (punchkit::EncodeSignal(signal) != body) __builtin_trap();
  return 0;
}
