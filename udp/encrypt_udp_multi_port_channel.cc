/*
 * Drives the UDP login link. open stores the server and ports and arms the retry timer, whose
 * ticks call connect to reopen on the next port in turn and send PCS_UdpLogin. OnLoggedIn swaps
 * the retry timer for the ping timer. Send wraps any packet as session tag, URI and marshalled
 * body, enciphers it with TEA under the send key, and ships it in the envelope with the uid in
 * clear. close, reset and connection loss clear the server, ports and login flag and stop both
 * timers, so a new open is needed.
 */
#include "udp/encrypt_udp_multi_port_channel.h"

#include "engine/module_log.h"
#include "engine/packet_error.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "engine/shared_packets.h"
#include "udp/tea.h"
#include "udp/udp_packets.h"

namespace protocol::channel {

namespace {
constexpr uint32_t kTeaRounds = 32;
}  // namespace

EncryptUdpMultiPortChannel::EncryptUdpMultiPortChannel(LinkEventSink* linkEvents, WinDataHandler* dispatcher,
                                                       WinEventHandler* eventHandler)
    : UdpChannelLink(linkEvents, dispatcher, eventHandler, kConnectTimeoutMs),
      retryTimer_(this, &EncryptUdpMultiPortChannel::connect),
      pingTimer_(this, &EncryptUdpMultiPortChannel::ping) {
  PERF_SCOPE("protocol::channel::EncryptUdpMultiPortChannel::EncryptUdpMultiPortChannel");
}

void EncryptUdpMultiPortChannel::SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                                             const std::string& cred1) {
  uid_ = uid;
  cred3_ = cred3;
  cred2_ = cred2;
  cred1_ = cred1;
}

void EncryptUdpMultiPortChannel::open(const std::string& ip, const std::vector<uint16_t>& ports) {
  serverIp_ = ip;
  serverPorts_ = ports;
  if (serverPorts_.empty()) {
    ModuleLog::Write(4, "[EncryptUdpMultiPortChannel::open]: no udp port available");
    return;
  }
  portIndex_ = 0;
  retryTimer_.restart(kRetryMs);
}

bool EncryptUdpMultiPortChannel::connect() {
  // Each attempt drops the previous connection and stops pinging before it rebinds.
  dropConnection();
  pingTimer_.stopTimer();
  if (serverPorts_.empty()) return false;
  // Wraps to the first port once the index runs past the end: with ports {a, b}, attempts go a, b,
  // a.
  if (portIndex_ < 0 || static_cast<size_t>(portIndex_) >= serverPorts_.size()) portIndex_ = 0;
  const uint16_t port = serverPorts_[static_cast<size_t>(portIndex_++)];
  ModuleLog::Write(1, "[EncryptUdpMultiPortChannel::connect]: trying %s:%u", serverIp_.c_str(), port);
  // When the socket cannot be opened, no login is sent and the attempt reports false.
  if (!openOn(serverIp_, port)) return false;
  PCS_UdpLogin login;
  login.uid = uid_;
  login.cred1 = cred1_;
  login.cred2 = cred2_;
  login.cred3 = cred3_;
  Send(PCS_UdpLogin::uri, login);
  ModuleLog::Write(1, "[EncryptUdpMultiPortChannel::connect]PCS_UdpLogin send ");
  return true;
}

void EncryptUdpMultiPortChannel::OnLoggedIn() {
  loggedIn_ = true;
  retryTimer_.stopTimer();
  pingTimer_.restart(kPingMs);
}

void EncryptUdpMultiPortChannel::ping() {
  ModuleLog::Write(1, "[EncryptUdpMultiPortChannel::ping]:");
  Send(PCS_EncryptUdpPing::uri, PCS_EncryptUdpPing());
}

bool EncryptUdpMultiPortChannel::Send(uint32_t uri, const sox::Marshallable& packet) {
  try {
    UintPairStringPacket plain;
    // Plain layout: session tag, inner URI, marshalled body as text. The whole plain packet is
    // then marshalled again before it is enciphered.
    plain.first = sessionTag_;
    plain.second = uri;
    sox::PacketToString(packet, plain.text);
    UintStringPacket envelope;
    envelope.value = uid_;
    // When enciphering fails, nothing is sent.
    if (!tea::Encrypt(sox::PacketToString(plain), sendKey_, kTeaRounds, envelope.text)) return false;
    RequestPacket request(kEncryptUdpEnvelopeUri, envelope);
    return send(request);
  } catch (const sox::PackError&) {
    ModuleLog::Write(3, "[EncryptUdpMultiPortChannel::Send] pack error, uri:%u", uri);
    return false;
  }
}

void EncryptUdpMultiPortChannel::onClosed() {
  // Each of the three overrides runs the base behaviour first and then clears this channel's
  // state.
  MultiPortLink::onClosed();
  resetChannel();
}

void EncryptUdpMultiPortChannel::close() {
  MultiPortLink::close();
  resetChannel();
}

void EncryptUdpMultiPortChannel::reset() {
  MultiPortLink::reset();
  resetChannel();
}

// Afterwards connect returns false until open stores ports again. The keys, session tag, uid and
// credentials are kept.
void EncryptUdpMultiPortChannel::resetChannel() {
  portIndex_ = 0;
  loggedIn_ = false;
  serverIp_.clear();
  serverPorts_.clear();
  pingTimer_.stopTimer();
  retryTimer_.stopTimer();
}

}  // namespace protocol::channel
