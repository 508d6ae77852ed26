/*
 * Drives one encrypted UDP link through its states. A connect step takes an address from the
 * manager, cycles through its ports and sends a key exchange in the clear. The answer sets the
 * cookie and session key; after that, login, online, ping and leave travel as TEA-enciphered
 * router records. SetState stops and starts the timers for each state, and the handlers are
 * reached through a static form table registered on the link's own dispatcher. Packets sent before
 * login wait in cache_ and are flushed after a successful login, stamped with the new cookie.
 * CheckAlive restarts the link when nothing has been accepted for too long.
 */
#include "udp/udp_link_channel.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/form_table.h"
#include "engine/module_log.h"
#include "engine/packet_error.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "engine/seconds_clock.h"
#include "udp/tea.h"
#include "udp/udp_crypto_settings.h"
#include "udp/udp_link_manager.h"
#include "platform/kelutility/kelutility.h"

namespace protocol::channel {

namespace {

// Used both by Encrypt in SendRecord and by Decrypt in OnEncryptUdpRouter, so the two directions
// must agree with the server on this count.
constexpr uint32_t kTeaRounds = 32;
// Interval of the connect step, the login and online resends and the ping timer; also the step
// delay set after an address is taken.
constexpr uint32_t kStepMs = 20000;
// Delay before the next connect step when the manager had no free address.
constexpr uint32_t kNoAddressRetryMs = 3000;
// Period of CheckAlive, which compares the time since the last accepted packet against
// kAliveLimitSec.
constexpr uint32_t kAliveCheckMs = 10000;
// Two minutes without an accepted packet: a few lost pings on a lossy
// network do not restart the link.
constexpr uint32_t kAliveLimitSec = 120;
// Once this many seconds have passed since the window started, SendPing zeroes both ping counters.
constexpr uint32_t kPingWindowSec = 180;
// Consecutive failed address lookups after which TakeAddress closes the link.
constexpr int32_t kMaxAddressFailures = 6;
// Connect steps on one address before __ConnectHandler releases it with disable set.
constexpr int32_t kMaxAttemptsPerAddress = 9;
// Formatting room for MakeToken; text of kMaxTokenText bytes or more yields an empty token.
constexpr size_t kTokenTextRoom = 512;
constexpr size_t kMaxTokenText = 300;

// Shared by every link of the process: router sequence numbers start at the
// calendar second of first use.
uint32_t NextSequence() {
  // Seeded once from the calendar second on the first call; the uint32 increment wraps around at
  // overflow.
  static std::optional<uint32_t> next;
  if (!next) next = UnixSeconds();
  return (*next)++;
}

// Share of unanswered pings; answers beyond the pings sent count for nothing.
float LossOf(uint32_t sent, uint32_t answers) {
  // Example: 10 sent and 7 answered gives 0.3; 10 sent and 12 answered clamps to 10 and gives 0.
  return sent == 0 ? 0.0f : static_cast<float>(sent - std::min(answers, sent)) / static_cast<float>(sent);
}

// Built once on first use. It maps each private URI to its handler, and the constructor registers
// it on the link's dispatcher.
const FormTable<CUdpLinkChannel>& GetFormTable() {
  using T = FormTable<CUdpLinkChannel>;
  static const T table{
      T::row<fpt_fun_vc, &CUdpLinkChannel::OnUdpExchangeKeyRes>(PCS_UdpExchangeKeyRes::uri),
      T::row<fpt_fun_vc, &CUdpLinkChannel::OnEncryptUdpRouter>(PCS_UdpRouter::uri),
      T::row<fpt_fun_vc, &CUdpLinkChannel::OnUdpLoginRes>(PCS_UdpLoginRes::uri),
      T::row<fpt_fun_vc, &CUdpLinkChannel::OnUdpPing>(PCS_UdpPing::uri),
      T::row<fpt_fun_vc, &CUdpLinkChannel::OnUdpLoginResV2>(PCS_UdpLoginResV2::uri),
      T::row<fpt_fun_vc, &CUdpLinkChannel::OnUdpOnlineResV2>(PCS_UdpOnlineResV2::uri),
  };
  return table;
}

}  // namespace

CUdpLinkChannel::CUdpLinkChannel(WinEventHandler* eventHandler, WinDataHandler* moduleDispatcher,
                                 LinkEventSink* linkEvents, CUdpLinkManager* manager)
    : UdpChannelLink(linkEvents, &dispatcher_, eventHandler, kConnectTimeoutMs),
      dispatcher_(moduleDispatcher),
      manager_(manager),
      connectHandlerTimer_(this, &CUdpLinkChannel::__ConnectHandler),
      loginTimer_(this, &CUdpLinkChannel::SendLogin),
      pingTimer_(this, &CUdpLinkChannel::SendPing),
      aliveTimer_(this, &CUdpLinkChannel::CheckAlive),
      onlineTimer_(this, &CUdpLinkChannel::SendOnline) {
  // Private URIs, whether they arrive in the clear or inside a router packet, reach the handlers
  // below through this table.
  dispatcher_.addForms(GetFormTable(), this);
}

CUdpLinkChannel::~CUdpLinkChannel() = default;

void CUdpLinkChannel::SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                                  const std::string& cred1) {
  // Only stored here; SendExchangeKey, MakeToken and SendLogin read these fields later.
  uid_ = uid;
  cred3_ = cred3;
  cred2_ = cred2;
  cred1_ = cred1;
}

void CUdpLinkChannel::Connect() {
  PERF_SCOPE("protocol::channel::CUdpLinkChannel::Connect");
  // Repeated calls do nothing until Close clears connectStarted_.
  if (connectStarted_) return;
  addrFailures_ = 0;
  // Without a socket, the link passes through Closed so every timer is stopped, then Connecting
  // runs the first connect step at once.
  if (connId_ == strand::kInvalidConnId) {
    SetState(kStateClosed);
    SetState(kStateConnecting);
  }
  connectStarted_ = true;
}

void CUdpLinkChannel::Online() {
  switch (linkState_) {
    // Already logged in, so the online request goes out now and is resent by onlineTimer_.
    case kStateLoggedIn:
      SetState(kStateOnlineRequested);
      return;
    case kStateOnline:
      // Already online: the watchers are told again and nothing is sent.
      manager_->NotifyOnline(route_);
      return;
    case kStateOnlineRequested:
      return;
    default:
      // Below login the request is only remembered; OnUdpLoginResV2 acts on it after a successful
      // login.
      onlineRequested_ = true;
  }
}

void CUdpLinkChannel::Close() {
  // Closed is set before the socket is closed, so SetState can still send a Leave while connId_ is
  // valid.
  SetState(kStateClosed);
  MultiPortLink::close();
  // The address goes back to the manager enabled, not disabled.
  ReleaseAddress(false);
  cache_.clear();
  addrFailures_ = 0;
  connectStarted_ = false;
}

bool CUdpLinkChannel::Send(uint32_t uri, const sox::Marshallable& packet) {
  // Logged in, online requested and online all send at once through the enciphered path.
  if (linkState_ >= kStateLoggedIn) {
    SendRouterCommon(uri, packet);
    return true;
  }
  // The 501st packet before login is refused, not dropped silently, and the cache keeps its 500.
  if (cache_.size() >= kMaxCachedPackets) return false;
  UdpRouterRecord record;
  try {
    // Serialized now, so the caller's packet object need not outlive this call.
    sox::PacketToString(packet, record.payload);
  } catch (const sox::PackError&) {
    ModuleLog::Write(3, "[CUdpLinkChannel::Send] uid:%u pack error, uri:%u", uid_, uri);
    return false;
  }
  // Placeholder cookie; FlushCache overwrites it with the cookie current at login.
  record.cookie = cookie_;
  record.uri = uri;
  // The sequence is taken at caching time, so flushed records keep the order in which they were
  // handed in.
  record.seq = NextSequence();
  cache_.push_back(std::move(record));
  return true;
}

float CUdpLinkChannel::GetLossRate() const { return linkState_ < kStateLoggedIn ? 0.0f : lossRate_; }

void CUdpLinkChannel::SetState(uint32_t state) {
  // A Leave goes out only if the server had accepted a login; it is enciphered because the state
  // is at least key exchanged.
  if (state == kStateClosed && linkState_ >= kStateLoggedIn) {
    PCS_UdpLeave leave;
    leave.route = route_;
    leave.uid = uid_;
    SendRouterCommon(PCS_UdpLeave::uri, leave);
  }
  linkState_ = state;
  // Every state change counts as a sign of life, so CheckAlive measures from the latest
  // transition.
  lastAliveSec_ = MonotonicSeconds();
  switch (state) {
    case kStateClosed:
      // Closed stops all five timers and returns before aliveTimer_ is restarted.
      connectHandlerTimer_.stopTimer();
      loginTimer_.stopTimer();
      pingTimer_.stopTimer();
      aliveTimer_.stopTimer();
      onlineTimer_.stopTimer();
      return;
    case kStateConnecting:
      // The first connect step runs at once. Its own 3 s retry, if it set one, is replaced by the
      // 20 s restart below.
      __ConnectHandler();
      // A sixth failure inside the step has closed the link already.
      if (linkState_ == kStateConnecting) connectHandlerTimer_.restart(kStepMs);
      return;
    case kStateKeyExchanged:
      // Attempt count is cleared for the login phase; login is sent now and resent every step
      // until an answer arrives.
      attempts_ = 0;
      connectHandlerTimer_.stopTimer();
      SendLogin();
      loginTimer_.restart(kStepMs);
      break;
    case kStateLoggedIn:
      // The ping timer does not start here, only on reaching online.
      loginTimer_.stopTimer();
      break;
    case kStateOnlineRequested:
      // The remembered request is consumed, and online is sent now and resent by its timer.
      onlineRequested_ = false;
      SendOnline();
      onlineTimer_.restart(kStepMs);
      break;
    case kStateOnline:
      onlineTimer_.stopTimer();
      // Pings, and with them the loss rate, start only once the link is online.
      pingTimer_.restart(kStepMs);
      break;
    default:
      // Unknown state values return without restarting aliveTimer_.
      return;
  }
  // Every non-closed state except connecting restarts the alive check from this transition.
  aliveTimer_.restart(kAliveCheckMs);
}

void CUdpLinkChannel::__ConnectHandler() {
  // After nine steps on one address, the address is released disabled and a new one is taken in
  // the same step.
  if (!addr_.empty() && attempts_ >= kMaxAttemptsPerAddress) ReleaseAddress(true);
  // No free address: TakeAddress has already rescheduled the step in 3 s and counted the failure.
  if (addr_.empty() && !TakeAddress()) return;
  ++attempts_;
  // Resets the index when it has run past the port list, which gives the cyclic order.
  if (portIndex_ < 0 || static_cast<size_t>(portIndex_) >= addrPorts_.size()) portIndex_ = 0;
  // From the last port to the first, cyclically.
  const uint16_t port = addrPorts_[addrPorts_.size() - 1 - static_cast<size_t>(portIndex_)];
  ++portIndex_;
  // Any socket from the previous step is closed before opening on the new port.
  MultiPortLink::close();
  // If the open fails, the step ends here and the timer tries the next port.
  if (!openOn(addr_, port)) return;
  ModuleLog::Write(1, "[CUdpLinkChannel::__ConnectHandler]: trying %s:%u", addr_.c_str(), port);
  // Sent in the clear, since the state is still below key exchanged.
  SendExchangeKey();
}

bool CUdpLinkChannel::TakeAddress() {
  // The manager marks the chosen group as used, so no other link gets it.
  manager_->GetNotUsedIpPort(route_, addr_, addrPorts_);
  if (addr_.empty() || addrPorts_.empty()) {
    ReleaseAddress(false);
    // Replaces whatever step interval was set, so the next lookup comes in 3 s.
    connectHandlerTimer_.restart(kNoAddressRetryMs);
    if (++addrFailures_ >= kMaxAddressFailures) {
      ModuleLog::Write(1, "[CUdpLinkChannel::__ConnectHandler()] retry 6 times, can't get a link ip, so call Close()!!!");
      // Close resets addrFailures_ and, through SetState(Closed), stops the step timer.
      Close();
    }
    return false;
  }
  // Fresh address: the port, attempt and failure counters restart, and the next step comes a full
  // interval later.
  portIndex_ = 0;
  attempts_ = 0;
  addrFailures_ = 0;
  connectHandlerTimer_.restart(kStepMs);
  return true;
}

void CUdpLinkChannel::ReleaseAddress(bool disable) {
  // With disable set, the manager leaves the address disabled, so GetNotUsedIpPort skips it until
  // AddRoute re-enables it.
  if (!addr_.empty()) manager_->ReleaseIpPort(route_, addr_, disable);
  addr_.clear();
  addrPorts_.clear();
}

void CUdpLinkChannel::SendExchangeKey() {
  PCS_UdpExchangeKey req;
  req.uid = uid_;
  rsa_.GetPublicKey(req.modulus, req.exponent);
  // The token binds the uid to the public key sent in the same request.
  req.token = MakeToken(req.modulus, req.exponent);
  SendRouterCommon(PCS_UdpExchangeKey::uri, req);
}

std::string CUdpLinkChannel::MakeToken(const std::string& modulus, const std::string& exponent) const {
  // %s takes each byte string up to its first zero byte, as the server does.
  char text[kTokenTextRoom];
  // snprintf returns the length it would have written; len is clamped to what actually fit in
  // text.
  const int n = std::snprintf(text, sizeof text, "%u:%s:%s", uid_, modulus.c_str(), exponent.c_str());
  if (n < 0) return {};
  const size_t len = std::min(static_cast<size_t>(n), sizeof text - 1);
  // Overlong text gives an empty token instead of a truncated one.
  if (len >= kMaxTokenText) return {};
  const UdpCryptoSettings& settings = GetUdpCryptoSettings();
  kelBaseFunc::BlowfishKey key;
  // The key comes from the crypto settings; setup failure yields an empty token.
  if (!kelBaseFunc::kelUtilitybsk(&key, static_cast<int>(settings.tokenKey.size()),
                                  reinterpret_cast<const unsigned char*>(settings.tokenKey.data()))) {
    return {};
  }
  unsigned char iv[8];
  // The IV is the first 8 bytes of the configured tokenIv.
  std::copy_n(settings.tokenIv.begin(), sizeof iv, iv);
  // Output is rounded up to whole 8-byte blocks, e.g. len 45 gives 48 bytes.
  std::string token((len + 7) / 8 * 8, '\0');
  if (!kelBaseFunc::kelUtilitybce(reinterpret_cast<const unsigned char*>(text),
                                  reinterpret_cast<unsigned char*>(token.data()), len, &key, iv, 1)) {
    return {};
  }
  return token;
}

void CUdpLinkChannel::SendLogin() {
  PCS_UdpLoginV2 req;
  req.route = route_;
  req.uid = uid_;
  req.cred1 = cred1_;
  req.cred2 = cred2_;
  req.cred3 = cred3_;
  SendRouterCommon(PCS_UdpLoginV2::uri, req);
}

void CUdpLinkChannel::SendOnline() {
  PCS_UdpOnlineV2 req;
  req.route = route_;
  req.uid = uid_;
  SendRouterCommon(PCS_UdpOnlineV2::uri, req);
}

void CUdpLinkChannel::SendPing() {
  const uint32_t now = MonotonicSeconds();
  // The first ping opens the window.
  if (!pingWindowStart_) pingWindowStart_ = now;
  // Unsigned difference of monotonic seconds.
  if (now - *pingWindowStart_ >= kPingWindowSec) {
    pingsSent_ = 0;
    pingAnswers_ = 0;
    pingWindowStart_ = now;
  }
  // Every ping sent so far had a whole interval to be answered.
  if (pingsSent_ > 0) lossRate_ = LossOf(pingsSent_, pingAnswers_);
  // Counted before sending, so this ping is judged only at the next call.
  ++pingsSent_;
  SendRouterCommon(PCS_UdpPing::uri, PCS_UdpPing());
}

void CUdpLinkChannel::CheckAlive() {
  const uint32_t now = MonotonicSeconds();
  // Any accepted packet or state change within the limit keeps the link.
  if (now - lastAliveSec_ < kAliveLimitSec) return;
  lastAliveSec_ = now;
  // Cached packets are dropped, and the link starts over from closed, sending a Leave first if it
  // was logged in.
  cache_.clear();
  SetState(kStateClosed);
  SetState(kStateConnecting);
}

void CUdpLinkChannel::SendRouterCommon(uint32_t uri, const sox::Marshallable& packet) {
  // Without a socket, nothing is sent and nothing is kept.
  if (connId_ == strand::kInvalidConnId) return;
  try {
    if (linkState_ < kStateKeyExchanged) {
      // Before the key exchange there is no session key, so the packet goes out as is.
      RequestPacket plain(uri, packet);
      send(plain);
      return;
    }
    UdpRouterRecord record;
    record.cookie = cookie_;
    record.uri = uri;
    sox::PacketToString(packet, record.payload);
    // Each enciphered packet takes the next process-wide sequence number.
    record.seq = NextSequence();
    SendRecord(record);
  } catch (const sox::PackError&) {
    ModuleLog::Write(3, "[CUdpLinkChannel::SendRouterCommon] uid:%u pack error, uri:%u", uid_, uri);
  }
}

void CUdpLinkChannel::SendRecord(const UdpRouterRecord& record) {
  if (connId_ == strand::kInvalidConnId) return;
  PCS_UdpRouter router;
  // The whole record, cookie included, is enciphered; a failure is logged and the packet is lost.
  if (!tea::Encrypt(sox::PacketToString(record), sessionKey_, kTeaRounds, router.cipher)) {
    ModuleLog::Write(1, "[CUdpLinkChannel::SendRouterCommon] uid:%u tea::Encrypt failed! ", uid_);
    return;
  }
  router.uid = uid_;
  // The inner URI also travels outside the cipher.
  router.innerUri = record.uri;
  RequestPacket packet(PCS_UdpRouter::uri, router);
  send(packet);
}

void CUdpLinkChannel::FlushCache() {
  std::vector<UdpRouterRecord> pending;
  // Swapping empties cache_ first, so the loop works on its own copy.
  pending.swap(cache_);
  for (UdpRouterRecord& record : pending) {
    // The cookie of the session that now carries them: records cached before
    // this key exchange hold an older one the server would refuse.
    record.cookie = cookie_;
    try {
      SendRecord(record);
    } catch (const sox::PackError&) {
      ModuleLog::Write(3, "[CUdpLinkChannel::FlushCache] uid:%u pack error, uri:%u", uid_, record.uri);
    }
  }
}

void CUdpLinkChannel::ResetPingStats() {
  pingsSent_ = 0;
  pingAnswers_ = 0;
  pingWindowStart_.reset();
  lossRate_ = 0.0f;
}

bool CUdpLinkChannel::Expecting(uint32_t state, const char* handler) const {
  if (linkState_ == state) return true;
  ModuleLog::Write(4, "[CUdpLinkChannel::%s] uid:%u not expected in state %u, ignored", handler, uid_, linkState_);
  return false;
}

void CUdpLinkChannel::OnUdpExchangeKeyRes(PCS_UdpExchangeKeyRes& res) {
  ModuleLog::Write(1, "[CUdpLinkChannel::OnUdpExchangeKeyRes] uid:%u ", uid_);
  // A late or repeated key answer after the exchange is ignored.
  if (!Expecting(kStateConnecting, "OnUdpExchangeKeyRes")) return;
  lastAliveSec_ = MonotonicSeconds();
  cookie_ = res.cookie;
  // The session key is recovered with this link's RSA key pair, from the rsa_ member whose public
  // key SendExchangeKey sent.
  rsa_.DecryptSessionKey(res.encryptedKey, sessionKey_);
  // Passing through Closed stops the connect timer; no Leave goes out because the state was only
  // connecting.
  SetState(kStateClosed);
  SetState(kStateKeyExchanged);
}

void CUdpLinkChannel::OnEncryptUdpRouter(PCS_UdpRouter& router) {
  ModuleLog::Write(1, "[CUdpLinkChannel::OnEncryptUdpRouter]: uid:%u ", uid_);
  // Router packets that are empty, arrive before the key exchange or carry another uid are dropped
  // without a log.
  if (router.cipher.empty() || linkState_ < kStateKeyExchanged || router.uid != uid_) return;
  std::string plain;
  if (!tea::Decrypt(router.cipher, sessionKey_, kTeaRounds, plain)) {
    ModuleLog::Write(1, "[CUdpLinkChannel::OnEncryptUdpRouter] uid:%u tea::Decrypt failed! ", uid_);
    return;
  }
  UdpRouterRecord record;
  if (!sox::StringToPacket(plain, record)) {
    ModuleLog::Write(4, "[CUdpLinkChannel::OnEncryptUdpRouter] uid:%u unpack error!", uid_);
    return;
  }
  // A record enciphered for an earlier session carries another cookie and is refused.
  if (record.cookie != cookie_) {
    ModuleLog::Write(4, "[CUdpLinkChannel::OnEncryptUdpRouter] uid:%u now cookie:%u vs packet cookie:%u un compair!!!",
                     uid_, cookie_, record.cookie);
    return;
  }
  // Only packets that pass every check refresh the alive time.
  lastAliveSec_ = MonotonicSeconds();
  IncomingPacket inner(record.payload.data(), record.payload.size());
  inner.setUri(record.uri);
  // Private URIs go back into this link's table; any other URI goes to the module's dispatcher.
  dispatcher_.onInner(inner);
}

void CUdpLinkChannel::OnUdpLoginRes(PCS_UdpLoginRes& res) {
  ModuleLog::Write(1, "[CUdpLinkChannel::OnUdpLoginRes]: uid:%u ResCode:%u", uid_, res.resCode);
  if (!Expecting(kStateKeyExchanged, "OnUdpLoginRes")) return;
  // Closed stops the login timer before the next state is set.
  SetState(kStateClosed);
  if (IsResSuccess(res.resCode)) {
    SetState(kStateLoggedIn);
    FlushCache();
  } else {
    // On failure the link reconnects on the address it still holds.
    SetState(kStateConnecting);
  }
  ResetPingStats();
}

void CUdpLinkChannel::OnUdpLoginResV2(PCS_UdpLoginResV2& res) {
  ModuleLog::Write(1, "[CUdpLinkChannel::OnUdpLoginResV2]: uid:%u ResCode:%u", uid_, res.resCode);
  if (!Expecting(kStateKeyExchanged, "OnUdpLoginResV2")) return;
  // The counters are cleared before any state change, so a new online phase measures from zero.
  ResetPingStats();
  SetState(kStateClosed);
  if (!IsResSuccess(res.resCode)) {
    SetState(kStateConnecting);
    return;
  }
  SetState(kStateLoggedIn);
  FlushCache();
  // An Online call made before login takes effect now.
  if (onlineRequested_) SetState(kStateOnlineRequested);
  manager_->NotifyLoggedIn(route_);
}

void CUdpLinkChannel::OnUdpOnlineResV2(PCS_UdpOnlineResV2& res) {
  ModuleLog::Write(1, "[CUdpLinkChannel::OnUdpOnlineResV2]: uid:%u ResCode:%u", uid_, res.resCode);
  if (!Expecting(kStateOnlineRequested, "OnUdpOnlineResV2")) return;
  if (!IsResSuccess(res.resCode)) {
    // A refused online request restarts the link from the connect step.
    SetState(kStateClosed);
    SetState(kStateConnecting);
    return;
  }
  SetState(kStateOnline);
  manager_->NotifyOnline(route_);
}

void CUdpLinkChannel::OnUdpPing(PCS_UdpPing&) {
  ModuleLog::Write(1, "[CUdpLinkChannel::OnUdpPing]: uid:%u", uid_);
  ++pingAnswers_;
  // Each answer updates the rate immediately.
  lossRate_ = LossOf(pingsSent_, pingAnswers_);
}

}  // namespace protocol::channel
