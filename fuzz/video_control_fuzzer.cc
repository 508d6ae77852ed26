// The video-call service's six peer messages fed with outside bytes: the
// first byte picks the URI, the rest is the body, dispatched as the IM server
// would hand it over (no forwarder, so no sender is ever accepted as a peer;
// the parsing and the sender checks run). Then each control record: what
// reads marshals again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/win_data_handler.h"
#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "p2p/video/p2p_video_imp.h"
#include "p2p/video/video_messages.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

constexpr uint32_t kUris[] = {52827, 51547, 51803, 52571, 52059, 52315};

template <class M>
void RoundTrip(const std::string& body) {
  M m;
  if (!sox::StringToPacket(body, m)) return;
  const std::string once = sox::PacketToString(m);
  M again;
  if (!sox::StringToPacket(once, again)) __builtin_trap();
  if (sox::PacketToString(again) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t uri = kUris[data[0] % (sizeof(kUris) / sizeof(kUris[0]))];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    protocol::p2p::ImP2PVideoImp video;
    protocol::WinDataHandler dispatcher;
    dispatcher.addForms(protocol::p2p::ImP2PVideoImp::GetFormTable(), &video);
    std::string packet(10, '\0');
    const auto len = static_cast<uint32_t>(10 + body.size());
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(len >> (8 * i));
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(uri >> (8 * i));
    packet[8] = static_cast<char>(200);
    packet += body;
    dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  }
  using namespace protocol::p2p;
  RoundTrip<VideoTransmitMessage>(body);
  RoundTrip<VideoActionShot>(body);
  RoundTrip<TransmitPreconnect>(body);
  return 0;
}
