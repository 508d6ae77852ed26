// A run of packets as the IM server, the load balancer and other users could
// send them to the login: through the dispatcher to the whole login
// controller table (front login, status, kick, ping, prepared list, server
// time, UDP channel parameters, UDP login, the encrypted channel's router,
// peer messages and batches) and the load balancer's answers, with the
// controller logged in as one user and the load balancer waiting for lists.
//
// Input: records of [selector u8][length u16][body]. The selector picks a
// row of the two tables; bit 6 makes the result code 404; bit 7 sends the
// body as the plaintext of a router packet enciphered under the channel's
// receive key, so that the router's inner dispatch is reached. A fresh
// controller takes every input; it has no server address, so nothing leaves
// the process.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "engine/request_packet.h"
#include "engine/self_info_store.h"
#include "engine/shared_packets.h"
#include "engine/win_event_handler.h"
#include "engine/win_timer_registry.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/im_lbs_login.h"
#include "login/im_login.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/retry_manager.h"
#include "login/route_packets.h"
#include "login/uid_batch_dispatcher.h"
#include "udp/tea.h"
#include "udp/udp_link_manager.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kUid = 100001;
constexpr uint32_t kRouterUri = 3351;
const std::string kServerKey = "fuzz-server-key!";

struct RawBody : sox::Marshallable {
  explicit RawBody(std::string b) : bytes(std::move(b)) {}
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string bytes;
};

std::string Packet(uint32_t uri, const std::string& body, uint16_t resCode) {
  RequestPacket packet(uri, RawBody(body));
  packet.writeHeader();
  std::string bytes(packet.data(), packet.size());
  std::memcpy(bytes.data() + 8, &resCode, 2);
  return bytes;
}

// The controller and what the module wires to it, without any server.
struct Rig {
  Rig() {
    WinTimerRegistry::Create();
    imreqtimeout::CIMReqTimeout::SetInstance(&monitor);
    CImRetryManager::SetInstance(&retry);
    im::CRequestLevelCtrl::SetInstance(&pacing);
    im::UidBatchDispatcher::SetInstance(&batches);
    lbs = std::make_unique<im::CImLbsLogin>(&bridge, &dispatcher, nullptr, im::LbsSettings{});
    login = std::make_unique<im::imLogin>(&bridge, &dispatcher, nullptr);
    udpLinks = std::make_unique<channel::CUdpLinkManager>(&bridge, &dispatcher, login.get());
    udpLinks->addWatcher(login.get());
    login->SetUdpLinkManager(udpLinks.get());
    lbs->SetUdpRoutePool(udpLinks.get());
    lbs->SetImLogin(login.get());
    login->SetLbsLogin(lbs.get());
    login->SetSelfInfoStore(&selfInfo);
    login->set(&monitor);
    monitor.link().set(login.get());
    monitor.SetAddressSource(login.get());
    retry.SetRequestSender(login.get());
    dispatcher.addForms(im::imLogin::GetFormTable(), login.get());
    dispatcher.addForms(im::CImLbsLogin::GetFormTable(), lbs.get());
    login->login(kUid, "token", "key", "account", 1, nullptr);
    lbs->StartLoginImLbs();
    UdpChannelParams params;
    params.serverKey = kServerKey;
    const std::string packet = Packet(UdpChannelParams::kUri, sox::PacketToString(params), 200);
    dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  }
  ~Rig() {
    retry.SetRequestSender(nullptr);
    monitor.link().set(nullptr);
    monitor.SetAddressSource(nullptr);
    udpLinks.reset();
    login.reset();
    lbs.reset();
    strand::UnregEvHandler(&bridge);
    CImRetryManager::SetInstance(nullptr);
    imreqtimeout::CIMReqTimeout::SetInstance(nullptr);
    im::CRequestLevelCtrl::SetInstance(nullptr);
    im::UidBatchDispatcher::SetInstance(nullptr);
    WinTimerRegistry::Destroy();
  }

  WinEventHandler bridge;
  ModuleWinDataHandler dispatcher;
  SelfInfoStore selfInfo;
  imreqtimeout::CIMReqTimeout monitor;
  CImRetryManager retry;
  im::CRequestLevelCtrl pacing;
  im::UidBatchDispatcher batches;
  std::unique_ptr<im::CImLbsLogin> lbs;
  std::unique_ptr<im::imLogin> login;
  std::unique_ptr<channel::CUdpLinkManager> udpLinks;
};

std::vector<uint32_t> Uris() {
  std::vector<uint32_t> uris;
  for (const FormEntry& row : im::imLogin::GetFormTable().rows()) uris.push_back(row.uri);
  for (const FormEntry& row : im::CImLbsLogin::GetFormTable().rows()) uris.push_back(row.uri);
  return uris;
}

std::string Router(const std::string& plain) {
  UintStringPacket router;
  router.value = kUid;
  if (!tea::Encrypt(plain, kServerKey, 32, router.text)) return {};
  return sox::PacketToString(router);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint32_t> uris = Uris();
  Rig rig;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t selector = data[at];
    const size_t length = std::min<size_t>(data[at + 1] | size_t(data[at + 2]) << 8, size - at - 3);
    std::string body(reinterpret_cast<const char*>(data + at + 3), length);
    at += 3 + length;
    uint32_t uri = uris[(selector & 0x3f) % uris.size()];
    if (selector & 0x80) {
      if (length > 0xFFF0) continue;
      body = Router(body);
      uri = kRouterUri;
    }
    const std::string packet = Packet(uri, body, selector & 0x40 ? 404 : 200);
    rig.dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  }
  return 0;
}
