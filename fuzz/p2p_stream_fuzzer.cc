// A peer-to-peer TCP stream: module packets and file-engine frames told apart
// by the length word, each frame parsed. Lengths out of bounds stop the
// stream; no frame is longer than its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_data_dir.h"
#include "platform/strand/file_records.h"
#include "platform/strand/p2p_tcp_connection.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const strand::PacketBounds bounds{10, 1u << 20};
  size_t at = 0;
  for (;;) {
    size_t length = 0;
    const strand::StreamFrame kind = strand::NextStreamFrame(data + at, size - at, bounds, &length);
    if (kind == strand::StreamFrame::kBad || kind == strand::StreamFrame::kMore) return 0;
    if (length > size - at || length < 4) std::abort();
    if (kind == strand::StreamFrame::kEngine) {
      if (length - 4 > strand::kMaxEngineFrame) std::abort();
      if (auto frame = strand::ParseFrame(data + at + 4, length - 4)) {
        if (frame->type == strand::kFrameBlock && frame->dataLen > strand::kMaxBlockBytes) std::abort();
      }
    } else if (length > bounds.maxLength) {
      std::abort();
    }
    at += length;
  }
}
