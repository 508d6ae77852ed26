// The relay half of the channel set: asking imlbs for a p2pbridge or a
// p2plinkd, logging in to the bridge over TCP and UDP, telling the peer and
// probing through the bridge.
//
// Relay logins carry the user's credentials, so they go only to relay
// addresses that imlbs named this session: a receiver checks the bridge a
// sender names against a fresh imlbs answer before it logs in.

#include "p2p/multi_channel/mx_relay_path.h"

#include <algorithm>

#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/multi_channel/mx_direct_path.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/relay_login.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/udt_connection.h"

namespace protocol::p2p {
namespace {

// Transport codes carried in imlbs answers and peer messages; the value 2, used nowhere else here,
// only ever appears as UDT in TransportName.
constexpr uint32_t kTransportUdp = 0;
constexpr uint32_t kTransportTcp = 1;

// Turns a transport code into log text, so a code outside 0 to 2 prints "unknown" and is never
// used to pick anything.
const char* TransportName(uint32_t t) { return t == 0 ? "UDP" : t == 1 ? "TCP" : t == 2 ? "UDT" : "unknown"; }

}  // namespace

// The owner sends the request, and the answer returns through OnGetBridge, which finds the channel
// again by the route passed here (peer uid, chan, role). Without an owner nothing is sent and
// nothing is logged.
void MxRelayPath::DoGetP2PBridgeFrmImlbs(uint16_t chan) {
  if (!t_.owner_) return;
  t_.owner_->GetBridgeByLbs(kMxChan, t_.chans_[chan].bridgeId, false, t_.puid_, chan, t_.isSender_ != 0);
}

void MxRelayPath::DoGetP2PLinkdFrmImlbs(uint16_t chan) {
  if (!t_.owner_) return;
  // The except id is the linkdGid that OnGetP2PLinkd stored from the previous answer, so a
  // repeated request names the linkd group given last time. On a channel's first request it holds
  // whatever the context started with.
  GetP2PLinkd request;
  request.transferId = kMxChan;
  request.except = t_.chans_[chan].linkdExceptId;
  request.route.peerUid = t_.puid_;
  request.route.chan = chan;
  request.route.sender = t_.isSender_ != 0;
  t_.owner_->SendToImServer(GetP2PLinkd::kUri, request);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::DoGetP2PLinkdFrmImlbs](%s)(puid:%u,chan:%u)Request available p2pLinkd from imlbs,except(%u).(%s)",
      t_.RoleText(), t_.puid_, chan, request.except, t_.chans_[chan].chanId.c_str());
}

// A relay counts as named only when its CTL address, CNC address and port list all equal one
// entry, so the same addresses with other ports do not match. The scan is linear over
// imlbsBridges_, which OnGetBridge fills without duplicates.
bool MxRelayPath::NamedByImlbs(const RelayInfo& relay) const {
  for (const RelayInfo& named : t_.imlbsBridges_) {
    if (named.ctlIp == relay.ctlIp && named.cncIp == relay.cncIp && named.ports == relay.ports) return true;
  }
  return false;
}

bool MxRelayPath::IsForceBridgeTcp(uint16_t chan) const {
  // Start points 3 and 4 force the bridge onto TCP. The sender then ignores non-pconn UDP bridge
  // answers and every UDP linkd answer, and OnGetBridge drops the UDP sockets up front.
  const int32_t point = t_.chans_[chan].startPoint;
  return point == 3 || point == 4;
}

void MxRelayPath::RecreateAllTcpConns(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  // Deleting both old connections first keeps the channel at one TCP pair. Both new ones route
  // incoming data to the set's dispatcher, with the set as the handler's context.
  c.DeleteTcpConns(true, true);
  c.tcpCtlConn = new TCPConnection(chan);
  c.tcpCtlConn->SetDataHandler(&t_.dispatcher_, &t_);
  c.tcpCncConn = new TCPConnection(chan);
  c.tcpCncConn->SetDataHandler(&t_.dispatcher_, &t_);
}

void MxRelayPath::RecreateAllUdtConns(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  c.DeleteUdtConns(true, true);
  // The sender creates with flag 0 and the receiver with flag 1.
  const uint8_t flag = t_.isSender_ ? 0 : 1;
  // The CTL socket takes the channel's local port by reference, so whatever port CreateUDT settles
  // on stays in myNetInfo. A failure leaves this pointer null, is only logged, and the CNC socket
  // is still tried.
  c.udtCtlConn = t_.directPath_->CreateUDT(c.myNetInfo.localPort, flag, 0, chan);
  if (!c.udtCtlConn) {
    P2PLog::Write(kP2PError,
                  "[CMxChanMan::RecreateAllUdtConns](%s)(puid:%u,chan:%u)Failed to create connection(UDT,CTL)!",
                  t_.RoleText(), t_.puid_, chan);
  }
  // The CNC socket's port goes to a throwaway local, so only the CTL port is kept in the channel's
  // context.
  uint16_t port = 0;
  c.udtCncConn = t_.directPath_->CreateUDT(port, flag, 0, chan);
  if (!c.udtCncConn) {
    P2PLog::Write(kP2PError,
                  "[CMxChanMan::RecreateAllUdpConns](%s)(puid:%u,chan:%u)Failed to create connection(UDP,CNC)!",
                  t_.RoleText(), t_.puid_, chan);
  }
}

RelayLoginLog MxRelayPath::LoginLog(uint16_t chan) const {
  RelayLoginLog log;
  log.cls = "CMxChanMan";
  log.head =
      std::string("(") + t_.RoleText() + ")(puid:" + std::to_string(t_.puid_) + ",chan:" + std::to_string(chan) + ")";
  // The "(1X)" matches the single send that LoginUdp asks for.
  log.udpSentHead = log.head + "(1X)";
  return log;
}

void MxRelayPath::LoginTcp(uint16_t chan, const RelayLogin& login) {
  CXChanMainContext& c = t_.chans_[chan];
  // Sends on the CTL or CNC connection as the login says. The callback handed over deletes only
  // that one connection and leaves the other member of the pair.
  SendTcpRelayLogin(login.ctl ? c.tcpCtlConn : c.tcpCncConn, login, t_.myUid_, t_.puid_, LoginLog(chan),
                    [&] { c.DeleteTcpConns(login.ctl, !login.ctl); });
}

void MxRelayPath::LoginUdp(uint16_t chan, const RelayLogin& login) {
  CXChanMainContext& c = t_.chans_[chan];
  // Same as LoginTcp but on the UDT pair, with a send count of 1.
  SendUdpRelayLogin(login.ctl ? c.udtCtlConn : c.udtCncConn, login, 1, LoginLog(chan),
                    [&] { c.DeleteUdtConns(login.ctl, !login.ctl); });
}

void MxRelayPath::SendBridgeTcpPair(uint16_t chan, bool pconn) {
  if (!t_.owner_) return;
  CXChanMainContext& c = t_.chans_[chan];
  TcpBridgeLogin login;
  login.uid = t_.myUid_;
  // The relay account slots come from the owner by index. The lambda captures this, so the login
  // must be built while the set is alive.
  FillRelayAccounts(login, [this](int i) { return t_.owner_->RelayAccount(i); });
  login.transferId = c.chanId;
  login.pconn = pconn;
  login.chan = chan;
  // The bridge address is held in a local copy, so the sends below use one consistent address even
  // if bridgeInfo changes meanwhile.
  const RelayInfo info = c.bridgeInfo;
  // ForBothRelayAddresses gets the owner's carrier test and calls back with ctl true or false for
  // each address it chooses. CTL logs in on port slot 0 and CNC on slot 1.
  ForBothRelayAddresses(t_.owner_->Carrier() == 2, [&](bool ctl) {
    LoginTcp(chan, {TcpBridgeLogin::kUri, &login, ctl ? info.ctlIp : info.cncIp, RelayPortAt(info.ports, ctl ? 0 : 1),
                    ctl, "bridge"});
  });
}

void MxRelayPath::SendBridgeUdpPair(uint16_t chan, bool pconn) {
  if (!t_.owner_) return;
  CXChanMainContext& c = t_.chans_[chan];
  UdpBridgeLogin login;
  login.uid = t_.myUid_;
  // Only the receiver sends its key (relayKey from the sender's TransmitViaBridge). The sender
  // sends 0 and learns the key from the bridge's answer in OnUdpBridgeLogin.
  login.joining = t_.isSender_ ? 0 : 1;
  FillRelayAccounts(login, [this](int i) { return t_.owner_->RelayAccount(i); });
  login.transferId = c.chanId;
  login.pconn = pconn;
  login.chan = chan;
  login.key = t_.isSender_ ? 0 : c.relayKey;
  const RelayInfo info = c.bridgeInfo;
  ForBothRelayAddresses(t_.owner_->Carrier() == 2, [&](bool ctl) {
    // The same login object serves both addresses, so targetIp is rewritten before each send.
    // Unlike the TCP pair, both UDP logins use port slot 0.
    login.targetIp = ctl ? info.ctlIp : info.cncIp;
    LoginUdp(chan, {UdpBridgeLogin::kUri, &login, login.targetIp, RelayPortAt(info.ports, 0), ctl, "Bridge"});
  });
}

void MxRelayPath::DoBridgeUdpLoginRetry(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  SendBridgeUdpPair(chan, false);
  // On every retry the receiver resends the UDP logins, but it sends the TCP pair only once.
  // bridgeTcpLoginSent stops later retries from opening more TCP logins.
  if (!t_.isSender_ && !c.bridgeTcpLoginSent) {
    SendBridgeTcpPair(chan, false);
    c.bridgeTcpLoginSent = 1;
  }
}

// Every answer's bridge is recorded. A receiver acts only while it checks a sender-named bridge,
// and only then logs in. A sender acts on the first answer alone, resetting the channel's bridge
// state and starting both logins.
void MxRelayPath::OnGetBridge(const GetBridgeRes& answer) {
  const uint16_t chan = answer.route.chan;
  if (!t_.ValidChan(chan)) return;
  CXChanMainContext& c = t_.chans_[chan];
  // The imlbs timer is removed before any early return, so a duplicate or late answer also stops
  // the request from being retried.
  c.UninstallConnChanTimer(kTimerBridgeImlbs);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetBridge](%s)(puid:%u,chan:%u)Receive p2pbridge(%s,%u) info(%s,%s).",
                t_.RoleText(), t_.puid_, chan, answer.transport == kTransportTcp ? "TCP" : "UDP", answer.bridgeId,
                answer.ctlIp.c_str(), answer.cncIp.c_str());
  RelayInfo named;
  named.ctlIp = answer.ctlIp;
  named.cncIp = answer.cncIp;
  named.ports = answer.ports;
  // Recording comes before the role checks, so an answer no one waited for still vouches for that
  // bridge later.
  if (!NamedByImlbs(named)) t_.imlbsBridges_.push_back(named);
  if (!t_.isSender_) {
    if (!c.awaitingBridgeCheck) return;
    // Clearing the flag before the check means a second imlbs answer for this channel cannot start
    // a second login.
    c.awaitingBridgeCheck = 0;
    // The sender's bridge is compared with every bridge imlbs has named this session, not just
    // this answer. An unknown bridge releases the channel without any login.
    if (!NamedByImlbs(c.bridgeInfo)) {
      P2PLog::Write(
          kP2PWarn,
          "[CMxChanMan::OnGetBridge](receiver)(puid:%u,chan:%u)Give up the bridge the sender named(%s,%s),since imlbs does not know it!",
          t_.puid_, chan, c.bridgeInfo.ctlIp.c_str(), c.bridgeInfo.cncIp.c_str());
      c.ReleaseChanContent();
      return;
    }
    ReceiverBridgeLogin(chan);
    return;
  }
  // Only the sender's first answer counts. A later one is logged and dropped, since the logins
  // already run against the first bridge.
  if (c.bridgeListReceived) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetBridge](%s)(puid:%u,chan:%u)Have gotten target p2pbridge,miss it!",
                  t_.RoleText(), t_.puid_, chan);
    return;
  }
  c.bridgeListReceived = 1;
  // Both connection pairs are rebuilt before the fields change, so leftovers of an earlier path
  // cannot answer for this bridge.
  c.phase = 11;
  RecreateAllUdtConns(chan);
  RecreateAllTcpConns(chan);
  c.bridgeForceTcp = answer.transport == kTransportTcp ? 1 : 0;
  c.bridgeTcpLogged = 0;
  c.bridgeTcpLoginSent = 0;
  c.bridgeLogged = 0;
  c.bridgeId = answer.bridgeId;
  c.bridgeInfo.ctlIp = answer.ctlIp;
  c.bridgeInfo.cncIp = answer.cncIp;
  c.bridgeInfo.ports = answer.ports;
  // A TCP-only bridge or a forced start point drops the UDP sockets and sends no UDP login and
  // installs no UDP timer. The TCP pair below is sent in both cases.
  if (c.bridgeForceTcp || IsForceBridgeTcp(chan)) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnGetBridge](%s)(puid:%u,chan:%u)p2pbridge(%s,dip:%s,wip:%s),ForceBridgeTcp(%s).",
                  t_.RoleText(), t_.puid_, chan, c.bridgeForceTcp ? "(TCP)" : "(UDP+TCP)", answer.ctlIp.c_str(),
                  answer.cncIp.c_str(), IsForceBridgeTcp(chan) ? "true" : "false");
    c.DeleteUdtConns(true, true);
  } else {
    SendBridgeUdpPair(chan, false);
    c.InstallConnChanTimer(kTimerBridgeUdpLogin);
  }
  SendBridgeTcpPair(chan, false);
}

void MxRelayPath::UpdateTarget(CXChanMainContext& c, const std::string& redirectIp, LinkBase* link) {
  // The target becomes the redirect when one is given and otherwise the answering link's IP. The
  // port always comes from the link. For example, redirect R on a link from port P gives R:P,
  // while an empty redirect on link L:P gives L:P, and a null link gives an empty IP with port 0.
  const std::string ip = link ? strand::IpToText(link->getIp()) : std::string();
  const std::string target = redirectIp.empty() ? ip : redirectIp;
  P2PLog::Write(kP2PInfo, "[CMxChanMan::UpdateTarget](%s)(puid:%u,chan:%u)Update tareget ip(%s:%u)%s(%s:%u).",
                t_.RoleText(), t_.puid_, c.chan, c.targetIp.c_str(), c.targetPort, redirectIp.empty() ? "-->" : "->",
                target.c_str(), link ? link->getPort() : 0);
  c.targetIp = target;
  c.targetPort = link ? link->getPort() : 0;
}

void MxRelayPath::OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  // The retry timer goes and mode and phase are set even on a duplicate answer. bridgeLogged
  // covers both TCP and UDP, so whichever login answers first wins.
  c.UninstallConnChanTimer(kTimerBridgeUdpLogin);
  c.mode = kModeBridge;
  c.phase = 12;
  if (c.bridgeLogged) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnUdpBridgeLogin](%s)(puid:%u,chan:%u)Have ready logined to p2pbridge(TCP or UDP)!",
                  t_.RoleText(), t_.puid_, res.chan);
    return;
  }
  // The redirect names the address data goes to: CTL stays only when that is
  // where its last datagram came from, otherwise the CNC socket carries it.
  // An empty one names nothing: data goes back where the answer came from,
  // which only the socket that logged in there can reach.
  const bool keepCtl = res.redirectIp.empty()
                           ? c.udtCtlConn && link == c.udtCtlConn
                           : c.udtCtlConn && strand::IpToText(c.udtCtlConn->GetPeerIp()) == res.redirectIp;
  // Exactly one UDT socket survives: the other member of the pair is deleted.
  if (keepCtl) {
    c.DeleteUdtConns(false, true);
  } else {
    c.DeleteUdtConns(true, false);
  }
  // A forced-TCP sender drops a non-pconn UDP answer after keeping one socket. bridgeLogged stays
  // 0, so the TCP answer can still complete the login.
  if (t_.isSender_ && IsForceBridgeTcp(res.chan) && !res.pconn) {
    P2PLog::Write(kP2PWarn,
                  "[CMxChanMan::OnUdpBridgeLogin]Sender forced requesting to transmit by tcp bridge,not udp!");
    return;
  }
  UpdateTarget(c, res.redirectIp, link);
  c.bridgeLogged = 1;
  if (t_.isSender_) {
    // The sender takes the key from the bridge, binds its UDT sockets, and passes bridge,
    // transport and key to the peer. The receiver then checks that bridge against imlbs in
    // OnTransmitViaBridge and OnGetBridge.
    c.relayKey = res.key;
    c.BindUdtConns();
    TransmitViaBridge via;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    via.transport = kTransportUdp;
    via.pconn = res.pconn;
    via.chan = res.chan;
    via.channelId = c.chanId;
    via.key = c.relayKey;
    t_.SendTransmitMessage(TransmitViaBridge::kUri, via);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnUdpBridgeLogin](%s)(puid:%u,chan:%u,key:0x%X):Bridge login success,notify peer via bridge(UDP,%s).",
        t_.RoleText(), t_.puid_, res.chan, c.relayKey, c.targetIp.c_str());
    return;
  }
  // On the receiver a UDP login wins, so both TCP connections go. bridgeKind records UDP before
  // the sender is told.
  c.DeleteTcpConns(true, true);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnUdpBridgeLogin](%s)(puid:%u,chan:%u,key:0x%X):Delete bridge connections(TCP),since receiver login with bridge(UDP).",
      t_.RoleText(), t_.puid_, res.chan, c.relayKey);
  c.bridgeKind = kTransportUdp;
  TransmitViaBridgeRes answer;
  answer.transport = kTransportUdp;
  answer.pconn = res.pconn;
  answer.chan = res.chan;
  t_.SendTransmitMessage(TransmitViaBridgeRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnUdpBridgeLogin](%s)(puid:%u,chan:%u)Bridge login success,notify peer(%u) via bridge res(UDP,%s).",
      t_.RoleText(), t_.puid_, res.chan, t_.puid_, c.targetIp.c_str());
}

// TakeTcpLogin returns false when this relay's TCP login is already taken. Otherwise it marks it
// taken and keeps only the answering connection. For example, an answer on the CTL connection
// deletes CNC, while an answer on any other link, including a null one, deletes CTL.
bool MxRelayPath::TakeTcpLogin(uint16_t chan, uint8_t& logged, const char* handler, const char* relay,
                               LinkBase* link) {
  if (logged) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::%s]Have logined to p2p%s(TCP)!", handler, relay);
    return false;
  }
  logged = 1;
  // Keep the connection that answered; without a CTL connection the
  // answer came by CNC.
  CXChanMainContext& c = t_.chans_[chan];
  if (c.tcpCtlConn && link == c.tcpCtlConn) {
    c.DeleteTcpConns(false, true);
  } else {
    c.DeleteTcpConns(true, false);
  }
  P2PLog::Write(kP2PInfo, "[CMxChanMan::%s](%s)(puid:%u,chan:%u)Success to login %s(TCP,%s:%u).", handler,
                t_.RoleText(), t_.puid_, chan, relay, link ? strand::IpToText(link->getIp()).c_str() : "",
                link ? link->getPort() : 0);
  return true;
}

void MxRelayPath::OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  // Mode and phase are set even when the TCP answer is a duplicate. Unlike the UDP handler, no
  // login timer is removed here before the checks.
  c.mode = kModeBridge;
  c.phase = 12;
  if (!TakeTcpLogin(res.chan, c.bridgeTcpLogged, "OnTcpBridgeLogin", "bridge", link)) return;
  // If a UDP login already notified the peer, the TCP connection is kept but no second notice goes
  // out.
  if (c.bridgeLogged) {
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnTcpBridgeLogin](%s)(puid:%u,chan:%u)Have notified peer(%u) connect to bridge(%s,%s),miss it.",
        t_.RoleText(), t_.puid_, res.chan, t_.puid_, res.ctlIp.c_str(), res.cncIp.c_str());
    return;
  }
  UpdateTarget(c, std::string(), link);
  c.bridgeLogged = 1;
  if (t_.isSender_) {
    // The sender announces the TCP bridge with the key it holds, which stays unset on this path
    // unless a UDP answer came first.
    TransmitViaBridge via;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    via.transport = kTransportTcp;
    via.pconn = res.pconn;
    via.chan = res.chan;
    via.channelId = c.chanId;
    via.key = c.relayKey;
    t_.SendTransmitMessage(TransmitViaBridge::kUri, via);
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnTcpBridgeLogin](%s)(puid:%u,chan:%u)Notify peer(%u) connect to bridge(TCP,%s,%s).",
                  t_.RoleText(), t_.puid_, res.chan, t_.puid_, res.ctlIp.c_str(), res.cncIp.c_str());
    return;
  }
  // On the receiver a TCP login wins: the UDP sockets and their login timer go, and bridgeKind
  // records TCP before the answer is sent.
  c.DeleteUdtConns(true, true);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTcpBridgeLogin](%s)(puid:%u,chan:%u)Deleting all connections(UDP),since login with bridge(TCP).",
      t_.RoleText(), t_.puid_, res.chan);
  c.UninstallConnChanTimer(kTimerBridgeUdpLogin);
  c.bridgeKind = kTransportTcp;
  TransmitViaBridgeRes answer;
  answer.transport = kTransportTcp;
  answer.pconn = res.pconn;
  answer.chan = res.chan;
  t_.SendTransmitMessage(TransmitViaBridgeRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTcpBridgeLogin](%s)(puid:%u,chan:%u)Bridge login success,notify sender(%u) via bridge res(TCP,%s:%u).",
      t_.RoleText(), t_.puid_, res.chan, t_.puid_, c.targetIp.c_str(), c.targetPort);
}

void MxRelayPath::OnTransmitViaBridge(TransmitViaBridge& req) {
  if (!t_.ValidChan(req.chan)) return;
  CXChanMainContext& c = t_.chans_[req.chan];
  P2PLog::Write(kP2PInfo, "#(2)#");
  P2PLog::Write(kP2PInfo,
                "[CMxChanMan::OnTransmitViaBridge](%s)(puid:%u,chan:%u,key:0x%X)Request to setup bridge transmition.",
                t_.RoleText(), t_.puid_, req.chan, req.key);
  // The channel is released in both roles before anything else. A sender stops there, so a
  // TransmitViaBridge reaching a sender only resets the channel.
  c.ReleaseChanContent();
  if (t_.isSender_) return;
  P2PLog::Write(kP2PInfo,
                "[CMxChanMan::OnTransmitViaBridge](%s)(puid:%u,chan:%u)Sender notify transmit via bridge(%s:%s,%s).",
                t_.RoleText(), t_.puid_, req.chan, req.ctlIp.c_str(), req.cncIp.c_str(), TransportName(req.transport));
  c.chanId = req.channelId;
  c.relayKey = req.key;
  c.BindUdtConns();
  // These fields come straight from the sender's message. They drive ReceiverBridgeLogin once
  // imlbs confirms the bridge.
  c.bridgeKind = static_cast<int32_t>(req.transport);
  c.phase = kPhaseBridgeStart;
  c.bridgeInfo.ctlIp = req.ctlIp;
  c.bridgeInfo.cncIp = req.cncIp;
  c.bridgeInfo.ports = req.ports;
  c.bridgePconn = req.pconn ? 1 : 0;
  // The user's login goes only to a bridge imlbs names too.
  c.awaitingBridgeCheck = 1;
  DoGetP2PBridgeFrmImlbs(req.chan);
}

// Runs only after OnGetBridge has matched the sender's bridge with imlbs. TCP connections are
// rebuilt in both branches. The TCP branch also stops the public-address and connect retries and
// drops the UDP sockets, and pconn comes from the sender's request.
void MxRelayPath::ReceiverBridgeLogin(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  RecreateAllTcpConns(chan);
  if (c.bridgeKind == static_cast<int32_t>(kTransportTcp)) {
    c.UninstallConnChanTimer(kTimerPublicRetry);
    c.UninstallConnChanTimer(kTimerConnectRetry);
    c.DeleteUdtConns(true, true);
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnTransmitViaBridge]:Delete bridge connections(UDP),since sender request bridge(TCP).");
    SendBridgeTcpPair(chan, c.bridgePconn != 0);
    c.bridgeTcpLoginSent = 1;
    return;
  }
  // The UDP branch keeps the public-address retry, rebuilds the UDT pair and waits on the UDP
  // login timer.
  c.UninstallConnChanTimer(kTimerConnectRetry);
  RecreateAllUdtConns(chan);
  SendBridgeUdpPair(chan, c.bridgePconn != 0);
  c.InstallConnChanTimer(kTimerBridgeUdpLogin);
}

void MxRelayPath::OnTransmitViaBridgeRes(TransmitViaBridgeRes& res) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  P2PLog::Write(kP2PInfo, "*");
  P2PLog::Write(kP2PInfo,
                "[CMxChanMan::OnTransmitViaBridgeRes](%s)(puid:%u,chan:%u,key:0x%X):Receive response via bridge(%s).",
                t_.RoleText(), t_.puid_, res.chan, c.relayKey, TransportName(res.transport));
  // The receiver's choice is taken as-is. A forced-TCP sender getting a non-pconn UDP answer only
  // logs the mismatch and carries on over UDP.
  c.bridgeKind = static_cast<int32_t>(res.transport);
  if (IsForceBridgeTcp(res.chan) && res.transport == kTransportUdp && !res.pconn) {
    P2PLog::Write(kP2PWarn,
                  "[CMxChanMan::OnTransmitViaBridgeRes]Mismatch bridge method consult result(ForceTcp,udp)!!!");
  }
  bool useUdt = false;
  if (res.transport == kTransportTcp) {
    c.DeleteUdtConns(true, true);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnTransmitViaBridgeRes]Delete bridge connection(UDP), since receiver login with bridge(TCP).");
    c.UninstallConnChanTimer(kTimerBridgeUdpLogin);
  } else {
    // For UDP the TCP pair goes. A peer that reported UDT relay support gets a UDT connect, and
    // otherwise plain probes are resent on the relay retry timer.
    c.DeleteTcpConns(true, true);
    if (c.peerUdtRelay) {
      useUdt = true;
    } else {
      c.InstallConnChanTimer(kTimerConnectRetry, CXChanMainContext::kRelayRetryMs);
    }
  }
  // A count of 1 sends one probe or one UDT connect, through whichever relay the channel is in.
  t_.directPath_->TryConnect(res.chan, 1, useUdt);
}

void MxRelayPath::TryConnectBridge(uint16_t chan, uint32_t count, bool useUdt) {
  // Only the sender probes through the bridge. The receiver answers the probes.
  if (!t_.isSender_) return;
  CXChanMainContext& c = t_.chans_[chan];
  TransmitConnect probe;
  probe.pconn = false;
  probe.udt = false;
  probe.chan = chan;
  // Over TCP a single probe goes out, whatever the count.
  if (c.bridgeKind == static_cast<int32_t>(kTransportTcp)) {
    c.SendTransmitDataXLink(kNoSeqId, TransmitConnect::kUri, probe, false);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)Success to send transmit connect to receiver(%u),with bridge(TCP,%s:%u).",
        t_.RoleText(), t_.puid_, chan, t_.puid_, c.targetIp.c_str(), c.targetPort);
    return;
  }
  P2PConnection* conn = c.GetXChanCurrentConn();
  // The UDP path needs the channel's current connection to be a UDT one. A missing or TCP
  // connection is logged and nothing is sent.
  if (!conn || conn->isTcp()) {
    P2PLog::Write(kP2PError,
                  "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u):Invalid bridge connection(UDT)(pSrvUdtConn is null)!",
                  t_.RoleText(), t_.puid_, chan);
    return;
  }
  auto* udt = static_cast<UDTConnection*>(conn);
  // The UDT connect uses the bridge target and the relay key, and one TransmitUDTConnect tells the
  // receiver to expect it.
  if (useUdt) {
    udt->SetTarget(c.targetIp, c.targetPort);
    udt->ConnectUdt(c.targetIp, c.targetPort, 0, c.relayKey);
    TransmitUDTConnect connect;
    connect.chan = chan;
    c.SendTransmitDataXLink(kNoSeqId, TransmitUDTConnect::kUri, connect, false);
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::TryConnect](puid:%u,chan:%u,key:0x%X,bridge):Connecting to udt server(%s:%u).",
                  t_.puid_, chan, c.relayKey, c.targetIp.c_str(), c.targetPort);
    return;
  }
  udt->SetTarget(c.targetIp, c.targetPort);
  // Plain UDP sends count probes back to back. For example, a count of 3 sends three
  // TransmitConnect messages to the same target.
  for (uint32_t i = 0; i < count; ++i) c.SendTransmitDataXLink(kNoSeqId, TransmitConnect::kUri, probe, false);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)(%uX)Success to send transmit connect to receiver(%u),with bridge(UDP,%s:%u).",
      t_.RoleText(), t_.puid_, chan, count, t_.puid_, c.targetIp.c_str(), c.targetPort);
}

// ---- the linkd ----

void MxRelayPath::SelectedLinkd(const CXChanMainContext& c, std::string& ip, uint16_t& port, bool& ctl) const {
  // CTL is chosen unless the linkd's isp field is 2. CTL takes port slot 0 and CNC takes slot 1.
  ctl = c.linkdInfo.isp != 2;
  ip = ctl ? c.linkdInfo.ctlIp : c.linkdInfo.cncIp;
  port = RelayPortAt(c.linkdInfo.ports, ctl ? 0 : 1);
}

void MxRelayPath::SendLinkdUdpLogin(uint16_t chan) {
  if (!t_.owner_) return;
  CXChanMainContext& c = t_.chans_[chan];
  UdpLinkdLogin login;
  login.uid = t_.myUid_;
  login.joining = t_.isSender_ ? 0 : 1;
  FillRelayAccounts(login, [this](int i) { return t_.owner_->RelayAccount(i); });
  login.transferId = c.chanId;
  // The peer uid, peer linkd sid and key are sent only by the receiver. The sender sends zeros
  // because it logs in first and gets its key from the answer.
  login.peerUid = t_.isSender_ ? 0 : t_.puid_;
  login.peerLinkdSid = t_.isSender_ ? 0 : c.peerLinkdId;
  login.chan = chan;
  login.key = t_.isSender_ ? 0 : c.relayKey;
  std::string ip;
  uint16_t port = 0;
  bool ctl = true;
  SelectedLinkd(c, ip, port, ctl);
  login.targetIp = ip;
  // The socket that will not be used is deleted before sending: CTL selected deletes the CNC UDT
  // socket, and CNC selected deletes CTL.
  c.DeleteUdtConns(!ctl, ctl);
  LoginUdp(chan, {UdpLinkdLogin::kUri, &login, ip, port, ctl, "Linkd"});
}

void MxRelayPath::SendLinkdTcpLogin(uint16_t chan) {
  if (!t_.owner_) return;
  CXChanMainContext& c = t_.chans_[chan];
  TcpLinkdLogin login;
  login.uid = t_.myUid_;
  FillRelayAccounts(login, [this](int i) { return t_.owner_->RelayAccount(i); });
  login.transferId = c.chanId;
  login.peerUid = t_.isSender_ ? 0 : t_.puid_;
  login.peerLinkdSid = t_.isSender_ ? 0 : c.peerLinkdId;
  login.chan = chan;
  std::string ip;
  uint16_t port = 0;
  bool ctl = true;
  SelectedLinkd(c, ip, port, ctl);
  // As with UDP, only the selected TCP connection survives. linkdTcpLoginSent marks that this
  // login went out so retries do not repeat it.
  c.DeleteTcpConns(!ctl, ctl);
  LoginTcp(chan, {TcpLinkdLogin::kUri, &login, ip, port, ctl, "linkd"});
  c.linkdTcpLoginSent = 1;
}

void MxRelayPath::OnGetP2PLinkd(const GetP2PLinkdRes& answer, uint32_t fromPeer) {
  const uint16_t chan = answer.route.chan;
  if (!t_.ValidChan(chan)) return;
  CXChanMainContext& c = t_.chans_[chan];
  // Only an answer with fromPeer zero stops the imlbs timer and, below, blocks later answers. An
  // answer with fromPeer set is used but leaves both in place.
  if (!fromPeer) c.UninstallConnChanTimer(kTimerLinkdImlbs);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetP2PLinkd%s](%s)(puid:%u,chan:%u):Receive p2plinkd(%s,%u) info(%s,%s).",
                fromPeer ? "*" : "", t_.RoleText(), t_.puid_, chan, answer.transport == kTransportTcp ? "TCP" : "UDP",
                answer.linkdSid, answer.ctlIp.c_str(), answer.cncIp.c_str());
  // The phase is set before the duplicate check, so it moves even for an ignored answer.
  c.phase = 21;
  if (c.linkdListReceived) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetP2PLinkd](%s)(puid:%u,chan:%u)Have gotten target p2pLinkd,miss it!",
                  t_.RoleText(), t_.puid_, chan);
    return;
  }
  if (!fromPeer) c.linkdListReceived = 1;
  c.linkdTcpLogged = 0;
  c.linkdTcpLoginSent = 0;
  c.linkdLogged = 0;
  c.linkdMethod = static_cast<int32_t>(answer.transport);
  // The group id returned here becomes the except id of the next linkd request.
  c.linkdExceptId = answer.linkdGid;
  c.myLinkdId = answer.linkdSid;
  c.linkdInfo.ctlIp = answer.ctlIp;
  c.linkdInfo.cncIp = answer.cncIp;
  c.linkdInfo.ports = answer.ports;
  c.linkdInfo.isp = answer.isp;
  // Both pairs are rebuilt before the logins pick which member to keep.
  RecreateAllTcpConns(chan);
  RecreateAllUdtConns(chan);
  if (t_.isSender_) {
    c.peerLinkdId = 0;
    // The sender logs in over UDP unless imlbs says TCP and the route is not pconn. The TCP login
    // is sent in every case.
    if (c.linkdMethod != static_cast<int32_t>(kTransportTcp) || answer.route.pconn) {
      SendLinkdUdpLogin(chan);
      c.InstallConnChanTimer(kTimerLinkdUdpLogin);
    } else {
      P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetP2PLinkd]p2pLinkd(%s:%s,%s).", answer.ctlIp.c_str(),
                    answer.cncIp.c_str(), TransportName(answer.transport));
      c.DeleteUdtConns(true, true);
    }
    SendLinkdTcpLogin(chan);
    return;
  }
  // The receiver goes TCP-only when imlbs says TCP or when the sender's request chose TCP
  // (linkdKind). Otherwise it tries UDP alone on a retry timer, and DoLinkdUdpLoginRetry adds TCP
  // later.
  if (c.linkdMethod == static_cast<int32_t>(kTransportTcp) || c.linkdKind == static_cast<int32_t>(kTransportTcp)) {
    c.DeleteUdtConns(true, true);
    SendLinkdTcpLogin(chan);
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnGetP2PLinkd]p2pLinkd(%s:%s,%s),MethodUsed(%u).", answer.ctlIp.c_str(),
                  answer.cncIp.c_str(), TransportName(answer.transport), static_cast<unsigned>(c.linkdKind));
    return;
  }
  SendLinkdUdpLogin(chan);
  c.InstallConnChanTimer(kTimerLinkdUdpLogin);
}

void MxRelayPath::DoLinkdUdpLoginRetry(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  // A UDP login is resent only when imlbs did not choose TCP. The receiver adds one TCP login on
  // its first retry, guarded by linkdTcpLoginSent.
  if (c.linkdMethod != static_cast<int32_t>(kTransportTcp)) SendLinkdUdpLogin(chan);
  if (!t_.isSender_ && !c.linkdTcpLoginSent) SendLinkdTcpLogin(chan);
}

void MxRelayPath::OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  // Both the imlbs and UDP login timers go before the checks, so a duplicate answer also stops
  // retries.
  c.UninstallConnChanTimer(kTimerLinkdImlbs);
  c.UninstallConnChanTimer(kTimerLinkdUdpLogin);
  c.mode = kModeLinkd;
  c.phase = 22;
  if (c.linkdLogged) {
    P2PLog::Write(kP2PInfo,
                  "[CMxChanMan::OnUdpLinkdLogin](%s)(puid:%u,chan:%u)Have ready logined to p2plinkd(TCP or UDP)!",
                  t_.RoleText(), t_.puid_, res.chan);
    return;
  }
  // A forced-TCP sender drops every UDP linkd answer, with no pconn exception as the bridge has.
  // linkdLogged stays 0 for the TCP answer.
  if (t_.isSender_ && IsForceBridgeTcp(res.chan)) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::OnUdpLinkdLogin]Sender forced requesting to transmit by tcp linkd,not udp!");
    return;
  }
  UpdateTarget(c, res.redirectIp, link);
  c.linkdLogged = 1;
  if (t_.isSender_) {
    // The sender takes the key, binds its UDT sockets, and tells the peer its linkd sid, group and
    // addresses. via.isp is 1 when ValidRelayTarget accepts the CTL address, otherwise 2.
    c.relayKey = res.key;
    c.BindUdtConns();
    TransmitViaLinkd via;
    via.transport = kTransportUdp;
    via.linkdSid = c.myLinkdId;
    via.pconn = res.pconn;
    via.chan = res.chan;
    via.channelId = c.chanId;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    via.isp = ValidRelayTarget(res.ctlIp, 1) ? 1 : 2;
    via.linkdGid = c.linkdExceptId;
    via.key = c.relayKey;
    t_.SendTransmitMessage(TransmitViaLinkd::kUri, via);
    P2PLog::Write(kP2PInfo, "*");
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnUdpLinkdLogin](%s)(puid:%u,chan:%u)Linkd login success,notify peer(%u) via linkd(UDP:%u).",
        t_.RoleText(), t_.puid_, res.chan, t_.puid_, c.myLinkdId);
    return;
  }
  // On the receiver a UDP login wins, so the TCP pair is deleted and linkdKind records UDP before
  // the answer goes out.
  c.DeleteTcpConns(true, true);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnUdpLinkdLogin](%s)(puid:%u,chan:%u):Delete bridge connections(TCP),since receiver login with linkd(UDP).",
      t_.RoleText(), t_.puid_, res.chan);
  c.linkdKind = kTransportUdp;
  TransmitViaLinkdRes answer;
  answer.transport = kTransportUdp;
  answer.linkdSid = c.myLinkdId;
  answer.pconn = res.pconn;
  answer.chan = res.chan;
  t_.SendTransmitMessage(TransmitViaLinkdRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnUdpLinkdLogin](%s)(puid:%u,chan:%u)Linkd login success,notify peer(%u) my via linkd(UDP:%u) res.",
      t_.RoleText(), t_.puid_, res.chan, t_.puid_, c.myLinkdId);
}

void MxRelayPath::OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link) {
  if (!t_.ValidChan(res.chan)) return;
  CXChanMainContext& c = t_.chans_[res.chan];
  c.UninstallConnChanTimer(kTimerLinkdImlbs);
  c.mode = kModeLinkd;
  c.phase = 22;
  // TakeTcpLogin keeps only the answering TCP connection and refuses a second TCP answer. An
  // earlier UDP login still blocks the notice below.
  if (!TakeTcpLogin(res.chan, c.linkdTcpLogged, "OnTcpLinkdLogin", "linkd", link)) return;
  if (c.linkdLogged) {
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnTcpLinkdLogin](%s)(puid:%u,chan:%u)Have notified peer(%u) via linkd,mine(%u),miss it.",
        t_.RoleText(), t_.puid_, res.chan, t_.puid_, c.myLinkdId);
    return;
  }
  UpdateTarget(c, std::string(), link);
  c.linkdLogged = 1;
  if (t_.isSender_) {
    // The TCP notice carries the same fields as the UDP one, with transport TCP and the key the
    // channel already held.
    TransmitViaLinkd via;
    via.transport = kTransportTcp;
    via.linkdSid = c.myLinkdId;
    via.pconn = res.pconn;
    via.chan = res.chan;
    via.channelId = c.chanId;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    via.isp = ValidRelayTarget(res.ctlIp, 1) ? 1 : 2;
    via.linkdGid = c.linkdExceptId;
    via.key = c.relayKey;
    t_.SendTransmitMessage(TransmitViaLinkd::kUri, via);
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnTcpLinkdLogin](%s)(puid:%u,chan:%u)Notify peer(%u) via linkd,mine(TCP,%u).",
                  t_.RoleText(), t_.puid_, res.chan, t_.puid_, c.myLinkdId);
    return;
  }
  // On the receiver a TCP login wins: the UDP sockets and their login timer go.
  c.DeleteUdtConns(true, true);
  c.UninstallConnChanTimer(kTimerLinkdUdpLogin);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTcpLinkdLogin](%s)(puid:%u,chan:%u)Deleting all connections(UDP),since login with linkd(TCP).",
      t_.RoleText(), t_.puid_, res.chan);
  TransmitViaLinkdRes answer;
  answer.transport = kTransportTcp;
  answer.linkdSid = c.myLinkdId;
  answer.pconn = res.pconn;
  answer.chan = res.chan;
  t_.SendTransmitMessage(TransmitViaLinkdRes::kUri, answer);
  c.linkdKind = kTransportTcp;
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTcpLinkdLogin](%s)(puid:%u,chan:%u)Success to connect linkd(TCP,%u,%s:%u),notify sender(%u) via res.",
      t_.RoleText(), t_.puid_, res.chan, c.myLinkdId, c.targetIp.c_str(), c.targetPort, t_.puid_);
}

void MxRelayPath::OnTransmitViaLinkd(TransmitViaLinkd& req) {
  if (!t_.ValidChan(req.chan)) return;
  CXChanMainContext& c = t_.chans_[req.chan];
  P2PLog::Write(kP2PInfo, "#(3)#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::OnTransmitViaLinkd](%s)(puid:%u,chan:%u)Request to setup linkd transmition.",
                t_.RoleText(), t_.puid_, req.chan);
  // The channel is released in both roles. A sender stops there.
  c.ReleaseChanContent();
  if (t_.isSender_) return;
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTransmitViaLinkd](%s)(puid:%u,chan:%u)Receive transmit via linkd request.(%s,LinkdSid-%u)",
      t_.RoleText(), t_.puid_, req.chan, req.channelId.c_str(), req.linkdSid);
  c.chanId = req.channelId;
  c.relayKey = req.key;
  c.BindUdtConns();
  c.linkdKind = static_cast<int32_t>(req.transport);
  // The sender's linkd sid is stored as the peer's, not used as a login target. The sender later
  // compares it with its own in OnTransmitViaLinkdRes.
  c.peerLinkdId = req.linkdSid;
  c.phase = kPhaseLinkdStart;
  c.UninstallConnChanTimer(kTimerPublicRetry);
  c.UninstallConnChanTimer(kTimerConnectRetry);
  // The user's login goes only to a linkd imlbs names: never straight to
  // the one the sender names.
  DoGetP2PLinkdFrmImlbs(req.chan);
  // The imlbs timer covers a lost answer. OnGetP2PLinkd starts the receiver's own linkd login.
  c.InstallConnChanTimer(kTimerLinkdImlbs);
}

void MxRelayPath::OnTransmitViaLinkdRes(TransmitViaLinkdRes& res) {
  if (!t_.ValidChan(res.chan)) {
    P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitViaLinkdRes]Invalid mx chan num!");
    return;
  }
  CXChanMainContext& c = t_.chans_[res.chan];
  P2PLog::Write(kP2PInfo, "*");
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTransmitViaLinkdRes](%s)(puid:%u,chan:%u)Receive response of request 'transmit by linkd'(%s).",
      t_.RoleText(), t_.puid_, res.chan, TransportName(res.transport));
  // The receiver's transport and linkd sid are taken as sent. TCP drops the UDP sockets and their
  // timer, and UDP drops the TCP pair.
  c.linkdKind = static_cast<int32_t>(res.transport);
  c.peerLinkdId = res.linkdSid;
  if (res.transport == kTransportTcp) {
    c.DeleteUdtConns(true, true);
    c.UninstallConnChanTimer(kTimerLinkdUdpLogin);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::OnTransmitViaLinkdRes]Delete linkd connection(UDP), since receiver login with bridge(TCP).");
  } else {
    c.DeleteTcpConns(true, true);
  }
  // Different linkds need a forwarding context between them before probes can pass. For example,
  // myLinkdId 5 and peerLinkdId 7 send a context request and wait on its timer, while equal ids
  // skip straight to probing.
  if (c.peerLinkdId != c.myLinkdId) {
    c.fwContextCreated = 0;
    DoRequestCreateFwContext(res.chan);
    c.InstallConnChanTimer(kTimerContextCreate);
    return;
  }
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::OnTransmitViaLinkdRes](%s)(puid:%u,chan:%u)Receiver login with same linkd,no need to create context.",
      t_.RoleText(), t_.puid_, res.chan);
  c.fwContextCreated = 1;
  const bool udp = res.transport == kTransportUdp;
  // Plain UDP probes are resent on the relay retry timer unless the peer reported UDT relay
  // support, in which case one UDT connect goes out instead.
  if (udp && !c.peerUdtRelay) c.InstallConnChanTimer(kTimerConnectRetry, CXChanMainContext::kRelayRetryMs);
  t_.directPath_->TryConnect(res.chan, 1, udp && c.peerUdtRelay);
}

void MxRelayPath::DoRequestCreateFwContext(uint16_t chan) {
  CXChanMainContext& c = t_.chans_[chan];
  P2PConnection* conn = c.GetXChanCurrentConn();
  // The request goes on the channel's current connection, which must match linkdKind: a TCP
  // connection for TCP, a UDT one otherwise. A mismatch is logged and nothing is sent.
  if (c.linkdKind == static_cast<int32_t>(kTransportTcp)) {
    if (!conn || !conn->isTcp()) {
      P2PLog::Write(kP2PError, "[CMxChanMan::DoRequestCreateFwContext]Invalid linkd connection(TCP)!!!");
      return;
    }
    TcpCreateFwContext context;
    context.transferId = c.chanId;
    context.uid = t_.myUid_;
    context.peerUid = t_.puid_;
    context.peerLinkdSid = c.peerLinkdId;
    context.chan = chan;
    RequestPacket packet(TcpCreateFwContext::kUri, context);
    conn->SendPacket(packet);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::DoRequestCreateFwContext](%s)(puid:%u,chan:%u)Success to send out context create(TCP,%u->%u).",
        t_.RoleText(), t_.puid_, chan, c.myLinkdId, c.peerLinkdId);
    return;
  }
  if (!conn || conn->isTcp()) {
    P2PLog::Write(kP2PWarn,
                  "[CMxChanMan::DoRequestCreateFwContext](%s)(puid:%u,chan:%u)(%u)The connection(UDP) is unavailable!",
                  t_.RoleText(), t_.puid_, chan, chan);
    return;
  }
  auto* udt = static_cast<UDTConnection*>(conn);
  // The UDT socket is aimed at the linkd target before the single UDP send.
  udt->SetTarget(c.targetIp, c.targetPort);
  UdpCreateFwContext context;
  context.transferId = c.chanId;
  context.uid = t_.myUid_;
  context.peerUid = t_.puid_;
  context.peerLinkdSid = c.peerLinkdId;
  context.chan = chan;
  RequestPacket packet(UdpCreateFwContext::kUri, context);
  udt->SendUdp(packet);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::DoRequestCreateFwContext](%s)(puid:%u,chan:%u)(%uX)Success to send out context create(UDP,%u->%u).",
      t_.RoleText(), t_.puid_, chan, 1u, c.myLinkdId, c.peerLinkdId);
}

// Both answer types go to OnFwContextRes. Only the UDP one arms the probe retry timer.
void MxRelayPath::OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase*) { OnFwContextRes(res.chan, false); }
void MxRelayPath::OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase*) { OnFwContextRes(res.chan, true); }

void MxRelayPath::OnFwContextRes(uint16_t chan, bool udp) {
  if (!t_.ValidChan(chan)) return;
  CXChanMainContext& c = t_.chans_[chan];
  // The context timer is removed in both roles. After that only the sender goes on.
  c.UninstallConnChanTimer(kTimerContextCreate);
  if (!t_.isSender_) return;
  // fwContextCreated lets only the first answer start probing. It was cleared by
  // OnTransmitViaLinkdRes before the request went out.
  if (c.fwContextCreated) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::OnFwContextRes](%s)(puid:%u,chan:%u)Have created context, miss it!",
                  t_.RoleText(), t_.puid_, chan);
    return;
  }
  c.fwContextCreated = 1;
  c.phase = 23;
  P2PLog::Write(kP2PInfo, "[CMxChanMan::OnFwContextRes](%s)(puid:%u,chan:%u)Receive context create res from linkd(%u).",
                t_.RoleText(), t_.puid_, chan, c.peerLinkdId);
  if (udp) c.InstallConnChanTimer(kTimerConnectRetry, CXChanMainContext::kRelayRetryMs);
  // One probe goes out with useUdt false, so this path never starts a UDT connect.
  t_.directPath_->TryConnect(chan, 1, false);
}

void MxRelayPath::TryConnectLinkd(uint16_t chan, uint32_t count, bool useUdt) {
  // Unlike TryConnectBridge this probes in either role. TCP sends one probe whatever the count.
  CXChanMainContext& c = t_.chans_[chan];
  TransmitConnect probe;
  probe.chan = chan;
  if (c.linkdKind == static_cast<int32_t>(kTransportTcp)) {
    c.SendTransmitDataXLink(kNoSeqId, TransmitConnect::kUri, probe, false);
    P2PLog::Write(
        kP2PInfo,
        "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)Success to send transmit connect to receiver(%u),with linkd(TCP,%s:%u).",
        t_.RoleText(), t_.puid_, chan, t_.puid_, c.targetIp.c_str(), c.targetPort);
    return;
  }
  P2PConnection* conn = c.GetXChanCurrentConn();
  if (!conn || conn->isTcp()) {
    P2PLog::Write(kP2PError,
                  "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)Invalid linkd connection(UDT)(pSrvUdtConn is null)!",
                  t_.RoleText(), t_.puid_, chan);
    return;
  }
  auto* udt = static_cast<UDTConnection*>(conn);
  // The target is set before both UDP branches, so the UDT connect and the plain probes both go to
  // the linkd target.
  udt->SetTarget(c.targetIp, c.targetPort);
  if (useUdt) {
    udt->ConnectUdt(c.targetIp, c.targetPort, 0, c.relayKey);
    TransmitUDTConnect connect;
    connect.chan = chan;
    c.SendTransmitDataXLink(kNoSeqId, TransmitUDTConnect::kUri, connect, false);
    P2PLog::Write(kP2PInfo, "[CMxChanMan::TryConnect](puid:%u,chan:%u,key:0x%X,Linkd):Connecting to udt server(%s:%u).",
                  t_.puid_, chan, c.relayKey, c.targetIp.c_str(), c.targetPort);
    return;
  }
  // Plain UDP sends count probes in a row through the linkd, for example two TransmitConnect
  // messages for a count of 2.
  for (uint32_t i = 0; i < count; ++i) c.SendTransmitDataXLink(kNoSeqId, TransmitConnect::kUri, probe, false);
  P2PLog::Write(
      kP2PInfo,
      "[CMxChanMan::TryConnect](%s)(puid:%u,chan:%u)(%uX)Success to send transmit connect to receiver(%u),with linkd(UDP,%u,%s:%u).",
      t_.RoleText(), t_.puid_, chan, count, t_.puid_, c.myLinkdId, c.targetIp.c_str(), c.targetPort);
}

}  // namespace protocol::p2p
