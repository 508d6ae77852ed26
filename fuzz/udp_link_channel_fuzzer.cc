// Feeds arbitrary datagrams to a UDP link that has exchanged its session key:
// the first byte chooses whether the rest arrives as it is (plain packets,
// router packets with any cipher) or as the plaintext of a router packet
// enciphered under the link's key (the record reader, the cookie check and
// the private table behind it).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "engine/request_packet.h"
#include "udp/tea.h"
#include "udp/udp_link_manager.h"
#include "udp/udp_packets.h"
#include "platform/kelutility/kelutility.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;
using namespace protocol::channel;

constexpr uint32_t kUid = 77;
constexpr uint32_t kCookie = 0x5EED0001;
const std::string kKey = "0123456789abcdef";

std::string Packet(uint32_t uri, const sox::Marshallable& body) {
  RequestPacket packet(uri, body);
  packet.writeHeader();
  return std::string(packet.data(), packet.size());
}

void Deliver(CUdpLinkChannel& link, const std::string& bytes) {
  strand::Packet* packet = strand::PacketAlloc(static_cast<uint32_t>(bytes.size()));
  if (packet == nullptr) return;
  std::memcpy(packet->data(), bytes.data(), bytes.size());
  link.onData(packet);
  strand::PacketRelease(packet);
}

// Back to state 2 with our key and cookie, as after a key exchange.
void ExchangeKey(CUdpLinkChannel& link) {
  link.Close();
  link.Connect();
  std::string modulus, exponent;
  link.GetRsaHelper().GetPublicKey(modulus, exponent);
  PCS_UdpExchangeKeyRes res;
  res.cookie = kCookie;
  kelBaseFunc::kelUtilityrpe(modulus, exponent, kKey, &res.encryptedKey);
  Deliver(link, Packet(PCS_UdpExchangeKeyRes::uri, res));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ModuleWinDataHandler* const dispatcher = new ModuleWinDataHandler();
  static CUdpLinkManager* const manager = [] {
    auto* m = new CUdpLinkManager(nullptr, dispatcher, nullptr);
    m->CreateUdpLink(1);
    m->AddRoute(1, "127.0.0.1", {9});
    m->SetUserInfo(kUid, "c3", "c2", "c1");
    return m;
  }();
  CUdpLinkChannel& link = *manager->links()[0];
  if (link.GetState() < CUdpLinkChannel::kStateKeyExchanged) ExchangeKey(link);
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    Deliver(link, rest);
    return 0;
  }
  PCS_UdpRouter router;
  router.uid = kUid;
  if (rest.size() > 0xFFF0 || !tea::Encrypt(rest, kKey, 32, router.cipher)) return 0;
  Deliver(link, Packet(PCS_UdpRouter::uri, router));
  return 0;
}
