// The login controller's request routes: the request sender, the service
// envelope, the UDP routes, the encrypted channel's parameters and router
// packets, and peer messages with their receipts.

#include "engine/incoming_packet.h"
#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "engine/win_data_handler.h"
#include "login/im_login.h"
#include "udp/tea.h"

namespace protocol::im {
namespace {

constexpr uint32_t kReceiptUri = 4383;  // (17, 31)
constexpr uint32_t kPeerService = 248;
constexpr uint32_t kContactService = 150;
constexpr uint32_t kTeaRounds = 32;

}  // namespace

// Only the logged-out state refuses here. Idle and logging-in pass through, and whether a packet
// is sent, buffered or refused while the link is down is up to the front link's send.
bool imLogin::send(RequestPacket& packet) {
  if (state_ == kLoggedOut) {
    ModuleLog::Write(1, "ImLogin: dispatch faild. Im logout.");
    return false;
  }
  return frontLink_->send(packet);
}

// The RequestPacket constructor does the packing, so a packet that cannot be marshalled throws
// here. It is logged with the uri split into its high part and low byte (uri 513 logs as 2|1) and
// answered false instead of propagating.
bool imLogin::sendPacket(uint32_t uri, const sox::Marshallable& packet) {
  try {
    RequestPacket request(uri, packet);
    return send(request);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "ImLogin: uri %u|%u not sent: %s", uri >> 8, uri & 0xff, e.what());
    return false;
  }
}

// One recipient becomes one-element lists, so single requests and batches share the envelope path.
bool imLogin::SendToService(uint32_t uid, uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet) {
  return SendToServices({uid}, {serviceId}, uri, packet);
}

// The inner packet is marshalled into the envelope body first, so a packing failure is caught here
// and nothing reaches the front link.
bool imLogin::SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                             const sox::Marshallable& packet) {
  AppServiceRequest request;
  request.uids = uids;
  request.serviceIds = serviceIds;
  request.uri = uri;
  try {
    sox::PacketToString(packet, request.body);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "ImLogin: service request uri %u|%u not sent: %s", uri >> 8, uri & 0xff, e.what());
    return false;
  }
  return sendPacket(AppServiceRequest::kUri, request);
}

// Goes straight to the encrypted channel with no state check in the controller.
bool imLogin::SendByUdpChannel(uint32_t uri, const sox::Marshallable& packet) { return udpChannel_->Send(uri, packet); }

// False while no link manager is set, so this route fails until SetUdpLinkManager is called.
bool imLogin::SendByUdpLink(uint32_t uri, const sox::Marshallable& packet) {
  return udpLinks_ && udpLinks_->SendOnLoggedInLink(uri, packet);
}

// Without a link manager the packet is dropped with nothing to report.
void imLogin::SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) {
  if (udpLinks_) udpLinks_->SendOnBestLink(uri, packet);
}

// TCP answers true whatever the front link's state; unknown kinds answer false.
bool imLogin::IsChannelReady(uint32_t kind) {
  switch (kind) {
    case kChannelTcp:
      return true;
    case kChannelUdp:
      return udpChannel_->isLoggedIn();
    case kChannelUdpLinks:
      return udpLinks_ && udpLinks_->HasLoggedInLink();
    default:
      return false;
  }
}

// ---- The encrypted UDP channel ----

void imLogin::onUdpChannelParams(const UdpChannelParams& res, uint16_t) {
  // The channel takes the uid and credentials stored by the last login and opens on the front
  // link's host; only the ports come from the answer.
  udpChannel_->SetUserInfo(uid_, cred3_, cred2_, cred1_);
  udpChannel_->setReceiveKey(res.serverKey);
  udpChannel_->setSessionTag(res.sessionTag);
  udpChannel_->open(linkdIp_, res.ports);
}

// Neither the answer's content nor its result code is looked at, so any reply marks the UDP login
// done.
void imLogin::OnUdpLoginRes(const ResultPacket&, uint16_t) {
  ModuleLog::Write(1, "[imLogin::OnUdpLoginRes]: udp login succes!");
  udpChannel_->OnLoggedIn();
}

void imLogin::OnEncryptUdpRouter(const UintStringPacket& res) {
  ModuleLog::Write(1, "[imLogin::OnEncryptUdpRouter]: udp router received");
  // A router packet for another uid is dropped before any decryption.
  if (res.value != uid_) {
    ModuleLog::Write(4, "[imLogin::OnEncryptUdpRouter]: msg_uid[%u] != my_uid[%u]", res.value, uid_);
    return;
  }
  std::string plain;
  // Decrypts with the key set by onUdpChannelParams; a failed decrypt drops the packet without a
  // log line.
  if (!tea::Decrypt(res.text, udpChannel_->receiveKey(), kTeaRounds, plain)) return;
  UintPairStringPacket inner;
  if (!sox::StringToPacket(plain, inner)) {
    // Never dispatched half-read.
    ModuleLog::Write(4, "[imLogin::OnEncryptUdpRouter]: unpack error!");
    return;
  }
  // The inner text is fed to the data handler as if it had arrived on a link, with the inner
  // pair's second field as uri and no source link; without a data handler it is dropped.
  IncomingPacket packet(inner.text.data(), inner.text.size());
  packet.setUri(inner.second);
  if (dataHandler_) dataHandler_->onData(nullptr, packet);
}

// ---- Peer messages ----

void imLogin::sendAppPeerMessage(uint32_t to, uint32_t command, const std::string& body, bool save) {
  // The command sits above the peer service byte: command 5 becomes (5 << 8) | 248 = 1528. The log
  // line shows the command, and it is written even when sending failed.
  sendAppPeer(to, (command << 8) | kPeerService, body, save);
  ModuleLog::Write(1, "AppPeer: send msg to %u uri:%u save:%d", to, command, save ? 1 : 0);
}

void imLogin::sendAppPeerPacket(uint32_t to, uint32_t uri, const sox::Marshallable& packet, bool save) {
  std::string body;
  try {
    sox::PacketToString(packet, body);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "AppPeer: packet for uri %u|%u not sent: %s", uri >> 8, uri & 0xff, e.what());
    return;
  }
  sendAppPeer(to, uri, std::move(body), save);
}

bool imLogin::sendAppPeer(uint32_t to, uint32_t uri, std::string body, bool save) {
  AppPeerPacket packet;
  packet.from = uid_;
  packet.to = to;
  packet.uri = uri;
  packet.body = std::move(body);
  packet.save = save;
  return sendPacket(AppPeerPacket::kUri, packet);
}

// A saved message is acknowledged before dispatch, so the receipt goes out even if no watcher
// handles it.
void imLogin::onAppPeerPacket(const AppPeerPacket& res) {
  if (res.to != uid_) return;
  if (res.save) sendReceipt({res.msgId});
  dispatchAppPeer(res.from, res.uri, res.body, res.save);
}

// A whole batch gets one receipt packet after every message is dispatched; a batch with no saved
// message sends none.
void imLogin::onAppPeerBatch(const AppPeerBatch& res) {
  std::vector<uint32_t> saved;
  for (const AppPeerPacket& packet : res.packets) {
    // As for a single peer message: one addressed to someone else is ignored.
    if (packet.to != uid_) continue;
    if (packet.save) saved.push_back(packet.msgId);
    dispatchAppPeer(packet.from, packet.uri, packet.body, packet.save);
  }
  if (!saved.empty()) sendReceipt(saved);
}

// The uid-list packet carries message ids here.
void imLogin::sendReceipt(const std::vector<uint32_t>& msgIds) {
  UidListPacket receipt;
  receipt.uids = msgIds;
  sendPacket(kReceiptUri, receipt);
}

// Routing order comes first by the peer service byte, whose watchers get only bits 8 to 15 as the
// command (uri 1528 gives 5). Next come uris added by addAppPeerUri, passed whole. Anything else
// is posted as a payload, to the service-150 channel when the low byte is the contact service.
void imLogin::dispatchAppPeer(uint32_t from, uint32_t uri, const std::string& body, bool save) {
  const uint32_t service = uri & 0xff;
  if (service == kPeerService) {
    forEachWatcher4(appPeers_.list, &AppPeerWatcher::onAppPeerMsg, from, (uri >> 8) & 0xff, body, save);
    ModuleLog::Write(1, "AppPeer: msg from:%u uri:%u", from, uri >> 8);
    return;
  }
  if (appPeerUris_.count(uri)) {
    forEachWatcher4(appPeers_.list, &AppPeerWatcher::onAppPeerMsg, from, uri, body, save);
    return;
  }
  auto msg = std::make_unique<PayloadMsg>();
  msg->uri = uri;
  msg->payload = body;
  postMessage(
      service == kContactService ? ModuleMsgHandlerAware::kChannelService150 : ModuleMsgHandlerAware::kChannelDefault,
      std::move(msg));
}

}  // namespace protocol::im
