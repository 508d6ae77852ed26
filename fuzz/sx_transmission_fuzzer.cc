// A single-channel transmission's table fed with outside bytes: the first
// byte picks one of its 30 URIs and the role, the rest is the body, handed
// to the transmission as the IM server would (no peer behind it).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "p2p/sx/p2p_transmission.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

constexpr uint32_t kUris[] = {25879, 3419, 3675, 4187, 4443, 604,  8284,  1883,  2139,  860,
                              1116,  8540, 8796, 865,  1121, 8545, 8801, 609,  8289,  27227,
                              27483, 1633, 2145, 8027, 8283, 8539, 9563, 9819, 10075, 10331};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t uri = kUris[data[0] % (sizeof(kUris) / sizeof(kUris[0]))];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  protocol::TransferDescription desc;
  desc.guid = "{fuzz}";
  desc.uid = 2;
  desc.sender = ((data[0] / 32) & 1) != 0;
  protocol::p2p::P2PTransmission t;
  t.Attach(nullptr, desc);
  t.OnTransmitMessage(uri, body, nullptr);
  t.UninstallAllTimers();
  return 0;
}
