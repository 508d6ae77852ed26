// Strand's TCP framer over arbitrary stream bytes, cut into reads of varying
// size: every packet it hands out is whole and within bounds, a bad length
// stops the stream, and its buffer never grows past one packet and a read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_data_dir.h"
#include "engine/limits.h"
#include "platform/strand/stream_framer.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {
constexpr uint32_t kMinPacketLength = protocol::kMinPacketSize;
constexpr uint32_t kMaxPacketLength = protocol::kMaxPacketSize;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the read size, as the kernel would cut the stream.
  size_t piece = 1 + data[0] * 37;
  data++;
  size--;
  strand::StreamFramer framer({kMinPacketLength, kMaxPacketLength});
  size_t at = 0;
  while (at < size) {
    std::span<uint8_t> room = framer.writable();
    if (room.size() > kMaxPacketLength + 128 * 1024) std::abort();
    size_t n = std::min({piece, room.size(), size - at});
    std::memcpy(room.data(), data + at, n);
    framer.commit(n);
    at += n;
    for (;;) {
      std::span<const uint8_t> packet;
      uint32_t announced = 0;
      strand::StreamFramer::Status status = framer.next(&packet, &announced);
      if (status == strand::StreamFramer::Status::kBadLength) {
        if (announced >= kMinPacketLength && announced <= kMaxPacketLength) std::abort();
        return 0;
      }
      if (status == strand::StreamFramer::Status::kNeedMore) break;
      uint32_t length;
      std::memcpy(&length, packet.data(), 4);
      if (length != packet.size() || length < kMinPacketLength) std::abort();
      framer.consume();
    }
  }
  return 0;
}
