// Strand's TCP framer over arbitrary stream bytes, cut into reads of varying
// size: every packet it hands out is whole and within bounds, a bad length
// stops the stream, its buffer never grows past one packet and a read, and it
// moves no byte twice, however the reads cut the stream.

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
constexpr size_t kMaxTail = 256 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte's low 7 bits set the read size, as the kernel would cut the
  // stream. With its high bit set, two u32 (little-endian) follow, `zeros` and
  // `tail`: after the rest of the input come `zeros` zero bytes (up to the
  // largest packet), all but the last `tail` of them (up to kMaxTail, so that
  // one input stays quick) in reads as large as the framer offers, the last
  // `tail` in reads of the size above. So a large packet, and one whose end
  // trickles in, fits a seed of a few bytes.
  size_t piece = 1 + (data[0] & 0x7F) * 37;
  size_t zeros = 0;
  size_t tail = 0;
  if (data[0] & 0x80) {
    if (size < 9) return 0;
    uint32_t words[2];
    std::memcpy(words, data + 1, 8);
    zeros = std::min<size_t>(words[0], kMaxPacketLength);
    tail = std::min<size_t>({words[1], zeros, kMaxTail});
    data += 8;
    size -= 8;
  }
  data++;
  size--;
  strand::StreamFramer framer({kMinPacketLength, kMaxPacketLength});
  size_t at = 0;
  size_t packets = 0;
  const size_t total = size + zeros;
  while (at < total) {
    std::span<uint8_t> room = framer.writable();
    if (room.size() > kMaxPacketLength + 128 * 1024) std::abort();
    size_t read = at >= size && at < total - tail ? total - tail - at : piece;
    size_t n = std::min({read, room.size(), total - at});
    size_t given = at < size ? std::min(n, size - at) : 0;
    std::memcpy(room.data(), data + std::min(at, size), given);
    std::memset(room.data() + given, 0, n - given);
    framer.commit(n);
    at += n;
    // Each byte is moved once at most, and a length word cut by reads a few times more.
    if (framer.movedBytes() > at + 3 * (packets + 1)) std::abort();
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
      ++packets;
    }
  }
  return 0;
}
