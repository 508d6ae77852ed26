// The channel set's direct path (public addresses, the peer's local
// addresses, UDP probes) and the connect/accept handshake on every path.

#include "p2p/multi_channel/mx_direct_path.h"

#include <algorithm>

#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/multi_channel/mx_relay_path.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/p2p_connection.h"
#include "p2p/net/udt_connection.h"

namespace protocol::p2p {
namespace {

// Category passed to `Report` for channel events raised here, such as the forced switch to WAN.
constexpr uint32_t kCategoryChan = 7;

// Joins the IPs with commas for the log; an empty list gives an empty text, and {"a", "b"} gives
// "a,b".
std::string Joined(const std::vector<std::string>& ips) {
  std::string out;
  for (const std::string& ip : ips) {
    if (!out.empty()) out += ",";
    out += ip;
  }
  return out;
}

// A null link gives an empty IP and port 0; `IsAnnouncedPeerIp` turns down an empty IP, so a
// message with no link can never set a LAN or WAN target.
std::string SourceIp(LinkBase* link) { return link ? strand::IpToText(link->getIp()) : std::string(); }
uint16_t SourcePort(LinkBase* link) { return link ? link->getPort() : 0; }

}  // namespace

// ---- the direct path ----

UDTConnection* MxDirectPath::CreateUDT(uint16_t& port, uint8_t flag, uint32_t kind, uint16_t chan) {
  // The connection is made first and then bound on ports offered by `PickLocalPort` through
  // `Create`; a kind of 2 passes 1 as `Create`'s third argument, any other kind passes 0.
  auto* conn = new UDTConnection(chan);
  const uint16_t bound =
      PickLocalPort([&](uint16_t p) { return conn->Create(p, flag, kind == 2 ? 1 : 0, t_.myUid_, t_.puid_, 0); });
  // A result of 0 means no port could be bound: the connection is closed and null is returned,
  // leaving the caller's `port` as it was.
  if (bound == 0) {
    P2PLog::Write(kP2PError, "[CMxChanMan::__CreateUDT]Failed to new UdpConn!");
    conn->Close();
    return nullptr;
  }
  port = bound;
  conn->SetDataHandler(&t_.dispatcher_, &t_);
  // Only a channel number 0 to 2 binds the transfer to that channel's id and relay key; the
  // connection is created either way.
  if (t_.ValidChan(chan)) conn->BindTransfer(t_.chans_[chan].chanId, t_.chans_[chan].relayKey);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::__CreateUDT](%s)(puid:%u,chan:%u)Bind udp(0.0.0.0:%u)(cid:%d)", t_.RoleText(),
                t_.puid_, chan, bound, conn->GetConnId());
  return conn;
}

// Restarts the direct path from scratch: the front address is fetched again, the old UDT
// connections are deleted, and a new control connection writes its bound port into the channel's
// local port before the first public-address request goes out.
void MxDirectPath::StartXanProcess(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  c.frontPortIndex = 0;
  t_.frontIp_.clear();
  t_.frontPorts_.clear();
  if (t_.owner_) t_.owner_->GetFrontAddress(t_.frontIp_, t_.frontPorts_);
  c.DeleteUdtConns(true, false);
  // The sender creates with flag 0 and the receiver with 1; if creation fails the connection stays
  // null and `DoGetPublicAddr` tries once more to create it.
  c.udtCtlConn = CreateUDT(c.myNetInfo.localPort, t_.isSender_ ? 0 : 1, 2, chan);
  c.InstallConnChanTimer(kTimerPublicRetry);
  DoGetPublicAddr(chan);
}

void MxDirectPath::DoGetPublicAddr(uint16_t chan) {
  if (!t_.ValidChan(chan)) return;
  CXChanMainContext& c = t_.chans_[chan];
  t_.myLocalIps_.clear();
  GetLocalIP(t_.myLocalIps_);
  if (t_.myLocalIps_.empty()) t_.myLocalIps_.push_back("127.0.0.1");
  c.myNetInfo.localIp = t_.myLocalIps_.front();
  GetPublicAddr request;
  request.localIp = c.myNetInfo.localIp;
  request.localPort = c.myNetInfo.localPort;
  request.transferId = c.chanId;
  request.pconn = false;
  request.chan = chan;
  if (!c.udtCtlConn) c.udtCtlConn = CreateUDT(c.myNetInfo.localPort, t_.isSender_ ? 0 : 1, 2, chan);
  if (!c.udtCtlConn) {
    P2PLog::Write(kP2PError, "[CMxChanMan::DoGetPublicAddr]Invalid connection(UDT)(pXanUdtConn is null)!");
    return;
  }
  // With no front ports nothing is sent, though the local IP and the connection are already set
  // up.
  if (t_.frontPorts_.empty()) return;
  // Front ports are used round robin: with two ports, the first call sends to port 0 and leaves
  // the index at 1, the next sends to port 1 and wraps back to 0; an index left past a shorter
  // list restarts at 0.
  if (c.frontPortIndex >= t_.frontPorts_.size()) c.frontPortIndex = 0;
  const uint16_t port = t_.frontPorts_[c.frontPortIndex];
  c.udtCtlConn->SetTarget(t_.frontIp_, port);
  RequestPacket packet(GetPublicAddr::kUri, request);
  c.udtCtlConn->SendUdp(packet);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::DoGetPublicAddr](%s)(puid:%u,chan:%u)(%uX)(%s)Request my public info from main imlinkd(%s:%u).",
      t_.RoleText(), t_.puid_, chan, 1u, c.chanId.c_str(), t_.frontIp_.c_str(), port);
  c.frontPortIndex = (c.frontPortIndex + 1) % t_.frontPorts_.size();
}

void MxDirectPath::OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link) {
  (void)link;
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  // The UDT mask is taken from every answer, duplicates included; only the first answer moves the
  // channel on.
  c.udtMask = res.udtMask;
  if (c.publicAddrReceived) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetPublicAddr](%s)(puid:%u,chan:%u)Have gotten my public info,miss it.(%s)",
                  t_.RoleText(), t_.puid_, res.chan, c.chanId.c_str());
    return;
  }
  c.publicAddrReceived = 1;
  c.phase = kPhasePublicAddr;
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnGetPublicAddr](%s)(puid:%u,chan:%u)Receive my info(public:%s:%u,local:%s:%u,udtmask:0x%02X).(%s)",
      t_.RoleText(), t_.puid_, res.chan, res.publicIp.c_str(), res.publicPort, c.myNetInfo.localIp.c_str(),
      c.myNetInfo.localPort, res.udtMask, c.chanId.c_str());
  c.UninstallConnChanTimer(kTimerPublicRetry);
  c.myNetInfo.publicIp = res.publicIp;
  c.myNetInfo.publicPort = res.publicPort;
  // The sender announces its addresses to the peer and then waits for the peer's answer before
  // probing.
  if (t_.isSender_) {
    PrepareTransmit req;
    req.transferId = c.chanId;
    req.own = c.myNetInfo;
    req.localIps = t_.myLocalIps_;
    req.pconn = res.pconn;
    req.chan = res.chan;
    t_.SendTransmitMessage(PrepareTransmit::kUri, req);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnGetPublicAddr](sender)(puid:%u,chan:%u)Success to send prepare transmit to the receiver.",
        t_.puid_, res.chan);
    return;
  }
  // The receiver answers with its own addresses and starts probing at once, with a connect-retry
  // timer running.
  PrepareTransmitRes answer;
  answer.own = c.myNetInfo;
  answer.localIps = t_.myLocalIps_;
  answer.pconn = res.pconn;
  answer.chan = res.chan;
  t_.SendTransmitMessage(PrepareTransmitRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnGetPublicAddr](receiver)(puid:%u,chan:%u)Success to send prepare transmit res to the sender.",
      t_.puid_, res.chan);
  c.InstallConnChanTimer(kTimerConnectRetry, CXChanMainContext::kRetryMs);
  TryConnect(res.chan, 1, false);
}

// Keeps the peer's local IP list free of duplicates and empty entries, capped at
// `kMaxPeerLocalIps` (16); once full, further IPs are dropped silently.
void MxDirectPath::AddPeerLocalIp(const std::string& ip) {
  if (ip.empty() || t_.peerLocalIps_.size() >= CMxChanMan::kMaxPeerLocalIps) return;
  if (std::find(t_.peerLocalIps_.begin(), t_.peerLocalIps_.end(), ip) == t_.peerLocalIps_.end())
    t_.peerLocalIps_.push_back(ip);
}

// Taking the channel id from the request comes before `BindUdtConns`, so the connections are bound
// under the peer's id.
void MxDirectPath::OnPrepareTransmit(PrepareTransmit& req) {
  if (!t_.ValidChan(req.chan)) return;
  CXChanMainContext& c = t_.chans_[req.chan];
  c.chanId = req.transferId;
  c.BindUdtConns();
  P2PLog::Write(kP2PInfo, "#(1)#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::OnPrepareTransmit](%s)(puid:%u,chan:%u)Request to setup xan transmition.",
                t_.RoleText(), t_.puid_, req.chan);
  // Releasing the channel's content and clearing the set-wide peer IP list come before the
  // request's IPs are added, so the list holds only this request's addresses, and the other
  // channels see the same new list.
  c.ReleaseChanContent();
  t_.peerLocalIps_.clear();
  for (const std::string& ip : req.localIps) AddPeerLocalIp(ip);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnPrepareTransmit](%s)(puid:%u,chan:%u)Receive peer ip inform(local(%s:%u),public(%s:%u)).",
      t_.RoleText(), t_.puid_, req.chan, Joined(t_.peerLocalIps_).c_str(), req.own.localPort, req.own.publicIp.c_str(),
      req.own.publicPort);
  c.phase = kPhasePeerAddr;
  // The sender only notes the peer's addresses here; the receiver takes the peer's addresses and
  // restarts its direct path from scratch.
  if (t_.isSender_) return;
  c.peerNetInfo = req.own;
  StartXanProcess(req.chan);
}

void MxDirectPath::OnPrepareTransmitRes(PrepareTransmitRes& res) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  // Once the channel is connected, a late or repeated answer is ignored.
  if (c.connected) return;
  c.phase = kPhasePeerAddr;
  P2PLog::Write(kP2PInfo,
                "[CMxChanMan::OnPrepareTransmitRes](%s)(puid:%u,chan:%u)Got peer info(local(%s:%u),public(%s:%u)).",
                t_.RoleText(), t_.puid_, res.chan, res.own.localIp.c_str(), res.own.localPort, res.own.publicIp.c_str(),
                res.own.publicPort);
  if (!t_.isSender_) return;
  // A public address already learned, for example from a probe in `OnTransmitConnect`, is not
  // overwritten.
  if (c.peerNetInfo.publicPort == 0) {
    c.peerNetInfo.publicIp = res.own.publicIp;
    c.peerNetInfo.publicPort = res.own.publicPort;
  }
  // If the peer's local port is already known, the new IPs are only merged in; otherwise the list
  // is replaced and the local IP and port are taken from the answer.
  if (c.peerNetInfo.localPort != 0) {
    for (const std::string& ip : res.localIps) AddPeerLocalIp(ip);
  } else {
    t_.peerLocalIps_.clear();
    for (const std::string& ip : res.localIps) AddPeerLocalIp(ip);
    c.peerNetInfo.localIp = res.own.localIp;
    c.peerNetInfo.localPort = res.own.localPort;
  }
  c.InstallConnChanTimer(kTimerConnectRetry, CXChanMainContext::kRetryMs);
  TryConnect(res.chan, 1, false);
}

// Relay modes are handed to the relay path; LAN and WAN send `count` probes to each of the peer's
// local IPs at its local port, then `count` more to its public address.
void MxDirectPath::TryConnect(uint16_t chan, uint32_t count, bool useUdt) {
  CXChanMainContext& c = t_.chans_[chan];
  if (c.connected) return;
  if (c.mode == kModeBridge) return t_.relayPath_->TryConnectBridge(chan, count, useUdt);
  if (c.mode == kModeLinkd) return t_.relayPath_->TryConnectLinkd(chan, count, useUdt);
  if (c.mode != kModeLan && c.mode != kModeWan) {
    P2PLog::Write(kP2PError, "[CMxChanMan::TryConnect]Invalid transmit method(%u)!", static_cast<unsigned>(c.mode));
    return;
  }
  TransmitConnect probe;
  probe.fromIp = c.myNetInfo.localIp;
  probe.fromPort = c.myNetInfo.localPort;
  probe.blockSize = TransmitConnectBody::kLanBlockSize;
  probe.pconn = false;
  const uint8_t bit = c.mode == kModeLan ? GetPublicAddrRes::kUdtLan : GetPublicAddrRes::kUdtWan;
  // UDT is offered only when the public-address answer allowed it for this mode and an earlier
  // connect from the peer agreed on it; the agreement is recorded in `OnTransmitConnect`.
  probe.udt = (c.udtMask & bit) != 0 && c.udtAgreed == 1;
  probe.chan = chan;
  // The phase moves to connect even when the control connection is missing and nothing is sent.
  c.phase = kPhaseConnect;
  if (!c.udtCtlConn) {
    P2PLog::Write(kP2PError, "[CMxChanMan::TryConnect]Invalid connection(UDT)(pSrvUdtConn is null)!");
    return;
  }
  // Probes to local IPs carry the local address and LAN block size; with two peer IPs and a
  // `count` of 2 this sends four local probes.
  for (const std::string& ip : t_.peerLocalIps_) {
    c.udtCtlConn->SetTarget(ip, c.peerNetInfo.localPort);
    for (uint32_t i = 0; i < count; ++i) c.SendTransmitDataXLink(kNoSeqId, TransmitConnect::kUri, probe, false);
    P2PLog::Write(kP2PInfo, "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)(%uX)Local:From(%s:%u,%s,size-%u)-->(%s:%u)",
                  t_.RoleText(), t_.puid_, chan, count, probe.fromIp.c_str(), probe.fromPort, probe.udt ? "UDT" : "UDP",
                  probe.blockSize, ip.c_str(), c.peerNetInfo.localPort);
  }
  const PeerNetInfo& peer = c.peerNetInfo;
  // No public probe goes out when the peer's public IP is unknown or equals its local IP, since
  // the local probes already reached that address.
  if (peer.publicIp.empty() || peer.publicIp == peer.localIp) return;
  probe.fromIp = c.myNetInfo.publicIp;
  probe.fromPort = c.myNetInfo.publicPort;
  probe.blockSize = TransmitConnectBody::kWanBlockSize;
  c.udtCtlConn->SetTarget(peer.publicIp, peer.publicPort);
  for (uint32_t i = 0; i < count; ++i) c.SendTransmitDataXLink(kNoSeqId, TransmitConnect::kUri, probe, false);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)(%uX)Public:From(%s:%u,%s,size-%u)-->(%s:%u)",
                t_.RoleText(), t_.puid_, chan, count, probe.fromIp.c_str(), probe.fromPort, probe.udt ? "UDT" : "UDP",
                probe.blockSize, peer.publicIp.c_str(), peer.publicPort);
}

// An IP counts as announced when it matches the channel's peer public or local IP, or any entry in
// the set-wide peer local list; an empty IP never does.
bool MxDirectPath::IsAnnouncedPeerIp(const CXChanMainContext& c, const std::string& ip) const {
  if (ip.empty()) return false;
  if (ip == c.peerNetInfo.publicIp || ip == c.peerNetInfo.localIp) return true;
  return std::find(t_.peerLocalIps_.begin(), t_.peerLocalIps_.end(), ip) != t_.peerLocalIps_.end();
}

void MxDirectPath::OnTransmitConnect(TransmitConnect& req, LinkBase* link) {
  if (!t_.ValidChan(req.chan)) return;
  CXChanMainContext& c = t_.chans_[req.chan];
  TransmitAccept answer;
  answer.transferId = "maxchan";
  answer.pconn = req.pconn;
  answer.chan = req.chan;
  const std::string srcIp = SourceIp(link);
  const uint16_t srcPort = SourcePort(link);
  // Relay paths skip the address check and answer with the peer's block size and no UDT; the first
  // connect on a channel marks it connected and ready.
  if (c.mode == kModeBridge || c.mode == kModeLinkd) {
    const bool bridge = c.mode == kModeBridge;
    answer.udt = false;
    answer.blockSize = req.blockSize;
    c.phase = bridge ? 13 : 24;
    c.hasPendingAccept = false;
    if (!c.connected) {
      P2PLog::Write(kP2PInfo,
                    "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)Start transmit data,%s connection ready.",
                    t_.RoleText(), t_.puid_, req.chan, bridge ? "Bridge" : "Linkd");
      c.connected = 1;
      c.phase = bridge ? kPhaseBridgeReady : kPhaseLinkdReady;
      t_.ChanReady2Transmit(req.chan, CMxChanMan::kNoRescue);
    }
    // For a UDP relay (kind 0), the current connection must be UDT and is pointed back at the
    // relay target before the accept is sent; a TCP or missing connection gets no answer.
    if ((bridge ? c.bridgeKind : c.linkdKind) == 0) {
      P2PConnection* conn = c.GetXChanCurrentConn();
      if (!conn || conn->isTcp()) {
        P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitConnect]Invalid %s connection(UDT)!",
                      bridge ? "bridge" : "linkd");
        return;
      }
      static_cast<UDTConnection*>(conn)->SetTarget(c.targetIp, c.targetPort);
    }
    c.SendTransmitDataXLink(kNoSeqId, TransmitAccept::kUri, answer, false);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)%s:Receive transmit connect from %s(peer:%u,ip:%s:%u,blocksize:%u).",
        t_.RoleText(), t_.puid_, req.chan, bridge ? "Bridge" : "Linkd", bridge ? "bridge" : "linkd", t_.puid_,
        srcIp.c_str(), srcPort, req.blockSize);
    return;
  }
  if (c.mode != kModeLan && c.mode != kModeWan) {
    P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitConnect]Invalid transmit method(%u)!",
                  static_cast<unsigned>(c.mode));
    return;
  }
  // Only an address the peer announced may become the data target.
  if (!IsAnnouncedPeerIp(c, srcIp)) {
    P2PLog::Write(
        kP2PWarn,
        "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)Drop transmit connect from unannounced address(%s:%u)!",
        t_.RoleText(), t_.puid_, req.chan, srcIp.c_str(), srcPort);
    return;
  }
  c.phase = kPhaseConnect;
  c.blockSize = req.blockSize;
  // A private `fromIp` marks a LAN probe: the LAN block size and local address are used, and the
  // real source becomes the peer's local address and joins the peer IP list.
  if (IsPrivateIp(req.fromIp)) {
    c.blockSize = TransmitConnectBody::kLanBlockSize;
    answer.fromIp = c.myNetInfo.localIp;
    answer.fromPort = c.myNetInfo.localPort;
    AddPeerLocalIp(srcIp);
    c.peerNetInfo.localIp = srcIp;
    c.peerNetInfo.localPort = srcPort;
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)Update peer local info(ip-%s:%u).",
                  t_.RoleText(), t_.puid_, req.chan, srcIp.c_str(), srcPort);
  } else {
    answer.fromIp = c.myNetInfo.publicIp;
    answer.fromPort = c.myNetInfo.publicPort;
    c.peerNetInfo.publicIp = srcIp;
    c.peerNetInfo.publicPort = srcPort;
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)Update peer public info(ip-%s:%u).",
                  t_.RoleText(), t_.puid_, req.chan, srcIp.c_str(), srcPort);
  }
  answer.blockSize = c.blockSize;
  const uint8_t bit = c.mode == kModeLan ? GetPublicAddrRes::kUdtLan : GetPublicAddrRes::kUdtWan;
  // UDT is used only if the peer asked for it and the mask allows it for this mode; the result is
  // stored so later probes from `TryConnect` offer UDT only when both sides agreed.
  answer.udt = req.udt && (c.udtMask & bit) != 0;
  c.udtAgreed = answer.udt ? 1 : 0;
  if (!c.udtCtlConn) {
    P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitConnect]Invalid connection(UDT)!");
    return;
  }
  c.udtCtlConn->SetTarget(srcIp, srcPort);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)Receive transmit connect from XAN(peer:%u,%s,ip:%s:%u,blocksize:%u).",
      t_.RoleText(), t_.puid_, req.chan, t_.puid_, answer.udt ? "UDT" : "UDP", srcIp.c_str(), srcPort, c.blockSize);
  // The sender, or a channel already connected, answers at once; a receiver that is not yet
  // connected keeps the accept and sends it from `OnTransmitAccept`, once its own probe has been
  // accepted.
  if (t_.isSender_ || c.connected) {
    c.SendTransmitDataXLink(kNoSeqId, TransmitAccept::kUri, answer, false);
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnTransmitConnect](puid:%u,chan:%u,%s)Send transmit accept to peer.",
                  t_.puid_, req.chan, t_.RoleText());
    c.hasPendingAccept = false;
  } else {
    c.pendingAccept = answer;
    c.hasPendingAccept = true;
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnTransmitConnect]Waiting to send transmit accept(peer:%u,%s),since (receiver->sender) connection isn't ready",
        t_.puid_, srcIp.c_str());
  }
  if (!c.connected) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnTransmitConnect](%s)(puid:%u,chan:%u)Try transmit connect since new peer inform.",
                  t_.RoleText(), t_.puid_, req.chan);
    // A running retry timer is stopped and installed again, so the next retry counts from this new
    // peer information.
    if (c.TimerRunning(kTimerConnectRetry)) {
      c.UninstallConnChanTimer(kTimerConnectRetry);
      c.InstallConnChanTimer(kTimerConnectRetry);
    }
    TryConnect(req.chan, 1, false);
  }
}

void MxDirectPath::OnTransmitAccept(TransmitAccept& res, LinkBase* link) {
  const std::string srcIp = SourceIp(link);
  const uint16_t srcPort = SourcePort(link);
  if (!t_.ValidChan(res.chan)) {
    P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitAccept]Receive transmit accept from XAN(ip:%s:%u).", srcIp.c_str(),
                  srcPort);
    return;
  }
  CXChanMainContext& c = t_.chans_[res.chan];
  // Only LAN and WAN accepts are checked against the announced addresses; relay accepts arrive
  // through the relay.
  if ((c.mode == kModeLan || c.mode == kModeWan) && !IsAnnouncedPeerIp(c, srcIp)) {
    P2PLog::Write(
        kP2PWarn,
        "[CMxChanMan::OnTransmitAccept](%s)(puid:%u,chan:%u)Drop transmit accept from unannounced address(%s:%u)!",
        t_.RoleText(), t_.puid_, res.chan, srcIp.c_str(), srcPort);
    return;
  }
  // Both timers stop on every accept that gets past the address check, duplicates included, before
  // the duplicate check returns.
  c.UninstallConnChanTimer(kTimerConnectRetry);
  c.UninstallConnChanTimer(kTimerXanTimeout);
  if (c.connected) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnTransmitAccept](%s)(puid:%u,chan:%u)Have received tranmist accept from,miss it.",
                  t_.RoleText(), t_.puid_, res.chan);
    return;
  }
  c.connected = 1;
  c.blockSize = res.blockSize;
  switch (c.mode) {
    case kModeLan:
    case kModeWan: {
      P2PLog::Write(
          kP2PInfo,
          "[CMxChanMan::OnTransmitAccept](%s)(puid:%u,chan:%u)XAN:Receive tranmist accept from(UDP,peer:%u,%s,ip:%s:%u,blocksize:%u).",
          t_.RoleText(), t_.puid_, res.chan, t_.puid_, res.udt ? "UDT" : "UDP", srcIp.c_str(), srcPort, res.blockSize);
      // The block size follows the peer's claimed `fromIp`, but the mode follows the real source
      // address.
      c.blockSize = IsPrivateIp(res.fromIp) ? TransmitConnectBody::kLanBlockSize : TransmitConnectBody::kWanBlockSize;
      c.phase = kPhaseAccept;
      c.targetIp = srcIp;
      c.targetPort = srcPort;
      c.mode = IsPrivateIp(srcIp) ? kModeLan : kModeWan;
      // A channel ghosted more than once for LAN silence is forced onto WAN: with a count of 2, a
      // private source still gives WAN mode, the WAN block size and a report with code 35.
      if (c.lanNodataCount > 1) {
        c.mode = kModeWan;
        c.blockSize = TransmitConnectBody::kWanBlockSize;
        t_.Report(res.chan, 35, kCategoryChan, "force_wan");
        P2PLog::Write(
            kP2PInfo,
            "[CMxChanMan::OnTransmitAccept](show)(%s)(puid:%u,chan:%u)Force wan transmit incase vpn or wirelan(lan nodata times:%u).",
            t_.RoleText(), t_.puid_, res.chan, c.lanNodataCount);
      }
      // With UDT agreed the channel is not ready yet: the sender connects UDT and sends
      // `TransmitUDTConnect`, and readiness comes with the UDT handshake; the receiver waits for
      // the sender's UDT connect.
      if (res.udt && c.udtAgreed) {
        if (t_.isSender_ && c.udtCtlConn) {
          const bool lan = c.mode == kModeLan;
          c.udtCtlConn->SetTarget(c.targetIp, c.targetPort);
          c.udtCtlConn->ConnectUdt(c.targetIp, c.targetPort, lan ? 1 : 0, c.relayKey);
          TransmitUDTConnect udt;
          udt.pconn = res.pconn;
          udt.chan = res.chan;
          c.SendTransmitDataXLink(kNoSeqId, TransmitUDTConnect::kUri, udt, false);
          P2PLog::Write(
              kP2PInfo,
              "[CMxChanMan::OnTransmitAccept](1X)(puid:%u,chan:%u,key:0x%X,%s):Connecting to udt server(%s:%u).",
              t_.puid_, res.chan, c.relayKey, lan ? "LAN" : "WAN", c.targetIp.c_str(), c.targetPort);
        } else {
          P2PLog::Write(kP2PInfo, "[CMxChanMan::OnTransmitAccept](%s)(puid:%u,chan:%u)Waiting UDT client to connect.",
                        t_.RoleText(), t_.puid_, res.chan);
        }
      } else {
        P2PLog::Write(kP2PInfo,
                      "[CMxChanMan::OnTransmitAccept](%s)(puid:%u,chan:%u)Start transmit data,XAN connection ready.",
                      t_.RoleText(), t_.puid_, res.chan);
        c.phase = kPhaseXanReady;
        t_.ChanReady2Transmit(res.chan, CMxChanMan::kNoRescue);
      }
      // Here a receiver sends the accept it held back in `OnTransmitConnect`, now that its own
      // probe has been accepted, aimed at the address this accept came from.
      if (!t_.isSender_ && c.hasPendingAccept) {
        if (!c.udtCtlConn) {
          P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitAccept]Invalid XAN connection(UDP)!");
          return;
        }
        c.udtCtlConn->SetTarget(srcIp, srcPort);
        c.SendTransmitDataXLink(kNoSeqId, TransmitAccept::kUri, c.pendingAccept, false);
        P2PLog::Write(
            kP2PInfo,
            "[CMxChanMan::OnTransmitAccept](%uX)XAN(puid:%u,chan:%u,%s)Send transmit accept to peer(ip:%s:%u,blocksize:%u).",
            1u, t_.puid_, res.chan, t_.RoleText(), srcIp.c_str(), srcPort, c.pendingAccept.blockSize);
        c.hasPendingAccept = false;
      }
      break;
    }
    // Relay channels always use the WAN block size and become ready at once.
    case kModeBridge:
      c.blockSize = TransmitConnectBody::kWanBlockSize;
      c.phase = kPhaseBridgeReady;
      t_.ChanReady2Transmit(res.chan, CMxChanMan::kNoRescue);
      break;
    case kModeLinkd:
      c.blockSize = TransmitConnectBody::kWanBlockSize;
      c.phase = kPhaseLinkdReady;
      t_.ChanReady2Transmit(res.chan, CMxChanMan::kNoRescue);
      break;
    default:
      P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitAccept]Invalid transmit method(%u)!",
                    static_cast<unsigned>(c.mode));
      break;
  }
}

void MxDirectPath::OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link) {
  (void)link;
  if (!t_.ValidChan(req.chan)) return;
  CXChanMainContext& c = t_.chans_[req.chan];
  P2PLog::Write(kP2PInfo,
                "[CMxChanMan::OnTransmitUDTConnect](%s)(puid:%u,chan:%u)Receive udt connect request from sender.",
                t_.RoleText(), t_.puid_, req.chan);
  // Only the first UDT connect marks the channel ready; LAN and WAN record transport 2, relays
  // record kind 2, and an unknown mode is logged and not made ready.
  if (!c.udtConnected) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnTransmitUDTConnect](%s)(puid:%u,chan:%u)Start transmit data,udt connection ready.",
                  t_.RoleText(), t_.puid_, req.chan);
    c.udtConnected = 1;
    bool known = true;
    if (c.mode == kModeLan || c.mode == kModeWan) {
      c.xanTransport = 2;
      c.phase = kPhaseXanReady;
    } else if (c.mode == kModeBridge) {
      c.bridgeKind = 2;
      c.phase = 18;
    } else if (c.mode == kModeLinkd) {
      c.linkdKind = 2;
      c.phase = 29;
    } else {
      known = false;
      P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitUDTConnect]Invalid transmit method(%u)!",
                    static_cast<unsigned>(c.mode));
    }
    if (known) t_.ChanReady2Transmit(req.chan, CMxChanMan::kNoRescue);
  }
  // An answer goes back for every UDT connect, repeats included, so a sender that sends it again
  // is answered again.
  TransmitUDTAccept answer;
  answer.transferId = req.transferId;
  answer.pconn = req.pconn;
  answer.chan = req.chan;
  t_.chans_[req.chan].SendTransmitDataXLink(kNoSeqId, TransmitUDTAccept::kUri, answer, false);
}

void MxDirectPath::OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTransmitUDTAccept](%s)(puid:%u,chan:%u)Success to receive udt tranmist accept from(%s:%u).",
      t_.RoleText(), t_.puid_, res.chan, SourceIp(link).c_str(), SourcePort(link));
  // Unlike `OnTransmitUDTConnect`, any mode other than bridge or linkd is taken as the direct path
  // here.
  if (!c.udtConnected) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnTransmitUDTAccept](%s)(puid:%u,chan:%u)Start transmit data,udt connection ready.",
                  t_.RoleText(), t_.puid_, res.chan);
    c.udtConnected = 1;
    if (c.mode == kModeBridge) {
      c.bridgeKind = 2;
      c.phase = 18;
    } else if (c.mode == kModeLinkd) {
      c.linkdKind = 2;
      c.phase = 29;
    } else {
      c.xanTransport = 2;
      c.phase = kPhaseXanReady;
    }
    t_.ChanReady2Transmit(res.chan, CMxChanMan::kNoRescue);
  }
  // These run on every accept, so a repeated accept leaves the flag and the XAN transport set as
  // before.
  c.udtConnected = 1;
  if (c.mode == kModeLan || c.mode == kModeWan) c.xanTransport = 2;
}

}  // namespace protocol::p2p
