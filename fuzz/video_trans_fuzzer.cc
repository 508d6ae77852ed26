// The video transport's input from outside: what a punched socket, a UDT
// connection or the P2P link server hands it. The first byte sets the call's
// side and the peer's level; then each chunk is a selector byte, a length byte
// and that many bytes. A selector below 0x80 picks one of the transport's
// fifteen URIs and the bytes become its body in a whole packet; 0x80 and above
// hand the bytes over raw, as the punched socket does, framing and all. Every
// chunk arrives as the punched socket's data does on the host thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/video/video_frame.h"
#include "p2p/video/video_trans.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol::p2p;
using protocol::VideoParam;

constexpr uint32_t kUris[] = {
    TransmitData::kUri,        UdpTransmitLinkdData::kUri, TransmitVideoFrameData::kUri, UdpLinkdLoginRes::kUri,
    TransmitViaLinkd::kUri,    TransmitViaLinkdRes::kUri,  UdpCreateFwContextRes::kUri,  PConnKeepAlive::kUri,
    PConnKeepAliveRes::kUri,   TransmitConnect::kUri,      TransmitAccept::kUri,         TransmitUDTConnect::kUri,
    TransmitUDTAccept::kUri,   kTransmitProgressUri,       kStrandConnFeedbackUri,
};

// The call every seed names.
constexpr const char* kGuid = "00000000-0000-0000-0000000000000001";

class QuietOwner final : public VideoTransOwner {
 public:
  void SendToPeer(uint32_t, uint32_t, const sox::Marshallable&) override {}
  void MultiSendToPeer(uint32_t, uint32_t, const sox::Marshallable&) override {}
  void RequestFromImlbs(uint32_t, const sox::Marshallable&) override {}
  bool SendToServer(uint32_t, const sox::Marshallable&) override { return true; }
  void GetLoginInfo(uint32_t& uid, std::string&, std::string&, std::string&) override { uid = 1; }
  uint32_t GetISP() override { return 1; }
  void NotifyUIAction(const std::string&, uint32_t) override {}
  void DeliverFrame(const std::string&, uint8_t, uint32_t) override {}
  void OnTransmitStatus(const VideoParam&, uint32_t, uint32_t) override {}
};

std::string Packet(uint32_t uri, const std::string& body) {
  std::string packet(10, '\0');
  const auto len = static_cast<uint32_t>(10 + body.size());
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(len >> (8 * i));
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(uri >> (8 * i));
  packet[8] = static_cast<char>(200);
  return packet + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietOwner owner;
  VideoParam param;
  param.guid = kGuid;
  param.myUid = 1;
  param.peerUid = 2;
  param.requester = (data[0] & 1) != 0;
  ImP2PVideoTrans trans(&owner, param);
  trans.SetOwnUid(1);
  trans.SetPeerFunc(data[0] >> 4);
  size_t at = 1;
  while (at + 2 <= size) {
    const uint8_t selector = data[at];
    const size_t len = data[at + 1];
    at += 2;
    const std::string bytes(reinterpret_cast<const char*>(data + at), std::min(len, size - at));
    at += bytes.size();
    const std::string input =
        selector >= 0x80 ? bytes : Packet(kUris[selector % (sizeof(kUris) / sizeof(kUris[0]))], bytes);
    trans.onRawData(input.data(), input.size(), nullptr);
  }
  trans.StopAllTimers();
  return 0;
}
