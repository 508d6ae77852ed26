// Feeds a run of packets to the dispatcher with the wrapped-request receiver
// and the forwarder registered, as the server and other users could send
// them: wrapped answers, UDP fragments, compressed packets, forwarded packets
// and their answers. Each record of the input is [u8 which][u16 length][bytes];
// `which` picks the URI. After every run the reassembly bounds must hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_data_dir.h"
#include "engine/limits.h"
#include "engine/module_win_data_handler.h"
#include "engine/shared_packets.h"
#include "login/forward_to_peer.h"
#include "login/peer_routes.h"
#include "login/retry_manager.h"
#include "udp/udp_fragment_channel.h"
#include "login/wrap_request.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kUris[] = {68119, 67863, 68631, 2340, 2596, 444, 1303};

// Inner packets land here; 1303 is allowed from peers.
class Sink {
 public:
  static const FormTable<Sink>& GetFormTable() {
    using T = FormTable<Sink>;
    static const T table{
        T::row<fpt_fun_vc, &Sink::OnPacket>(1303),
    };
    return table;
  }
  void OnPacket(UintStringPacket& p) { seen_ += p.value + p.text.size(); }

 private:
  uint64_t seen_ = 0;
};

class NullRoutes : public IPeerRoutes {
 public:
  uint32_t OwnUid() override { return 1; }
  bool IsChannelReady(uint32_t kind) override { return kind == kTcp; }
  void SendByBestUdpLink(uint32_t, const sox::Marshallable&) override {}
  void SendByUdpChannel(uint32_t, const sox::Marshallable&) override {}
  bool SendByTcp(uint32_t, const sox::Marshallable&) override { return true; }
};

struct Module {
  ModuleWinDataHandler dispatcher;
  UdpFragmentChannel fragments;
  CImRetryManager retry;
  CImWrapRequest wrap;
  CImForwardToPeer forward{&dispatcher};
  NullRoutes routes;
  Sink sink;

  Module() {
    retry.SetFragmentChannel(&fragments);
    wrap.SetDataHandler(&dispatcher);
    wrap.SetFragmentChannel(&fragments);
    wrap.SetRetryManager(&retry);
    forward.SetRoutes(&routes);
    forward.AllowPeerUri(1303);
    forward.AllowPeerUri(68119);  // lets forwarded packets reach the wrapped path too
    dispatcher.addForms(CImWrapRequest::GetFormTable(), &wrap);
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), &forward);
    dispatcher.addForms(Sink::GetFormTable(), &sink);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Module* const module = new Module();
  while (size >= 3) {
    const uint32_t uri = kUris[data[0] % std::size(kUris)];
    uint16_t len = 0;
    std::memcpy(&len, data + 1, 2);
    data += 3;
    size -= 3;
    len = static_cast<uint16_t>(len > size ? size : len);
    IncomingPacket packet(reinterpret_cast<const char*>(data), len);
    packet.setUri(uri);
    module->dispatcher.onData(nullptr, packet);
    data += len;
    size -= len;
  }
  if (module->fragments.reassemblyCount() > kMaxFragmentReassemblies ||
      module->fragments.bufferedBytes() > kMaxFragmentBufferedBytes) {
    std::abort();
  }
  return 0;
}
