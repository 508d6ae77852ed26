// The single-channel transfer's direct path (public addresses, the peer's
// local addresses, UDP probes) and the handshake on every path.

#include "p2p/single_channel/direct_path.h"

#include <algorithm>

#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/net/p2p_connection.h"
#include "p2p/net/udt_connection.h"
#include "p2p/single_channel/relay_path.h"
#include "platform/strand/strand.h"

namespace protocol::p2p {
namespace {

// Caps the peer's local address list. TryConnect sends a burst to each entry, so the cap limits
// the local-side probes of one call to 16 times its count.
constexpr size_t kMaxPeerLocalIps = 16;

// The arriving link may be null. Then the IP is empty and the port is 0, and IsAnnouncedPeerIp
// rejects the empty IP.
std::string SourceIp(LinkBase* link) { return link ? strand::IpToText(link->getIp()) : std::string(); }
uint16_t SourcePort(LinkBase* link) { return link ? link->getPort() : 0; }

std::string Joined(const std::vector<std::string>& ips) {
  std::string out;
  for (const std::string& ip : ips) {
    if (!out.empty()) out += ",";
    out += ip;
  }
  return out;
}

}  // namespace

// ---- the direct path ----

void DirectPath::StartXanProcess(ConnContext& c) {
  // Only the prepared-connection context arms the setup timer. After that, both contexts reset the
  // port index and reload the front server's address and ports from the callbacks, so each restart
  // begins at the first port. Without a callback the port list stays empty, and DoGetPublicAddr
  // then sends nothing.
  if (c.pconn()) t_.InstallTransmitTimer(P2PTransmission::kTimerPConnSetup);
  c.portIndex = 0;
  t_.frontIp_.clear();
  t_.frontPorts_.clear();
  if (t_.frontAddress_) t_.frontAddress_(t_.frontIp_, t_.frontPorts_);
  t_.slaveIp_ = t_.slaveAddress_ ? t_.slaveAddress_() : std::string();
  // Any earlier UDT control is closed and replaced, so the new attempt gets a fresh one on the
  // context's own local port.
  if (c.udtCtl) {
    c.udtCtl->Close();
    c.udtCtl = nullptr;
  }
  c.udtCtl = t_.CreateUDT(c, c.own.localPort, 2);
  // The retry timer is armed before the first request goes out. OnGetPublicAddr uninstalls it when
  // the first accepted reply arrives.
  t_.InstallTransmitTimer(c.pconn() ? P2PTransmission::kTimerPConnPublicRetry : P2PTransmission::kTimerPublicRetry);
  DoGetPublicAddr(c);
}

// Reads the local addresses again on every call, so a retry picks up interface changes. The first
// address becomes c.own.localIp, which is sent to the front servers and later to the peer.
void DirectPath::DoGetPublicAddr(ConnContext& c) {
  t_.ownLocalIps_.clear();
  GetLocalIP(t_.ownLocalIps_);
  // Falling back to loopback keeps c.own.localIp and the address lists sent to the peer from being
  // empty.
  if (t_.ownLocalIps_.empty()) t_.ownLocalIps_.push_back("127.0.0.1");
  c.own.localIp = t_.ownLocalIps_.front();
  // A null control, for example after a failed creation in StartXanProcess, gets one more creation
  // attempt here. If that attempt also fails, this round sends nothing.
  if (!c.udtCtl) c.udtCtl = t_.CreateUDT(c, c.own.localPort, 2);
  if (!c.udtCtl) {
    P2PLog::Write(kP2PError, "[P2PTransmission::DoGetPublicAddr]Invalid connection(UDT)(pXanUdtConn is null)!");
    return;
  }
  if (t_.frontPorts_.empty()) return;
  // Wraps the index in case the port list got shorter since the last call.
  if (c.portIndex >= t_.frontPorts_.size()) c.portIndex = 0;
  GetPublicAddr request;
  request.localIp = c.own.localIp;
  request.localPort = c.own.localPort;
  request.transferId = t_.desc_.guid;
  request.pconn = c.pconn();
  const uint16_t port = t_.frontPorts_[c.portIndex];
  auto* udt = static_cast<UDTConnection*>(c.udtCtl);
  udt->SetTarget(t_.frontIp_, port);
  // Sends three copies by plain UDP and tracks no replies here. OnGetPublicAddr ignores the extra
  // replies through gotPublic.
  for (int i = 0; i < 3; ++i) {
    RequestPacket packet(GetPublicAddr::kUri, request);
    udt->SendUdp(packet);
  }
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::DoGetPublicAddr]%s(3X)-(%s)Request my public info from main imlinkd(%s:%u).",
                c.name.c_str(), t_.desc_.guid.c_str(), t_.frontIp_.c_str(), port);
  // The slave server gets the same request on the same port index, so either server's answer can
  // complete the step.
  if (!t_.slaveIp_.empty()) {
    udt->SetTarget(t_.slaveIp_, port);
    for (int i = 0; i < 3; ++i) {
      RequestPacket packet(GetPublicAddr::kUri, request);
      udt->SendUdp(packet);
    }
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::DoGetPublicAddr]%s(3X)-(%s)Request my public info from slave imlinkd(%s:%u).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.slaveIp_.c_str(), port);
  }
  // Round-robin over the ports. With ports {a,b,c}, successive calls use a, b, c, a, so each retry
  // tries the next port.
  c.portIndex = (c.portIndex + 1) % t_.frontPorts_.size();
}

// The normal context passes at any phase. The prepared context passes only while its phase is 7 or
// lower; past that, the warning is logged and the caller drops the message.
bool DirectPath::PublicAddrCheck(ConnContext& c, const char* handler) {
  if (!c.pconn() || c.phase <= 7) return true;
  P2PLog::Write(kP2PWarn, "[P2PTransmission::%s]%s(%s):Mismatch transmit phase(%u),miss request!", handler,
                c.name.c_str(), t_.desc_.guid.c_str(), c.phase);
  return false;
}

void DirectPath::OnGetPublicAddr(GetPublicAddrRes& res, LinkBase*) {
  ConnContext& c = t_.Ctx(res.pconn);
  // The mask is stored before the duplicate check, so a repeated reply still updates the UDT bits
  // that TryConnect and OnTransmitConnect read.
  t_.udtMask_ = res.udtMask;
  if (c.gotPublic) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetPublicAddr]%s(%s):Have gotten my public info,miss it.",
                  c.name.c_str(), t_.desc_.guid.c_str());
    return;
  }
  if (!PublicAddrCheck(c, "OnGetPublicAddr")) return;
  c.gotPublic = true;
  c.phase = 1;
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::OnGetPublicAddr]%s(%s):Receive my info(public-%s:%u,local-%s:%u,udtmask:0x%02X).",
                c.name.c_str(), t_.desc_.guid.c_str(), res.publicIp.c_str(), res.publicPort, c.own.localIp.c_str(),
                c.own.localPort, res.udtMask);
  t_.UninstallTransmitTimer(c.pconn() ? P2PTransmission::kTimerPConnPublicRetry : P2PTransmission::kTimerPublicRetry);
  c.own.publicIp = res.publicIp;
  c.own.publicPort = res.publicPort;
  // The sender announces its addresses and starts probing only later, in PreTransmitRes, once the
  // receiver's addresses arrive. The receiver already took the sender's addresses in PreTransmit,
  // so it answers and probes at once: three copies to each address, with a 1000 ms connect-retry
  // timer.
  if (t_.desc_.sender) {
    PrepareTransmit req;
    req.transferId = t_.desc_.guid;
    req.own = c.own;
    req.localIps = t_.ownLocalIps_;
    req.pconn = c.pconn();
    t_.SendTransmitMessage(PrepareTransmit::kUri, req);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetPublicAddr]%sSuccess to send prepare transmit to the receiver.",
                  c.name.c_str());
    return;
  }
  PrepareTransmitRes answer;
  answer.own = c.own;
  answer.localIps = t_.ownLocalIps_;
  answer.pconn = c.pconn();
  t_.SendTransmitMessage(PrepareTransmitRes::kUri, answer);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetPublicAddr]%sSuccess to send prepare transmit res to the sender.",
                c.name.c_str());
  t_.InstallTransmitTimer(c.pconn() ? P2PTransmission::kTimerPConnConnectRetry : P2PTransmission::kTimerConnectRetry,
                          1000);
  TryConnect(c, 3);
}

// Skips empty addresses, skips anything past the 16-entry cap, and skips duplicates. First-arrival
// order is kept, and that is the order in which TryConnect probes.
void DirectPath::AddPeerLocalIp(const std::string& ip) {
  if (ip.empty() || t_.peerLocalIps_.size() >= kMaxPeerLocalIps) return;
  if (std::find(t_.peerLocalIps_.begin(), t_.peerLocalIps_.end(), ip) == t_.peerLocalIps_.end())
    t_.peerLocalIps_.push_back(ip);
}

void DirectPath::PreTransmit(PrepareTransmit& req) {
  ConnContext& c = t_.Ctx(req.pconn);
  P2PLog::Write(kP2PInfo, "[PreTransmit]%s(%s):Got peer info(local(%s:%u),public(%s:%u)).", c.name.c_str(),
                t_.desc_.guid.c_str(), Joined(req.localIps).c_str(), req.own.localPort, req.own.publicIp.c_str(),
                req.own.publicPort);
  // Only the receiver acts on this. The sender just logs it.
  if (t_.desc_.sender) return;
  // A prepared-connection request that arrives after the normal transfer has started is ignored.
  if (req.pconn && t_.normalStarted_) return;
  // The sender connects anew only when it held no prepared connection at the
  // acceptance: the one this side took over carries nothing and never will.
  if (!req.pconn && c.connected) t_.DropTakenOverConnection();
  // The peer's list is rebuilt from this request alone, and c.peer is taken from it as a whole.
  // StartXanProcess then fetches this side's public address, and OnGetPublicAddr sends the answer.
  t_.peerLocalIps_.clear();
  for (const std::string& ip : req.localIps) AddPeerLocalIp(ip);
  c.phase = 2;
  c.peer = req.own;
  StartXanProcess(c);
}

void DirectPath::PreTransmitRes(PrepareTransmitRes& res) {
  ConnContext& c = t_.Ctx(res.pconn);
  // A connected context ignores late replies, so an address that already worked is not
  // overwritten.
  if (c.connected) return;
  if (res.pconn && t_.normalStarted_) {
    P2PLog::Write(kP2PWarn,
                  "[P2PTransmission::PreTransmitRes]%s(%s):Miss prepareRes,since transmit in normal progress!",
                  c.name.c_str(), t_.desc_.guid.c_str());
    return;
  }
  if (!PublicAddrCheck(c, "PreTransmitRes")) return;
  c.phase = 2;
  P2PLog::Write(kP2PInfo, "[PreTransmitRes]%s(%s):Got peer info(local(%s:%u),public(%s:%u)).", c.name.c_str(),
                t_.desc_.guid.c_str(), res.own.localIp.c_str(), res.own.localPort, res.own.publicIp.c_str(),
                res.own.publicPort);
  // Only the sender goes on to record addresses and probe.
  if (!t_.desc_.sender) return;
  // A non-zero port means an address is already recorded, for example by OnTransmitConnect from a
  // probe's source, and that address is kept. The reply fills only what is still unset. Its local
  // IPs are appended when a local port exists; otherwise they replace the list.
  if (c.peer.publicPort == 0) {
    c.peer.publicIp = res.own.publicIp;
    c.peer.publicPort = res.own.publicPort;
  }
  if (c.peer.localPort != 0) {
    for (const std::string& ip : res.localIps) AddPeerLocalIp(ip);
  } else {
    t_.peerLocalIps_.clear();
    for (const std::string& ip : res.localIps) AddPeerLocalIp(ip);
    c.peer.localIp = res.own.localIp;
    c.peer.localPort = res.own.localPort;
  }
  t_.InstallTransmitTimer(c.pconn() ? P2PTransmission::kTimerPConnConnectRetry : P2PTransmission::kTimerConnectRetry,
                          1000);
  TryConnect(c, 3);
}

// Does nothing once connected. Bridge and linkd contexts are handed to the relay path, and any
// other unknown method is logged and dropped.
void DirectPath::TryConnect(ConnContext& c, uint32_t count) {
  if (c.connected) return;
  if (c.method != ConnContext::kLan && c.method != ConnContext::kWan) {
    if (c.method == ConnContext::kBridge || c.method == ConnContext::kLinkd) {
      t_.relayPath_->TryConnectRelay(c, count);
    } else {
      P2PLog::Write(kP2PError, "[P2PTransmission::TryConnect]%sInvalid transmit method(%u)!", c.name.c_str(), c.method);
    }
    return;
  }
  // Phase 3 marks probing, whether this side started the probe or answered one in
  // OnTransmitConnect.
  c.phase = 3;
  TransmitConnect probe;
  probe.transferId = t_.desc_.guid;
  probe.pconn = c.pconn();
  // UDT is asked for only when the front server's mask has the bit for this method and udtAllowed
  // is set. OnTransmitConnect overwrites udtAllowed with whatever it last granted.
  const uint8_t bit = c.method == ConnContext::kLan ? GetPublicAddrRes::kUdtLan : GetPublicAddrRes::kUdtWan;
  probe.udt = (t_.udtMask_ & bit) != 0 && c.udtAllowed;
  if (!c.udtCtl) {
    P2PLog::Write(kP2PError, "[P2PTransmission::TryConnect]%sInvalid connection(UDT)(pUdtConn is null)!",
                  c.name.c_str());
    return;
  }
  auto* udt = static_cast<UDTConnection*>(c.udtCtl);
  probe.fromIp = c.own.localIp;
  probe.fromPort = c.own.localPort;
  // Local probes carry the LAN block size and the public probe carries the WAN size.
  // OnTransmitConnect on the other side chooses by whether fromIp is private.
  probe.blockSize = TransmitConnectBody::kLanBlockSize;
  for (const std::string& ip : t_.peerLocalIps_) {
    udt->SetTarget(ip, c.peer.localPort);
    for (uint32_t i = 0; i < count; ++i) t_.Send(kNoSeqId, TransmitConnect::kUri, probe, c);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::TryConnect]%s(%uX)Local:From(%s:%u,%s,size-%u)-->(%s:%u)",
                  c.name.c_str(), count, probe.fromIp.c_str(), probe.fromPort, probe.udt ? "UDT" : "UDP",
                  probe.blockSize, ip.c_str(), c.peer.localPort);
  }
  // The public probe is skipped when the peer gave no public address, or when its public address
  // equals its local one.
  if (c.peer.publicIp.empty() || c.peer.publicIp == c.peer.localIp) return;
  probe.fromIp = c.own.publicIp;
  probe.fromPort = c.own.publicPort;
  probe.blockSize = TransmitConnectBody::kWanBlockSize;
  udt->SetTarget(c.peer.publicIp, c.peer.publicPort);
  for (uint32_t i = 0; i < count; ++i) t_.Send(kNoSeqId, TransmitConnect::kUri, probe, c);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::TryConnect]%s(%uX)Public:From(%s:%u,%s,size-%u)-->(%s:%u)", c.name.c_str(),
                count, probe.fromIp.c_str(), probe.fromPort, probe.udt ? "UDT" : "UDP", probe.blockSize,
                c.peer.publicIp.c_str(), c.peer.publicPort);
}

// An empty IP never matches, even if the peer announced an empty public IP.
bool DirectPath::IsAnnouncedPeerIp(const ConnContext& c, const std::string& ip) const {
  if (ip.empty()) return false;
  if (ip == c.peer.publicIp || ip == c.peer.localIp) return true;
  return std::find(t_.peerLocalIps_.begin(), t_.peerLocalIps_.end(), ip) != t_.peerLocalIps_.end();
}

void DirectPath::StartDataPhase(ConnContext& c, const char* how) {
  // The prepared context moves to keep-alive instead of data. Only the normal context starts
  // progress.
  if (c.pconn()) {
    t_.StartKeepAliveProcess();
    return;
  }
  P2PLog::Write(kP2PInfo, "%s(%s):Start transmit data,%s connection ready.", "[P2PTransmission::StartDataPhase]",
                t_.desc_.guid.c_str(), how);
  t_.StartProgress();
}

void DirectPath::OnTransmitConnect(TransmitConnect& req, LinkBase* link) {
  ConnContext& c = t_.Ctx(req.pconn);
  TransmitAccept answer;
  answer.transferId = req.transferId;
  answer.pconn = req.pconn;
  // A probe with another transfer's guid is dropped before any state changes.
  if (req.transferId != t_.desc_.guid) {
    P2PLog::Write(kP2PError, "[P2PTransmission::OnTransmitConnect]%sInvalid guid,(%s)!=(%s)!", c.name.c_str(),
                  req.transferId.c_str(), t_.desc_.guid.c_str());
    return;
  }
  if (c.method != ConnContext::kLan && c.method != ConnContext::kWan) {
    if (c.method == ConnContext::kBridge || c.method == ConnContext::kLinkd) {
      t_.relayPath_->AnswerRelayConnect(c, req, link);
    } else {
      P2PLog::Write(kP2PError, "[P2PTransmission::OnTransmitConnect]%sInvalid transmit method(%u)!", c.name.c_str(),
                    c.method);
    }
    return;
  }
  // The recorded peer address and the reply target come from the packet's observed source, not
  // from req.fromIp. A port rewritten by NAT is therefore what gets stored.
  const std::string srcIp = SourceIp(link);
  const uint16_t srcPort = SourcePort(link);
  // Only an address the peer announced may become the data target.
  if (!IsAnnouncedPeerIp(c, srcIp)) {
    P2PLog::Write(kP2PWarn,
                  "[P2PTransmission::OnTransmitConnect]%s(%s):Drop transmit connect from unannounced address(%s:%u)!",
                  c.name.c_str(), t_.desc_.guid.c_str(), srcIp.c_str(), srcPort);
    return;
  }
  c.phase = 3;
  c.blockSize = req.blockSize;
  if (IsPrivateIp(req.fromIp)) {
    c.blockSize = TransmitConnectBody::kLanBlockSize;
    answer.fromIp = c.own.localIp;
    answer.fromPort = c.own.localPort;
    AddPeerLocalIp(srcIp);
    c.peer.localIp = srcIp;
    c.peer.localPort = srcPort;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitConnect]%sUpdate peer local info(ip-%s:%u).", c.name.c_str(),
                  srcIp.c_str(), srcPort);
  } else {
    answer.fromIp = c.own.publicIp;
    answer.fromPort = c.own.publicPort;
    c.peer.publicIp = srcIp;
    c.peer.publicPort = srcPort;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitConnect]%sUpdate peer public info(ip-%s:%u).", c.name.c_str(),
                  srcIp.c_str(), srcPort);
  }
  answer.blockSize = c.blockSize;
  const uint8_t bit = c.method == ConnContext::kLan ? GetPublicAddrRes::kUdtLan : GetPublicAddrRes::kUdtWan;
  // UDT is granted only when the peer asked for it and this side's mask allows it. The result goes
  // into udtAllowed, so later probes from this side ask for the same.
  answer.udt = req.udt && (t_.udtMask_ & bit) != 0;
  c.udtAllowed = answer.udt;
  if (!c.udtCtl) {
    P2PLog::Write(kP2PError, "[P2PTransmission::OnTransmitConnect]Invalid connection(UDT)!");
    return;
  }
  // Points the control at the probe's source, so the accept is sent back there now or later.
  static_cast<UDTConnection*>(c.udtCtl)->SetTarget(srcIp, srcPort);
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnTransmitConnect]%s(%s):Receive transmit connect from XAN(peer:%u,%s,ip:%s:%u,blocksize:%u).",
      c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, answer.udt ? "UDT" : "UDP", srcIp.c_str(), srcPort,
      c.blockSize);
  // The sender answers at once. The receiver answers at once only if it is already connected;
  // otherwise it parks the accept in pendingAccept, and OnTransmitAccept sends it when this side's
  // own probe is accepted.
  if (t_.desc_.sender || c.connected) {
    t_.Send(kNoSeqId, TransmitAccept::kUri, answer, c);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitConnect]%s(%s):Send transmit accept to peer(peer:%u,%s).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, srcIp.c_str());
    c.hasPendingAccept = false;
  } else {
    c.pendingAccept = answer;
    c.hasPendingAccept = true;
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTransmitConnect]%s(%s):Waiting to send transmit accept(peer:%u,%s),since (receiver->sender) connection isn't ready",
        c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, srcIp.c_str());
  }
  if (!c.connected) {
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::OnTransmitConnect]%s(%s):Try transmit connect since new peer inform(peer:%u,%s).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, srcIp.c_str());
    // A running retry timer restarts at 1000 ms, so the next retry is counted from this new
    // address. A timer that is not installed is left off, and a single probe follows.
    const uint32_t retry = c.pconn() ? P2PTransmission::kTimerPConnConnectRetry : P2PTransmission::kTimerConnectRetry;
    if (t_.timers_[retry]) {
      t_.UninstallTransmitTimer(retry);
      t_.InstallTransmitTimer(retry, 1000);
    }
    TryConnect(c, 1);
  }
}

void DirectPath::OnTransmitAccept(TransmitAccept& res, LinkBase* link) {
  ConnContext& c = t_.Ctx(res.pconn);
  const std::string srcIp = SourceIp(link);
  const uint16_t srcPort = SourcePort(link);
  // The address check applies only to direct methods; relay accepts skip it.
  if ((c.method == ConnContext::kLan || c.method == ConnContext::kWan) && !IsAnnouncedPeerIp(c, srcIp)) {
    P2PLog::Write(kP2PWarn,
                  "[P2PTransmission::OnTransmitAccept]%s(%s):Drop transmit accept from unannounced address(%s:%u)!",
                  c.name.c_str(), t_.desc_.guid.c_str(), srcIp.c_str(), srcPort);
    return;
  }
  // Both timers are removed before the connected check, so a duplicate accept still clears them.
  t_.UninstallTransmitTimer(c.pconn() ? P2PTransmission::kTimerPConnConnectRetry : P2PTransmission::kTimerConnectRetry);
  t_.UninstallTransmitTimer(c.pconn() ? P2PTransmission::kTimerPConnDirect : P2PTransmission::kTimerDirectTimeout);
  if (c.connected) {
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::OnTransmitAccept](%s)Have received tranmist accept from(peer:%u),miss it.",
                  t_.desc_.guid.c_str(), t_.desc_.uid);
    return;
  }
  if (c.method != ConnContext::kLan && c.method != ConnContext::kWan) {
    if (c.method == ConnContext::kBridge || c.method == ConnContext::kLinkd) {
      t_.relayPath_->AcceptRelay(c, res, link);
    } else {
      P2PLog::Write(kP2PError, "[P2PTransmission::OnTransmitAccept]%sInvalid transmit method(%u)!", c.name.c_str(),
                    c.method);
    }
    return;
  }
  // The peer's block size appears only in the log. It is then replaced according to whether the
  // peer's fromIp is private.
  c.connected = true;
  c.blockSize = res.blockSize;
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnTransmitAccept]%sXAN(%s):Receive tranmist accept from(UDP,peer:%u,%s,ip:%s:%u,blocksize:%u).",
      c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, res.udt ? "UDT" : "UDP", srcIp.c_str(), srcPort,
      res.blockSize);
  c.blockSize = IsPrivateIp(res.fromIp) ? TransmitConnectBody::kLanBlockSize : TransmitConnectBody::kWanBlockSize;
  c.phase = 4;
  c.targetIp = srcIp;
  c.targetPort = srcPort;
  // The method is raised to LAN when the source is private and never lowered here. The source also
  // becomes the data target.
  if (IsPrivateIp(srcIp)) c.method = ConnContext::kLan;
  // Plain UDP starts the data phase now. A sender with UDT connects to the target and sends
  // TransmitUDTConnect three times. A receiver with UDT waits for that connect in
  // OnTransmitUDTConnect.
  if (!res.udt || !c.udtAllowed) {
    P2PLog::Write(kP2PInfo, "[OnTransmitAccept]%s(%s):%s UDP connection ready.", c.name.c_str(), t_.desc_.guid.c_str(),
                  c.method == ConnContext::kWan ? "WAN" : "LAN");
    StartDataPhase(c, "XAN");
  } else if (t_.desc_.sender && c.udtCtl) {
    const bool lan = c.method == ConnContext::kLan;
    auto* udt = static_cast<UDTConnection*>(c.udtCtl);
    udt->SetTarget(c.targetIp, c.targetPort);
    udt->ConnectUdt(c.targetIp, c.targetPort, lan ? 1 : 0, 0);
    TransmitUDTConnect connect;
    connect.transferId = t_.desc_.guid;
    connect.pconn = c.pconn();
    for (int i = 0; i < 3; ++i) t_.Send(kNoSeqId, TransmitUDTConnect::kUri, connect, c);
    P2PLog::Write(kP2PInfo, "[OnTransmitAccept](3X)%s(%s)(%s):Connecting to UDT server(%s:%u).", c.name.c_str(),
                  t_.desc_.guid.c_str(), lan ? "LAN" : "WAN", c.targetIp.c_str(), c.targetPort);
  } else {
    P2PLog::Write(kP2PInfo, "[OnTransmitAccept]%s(%s):Waiting UDT client to connect.", c.name.c_str(),
                  t_.desc_.guid.c_str());
  }
  // The accept parked by OnTransmitConnect on the receiver goes to this accept's source, three
  // times, and only when its guid matches this transfer.
  if (!t_.desc_.sender && c.hasPendingAccept && c.pendingAccept.transferId == t_.desc_.guid) {
    if (!c.udtCtl) {
      P2PLog::Write(kP2PError, "[P2PTransmission::OnTransmitAccept]%sInvalid XAN connection(UDP)!", c.name.c_str());
      return;
    }
    static_cast<UDTConnection*>(c.udtCtl)->SetTarget(srcIp, srcPort);
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTransmitAccept](3X)%sXAN(%s):Send transmit accept to peer(peer:%u,%s,ip:%s:%u,blocksize:%u).",
        c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.pendingAccept.udt ? "UDT" : "UDP", srcIp.c_str(),
        srcPort, c.pendingAccept.blockSize);
    for (int i = 0; i < 3; ++i) t_.Send(kNoSeqId, TransmitAccept::kUri, c.pendingAccept, c);
    c.hasPendingAccept = false;
  }
}

void DirectPath::OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase*) {
  ConnContext& c = t_.Ctx(req.pconn);
  P2PLog::Write(kP2PInfo, "[OnTransmitUDTConnect]%s(%s):Receive UDT connect request from sender.", c.name.c_str(),
                t_.desc_.guid.c_str());
  if (req.transferId != t_.desc_.guid) {
    P2PLog::Write(kP2PError, "[OnTransmitUDTConnect]%sInvalid Guid(%s)-(%s)!", c.name.c_str(), req.transferId.c_str(),
                  t_.desc_.guid.c_str());
    return;
  }
  // The sender sends its connect three times, and every copy gets an accept. udtReady makes sure
  // only the first copy starts the data phase.
  c.udtState = 2;
  const bool first = !c.udtReady;
  c.udtReady = true;
  TransmitUDTAccept answer;
  answer.transferId = req.transferId;
  answer.pconn = req.pconn;
  t_.Send(kNoSeqId, TransmitUDTAccept::kUri, answer, c);
  if (first) StartDataPhase(c, "XAN(UDT)");
}

void DirectPath::OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link) {
  ConnContext& c = t_.Ctx(res.pconn);
  P2PLog::Write(kP2PInfo, "[OnTransmitUDTAccept]%s(%s)(%s):Success to receive UDT tranmist accept from(%s:%u).",
                c.name.c_str(), t_.desc_.guid.c_str(), c.method == ConnContext::kLan ? "LAN" : "WAN",
                SourceIp(link).c_str(), SourcePort(link));
  // This handler checks no guid. Like the connect handler, it starts the data phase only on the
  // first arrival.
  c.udtState = 2;
  const bool first = !c.udtReady;
  c.udtReady = true;
  if (first) StartDataPhase(c, "XAN(UDT)");
}

}  // namespace protocol::p2p
