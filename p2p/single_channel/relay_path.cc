// The single-channel transfer's relay paths: asking imlbs for a p2pbridge or
// a p2plinkd, logging in to it over UDP and TCP on both carriers, telling the
// peer, the linkd forwarding context, and the handshake through the relay.
//
// Relay logins carry the user's account strings, so they go only to relays
// that imlbs named to this transfer: a receiver checks the bridge a sender
// names against an imlbs answer before it logs in, and always asks imlbs for
// its own linkd.

#include "p2p/single_channel/direct_path.h"
#include "p2p/single_channel/relay_path.h"

#include <algorithm>

#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/net/p2p_connection.h"
#include "p2p/net/relay_login.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/udt_connection.h"
#include "platform/strand/strand.h"
#include "platform/strand/strand_p2p.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

// Transport codes carried in imlbs answers and in the TransmitVia messages. TransportName and
// every `== kTransportTcp` test treat any value other than 1 as UDP.
constexpr uint32_t kTransportUdp = 0;
constexpr uint32_t kTransportTcp = 1;
// Interval in milliseconds that is passed to the connect-retry timer whenever a relay handshake
// runs over UDP. TCP relays get no retry timer here.
constexpr uint32_t kRelayRetryMs = 2000;

// Only the value 1 prints "TCP", so an unknown transport code is logged as UDP.
const char* TransportName(uint32_t t) { return t == kTransportTcp ? "TCP" : "UDP"; }
// A null link yields an empty string and port 0. UpdateTarget and the login logs can therefore
// pass a missing link without checking it.
std::string SourceIp(LinkBase* link) { return link ? strand::IpToText(link->getIp()) : std::string(); }
uint16_t SourcePort(LinkBase* link) { return link ? link->getPort() : 0; }

}  // namespace

// ---- checks and connections ----

bool RelayPath::BridgeCheck(const ConnContext& c, const char* handler) {
  // A context without a pconn is never gated. One with a pconn must be in the bridge phases
  // 10..17, which OnTransmitViaBridge (10) and OnGetBridge (11) set. Anything else is a stale
  // answer and is dropped.
  if (!c.pconn() || (c.phase >= 10 && c.phase <= 17)) return true;
  P2PLog::Write(kP2PWarn, "[P2PTransmission::%s]%s(%s):Mismatch transmit phase(%u),miss request!", handler,
                c.name.c_str(), t_.desc_.guid.c_str(), c.phase);
  return false;
}

bool RelayPath::LinkdCheck(const ConnContext& c, const char* handler) {
  // Same gate as BridgeCheck for the linkd phases 20..28, which run from OnTransmitViaLinkd (20)
  // to AcceptRelay (25).
  if (!c.pconn() || (c.phase >= 20 && c.phase <= 28)) return true;
  P2PLog::Write(kP2PWarn, "[P2PTransmission::%s]%s(%s):Mismatch transmit phase(%u),miss request!", handler,
                c.name.c_str(), t_.desc_.guid.c_str(), c.phase);
  return false;
}

void RelayPath::DeleteTcpConns(ConnContext& c, bool ctl, bool cnc) {
  // Index 0 is the CTL slot and 1 is the CNC slot. The pointer is taken by reference so the slot
  // itself is nulled after Close. A flag that is false, or a slot that is already empty, is
  // skipped, so repeated calls do nothing.
  for (int i = 0; i < 2; ++i) {
    P2PConnection*& conn = i == 0 ? c.tcpCtl : c.tcpCnc;
    if (!(i == 0 ? ctl : cnc) || !conn) continue;
    // The id is read before Close so that the log line can still report it afterwards.
    const int cid = conn->GetConnId();
    conn->Close();
    conn = nullptr;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::DeleteTcpConns]%s(%s):Success to delete connection(TCP,%s)(cid:%d).",
                  c.name.c_str(), t_.desc_.guid.c_str(), i == 0 ? "CTL" : "CNC", cid);
  }
}

void RelayPath::DeleteUdtConns(ConnContext& c, bool ctl, bool cnc) {
  // Mirrors DeleteTcpConns for the UDT pair. Callers pass (x, !x) to keep exactly one of the two
  // carriers after one of them has answered.
  for (int i = 0; i < 2; ++i) {
    P2PConnection*& conn = i == 0 ? c.udtCtl : c.udtCnc;
    if (!(i == 0 ? ctl : cnc) || !conn) continue;
    const int cid = conn->GetConnId();
    conn->Close();
    conn = nullptr;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::DeleteUdtConns]%s(%s):Success to delete connection(UDT,%s)(cid:%d).",
                  c.name.c_str(), t_.desc_.guid.c_str(), i == 0 ? "CTL" : "CNC", cid);
  }
}

P2PConnection* RelayPath::GetSingleTcpConn(ConnContext& c) {
  // Returns the connection only when exactly one carrier is left. With both slots filled or both
  // empty it returns null, so callers treat "both still open" the same as "none".
  if (c.tcpCtl && !c.tcpCnc) return c.tcpCtl;
  if (c.tcpCnc && !c.tcpCtl) return c.tcpCnc;
  return nullptr;
}

P2PConnection* RelayPath::GetSingleUdtConn(ConnContext& c) {
  // Null unless login answers or transport choices have already pruned the pair down to one.
  // TryConnectRelay and DoRequestCreateFwContext rely on that pruning having happened.
  if (c.udtCtl && !c.udtCnc) return c.udtCtl;
  if (c.udtCnc && !c.udtCtl) return c.udtCnc;
  return nullptr;
}

void RelayPath::RecreateAllTcpConns(ConnContext& c) {
  // Old connections are closed first, so after this call both slots hold fresh TCP connections
  // that are not yet connected. Each one routes its data to the transmission's dispatcher.
  DeleteTcpConns(c, true, true);
  for (int i = 0; i < 2; ++i) {
    auto* conn = new TCPConnection(P2PConnection::kNoChannel);
    conn->SetDataHandler(&t_.dispatcher_, &t_);
    (i == 0 ? c.tcpCtl : c.tcpCnc) = conn;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::__CreateTCP](%s):cid:%d.", t_.desc_.guid.c_str(), conn->GetConnId());
  }
}

void RelayPath::RecreateAllUdtConns(ConnContext& c) {
  DeleteUdtConns(c, true, true);
  // Both on fresh ports: the old socket's port may still be closing in Strand.
  c.udtCtl = t_.CreateUDT(c, c.own.localPort, 0);
  if (!c.udtCtl) {
    P2PLog::Write(kP2PError, "[P2PTransmission::RecreateAllUdtConns]%sFailed to create connection(UDT,CTL)!",
                  c.name.c_str());
  }
  // Port 0 is passed in a variable, presumably because CreateUDT takes the port by reference. This
  // CNC socket gets whatever port CreateUDT picks. Either slot may end up null; the failure is
  // only logged.
  uint16_t port = 0;
  c.udtCnc = t_.CreateUDT(c, port, 0);
  if (!c.udtCnc) {
    P2PLog::Write(kP2PError, "[P2PTransmission::RecreateAllUdpConns]%sFailed to create connection(UDP,CNC)!",
                  c.name.c_str());
  }
}

void RelayPath::SetRelayTarget(ConnContext& c) {
  // Only retargets when a single UDT connection is left, so the packets that follow go to the
  // relay address recorded by UpdateTarget.
  if (P2PConnection* udt = GetSingleUdtConn(c)) static_cast<UDTConnection*>(udt)->SetTarget(c.targetIp, c.targetPort);
}

void RelayPath::UpdateTarget(ConnContext& c, const std::string& redirectIp, LinkBase* link, const char* handler) {
  // A non-empty redirect from the relay replaces the source IP, but the port always comes from the
  // link that delivered the answer. For example, an empty redirect and an answer from port 5000
  // sets the target to that link's IP and port 5000.
  const std::string ip = redirectIp.empty() ? SourceIp(link) : redirectIp;
  const uint16_t port = SourcePort(link);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::%s]%s(%s):Update tareget ip(%s:%u)->(%s:%u).", handler, c.name.c_str(),
                t_.desc_.guid.c_str(), c.targetIp.c_str(), c.targetPort, ip.c_str(), port);
  c.targetIp = ip;
  c.targetPort = port;
}

// ---- imlbs ----

void RelayPath::DoGetP2PBridgeFrmImlbs(ConnContext& c) {
  // Tells imlbs which bridge to leave out: the one this context already uses, or else the last
  // bridge any context got. On the first request both are 0.
  const uint32_t except = c.bridgeId ? c.bridgeId : t_.lastBridgeId;
  if (t_.relay_.getBridge) t_.relay_.getBridge(t_.desc_.guid, except, c.pconn());
}

void RelayPath::DoGetP2PLinkdFrmImlbs(ConnContext& c) {
  GetP2PLinkd request;
  request.transferId = t_.desc_.guid;
  // linkdGid is the id of the linkd from the previous answer, so a repeated request asks imlbs for
  // a different one.
  request.except = c.linkdGid;
  request.route.pconn = c.pconn();
  // The answer comes back by the transfer id: no peer, channel or role.
  request.route.peerUid = 0;
  request.route.chan = kNoChan;
  request.route.sender = false;
  if (t_.relay_.toImServer) t_.relay_.toImServer(GetP2PLinkd::kUri, request);
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::DoGetP2PLinkdFrmImlbs]%s(%s):Request available p2pLinkd from imlbs,except(%u).",
                c.name.c_str(), t_.desc_.guid.c_str(), c.linkdGid);
}

// ---- logins ----

RelayLoginLog RelayPath::LoginLog(const ConnContext& c) const {
  // Shared log prefixes for both relay kinds. The "3X" head matches the three UDP sends that
  // LoginUdp asks for.
  RelayLoginLog log;
  log.cls = "P2PTransmission";
  log.head = c.name + "(" + t_.desc_.guid + "):";
  log.udpSentHead = c.name + "(3X:" + t_.desc_.guid + ")";
  return log;
}

void RelayPath::LoginUdp(ConnContext& c, const RelayLogin& login) {
  // The login goes out three times on the CTL or the CNC UDT socket. The callback, whenever
  // SendUdpRelayLogin invokes it, deletes only the socket this login used and leaves the other
  // carrier alone.
  SendUdpRelayLogin(static_cast<UDTConnection*>(login.ctl ? c.udtCtl : c.udtCnc), login, 3, LoginLog(c),
                    [&] { DeleteUdtConns(c, login.ctl, !login.ctl); });
}

void RelayPath::LoginTcp(ConnContext& c, const RelayLogin& login) {
  // A sender's relay connection announces the files before it logs in.
  auto announce = [this](TCPConnection* tcp) {
    // Receivers skip the announcement entirely. A sender describes the peer, the path, the total
    // size and the file names; the names pointer is null when the list is empty.
    if (!t_.desc_.sender) return;
    strand::CP2PAppSendParam param;
    param.peerUid = t_.desc_.uid;
    param.path = t_.desc_.path;
    param.names = t_.item_.names.empty() ? nullptr : &t_.item_.names;
    param.totalSize = t_.desc_.size;
    param.transport = 1;
    tcp->ConnSendFile(param);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::__CreateTCP]App send file(puid:%u,path:%s,filetotal:%u,totalsize:%llu).",
                  t_.desc_.uid, platform::Utf16ToUtf8(t_.desc_.path).c_str(),
                  static_cast<uint32_t>(t_.item_.names.size()), static_cast<unsigned long long>(t_.desc_.size));
  };
  // The deletion callback closes only the TCP connection this login used, and the announce
  // callback is handed along with it.
  SendTcpRelayLogin(
      static_cast<TCPConnection*>(login.ctl ? c.tcpCtl : c.tcpCnc), login, t_.ownUid_, t_.desc_.uid, LoginLog(c),
      [&] { DeleteTcpConns(c, login.ctl, !login.ctl); }, announce);
}

// True only when a carrier callback is installed and it returns 2. A missing callback counts as
// not CNC.
bool RelayPath::CncCarrier() const { return t_.relay_.carrier && t_.relay_.carrier() == 2; }

void RelayPath::LoginUdpBridge(ConnContext& c) {
  UdpBridgeLogin login;
  login.uid = t_.ownUid_;
  login.joining = t_.desc_.sender ? 0 : 1;
  if (t_.relay_.account) FillRelayAccounts(login, t_.relay_.account);
  login.transferId = t_.desc_.guid;
  login.pconn = c.pconn();
  login.key = t_.desc_.sender ? 0 : c.relayKey;
  // The bridge address is copied once, so both per-carrier logins use the same snapshot even if
  // c.bridge changes while they are sent.
  const RelayServer info = c.bridge;
  ForBothRelayAddresses(CncCarrier(), [&](bool ctl) {
    login.targetIp = ctl ? info.ctlIp : info.cncIp;
    // Both carriers use the first bridge port for UDP. Only targetIp differs between the CTL and
    // the CNC login.
    LoginUdp(c, {UdpBridgeLogin::kUri, &login, login.targetIp, RelayPortAt(info.ports, 0), ctl, "Bridge"});
  });
}

void RelayPath::LoginTcpBridge(ConnContext& c) {
  TcpBridgeLogin login;
  login.uid = t_.ownUid_;
  if (t_.relay_.account) FillRelayAccounts(login, t_.relay_.account);
  login.transferId = t_.desc_.guid;
  login.pconn = c.pconn();
  const RelayServer info = c.bridge;
  ForBothRelayAddresses(CncCarrier(), [&](bool ctl) {
    // For TCP the ports differ by carrier: CTL dials the first bridge port and CNC dials the
    // second one.
    LoginTcp(c, {TcpBridgeLogin::kUri, &login, ctl ? info.ctlIp : info.cncIp, RelayPortAt(info.ports, ctl ? 0 : 1), ctl,
                 "bridge"});
  });
}

void RelayPath::LoginUdpLinkd(ConnContext& c) {
  UdpLinkdLogin login;
  login.uid = t_.ownUid_;
  login.joining = t_.desc_.sender ? 0 : 1;
  if (t_.relay_.account) FillRelayAccounts(login, t_.relay_.account);
  login.transferId = t_.desc_.guid;
  login.peerUid = t_.desc_.sender ? 0 : t_.desc_.uid;
  login.peerLinkdSid = t_.desc_.sender ? 0 : c.peerLinkdSid;
  login.pconn = c.pconn();
  login.key = t_.desc_.sender ? 0 : c.relayKey;
  // A linkd has a single ISP, so only one carrier logs in. isp is stored as 1 or 2 in
  // OnGetP2PLinkd, and 2 selects the CNC address.
  const bool cnc = c.linkd.isp == 2;
  login.targetIp = cnc ? c.linkd.cncIp : c.linkd.ctlIp;
  // The unused carrier's socket is closed before sending. For example, with isp 2 the CTL socket
  // is deleted and the login goes out on CNC to port index 1.
  DeleteUdtConns(c, cnc, !cnc);
  LoginUdp(c, {UdpLinkdLogin::kUri, &login, login.targetIp, RelayPortAt(c.linkd.ports, cnc ? 1 : 0), !cnc, "Linkd"});
}

void RelayPath::LoginTcpLinkd(ConnContext& c) {
  TcpLinkdLogin login;
  login.uid = t_.ownUid_;
  if (t_.relay_.account) FillRelayAccounts(login, t_.relay_.account);
  login.transferId = t_.desc_.guid;
  login.peerUid = t_.desc_.sender ? 0 : t_.desc_.uid;
  login.peerLinkdSid = t_.desc_.sender ? 0 : c.peerLinkdSid;
  login.pconn = c.pconn();
  const bool cnc = c.linkd.isp == 2;
  // Same single-carrier choice as for UDP: the other TCP connection is closed first.
  DeleteTcpConns(c, cnc, !cnc);
  LoginTcp(c, {TcpLinkdLogin::kUri, &login, cnc ? c.linkd.cncIp : c.linkd.ctlIp,
               RelayPortAt(c.linkd.ports, cnc ? 1 : 0), !cnc, "linkd"});
  // Recording the send stops DoUdpLinkdRelogin from sending the receiver's TCP linkd login again.
  c.linkdTcpLoginSent = true;
}

void RelayPath::DoUdpBridgeRelogin(ConnContext& c) {
  // Each call sends the UDP bridge login again. A receiver also adds one TCP bridge login, but
  // only the first time, guarded by bridgeTcpLoginSent.
  LoginUdpBridge(c);
  if (!t_.desc_.sender && !c.bridgeTcpLoginSent) {
    LoginTcpBridge(c);
    c.bridgeTcpLoginSent = true;
  }
}

void RelayPath::DoUdpLinkdRelogin(ConnContext& c) {
  // The UDP login is skipped only when the linkd offered TCP and the context has no pconn.
  // Otherwise it is resent on every call, and a receiver's TCP login still goes out at most once.
  if (!(c.linkdTcpOffered && !c.pconn())) LoginUdpLinkd(c);
  if (!t_.desc_.sender && !c.linkdTcpLoginSent) LoginTcpLinkd(c);
}

// ---- the bridge ----

void RelayPath::OnGetBridge(const GetBridgeRes& answer) {
  // The answer is routed back by pconn, so it can belong to either the main context or a pconn
  // context.
  ConnContext& c = t_.Ctx(answer.route.pconn);
  RelayServer named;
  named.ctlIp = answer.ctlIp;
  named.cncIp = answer.cncIp;
  named.ports = answer.ports;
  // Every distinct bridge imlbs names is remembered, up to 16 entries. Receivers check the bridges
  // a sender names against this list, and once it is full, newly named bridges are no longer
  // recorded.
  if (std::find(t_.namedBridges_.begin(), t_.namedBridges_.end(), named) == t_.namedBridges_.end() &&
      t_.namedBridges_.size() < 16) {
    t_.namedBridges_.push_back(named);
  }
  // The imlbs request timer stops for any answer, including one that is later ignored because of
  // its phase or because the receiver was not waiting.
  t_.UninstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerBridgeImlbs, P2PTransmission::kTimerPConnBridgeImlbs));
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetBridge]%s(%s):Receive p2pbridge(%s,%u) info(%s,%s).", c.name.c_str(),
                t_.desc_.guid.c_str(), TransportName(answer.transport), answer.bridgeId, answer.ctlIp.c_str(),
                answer.cncIp.c_str());
  if (!t_.desc_.sender) {
    // A receiver only uses imlbs answers it asked for in OnTransmitViaBridge to check a sender's
    // bridge. Any other answer is recorded and otherwise dropped.
    if (!c.bridgeAwaitingCheck) return;
    c.bridgeAwaitingCheck = false;
    // The check runs after the push above, so a sender's bridge matches when it equals this answer
    // or any bridge recorded earlier. On no match the receiver never logs in and sends the sender
    // nothing.
    if (std::find(t_.namedBridges_.begin(), t_.namedBridges_.end(), c.bridge) == t_.namedBridges_.end()) {
      P2PLog::Write(
          kP2PWarn,
          "[P2PTransmission::OnGetBridge]%s(%s):Give up the bridge the sender named(%s,%s),since imlbs does not know it!",
          c.name.c_str(), t_.desc_.guid.c_str(), c.bridge.ctlIp.c_str(), c.bridge.cncIp.c_str());
      return;
    }
    ReceiverBridgeLogin(c);
    return;
  }
  if (!BridgeCheck(c, "OnGetBridge")) return;
  // Only the first bridge answer in the bridge phases is acted on. Duplicates from retried
  // requests are ignored until gotBridge is cleared elsewhere.
  if (c.gotBridge) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetBridge]%s(%s):Have gotten target p2pbridge,miss it!",
                  c.name.c_str(), t_.desc_.guid.c_str());
    return;
  }
  c.gotBridge = true;
  c.phase = 11;
  DeleteUdtConns(c, true, true);
  RecreateAllUdtConns(c);
  RecreateAllTcpConns(c);
  // The per-bridge flags are reset so that the login answers that follow are judged afresh for
  // this bridge.
  c.bridgeTcpOffered = answer.transport == kTransportTcp ? 1 : 0;
  c.bridgeTcpLogged = false;
  c.bridgeTcpLoginSent = false;
  c.bridgePeerNotified = false;
  c.bridgeId = answer.bridgeId;
  t_.lastBridgeId = answer.bridgeId;
  c.bridge = named;
  // UDP is tried unless the bridge offers only TCP or TCP is forced; a pconn context always tries
  // UDP as well. The TCP login on the following line is sent in every case, so the two race and
  // the login answers pick the winner.
  if ((!c.bridgeTcpOffered && !t_.IsForceBridgeTcp()) || c.pconn()) {
    LoginUdpBridge(c);
    t_.InstallTransmitTimer(
        t_.Kind(c, P2PTransmission::kTimerBridgeUdpLogin, P2PTransmission::kTimerPConnBridgeUdpLogin));
  } else {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetBridge]%sp2pbridge(%s,dip:%s,wip:%s),ForceBridgeTcp(%s).",
                  c.name.c_str(), c.bridgeTcpOffered ? "(TCP)" : "(UDP+TCP)", answer.ctlIp.c_str(),
                  answer.cncIp.c_str(), t_.IsForceBridgeTcp() ? "true" : "false");
  }
  LoginTcpBridge(c);
}

void RelayPath::OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link) {
  ConnContext& c = t_.Ctx(res.pconn);
  // The UDP login timer is removed before the phase check, so even a stale answer stops the
  // retries.
  t_.UninstallTransmitTimer(
      t_.Kind(c, P2PTransmission::kTimerBridgeUdpLogin, P2PTransmission::kTimerPConnBridgeUdpLogin));
  if (!BridgeCheck(c, "OnUdpBridgeLogin")) return;
  c.method = ConnContext::kBridge;
  // Whichever of the UDP or TCP answers arrives first notifies the peer. Any later answer only
  // stops the timer, sets the method and returns.
  if (c.bridgePeerNotified) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnUdpBridgeLogin]%s(%s):Have ready logined to p2pbridge(TCP or UDP)!",
                  c.name.c_str(), t_.desc_.guid.c_str());
    return;
  }
  // The redirect names the address data goes to: CTL stays only when that is
  // where its last datagram came from, otherwise the CNC socket carries it.
  // An empty one names nothing: data goes back where the answer came from,
  // which only the socket that logged in there can reach.
  const bool keepCtl = res.redirectIp.empty() ? c.udtCtl && link == c.udtCtl
                                              : c.udtCtl && strand::IpToText(c.udtCtl->GetPeerIp()) == res.redirectIp;
  // Exactly one UDT socket survives from here on, which is what GetSingleUdtConn and
  // SetRelayTarget expect.
  if (keepCtl) {
    DeleteUdtConns(c, false, true);
  } else {
    DeleteUdtConns(c, true, false);
  }
  if (t_.desc_.sender) {
    // The sender has already pruned its sockets, but it does not notify the peer over UDP. It
    // waits for the TCP login answer instead, unless this is a pconn context.
    if (t_.IsForceBridgeTcp() && !c.pconn()) {
      P2PLog::Write(kP2PWarn,
                    "[P2PTransmission::OnUdpBridgeLogin]Sender forced requesting to transmit by tcp bridge,not udp!");
      return;
    }
    UpdateTarget(c, res.redirectIp, link, "OnUdpBridgeLogin");
    c.bridgePeerNotified = true;
    // The sender keeps the bridge's key and forwards it in TransmitViaBridge. The receiver sends
    // it back in its own UDP bridge login.
    c.relayKey = res.key;
    TransmitViaBridge via;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    via.transport = kTransportUdp;
    via.pconn = c.pconn();
    via.key = res.key;
    t_.SendTransmitMessage(TransmitViaBridge::kUri, via);
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::OnUdpBridgeLogin]%s(%s):Bridge login success,notify peer(%u) via bridge(UDP,%s).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.targetIp.c_str());
    return;
  }
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnUdpBridgeLogin]%s(%s):Delete bridge connections(TCP),since receiver login with bridge(UDP).",
      c.name.c_str(), t_.desc_.guid.c_str());
  // A receiver that succeeded over UDP drops its TCP bridge connections and tells the sender,
  // through the reply, that UDP is the transport.
  DeleteTcpConns(c, true, true);
  UpdateTarget(c, res.redirectIp, link, "OnUdpBridgeLogin");
  c.bridgePeerNotified = true;
  c.bridgeOverTcp = 0;
  TransmitViaBridgeRes answer;
  answer.transport = kTransportUdp;
  answer.pconn = c.pconn();
  answer.chan = 0xFFFF;
  t_.SendTransmitMessage(TransmitViaBridgeRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnUdpBridgeLogin]%s(%s):Bridge login success,notify peer(%u) via bridge res(UDP,%s).",
      c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.targetIp.c_str());
}

bool RelayPath::TakeTcpLogin(ConnContext& c, bool& logged, const char* handler, const char* relay, LinkBase* link) {
  if (logged) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::%s]Have logined to p2p%s(TCP)!", handler, relay);
    return false;
  }
  // The flag is set before pruning, so a second TCP answer for the same relay is ignored.
  logged = true;
  // Keep the connection that answered.
  if (c.tcpCtl && link == c.tcpCtl) {
    DeleteTcpConns(c, false, true);
  } else {
    DeleteTcpConns(c, true, false);
  }
  return true;
}

void RelayPath::OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link) {
  ConnContext& c = t_.Ctx(res.pconn);
  if (!BridgeCheck(c, "OnTcpBridgeLogin")) return;
  c.method = ConnContext::kBridge;
  // Both roles keep only the answering TCP connection, but UDP sockets are left alone at this
  // point for the sender.
  if (!TakeTcpLogin(c, c.bridgeTcpLogged, "OnTcpBridgeLogin", "bridge", link)) return;
  if (t_.desc_.sender) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpBridgeLogin]%s(%s):Success to login bridge(TCP,%s:%u).",
                  c.name.c_str(), t_.desc_.guid.c_str(), SourceIp(link).c_str(), SourcePort(link));
    if (c.bridgePeerNotified) {
      P2PLog::Write(
          kP2PInfo,
          "[P2PTransmission::OnTcpBridgeLogin]%s(%s):Have notified peer(%u) connect to bridge(%s,%s),miss it.",
          c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, res.ctlIp.c_str(), res.cncIp.c_str());
      return;
    }
    // TCP has no redirect, so the target is the address the answer came from.
    UpdateTarget(c, std::string(), link, "OnTcpBridgeLogin");
    c.bridgePeerNotified = true;
    TransmitViaBridge via;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    // Unlike the UDP notice, this one carries no key, because the TCP login does not send one.
    via.transport = kTransportTcp;
    via.pconn = c.pconn();
    t_.SendTransmitMessage(TransmitViaBridge::kUri, via);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpBridgeLogin]%s(%s):Notify peer(%u) connect to bridge(TCP,%s,%s).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, res.ctlIp.c_str(), res.cncIp.c_str());
    return;
  }
  if (c.bridgePeerNotified) {
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTcpBridgeLogin]%s(%s):Have responsed peer(%u)'s connect to bridge(%s,%s),miss it.",
        c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, res.ctlIp.c_str(), res.cncIp.c_str());
    return;
  }
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::OnTcpBridgeLogin]%s(%s):Deleting all connections(UDP),since login with bridge(TCP).",
                c.name.c_str(), t_.desc_.guid.c_str());
  // A receiver on TCP drops every UDP socket and its UDP login timer, so a late UDP answer cannot
  // be acted on.
  DeleteUdtConns(c, true, true);
  t_.UninstallTransmitTimer(
      t_.Kind(c, P2PTransmission::kTimerBridgeUdpLogin, P2PTransmission::kTimerPConnBridgeUdpLogin));
  UpdateTarget(c, std::string(), link, "OnTcpBridgeLogin");
  c.bridgePeerNotified = true;
  c.bridgeOverTcp = 1;
  TransmitViaBridgeRes answer;
  answer.transport = kTransportTcp;
  answer.pconn = c.pconn();
  answer.chan = 0xFFFF;
  t_.SendTransmitMessage(TransmitViaBridgeRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnTcpBridgeLogin]%s(%s):Bridge login success,notify sender(%u) via bridge res(TCP,%s:%u).",
      c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.targetIp.c_str(), c.targetPort);
}

void RelayPath::OnTransmitViaBridgeRes(TransmitViaBridgeRes& res) {
  ConnContext& c = t_.Ctx(res.pconn);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitViaBridgeRes]%s(%s):Receive response via bridge(%s).",
                c.name.c_str(), t_.desc_.guid.c_str(), TransportName(res.transport));
  // Only a sender that has already sent TransmitViaBridge acts on the reply. The receiver's choice
  // of transport decides which of the sender's carriers stay open.
  if (!t_.desc_.sender || !c.bridgePeerNotified) return;
  c.bridgeOverTcp = res.transport == kTransportTcp ? 1 : 0;
  // A UDP reply while TCP is forced is only logged. The sender still goes on with UDP below.
  if (t_.IsForceBridgeTcp() && !c.bridgeOverTcp && !c.pconn()) {
    P2PLog::Write(kP2PWarn,
                  "[P2PTransmission::OnTransmitViaBridgeRes]Mismatch bridge method consult result(ForceTcp,udp)!!!");
  }
  if (c.bridgeOverTcp) {
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTransmitViaBridgeRes]%s(%s):Delete bridge connection(UDP), since receiver login with bridge(TCP).",
        c.name.c_str(), t_.desc_.guid.c_str());
    DeleteUdtConns(c, true, true);
    t_.UninstallTransmitTimer(
        t_.Kind(c, P2PTransmission::kTimerBridgeUdpLogin, P2PTransmission::kTimerPConnBridgeUdpLogin));
  } else {
    DeleteTcpConns(c, true, true);
    // Over UDP a connect-retry timer backs up the three probes. Over TCP the probes are sent
    // without a retry timer.
    t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerConnectRetry, P2PTransmission::kTimerPConnConnectRetry),
                            kRelayRetryMs);
  }
  // Sends the first TransmitConnect probes, three of them when the relay runs over UDP.
  t_.directPath_->TryConnect(c, 3);
}

void RelayPath::OnTransmitViaBridge(TransmitViaBridge& req) {
  ConnContext& c = t_.Ctx(req.pconn);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitViaBridge]%s(%s):Sender notify transmit via bridge(%s:%s,%s).",
                c.name.c_str(), t_.desc_.guid.c_str(), req.ctlIp.c_str(), req.cncIp.c_str(),
                TransportName(req.transport));
  if (t_.desc_.sender) return;
  // Once normal transfer has started, requests for pconn contexts are ignored. The main context
  // can always be redirected to a new bridge.
  if (req.pconn && t_.normalStarted_) return;
  // The receiver's bridge state is reset so that the login answers for this new bridge are handled
  // as first answers.
  c.bridgeTcpLogged = false;
  c.bridgeTcpLoginSent = false;
  c.bridgePeerNotified = false;
  c.connected = false;
  c.udtReady = false;
  c.bridgeOverTcp = req.transport == kTransportTcp ? 1 : 0;
  c.phase = 10;
  c.bridge.ctlIp = req.ctlIp;
  c.bridge.cncIp = req.cncIp;
  c.bridge.ports = req.ports;
  c.relayKey = req.key;
  // A bridge imlbs has already named to this transfer is logged in to at once. Any other bridge
  // waits for an imlbs answer, which OnGetBridge checks.
  if (std::find(t_.namedBridges_.begin(), t_.namedBridges_.end(), c.bridge) != t_.namedBridges_.end()) {
    ReceiverBridgeLogin(c);
    return;
  }
  // The user's login goes only to a bridge imlbs names too.
  c.bridgeAwaitingCheck = true;
  DoGetP2PBridgeFrmImlbs(c);
  // This timer covers the case where imlbs does not answer the check request.
  t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerBridgeImlbs, P2PTransmission::kTimerPConnBridgeImlbs));
}

void RelayPath::ReceiverBridgeLogin(ConnContext& c) {
  // Receiving a bridge ends the receiver's wait for direct connect retries.
  t_.UninstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerConnectRetry, P2PTransmission::kTimerPConnConnectRetry));
  // The transport the sender chose decides this. TCP needs no UDP sockets or UDP login timer, and
  // bridgeTcpLoginSent stops DoUdpBridgeRelogin from repeating the TCP login.
  if (c.bridgeOverTcp) {
    t_.UninstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerPublicRetry, P2PTransmission::kTimerPConnPublicRetry));
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTransmitViaBridge](%s):Delete bridge connections(UDP),since sender request bridge(TCP).",
        t_.desc_.guid.c_str());
    DeleteUdtConns(c, true, true);
    RecreateAllTcpConns(c);
    LoginTcpBridge(c);
    c.bridgeTcpLoginSent = true;
    return;
  }
  // For UDP both kinds are rebuilt, but only the UDP login goes out now. The TCP bridge login
  // follows from DoUdpBridgeRelogin.
  DeleteUdtConns(c, true, true);
  RecreateAllUdtConns(c);
  RecreateAllTcpConns(c);
  LoginUdpBridge(c);
  t_.InstallTransmitTimer(
      t_.Kind(c, P2PTransmission::kTimerBridgeUdpLogin, P2PTransmission::kTimerPConnBridgeUdpLogin));
}

// ---- the linkd ----

void RelayPath::OnGetP2PLinkd(const GetP2PLinkdRes& answer) {
  ConnContext& c = t_.Ctx(answer.route.pconn);
  // As with the bridge, any imlbs answer stops the request timer before the phase check.
  t_.UninstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerLinkdImlbs, P2PTransmission::kTimerPConnLinkdImlbs));
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetP2PLinkd]%s(%s):Receive p2plinkd(%s,%u) info(%s,%s).", c.name.c_str(),
                t_.desc_.guid.c_str(), TransportName(answer.transport), answer.linkdSid, answer.ctlIp.c_str(),
                answer.cncIp.c_str());
  if (!LinkdCheck(c, "OnGetP2PLinkd")) return;
  if (c.gotLinkd) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetP2PLinkd]%s(%s):Have gotten target p2pLinkd,miss it!",
                  c.name.c_str(), t_.desc_.guid.c_str());
    return;
  }
  // The receiver waits for the sender's TransmitViaLinkd before it logs in.
  if (!t_.desc_.sender && c.phase != 20) return;
  c.phase = 21;
  c.gotLinkd = true;
  c.linkdTcpLogged = false;
  c.linkdTcpLoginSent = false;
  c.linkdPeerNotified = false;
  c.linkdTcpOffered = answer.transport == kTransportTcp ? 1 : 0;
  c.linkdGid = answer.linkdGid;
  c.ownLinkdSid = answer.linkdSid;
  c.linkd.ctlIp = answer.ctlIp;
  c.linkd.cncIp = answer.cncIp;
  c.linkd.ports = answer.ports;
  // Any ISP value other than 2 is stored as 1, so the login code only ever sees the CTL or the CNC
  // choice.
  c.linkd.isp = answer.isp == 2 ? 2 : 1;
  DeleteUdtConns(c, true, true);
  RecreateAllTcpConns(c);
  RecreateAllUdtConns(c);
  if (t_.desc_.sender) {
    // The sender does not know the peer's linkd yet. OnTransmitViaLinkdRes fills peerLinkdSid in
    // from the receiver's reply.
    c.peerLinkdSid = 0;
    // Same rule as for the bridge: UDP unless the linkd offers only TCP, with pconn contexts
    // always trying UDP. The TCP login follows in either case.
    if (!c.linkdTcpOffered || c.pconn()) {
      LoginUdpLinkd(c);
      t_.InstallTransmitTimer(
          t_.Kind(c, P2PTransmission::kTimerLinkdUdpLogin, P2PTransmission::kTimerPConnLinkdUdpLogin));
    } else {
      P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetP2PLinkd]p2pLinkd(%s:%s,%s).", answer.ctlIp.c_str(),
                    answer.cncIp.c_str(), TransportName(answer.transport));
    }
    LoginTcpLinkd(c);
    return;
  }
  // The receiver uses TCP when either the linkd offers only TCP or the sender's request chose TCP.
  // Only then is no UDP login timer installed.
  if (c.linkdTcpOffered || c.linkdOverTcp) {
    LoginTcpLinkd(c);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnGetP2PLinkd]p2pLinkd(%s:%s,%s),MethodUsed(%u).", answer.ctlIp.c_str(),
                  answer.cncIp.c_str(), TransportName(answer.transport), c.linkdOverTcp);
    return;
  }
  LoginUdpLinkd(c);
  t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerLinkdUdpLogin, P2PTransmission::kTimerPConnLinkdUdpLogin));
}

void RelayPath::OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link) {
  ConnContext& c = t_.Ctx(res.pconn);
  if (!LinkdCheck(c, "OnUdpLinkdLogin")) return;
  c.method = ConnContext::kLinkd;
  t_.UninstallTransmitTimer(
      t_.Kind(c, P2PTransmission::kTimerLinkdUdpLogin, P2PTransmission::kTimerPConnLinkdUdpLogin));
  // The first linkd answer over either transport notifies the peer. A later one has still stopped
  // the UDP retry timer and set the method by this point.
  if (c.linkdPeerNotified) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnUdpLinkdLogin]%s(%s)Have ready logined to p2plinkd(TCP or UDP)!",
                  c.name.c_str(), t_.desc_.guid.c_str());
    return;
  }
  c.phase = 22;
  if (t_.desc_.sender) {
    // Unlike the bridge case, this return does not depend on pconn. The phase is already 22, but
    // the peer is not notified over UDP.
    if (t_.IsForceBridgeTcp()) {
      P2PLog::Write(kP2PWarn,
                    "[P2PTransmission::OnUdpLinkdLogin]Sender forced requesting to transmit by tcp linkd,not udp!");
      return;
    }
    UpdateTarget(c, res.redirectIp, link, "OnUdpLinkdLogin");
    c.relayKey = res.key;
    TransmitViaLinkd via;
    via.transport = kTransportUdp;
    // The receiver learns this sender's linkd sid here. OnTransmitViaLinkdRes compares it with the
    // sid the receiver sends back.
    via.linkdSid = c.ownLinkdSid;
    via.pconn = c.pconn();
    via.key = res.key;
    t_.SendTransmitMessage(TransmitViaLinkd::kUri, via);
    c.linkdPeerNotified = true;
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::OnUdpLinkdLogin]%s(%s)Linkd login success,notify peer(%u) via linkd(UDP:%u).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.ownLinkdSid);
    return;
  }
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnUdpLinkdLogin]%s(%s):Delete bridge connections(TCP),since receiver login with linkd(UDP).",
      c.name.c_str(), t_.desc_.guid.c_str());
  // The receiver commits to UDP: its TCP connections are closed and the reply reports UDP.
  DeleteTcpConns(c, true, true);
  UpdateTarget(c, res.redirectIp, link, "OnUdpLinkdLogin");
  c.linkdOverTcp = 0;
  c.linkdPeerNotified = true;
  TransmitViaLinkdRes answer;
  answer.transport = kTransportUdp;
  answer.linkdSid = c.ownLinkdSid;
  answer.pconn = c.pconn();
  t_.SendTransmitMessage(TransmitViaLinkdRes::kUri, answer);
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::OnUdpLinkdLogin]%s(%s)Linkd login success,notify peer(%u) my via linkd(UDP:%u) res.",
                c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.ownLinkdSid);
}

void RelayPath::OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link) {
  ConnContext& c = t_.Ctx(res.pconn);
  if (!LinkdCheck(c, "OnTcpLinkdLogin")) return;
  c.method = ConnContext::kLinkd;
  // The first TCP answer wins and the other TCP carrier is closed. Phase 22 marks a linkd login
  // for both roles.
  if (!TakeTcpLogin(c, c.linkdTcpLogged, "OnTcpLinkdLogin", "linkd", link)) return;
  c.phase = 22;
  if (t_.desc_.sender) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpLinkdLogin]%s(%s)Success to login linkd(TCP,%s:%u).",
                  c.name.c_str(), t_.desc_.guid.c_str(), SourceIp(link).c_str(), SourcePort(link));
    if (c.linkdPeerNotified) {
      P2PLog::Write(kP2PInfo,
                    "[P2PTransmission::OnTcpLinkdLogin]%s(%s)Have notified peer(%u) via linkd,mine(%u),miss it.",
                    c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.ownLinkdSid);
      return;
    }
    UpdateTarget(c, std::string(), link, "OnTcpLinkdLogin");
    c.linkdPeerNotified = true;
    TransmitViaLinkd via;
    via.transport = kTransportTcp;
    via.linkdSid = c.ownLinkdSid;
    via.pconn = c.pconn();
    t_.SendTransmitMessage(TransmitViaLinkd::kUri, via);
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpLinkdLogin]%s(%s)Notify peer(%u) via linkd,mine(TCP,%u).",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.ownLinkdSid);
    return;
  }
  if (c.linkdPeerNotified) {
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::OnTcpLinkdLogin]%s(%s)Have responsed peer(%u) via linkd res(mine:%u),miss it.",
                  c.name.c_str(), t_.desc_.guid.c_str(), t_.desc_.uid, c.ownLinkdSid);
    return;
  }
  // A receiver that logged in over TCP drops its UDP sockets and its UDP login timer before
  // replying.
  DeleteUdtConns(c, true, true);
  t_.UninstallTransmitTimer(
      t_.Kind(c, P2PTransmission::kTimerLinkdUdpLogin, P2PTransmission::kTimerPConnLinkdUdpLogin));
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::OnTcpLinkdLogin]%s(%s):Deleting all connections(UDP),since login with linkd(TCP).",
                c.name.c_str(), t_.desc_.guid.c_str());
  UpdateTarget(c, std::string(), link, "OnTcpLinkdLogin");
  c.linkdPeerNotified = true;
  c.linkdOverTcp = 1;
  TransmitViaLinkdRes answer;
  answer.transport = kTransportTcp;
  answer.linkdSid = c.ownLinkdSid;
  answer.pconn = c.pconn();
  t_.SendTransmitMessage(TransmitViaLinkdRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnTcpLinkdLogin]%s(%s)Success to connect linkd(TCP,%u,%s:%u),notify sender(%u) via res.",
      c.name.c_str(), t_.desc_.guid.c_str(), c.ownLinkdSid, c.targetIp.c_str(), c.targetPort, t_.desc_.uid);
}

void RelayPath::OnTransmitViaLinkd(TransmitViaLinkd& req) {
  ConnContext& c = t_.Ctx(req.pconn);
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::OnTransmitViaLinkd]%s(%s)Receive transmit via linkd request.(%s,LinkdSid-%u)",
                c.name.c_str(), t_.desc_.guid.c_str(), TransportName(req.transport), req.linkdSid);
  if (t_.desc_.sender) return;
  // As for the bridge, pconn requests are ignored after normal transfer has started.
  if (req.pconn && t_.normalStarted_) return;
  c.linkdTcpLogged = false;
  c.linkdTcpLoginSent = false;
  c.linkdPeerNotified = false;
  c.connected = false;
  c.udtReady = false;
  // gotLinkd is cleared so that the imlbs answer this request triggers is not dropped as a
  // duplicate.
  c.gotLinkd = false;
  c.linkdOverTcp = req.transport == kTransportTcp ? 1 : 0;
  c.peerLinkdSid = req.linkdSid;
  c.relayKey = req.key;
  // Phase 20 lets OnGetP2PLinkd accept the receiver's imlbs answer.
  c.phase = 20;
  // Direct connect retries stop because the sender has moved to a relay.
  t_.UninstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerPublicRetry, P2PTransmission::kTimerPConnPublicRetry));
  t_.UninstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerConnectRetry, P2PTransmission::kTimerPConnConnectRetry));
  // The receiver always asks imlbs for its own linkd, even though the sender named its own linkd
  // sid.
  DoGetP2PLinkdFrmImlbs(c);
  t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerLinkdImlbs, P2PTransmission::kTimerPConnLinkdImlbs));
}

void RelayPath::OnTransmitViaLinkdRes(TransmitViaLinkdRes& res) {
  ConnContext& c = t_.Ctx(res.pconn);
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::OnTransmitViaLinkdRes]%s(%s)Receive response of request 'transmit by linkd'(%s).",
                c.name.c_str(), t_.desc_.guid.c_str(), TransportName(res.transport));
  // Only a sender that has already sent TransmitViaLinkd acts on the reply. From here on, the
  // receiver's transport decides which carriers stay open.
  if (!t_.desc_.sender || !c.linkdPeerNotified) return;
  c.linkdOverTcp = res.transport == kTransportTcp ? 1 : 0;
  c.peerLinkdSid = res.linkdSid;
  if (c.linkdOverTcp) {
    DeleteUdtConns(c, true, true);
    t_.UninstallTransmitTimer(
        t_.Kind(c, P2PTransmission::kTimerLinkdUdpLogin, P2PTransmission::kTimerPConnLinkdUdpLogin));
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTransmitViaLinkdRes]%s(%s):Delete bridge connection(UDP), since receiver login with bridge(TCP).",
        c.name.c_str(), t_.desc_.guid.c_str());
  } else {
    DeleteTcpConns(c, true, true);
  }
  // When both ends are logged in to the same linkd sid, no forwarding context is requested. The
  // handshake starts at once, with a retry timer only over UDP.
  if (c.peerLinkdSid == c.ownLinkdSid) {
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::OnTransmitViaLinkdRes]%s(%s):Receiver login with same linkd,no need to create context.",
        c.name.c_str(), t_.desc_.guid.c_str());
    if (!c.linkdOverTcp)
      t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerConnectRetry, P2PTransmission::kTimerPConnConnectRetry),
                              kRelayRetryMs);
    c.fwCreated = true;
    t_.directPath_->TryConnect(c, 3);
    return;
  }
  c.fwCreated = false;
  // Different linkds need a forwarding context first. OnFwContextRes starts the handshake once it
  // is created, and the timer covers a missing answer.
  DoRequestCreateFwContext(c);
  t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerContextCreate, P2PTransmission::kTimerPConnContextCreate));
}

void RelayPath::DoRequestCreateFwContext(ConnContext& c) {
  if (c.linkdOverTcp) {
    // This needs exactly one TCP connection. When both or neither are open, nothing is sent and
    // the context-create timer stays installed.
    P2PConnection* tcp = GetSingleTcpConn(c);
    if (!tcp) {
      P2PLog::Write(kP2PError, "[P2PTransmission::DoRequestCreateFwContext]%sInvalid linkd connection(TCP)!!!",
                    c.name.c_str());
      return;
    }
    TcpCreateFwContext context;
    context.transferId = t_.desc_.guid;
    context.uid = t_.ownUid_;
    context.peerUid = t_.desc_.uid;
    context.peerLinkdSid = c.peerLinkdSid;
    context.pconn = c.pconn();
    RequestPacket packet(TcpCreateFwContext::kUri, context);
    tcp->SendPacket(packet);
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::DoRequestCreateFwContext]%sSuccess to send out context create(TCP,%u->%u).",
                  c.name.c_str(), c.ownLinkdSid, c.peerLinkdSid);
    return;
  }
  P2PConnection* conn = GetSingleUdtConn(c);
  if (!conn) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoRequestCreateFwContext]%s(%u)The connection(UDP) is unavailable!",
                  c.name.c_str(), c.method);
    return;
  }
  auto* udt = static_cast<UDTConnection*>(conn);
  // Retargets to the linkd address recorded at login, then sends three copies because UDP may drop
  // some of them.
  udt->SetTarget(c.targetIp, c.targetPort);
  UdpCreateFwContext context;
  context.transferId = t_.desc_.guid;
  context.uid = t_.ownUid_;
  context.peerUid = t_.desc_.uid;
  context.peerLinkdSid = c.peerLinkdSid;
  context.pconn = c.pconn();
  for (int i = 0; i < 3; ++i) {
    RequestPacket packet(UdpCreateFwContext::kUri, context);
    udt->SendUdp(packet);
  }
  P2PLog::Write(kP2PInfo,
                "[P2PTransmission::DoRequestCreateFwContext]%s(3X)Success to send out context create(UDP,%u->%u).",
                c.name.c_str(), c.ownLinkdSid, c.peerLinkdSid);
}

void RelayPath::OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase*) {
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpCreateFwContextRes](%s)Peer linkd sid(%u).", t_.desc_.guid.c_str(),
                res.peerLinkdSid);
  // The TCP and UDP answers share one handler. The flag only picks the log text and whether the
  // UDP retry timer is installed.
  OnFwContextRes(t_.Ctx(res.pconn), false);
}

void RelayPath::OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase*) {
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnUdpCreateFwContextRes](%s)Peer linkd sid(%u).", t_.desc_.guid.c_str(),
                res.peerLinkdSid);
  OnFwContextRes(t_.Ctx(res.pconn), true);
}

void RelayPath::OnFwContextRes(ConnContext& c, bool udp) {
  t_.UninstallTransmitTimer(
      t_.Kind(c, P2PTransmission::kTimerContextCreate, P2PTransmission::kTimerPConnContextCreate));
  // Receivers only stop the timer. The forwarding context matters to the sender, which starts the
  // handshake.
  if (!t_.desc_.sender) return;
  // Duplicate answers, for example one per UDP copy, are logged and dropped once fwCreated is set.
  if (c.fwCreated) {
    if (udp) {
      P2PLog::Write(kP2PInfo, "[P2PTransmission::OnUdpCreateFwContextRes]%s(%s):Have created context, miss it!",
                    c.name.c_str(), t_.desc_.guid.c_str());
    } else {
      P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpCreateFwContextRes]Have created context, miss it!");
    }
    return;
  }
  c.fwCreated = true;
  c.phase = 23;
  if (udp) {
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::OnUdpCreateFwContextRes]%s(%s):Receive context create res from linkd(%u).",
                  c.name.c_str(), t_.desc_.guid.c_str(), c.peerLinkdSid);
    t_.InstallTransmitTimer(t_.Kind(c, P2PTransmission::kTimerConnectRetry, P2PTransmission::kTimerPConnConnectRetry),
                            kRelayRetryMs);
  } else {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTcpCreateFwContextRes]Receive context create res from linkd(%u).",
                  c.peerLinkdSid);
  }
  t_.directPath_->TryConnect(c, 3);
}

// ---- the handshake through a relay ----

void RelayPath::TryConnectRelay(ConnContext& c, uint32_t count) {
  const bool bridge = c.method == ConnContext::kBridge;
  // The receiver never probes over a bridge; it only answers in AnswerRelayConnect. Over a linkd,
  // both roles may probe.
  if (bridge && !t_.desc_.sender) return;
  TransmitConnect probe;
  probe.transferId = t_.desc_.guid;
  probe.pconn = c.pconn();
  probe.udt = false;
  probe.blockSize = TransmitConnectBody::kWanBlockSize;
  // Each relay kind has its own TCP flag, set from the receiver's reply or request.
  const bool tcp = bridge ? c.bridgeOverTcp != 0 : c.linkdOverTcp != 0;
  const char* relay = bridge ? "bridge" : "linkd";
  if (tcp) {
    // Over TCP one probe is sent whatever count is. Delivery on TCP needs no repeats.
    t_.Send(kNoSeqId, TransmitConnect::kUri, probe, c);
    P2PLog::Write(kP2PInfo,
                  "[P2PTransmission::TryConnect]%sSuccess to send transmit connect to receiver(%u),with %s(TCP,%s:%u).",
                  c.name.c_str(), t_.desc_.uid, relay, c.targetIp.c_str(), c.targetPort);
    return;
  }
  // Over UDP the probe needs exactly one socket left after pruning. Otherwise only an error is
  // logged and nothing is sent.
  if (!GetSingleUdtConn(c)) {
    if (bridge) {
      P2PLog::Write(kP2PError, "[P2PTransmission::TryConnect]%s(%s):Invalid bridge connection(UDT)(pUdtConn is null)!",
                    c.name.c_str(), t_.desc_.guid.c_str());
    } else {
      P2PLog::Write(kP2PError, "[P2PTransmission::TryConnect]%sInvalid linkd connection(UDT)(pUdtConn is null)!",
                    c.name.c_str());
    }
    return;
  }
  SetRelayTarget(c);
  // count copies go out, for example 3 from TryConnect. Each copy uses kNoSeqId.
  for (uint32_t i = 0; i < count; ++i) t_.Send(kNoSeqId, TransmitConnect::kUri, probe, c);
  if (bridge) {
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::TryConnect]%s(%uX)Success to send transmit connect to receiver(%u),with bridge(UDP,%s:%u).",
        c.name.c_str(), count, t_.desc_.uid, c.targetIp.c_str(), c.targetPort);
  } else {
    P2PLog::Write(
        kP2PInfo,
        "[P2PTransmission::TryConnect]%s(%uX)Success to send transmit connect to receiver(%u),with linkd(UDP,%u,%s:%u).",
        c.name.c_str(), count, t_.desc_.uid, c.ownLinkdSid, c.targetIp.c_str(), c.targetPort);
  }
}

void RelayPath::AnswerRelayConnect(ConnContext& c, TransmitConnect& req, LinkBase* link) {
  const bool bridge = c.method == ConnContext::kBridge;
  const bool tcp = bridge ? c.bridgeOverTcp != 0 : c.linkdOverTcp != 0;
  // The phase advances even if the function returns early below.
  c.phase = bridge ? 13 : 24;
  c.hasPendingAccept = false;
  TransmitAccept answer;
  answer.transferId = req.transferId;
  answer.pconn = req.pconn;
  answer.blockSize = req.blockSize;
  answer.udt = false;
  if (!tcp) {
    // Over UDP, a missing single socket stops only a bridge answer. A linkd answer is still
    // retargeted if possible and sent.
    if (!GetSingleUdtConn(c) && bridge) {
      P2PLog::Write(kP2PError, "[P2PTransmission::OnTransmitConnect]%s(%s):Invalid bridge connection(UDT)!",
                    c.name.c_str(), t_.desc_.guid.c_str());
      return;
    }
    SetRelayTarget(c);
  }
  t_.Send(kNoSeqId, TransmitAccept::kUri, answer, c);
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnTransmitConnect]%s%s(%s):Receive transmit connect from %s(peer:%u,ip:%s:%u,blocksize:%u).",
      c.name.c_str(), bridge ? "Bridge" : "Linkd", t_.desc_.guid.c_str(), bridge ? "bridge" : "linkd", t_.desc_.uid,
      SourceIp(link).c_str(), SourcePort(link), req.blockSize);
  // Only the first connect starts the transfer. Later probes are still answered, so a sender whose
  // accept was lost can finish.
  if (c.connected) return;
  c.connected = true;
  c.blockSize = req.blockSize;
  // A pconn context only starts the keep-alive. The main context starts the progress of the data
  // transfer.
  if (c.pconn()) {
    t_.StartKeepAliveProcess();
    return;
  }
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitConnect]%s(%s):Start transmit data,%s connection ready.",
                c.name.c_str(), t_.desc_.guid.c_str(), bridge ? "Bridge" : "Linkd");
  t_.StartProgress();
}

void RelayPath::AcceptRelay(ConnContext& c, TransmitAccept& res, LinkBase* link) {
  const bool bridge = c.method == ConnContext::kBridge;
  const bool tcp = bridge ? c.bridgeOverTcp != 0 : c.linkdOverTcp != 0;
  // The accepted block size is only logged. The context always uses kWanBlockSize, the size its
  // probe asked for.
  c.connected = true;
  c.blockSize = TransmitConnectBody::kWanBlockSize;
  c.phase = bridge ? 14 : 25;
  P2PLog::Write(
      kP2PInfo,
      "[P2PTransmission::OnTransmitAccept]%s%s(%s):Receive tranmist accept from(%s,peer:%u,ip:%s:%u,blocksize:%u).",
      c.name.c_str(), bridge ? "Bridge" : "Linkd", t_.desc_.guid.c_str(), tcp ? "TCP" : "UDP", t_.desc_.uid,
      SourceIp(link).c_str(), SourcePort(link), res.blockSize);
  if (c.pconn()) {
    t_.StartKeepAliveProcess();
    return;
  }
  P2PLog::Write(kP2PInfo, "[P2PTransmission::OnTransmitAccept]%s(%s):Start transmit data,%s connection ready.",
                c.name.c_str(), t_.desc_.guid.c_str(), bridge ? "Bridge" : "Linkd");
  t_.StartProgress();
}

// ---- relay data envelopes ----

void RelayPath::OnTransmitData(TransmitData& data, LinkBase* link) {
  // A kNoSeqId envelope wraps another relayed message, which is dispatched by its inner uri
  // whatever the connection state.
  if (data.seqId == kNoSeqId) {
    t_.DispatchRelayed("OnTransmitData", data.innerUri, data.innerBody, link);
    return;
  }
  if (!t_.normal_.connected) return;
  const ConnContext& c = t_.DataContext();
  // Data over a direct UDT connection in state 2 gets no ack. Relay and TCP links are acked on the
  // link the data came in on.
  const bool directUdt = (c.method == ConnContext::kLan || c.method == ConnContext::kWan) && c.udtState == 2;
  // Only links that are P2PConnections can send the ack; any other link gets only the log line.
  auto* conn = dynamic_cast<P2PConnection*>(link);
  if (!directUdt && conn) {
    TransmitAck ack;
    ack.peerUid = data.peerUid;
    ack.seqId = data.seqId;
    RequestPacket packet(TransmitAck::kUri, ack);
    conn->SendPacket(packet);
  }
  P2PLog::Write(kP2PWarn, "[P2PTransmission::OnTransmitData]Receive transmit data(seqid:0x%X).", data.seqId);
}

void RelayPath::AnswerUdpData(uint32_t ackUri, uint32_t seqId, LinkBase* link, const char* handler) {
  auto* conn = dynamic_cast<UDTConnection*>(link);
  if (!conn) return;
  // The UDT socket is pointed back at the main context's target before the ack is sent, so the ack
  // goes to the relay the transfer uses.
  conn->SetTarget(t_.normal_.targetIp, t_.normal_.targetPort);
  UdpTransmitAckBody ack;
  ack.transferId = t_.desc_.guid;
  ack.uid = t_.ownUid_;
  // direction is 0 when this side is the sender and 1 when it is the receiver, the same encoding
  // as the TCP linkd ack.
  ack.direction = t_.desc_.sender ? 0 : 1;
  ack.seqId = seqId;
  RequestPacket packet(ackUri, ack);
  conn->SendPacket(packet);
  P2PLog::Write(kP2PWarn, "[P2PTransmission::%s]Receive udp transmit data(seqid:0x%X).", handler, seqId);
}

void RelayPath::OnUdpTransmitData(UdpTransmitData& data, LinkBase* link) {
  if (data.seqId == kNoSeqId) {
    t_.DispatchRelayed("OnUdpTransmitData", data.innerUri, data.innerBody, link);
    return;
  }
  // Acks are sent only once the main context is connected; before that, data with a sequence id is
  // dropped silently.
  if (t_.normal_.connected) AnswerUdpData(UdpTransmitAck::kUri, data.seqId, link, "OnUdpTransmitData");
}

void RelayPath::OnTcpTransmitLinkdData(TcpTransmitLinkdData& data, LinkBase* link) {
  // Every TCP linkd envelope, including wrapped messages and data received before connection,
  // counts as activity.
  t_.OnDataActivity();
  if (data.seqId == kNoSeqId) {
    t_.DispatchRelayed("OnTcpTransmitLinkdData", data.innerUri, data.innerBody, link);
    return;
  }
  if (!t_.normal_.connected) return;
  if (auto* conn = dynamic_cast<P2PConnection*>(link)) {
    TcpTransmitLinkdAck ack;
    ack.transferId = t_.desc_.guid;
    ack.uid = t_.ownUid_;
    ack.direction = t_.desc_.sender ? 0 : 1;
    ack.seqId = data.seqId;
    RequestPacket packet(TcpTransmitLinkdAck::kUri, ack);
    conn->SendPacket(packet);
  }
  P2PLog::Write(kP2PWarn, "[P2PTransmission::OnTcpTransmitLinkdData]Receive udp transmit data(seqid:0x%X).", data.seqId);
}

void RelayPath::OnUdpTransmitLinkdData(UdpTransmitLinkdData& data, LinkBase* link) {
  if (data.seqId == kNoSeqId) {
    t_.DispatchRelayed("OnUdpTransmitLinkdData", data.innerUri, data.innerBody, link);
    return;
  }
  if (t_.normal_.connected) AnswerUdpData(UdpTransmitLinkdAck::kUri, data.seqId, link, "OnUdpTransmitLinkdData");
}

void RelayPath::OnTransmitAck(TransmitAck& ack, LinkBase*) {
  // Acks are only logged. The ack handlers resend nothing and do not track sequence ids.
  if (t_.normal_.connected)
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnTransmitAck]Receive transmit data ack(seqid:0x%X)", ack.seqId);
}
void RelayPath::OnUdpTransmitAck(UdpTransmitAck& ack, LinkBase*) {
  if (t_.normal_.connected)
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnUdpTransmitAck]Receive transmit data ack(seqid:0x%X)", ack.seqId);
}
void RelayPath::OnTcpTransmitLinkdAck(TcpTransmitLinkdAck& ack, LinkBase*) {
  // As with TCP linkd data, an ack counts as activity before the connected check.
  t_.OnDataActivity();
  if (t_.normal_.connected)
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnTcpTransmitLinkdAck]Receive transmit data ack(seqid:0x%X)", ack.seqId);
}
void RelayPath::OnUdpTransmitLinkdAck(UdpTransmitLinkdAck& ack, LinkBase*) {
  if (t_.normal_.connected)
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnUdpTransmitLinkdAck]Receive transmit data ack(seqid:0x%X)", ack.seqId);
}

}  // namespace protocol::p2p
