// The multi-channel channel set's table fed with outside bytes: the first
// byte picks one of the set's URIs and the role, the rest is the body, handed
// to the set as the IM server would (a sender and a receiver set with no
// peer behind them). Then the troubleshooting record: what reads marshals
// again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "p2p/multi_channel/mx_chan_man.h"
#include "p2p/net/stat_shot_packet.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

constexpr uint32_t kUris[] = {25879, 3419, 3675, 4187, 4443, 604,  8284,  1883,  2139,  860,
                              1116,  8540, 8796, 865,  1121, 8545, 8801, 609,  8289,  27227,
                              27483, 1633, 2145, 8027, 8283, 8539, 9563, 9819, 10075, 10331};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t uri = kUris[data[0] % (sizeof(kUris) / sizeof(kUris[0]))];
  const uint8_t role = (data[0] / 32) & 1;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    protocol::p2p::CMxChanMan set(1, 2, role, true);
    set.OnTransmitMessage(uri, body, nullptr);
  }
  protocol::p2p::StatShotPacket report;
  if (!sox::StringToPacket(body, report)) return 0;
  const std::string once = sox::PacketToString(report);
  protocol::p2p::StatShotPacket again;
  sox::StringToPacket(once, again);
  if (sox::PacketToString(again) != once) std::abort();
  return 0;
}
