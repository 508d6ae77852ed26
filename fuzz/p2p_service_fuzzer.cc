// The file-transfer service's own messages as a peer sends them: the first
// byte picks one of the service's URIs, the second the sending user (the
// peer of two known offers, "G0" single-channel and "G1" multi-channel, or
// another user), the rest is the body, forwarded through CImForwardToPeer
// like a packet the server relayed. The relay answers of the load balancer
// come straight from the server.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "engine/request_packet.h"
#include "engine/win_timer_registry.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/forward_packets.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "p2p/service/p2p_ui_imp.h"
#include "platform/host_loop.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kOwn = 1;
constexpr uint32_t kPeers[] = {7, 8};

struct Service {
  Service() {
    routes.uid = kOwn;
    forwarder.SetRoutes(&routes);
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), &forwarder);
    p2p.SetForwarder(&forwarder);
    p2p.SetBlockedCheck([](uint32_t) { return false; });
    p2p.Init(kOwn, "a", "b", "c");
    dispatcher.addForms(p2p::P2PUiImp::GetFormTable(), &p2p);
    Offer("G0", 2);
    Offer("G1", 4);
  }
  void Offer(const std::string& guid, uint32_t func) {
    p2p::TransmitRequest offer;
    offer.desc.desc.guid = guid;
    offer.desc.desc.uid = kPeers[0];
    offer.desc.desc.kind = p2p::kKindFile;
    offer.desc.desc.path = u"/peer/file";
    offer.desc.desc.size = 4096;
    offer.func = func;
    Forward(kPeers[0], p2p::TransmitRequest::kUri, sox::PacketToString(offer));
  }
  void Forward(uint32_t from, uint32_t uri, std::string body) {
    PCS_ForwardToPeer p;
    p.bits = 0x51;
    p.from = from;
    p.to = kOwn;
    p.seqId = ++seq;
    p.svid = 36;
    p.uri = uri;
    p.body = std::move(body);
    Raw(PCS_ForwardToPeer::kUri, sox::PacketToString(p));
  }
  void Raw(uint32_t uri, std::string_view body) {
    sox::PackBuffer buffer;
    sox::Pack pk(buffer);
    pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
    pk.push(body.data(), body.size());
    dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  }

  uint32_t seq = 0;
  ModuleWinDataHandler dispatcher;
  testing::FakePeerRoutes routes;
  CImForwardToPeer forwarder{&dispatcher};
  p2p::P2PUiImp p2p;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  const auto& table = p2p::P2PUiImp::GetFormTable();
  const uint32_t uri = table.rows()[data[0] % table.rows().size()].uri;
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto service = std::make_unique<Service>();
  if (uri == p2p::GetBridgeRes::kUri || uri == p2p::GetP2PLinkdRes::kUri) {
    service->Raw(uri, body);
  } else {
    service->Forward(data[1] & 1 ? kPeers[1] : kPeers[0], uri, body);
  }
  // Deferred destruction and every timer that falls due.
  hostloop::Advance(70000);
  service.reset();
  hostloop::Advance(1);
  return 0;
}
