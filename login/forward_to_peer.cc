/*
 * MakePacket builds outgoing packets. DispatchPacket sends them over the best ready route and
 * keeps them in the broadcast timer, which calls ResendPacket until an answer arrives.
 * MultiDispatchPacket sends on every ready UDP channel instead and keeps the packet in multiList_,
 * which its own timer checks through OnTimer and DoCheckFowradList. Incoming forwards are
 * answered, filtered by allowed URI and by per-source duplicate filters, then redispatched through
 * the data handler with the sender in scope. An answer removes its seqId from both resend lists
 * and notifies the ack listeners. Nothing is sent until SetLogin or SetRoutes supplies routes.
 */
#include "login/forward_to_peer.h"

#include <vector>

#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/win_data_handler.h"
#include "login/inner_packet.h"
#include "login/login_peer_routes.h"
#include "login/peer_routes.h"
#include "platform/host_loop.h"

namespace protocol {
namespace {

// The low 22 bits of a seqId come from the tick count and the counter fills the top 10. Counter 1
// at tick 5000 gives 0x400000 | 5000 = 4199304. The counter part repeats every 1024 packets.
constexpr uint32_t kTickMask = 0x3FFFFF;
constexpr uint32_t kUdpLinkBits = 0x33;     // on the UDP links, answer on the UDP links
constexpr uint32_t kUdpChannelBits = 0x32;  // on the encrypted channel, answer on the UDP links
// A TCP copy sent alongside UDP ones, asking for its answer on TCP as well.
constexpr uint32_t kTcpAfterUdpBits = 0x11;
// Channel TCP with answer channel 5, which SendAnswer's switch sends by TCP through its default
// case.
constexpr uint32_t kTcpAloneBits = 0x51;

// Puts the copy index in bits 8-15: CopyBits(0x33, 2) is 0x233, and index 256 wraps to 0.
uint32_t CopyBits(uint32_t base, uint32_t index) { return base | (index & 0xFF) << 8; }

int64_t NowSeconds() { return static_cast<int64_t>(hostloop::MonotonicMs() / 1000); }

// Names the sender of the packet being dispatched, for the handlers it reaches.
class PeerScope {
 public:
  // Saves the previous sender and restores it on destruction. Nested dispatches therefore unwind
  // to the outer sender, and CurrentPeerUid returns to kNoPeer even if dispatch throws.
  PeerScope(uint32_t& current, uint32_t uid) : current_(current), saved_(current) { current_ = uid; }
  ~PeerScope() { current_ = saved_; }
  PeerScope(const PeerScope&) = delete;
  PeerScope& operator=(const PeerScope&) = delete;

 private:
  uint32_t& current_;
  uint32_t saved_;
};

}  // namespace

// Binds URI 2340 to OnForwardToPeer and URI 2596 to OnForwardToPeerRes. The table is built once,
// on the first call.
const FormTable<CImForwardToPeer>& CImForwardToPeer::GetFormTable() {
  using T = FormTable<CImForwardToPeer>;
  static const T table{
      T::row<fpt_fun_vcc, &CImForwardToPeer::OnForwardToPeer>(PCS_ForwardToPeer::kUri),
      T::row<fpt_fun_vc, &CImForwardToPeer::OnForwardToPeerRes>(PCS_ForwardToPeerRes::kUri),
  };
  return table;
}

CImForwardToPeer::CImForwardToPeer(WinDataHandler* dispatcher) : dispatcher_(dispatcher) {}

// A non-null login gets owned routes that replace routes_. A null login clears both, which also
// drops any routes given earlier through SetRoutes.
void CImForwardToPeer::SetLogin(im::imLogin* login) {
  loginRoutes_ = login != nullptr ? std::make_unique<LoginPeerRoutes>(login) : nullptr;
  routes_ = loginRoutes_.get();
}

// The broadcast timer member stops its own timer in its destructor, so only the multi-dispatch
// timer is killed here.
CImForwardToPeer::~CImForwardToPeer() {
  if (multiTimerId_ != 0) WinTimerRegistry::KillTimer(multiTimerId_);
}

// The counter advances even when marshalling fails. Bits stay 0 here; SendCopy sets them per copy.
std::optional<PCS_ForwardToPeer> CImForwardToPeer::MakePacket(uint32_t uri, const sox::Marshallable& packet,
                                                              uint32_t svid, uint32_t to) {
  const uint32_t counter = counter_++;
  PCS_ForwardToPeer forward;
  forward.from = routes_ != nullptr ? routes_->OwnUid() : 0;
  forward.to = to;
  forward.seqId = counter << 22 | (hostloop::GetTickCount() & kTickMask);
  forward.svid = svid;
  forward.uri = uri;
  try {
    forward.body = sox::PacketToString(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CImForwardToPeer] packet uri %u to user %u not sent: %s", uri, to, e.what());
    return std::nullopt;
  }
  return forward;
}

std::optional<uint32_t> CImForwardToPeer::DispatchPacket(uint32_t uri, const sox::Marshallable& packet, uint32_t svid,
                                                         uint32_t to, uint32_t copies) {
  std::optional<PCS_ForwardToPeer> forward = MakePacket(uri, packet, svid, to);
  if (!forward) return std::nullopt;
  const uint32_t seqId = forward->seqId;
  // On the UDP-link route, copy indices 0 to copies-1 are sent. With no routes nothing is sent and
  // the result is kTcpOnly, but the packet is still kept, so each resend checks the routes again.
  switch (SendCopies(*forward, 0, copies)) {
    case Route::kMultiUdp:
      ModuleLog::Write(1, "[CImForwardToPeer::DispatchPacket] send to user %u uri %u by MULTI_UDP1 and TCP. seqId %u",
                       to, uri, seqId);
      break;
    case Route::kUdp:
      ModuleLog::Write(1, "[CImForwardToPeer::DispatchPacket] send to user %u uri %u by UDP and TCP. seqId %u", to,
                       uri, seqId);
      break;
    case Route::kTcpOnly:
      ModuleLog::Write(1, "[CImForwardToPeer::DispatchPacket] send to user %u uri %u by TCP only. seqId %u", to, uri,
                       seqId);
      break;
  }
  // SendCopy left the last copy's bits in the packet; the kept packet has them cleared.
  forward->bits = 0;
  broadcast_.AddToManager(seqId, std::move(*forward));
  return seqId;
}

void CImForwardToPeer::ResendPacket(BroadcastEntry& entry, uint64_t now) {
  // Only the first resend sends UDP-link copies. With 5, count 0 covers indices 0-4, while counts
  // 1 and 2 start at 5 and 10, past the end of 5, which leaves just the TCP copy on that route.
  const uint32_t first = entry.count * firstResendUdpCopies_;
  entry.count += 1;
  entry.lastSend = now;
  // A copy: a send may change the resend list.
  PCS_ForwardToPeer packet = entry.packet;
  const uint32_t to = packet.to;
  const uint32_t uri = packet.uri;
  const uint32_t seqId = packet.seqId;
  switch (SendCopies(packet, first, firstResendUdpCopies_)) {
    case Route::kMultiUdp:
      ModuleLog::Write(1, "[CImForwardToPeer::ResendPacket] resend to user %u uri %u by MULTI_UDP1 and TCP. seqId %u",
                       to, uri, seqId);
      break;
    case Route::kUdp:
      ModuleLog::Write(1, "[CImForwardToPeer::ResendPacket] resend to user %u uri %u by UDP and TCP. seqId %u", to,
                       uri, seqId);
      break;
    case Route::kTcpOnly:
      ModuleLog::Write(1, "[CImForwardToPeer::ResendPacket] resend to user %u uri %u by TCP only. seqId %u", to, uri,
                       seqId);
      break;
  }
}

CImForwardToPeer::Route CImForwardToPeer::SendCopies(PCS_ForwardToPeer& packet, uint32_t firstUdpCopy,
                                                     uint32_t udpCopiesEnd) {
  // Routes are tried in this order: UDP links, then the encrypted channel, then TCP alone. Each
  // UDP route is followed by one TCP copy.
  if (routes_ == nullptr) return Route::kTcpOnly;
  if (routes_->IsChannelReady(IPeerRoutes::kUdpLinks)) {
    for (uint32_t i = firstUdpCopy; i < udpCopiesEnd; ++i) {
      SendCopy(IPeerRoutes::kUdpLinks, packet, CopyBits(kUdpLinkBits, i));
    }
    SendCopy(IPeerRoutes::kTcp, packet, kTcpAfterUdpBits);
    return Route::kMultiUdp;
  }
  if (routes_->IsChannelReady(IPeerRoutes::kUdpChannel)) {
    // One copy only, with index 0, whatever the copy count.
    SendCopy(IPeerRoutes::kUdpChannel, packet, kUdpChannelBits);
    SendCopy(IPeerRoutes::kTcp, packet, kTcpAfterUdpBits);
    return Route::kUdp;
  }
  SendCopy(IPeerRoutes::kTcp, packet, kTcpAloneBits);
  return Route::kTcpOnly;
}

std::optional<uint32_t> CImForwardToPeer::MultiDispatchPacket(uint32_t uri, const sox::Marshallable& packet,
                                                              uint32_t svid, uint32_t to, uint32_t copies) {
  // The timer starts before the packet is built, so a marshal failure can leave it running until
  // the next check finds the list empty.
  if (multiTimerId_ == 0) {
    multiTimerId_ = WinTimerRegistry::SetTimer(kMultiDispatchMs, this);
    ModuleLog::Write(1, "[CImForwardToPeer::MultiDispatchPacket]Start multi dispatch timer(%us).",
                     kMultiDispatchMs / 1000);
  }
  std::optional<PCS_ForwardToPeer> forward = MakePacket(uri, packet, svid, to);
  if (!forward) return std::nullopt;
  const uint32_t seqId = forward->seqId;
  // The first send includes a TCP copy; DoCheckFowradList resends without one.
  __DispatchPacketMultiChans(*forward, copies, true);
  forward->bits = 0;
  // Without its timer nothing would ever check the entry again.
  if (multiTimerId_ != 0) multiList_.insert_or_assign(seqId, MultiEntry{std::move(*forward), NowSeconds(), copies});
  return seqId;
}

// Unlike SendCopies, every ready UDP channel gets all `copies` copies, so both channels can be
// used at once. With no routes even the TCP copy is skipped.
void CImForwardToPeer::__DispatchPacketMultiChans(PCS_ForwardToPeer& packet, uint32_t copies, bool withTcp) {
  if (routes_ == nullptr) return;
  if (routes_->IsChannelReady(IPeerRoutes::kUdpLinks)) {
    for (uint32_t i = 0; i < copies; ++i) SendCopy(IPeerRoutes::kUdpLinks, packet, CopyBits(kUdpLinkBits, i));
    ModuleLog::Write(1, "[CImForwardToPeer::__DispatchPacketMultiChans]Seqid-%u:Send to peer %u by 3-Chan UDP,uri %u.",
                     packet.seqId, packet.to, packet.uri);
  }
  if (routes_->IsChannelReady(IPeerRoutes::kUdpChannel)) {
    for (uint32_t i = 0; i < copies; ++i) SendCopy(IPeerRoutes::kUdpChannel, packet, CopyBits(kUdpChannelBits, i));
    ModuleLog::Write(1, "[CImForwardToPeer::__DispatchPacketMultiChans]Seqid-%u:Send to peer %u by 2-Chan UDP,uri %u.",
                     packet.seqId, packet.to, packet.uri);
  }
  if (withTcp) {
    SendCopy(IPeerRoutes::kTcp, packet, kTcpAfterUdpBits);
    ModuleLog::Write(1, "[CImForwardToPeer::__DispatchPacketMultiChans]Seqid-%u:Send to peer %u by 1-Chan TCP,uri %u.",
                     packet.seqId, packet.to, packet.uri);
  }
}

// Writes the bits into the caller's packet, which is why callers pass a copy of a kept packet. Any
// kind other than the two UDP kinds goes by TCP. A PackError is logged and not rethrown, so the
// remaining copies are still tried.
void CImForwardToPeer::SendCopy(uint32_t kind, PCS_ForwardToPeer& packet, uint32_t bits) {
  packet.bits = bits;
  try {
    if (kind == IPeerRoutes::kUdpLinks) {
      routes_->SendByBestUdpLink(PCS_ForwardToPeer::kUri, packet);
    } else if (kind == IPeerRoutes::kUdpChannel) {
      routes_->SendByUdpChannel(PCS_ForwardToPeer::kUri, packet);
    } else {
      routes_->SendByTcp(PCS_ForwardToPeer::kUri, packet);
    }
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CImForwardToPeer] seqId %u not sent: %s", packet.seqId, e.what());
  }
}

void CImForwardToPeer::OnTimer(uint32_t id) {
  if (id == multiTimerId_) DoCheckFowradList();
}

void CImForwardToPeer::DoCheckFowradList() {
  const int64_t now = NowSeconds();
  std::vector<uint32_t> seqIds;
  seqIds.reserve(multiList_.size());
  for (const auto& item : multiList_) seqIds.push_back(item.first);
  // Looked up one by one: a send may change the list.
  for (uint32_t seqId : seqIds) {
    auto it = multiList_.find(seqId);
    if (it == multiList_.end()) continue;
    // An entry sent at second 100 is resent at checks reading 101 to 103 and erased at 104, when 4
    // exceeds kMultiDispatchSeconds.
    if (now - it->second.sendTime > kMultiDispatchSeconds) {
      multiList_.erase(it);
      continue;
    }
    // A copy, since the send rewrites bits and must not change the kept packet.
    PCS_ForwardToPeer packet = it->second.packet;
    __DispatchPacketMultiChans(packet, it->second.copies, false);
    ModuleLog::Write(1, "[CImForwardToPeer::DoCheckFowradList]Resend packet(seqid-%u).", seqId);
  }
  if (!multiList_.empty() || multiTimerId_ == 0) return;
  WinTimerRegistry::KillTimer(multiTimerId_);
  multiTimerId_ = 0;
  ModuleLog::Write(1, "[CImForwardToPeer::MultiDispatchPacket]Stop multi dispatch timer(%us).",
                   kMultiDispatchMs / 1000);
}

void CImForwardToPeer::OnForwardToPeer(PCS_ForwardToPeer& packet, LinkBase*) {
  const uint32_t source = ForwardBits::Source(packet.bits);
  // The answer goes out before any filtering, so duplicates and disallowed URIs are answered too.
  // Server-sourced packets and any source other than 0 are never answered.
  if (source == ForwardBits::kSourceUser) SendAnswer(packet);
  if (!IsPeerUriAllowed(packet.uri)) {
    ModuleLog::Write(2, "[CImForwardToPeer::OnForwardToPeer] from:%u seqId:%u uri:%u|%u not taken from peers, dropped.",
                     packet.from, packet.seqId, UriCommand(packet.uri), UriService(packet.uri));
    return;
  }
  if (IsDuplicate(packet, source)) return;
  Redispatch(packet);
}

void CImForwardToPeer::SendAnswer(const PCS_ForwardToPeer& packet) {
  if (routes_ == nullptr) return;
  PCS_ForwardToPeerRes answer;
  // OfAnswer swaps the travel and answer channels and keeps the copy index: bits 0x32 give 0x23,
  // so the answer travels on the UDP links.
  answer.bits = ForwardBits::OfAnswer(packet.bits);
  answer.from = packet.from;
  answer.to = packet.to;
  answer.seqId = packet.seqId;
  answer.svid = packet.svid;
  try {
    // Answer channels other than 3 and 2 (TCP, or 5 from kTcpAloneBits) go by TCP.
    switch (ForwardBits::AnswerChannel(packet.bits)) {
      case ForwardBits::kUdpLinks:
        routes_->SendByBestUdpLink(PCS_ForwardToPeerRes::kUri, answer);
        break;
      case ForwardBits::kUdpChannel:
        routes_->SendByUdpChannel(PCS_ForwardToPeerRes::kUri, answer);
        break;
      default:
        routes_->SendByTcp(PCS_ForwardToPeerRes::kUri, answer);
        break;
    }
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CImForwardToPeer] answer to seqId %u not sent: %s", packet.seqId, e.what());
  }
}

// User and server sources have separate filters, keyed by sender and seqId and constructed with
// 1024 and 600. Any other source is never a duplicate.
bool CImForwardToPeer::IsDuplicate(const PCS_ForwardToPeer& packet, uint32_t source) {
  if (source == ForwardBits::kSourceUser && userFilter_.IsInvalidMsg(packet.from, packet.seqId)) {
    ModuleLog::Write(1, "[CImForwardToPeer::OnForwardToPeer] user:%u seqId:%u uri:%u has come.", packet.from,
                     packet.seqId, packet.uri);
    return true;
  }
  if (source == ForwardBits::kSourceServer && serverFilter_.IsInvalidMsg(packet.from, packet.seqId)) {
    ModuleLog::Write(1, "[CImForwardToPeer::OnForwardToPeer] server:%u seqId:%u uri:%u has come.", packet.from,
                     packet.seqId, packet.uri);
    return true;
  }
  return false;
}

void CImForwardToPeer::Redispatch(const PCS_ForwardToPeer& packet) {
  // Without a dispatcher the packet is dropped, after already having been answered.
  if (dispatcher_ == nullptr) return;
  const PeerScope sender(currentPeer_, packet.from);
  DispatchInnerPacket(*dispatcher_, packet.uri, packet.body);
}

void CImForwardToPeer::OnForwardToPeerRes(PCS_ForwardToPeerRes& answer) {
  // Unknown seqIds are harmless: both removals then do nothing.
  broadcast_.DelFromManager(answer.seqId);
  // A copy: a listener may remove itself or others.
  const std::vector<IForwardAckListener*> listeners(listeners_.begin(), listeners_.end());
  for (IForwardAckListener* listener : listeners) {
    // Listeners removed by an earlier callback are skipped. Every received answer notifies, so
    // answers to several copies notify several times.
    if (listeners_.count(listener) != 0) listener->OnForwardAck(answer.seqId, answer.to);
  }
  // Erased after the callbacks, so a listener still sees the seqId as pending through
  // IsMultiDispatchPending.
  multiList_.erase(answer.seqId);
}

void CImForwardToPeer::Reset() {
  // Pending resends are left as they are.
  userFilter_.Reset();
  serverFilter_.Reset();
}

}  // namespace protocol
