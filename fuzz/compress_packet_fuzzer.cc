// Reads arbitrary bytes as a compressed envelope. What reads back must marshal
// again and read back to the same carried body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "engine/compress_packet.h"
#include "engine/packet.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

using protocol::PCS_CompressPacket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PCS_CompressPacket in;
  if (!sox::StringToPacket(std::string_view(reinterpret_cast<const char*>(data), size), in)) return 0;
  if (in.method != PCS_CompressPacket::STORE_METHOD && in.method != PCS_CompressPacket::ZIP_METHOD) return 0;

  PCS_CompressPacket out;
  out.uri = in.uri;
  out.method = in.method;
  out.plain = in.plain;
  PCS_CompressPacket again;
  if (!sox::StringToPacket(sox::PacketToString(out), again) || again.plain != in.plain || again.uri != in.uri) {
    std::abort();
  }
  return 0;
}
