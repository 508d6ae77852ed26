// Frame pieces from outside fed to the reassembly: the input is cut into
// piece messages (each read as the wire would carry it); whatever comes out
// must stay within the caps on partial frames, the bytes they hold and recent
// keys, and a
// delivered frame must be as long as its pieces together.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/packet.h"
#include "p2p/video/video_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace protocol::p2p;
  FrameReassembler r;
  size_t at = 0;
  uint32_t now = 1;
  while (at < size) {
    const size_t len = data[at] + 1;
    const std::string chunk(reinterpret_cast<const char*>(data + at + 1), std::min(len, size - at - 1));
    at += 1 + chunk.size();
    TransmitVideoFrameData piece;
    if (!sox::StringToPacket(chunk, piece)) continue;
    FrameReassembler::Result res = r.Feed(piece, now);
    if (res.outcome == FrameReassembler::Outcome::kDelivered && res.whole && res.frame != piece.data) __builtin_trap();
    if (r.PartialFrames() > kMaxPartialFrames || r.HeldBytes() > kMaxPartialFrameBytes ||
        r.RecentKeys() > kRecentFrameKeys) {
      __builtin_trap();
    }
    now += data[at - 1] & 0x0F ? 1 : 20000;
    if ((now & 7) == 0) r.Sweep(now);
  }
  return 0;
}
