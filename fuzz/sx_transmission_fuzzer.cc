// A single-channel transmission's table fed with outside bytes: the first
// byte picks one of its 30 URIs and the role, the second the state the
// message meets (the data path's method and carrier, connected, peer told,
// an imlbs answer first), the rest is the body, handed to the transmission
// as the IM server or a relay would (no peer behind it).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "p2p/single_channel/p2p_transmission.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

constexpr uint32_t kUris[] = {25879, 3419, 3675, 4187, 4443, 604,  8284,  1883,  2139,  860,
                              1116,  8540, 8796, 865,  1121, 8545, 8801, 609,  8289,  27227,
                              27483, 1633, 2145, 8027, 8283, 8539, 9563, 9819, 10075, 10331};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t uri = kUris[data[0] % (sizeof(kUris) / sizeof(kUris[0]))];
  const uint8_t mode = data[1];
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  protocol::TransferDescription desc;
  desc.guid = "{fuzz}";
  desc.uid = 2;
  desc.sender = ((data[0] / 32) & 1) != 0;
  protocol::p2p::P2PTransmission t;
  t.Attach(nullptr, desc);
  protocol::p2p::ConnContext& c = (mode & 0x80) ? t.prepare() : t.normal();
  c.method = mode & 3;
  c.bridgeOverTcp = c.linkdOverTcp = (mode >> 2) & 1;
  c.connected = (mode & 0x08) != 0;
  c.bridgePeerNotified = c.linkdPeerNotified = (mode & 0x10) != 0;
  c.phase = c.method == protocol::p2p::ConnContext::kBridge ? 12 : c.method == protocol::p2p::ConnContext::kLinkd ? 22 : 3;
  // The imlbs answers come by direct call, with bytes from the server.
  if (mode & 0x20) {
    protocol::p2p::GetBridgeRes answer;
    if (sox::StringToPacket(body, answer)) t.OnGetBridge(answer);
  } else if (mode & 0x40) {
    protocol::p2p::GetP2PLinkdRes answer;
    if (sox::StringToPacket(body, answer)) t.OnGetP2PLinkd(answer);
  }
  t.OnTransmitMessage(uri, body, nullptr);
  t.UninstallAllTimers();
  return 0;
}
