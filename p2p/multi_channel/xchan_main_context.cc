/*
 * Keeps one channel's state in a multi-channel transfer: its timers, its TCP and UDT connections
 * to the peer or a relay, and the envelope each transfer mode puts around outgoing messages. A
 * connection leaves the context in one of two ways. It is closed outright by DeleteTcpConns or
 * DeleteUdtConns, or it is summoned: a state record is broadcast on it and it is parked in
 * summonConns until HandleConnSummonDone or DeleteSummonConn closes it. ReleaseChanContent stops
 * the timers, summons the live connections and resets every field to its start value, so the
 * channel can be set up again.
 */
#include "p2p/multi_channel/xchan_main_context.h"

#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/net/tcp_connection.h"
#include "p2p/net/udt_connection.h"

namespace protocol::p2p {
namespace {

// Indexed by timer kind, so the order of these names must follow the kind constants.
const char* kTimerNames[kTimerKinds] = {
    "get my public retry timer", "connection(UDP) retry timer",   "connection(xan) timeout",
    "connection(bridge) timeout", "connection timeout",           "bridge udp login retry timer",
    "bridge imlbs retry timer",  "context create retry timer",    "linkd udp login retry timer",
    "linkd imlbs retry timer",   "keepalive timer",               "keepalive state check timer",
    "chan no data check timer",
};

// Only the connect retry timer takes a caller's period, and 0 there means kRetryMs; every other
// kind ignores the given value. For example, (kTimerBridgeImlbs, 5000) yields kRelayRetryMs, and
// unknown kinds fall back to kRetryMs.
uint32_t DefaultPeriod(uint32_t kind, uint32_t given) {
  switch (kind) {
    case kTimerConnectRetry:
      return given == 0 ? CXChanMainContext::kRetryMs : given;
    case kTimerXanTimeout:
      return CXChanMainContext::kXanTimeoutMs;
    case kTimerBridgeTimeout:
      return CXChanMainContext::kBridgeTimeoutMs;
    case kTimerConnectTimeout:
      return CXChanMainContext::kConnectTimeoutMs;
    case kTimerBridgeUdpLogin:
    case kTimerBridgeImlbs:
    case kTimerContextCreate:
    case kTimerLinkdUdpLogin:
    case kTimerLinkdImlbs:
      return CXChanMainContext::kRelayRetryMs;
    case kTimerNodataCheck:
      return CXChanMainContext::kNodataCheckMs;
    default:
      return CXChanMainContext::kRetryMs;
  }
}

// Takes the field by reference and nulls it after Close, so a second delete of the same slot does
// nothing. The log names the caller from the connection's transport.
template <class Conn>
void CloseConn(Conn*& conn, const char* what, const CXChanMainContext& c) {
  if (!conn) return;
  P2PLog::Write(kP2PInfo, "[CXChanMainContext::%s](%s)(puid:%u,chan:%u):Success to delete connection(%s)(cid:%d).",
                conn->isTcp() ? "DeleteTcpConns" : "DeleteUdtConns", c.RoleText(), c.puid, c.chan, what,
                conn->GetConnId());
  conn->Close();
  conn = nullptr;
}

}  // namespace

// Out-of-range kinds give "unknown" rather than reading past the table.
const char* XChanTimerName(uint32_t kind) { return kind < kTimerKinds ? kTimerNames[kind] : "unknown"; }

// Timers go first so none fires on a context whose connections are already closed. Summoned
// connections are closed last.
CXChanMainContext::~CXChanMainContext() {
  StopAllTimers();
  DeleteTcpConns(true, true);
  DeleteUdtConns(true, true);
  DeleteSummonConn();
}

// The lambda nulls only the local copy it is given, which is why the four fields are cleared
// explicitly afterwards. Summoned connections are not closed here; each waits in summonConns for
// HandleConnSummonDone or DeleteSummonConn.
void CXChanMainContext::SummonXChanConn() {
  auto summon = [this](P2PConnection*& conn, const char* what) {
    if (!conn) return;
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::SummonXChanConn](%s)(puid:%u,chan:%u)Summon %s connection.(cid:%d,msize:%u)",
                  RoleText(), puid, chan, what, conn->GetConnId(), static_cast<unsigned>(summonConns.size()));
    TaskXChanStateRecord record;
    record.state = TaskXChanStateRecord::kSummoned;
    record.transferId = kMxChan;
    record.peerUid = puid;
    record.sender = isSender != 0;
    conn->BroadcastTaskXChanState(record);
    summonConns.insert(conn);
    conn = nullptr;
  };
  P2PConnection* tcpCtl = tcpCtlConn;
  P2PConnection* tcpCnc = tcpCncConn;
  P2PConnection* udtCtl = udtCtlConn;
  P2PConnection* udtCnc = udtCncConn;
  summon(tcpCtl, "ctl tcp");
  summon(tcpCnc, "cnc tcp");
  summon(udtCtl, "ctl udt");
  summon(udtCnc, "cnc udt");
  tcpCtlConn = nullptr;
  tcpCncConn = nullptr;
  udtCtlConn = nullptr;
  udtCncConn = nullptr;
}

// Only connections parked by SummonXChanConn are closed. An unknown or already handled pointer is
// ignored, so repeated calls for one connection close it once.
void CXChanMainContext::HandleConnSummonDone(P2PConnection* conn) {
  auto it = summonConns.find(conn);
  if (it == summonConns.end()) return;
  summonConns.erase(it);
  P2PLog::Write(kP2PInfo, "[CXChanMainContext::HandleConnSummonDone](%s)(puid:%u,chan:%u)Success to delete summon connection(cid:%d,msize:%u).",
                RoleText(), puid, chan, conn->GetConnId(), static_cast<unsigned>(summonConns.size()));
  conn->Close();
}

void CXChanMainContext::DeleteSummonConn() {
  for (P2PConnection* conn : summonConns) {
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::DeleteSummonConn](%s)(puid:%u,chan:%u)Delete summon connection(cid:%d).",
                  RoleText(), puid, chan, conn->GetConnId());
    conn->Close();
  }
  summonConns.clear();
}

// A kind that is already running is left as it is, even if a different period is asked for; it
// must be uninstalled first. The no-data check period is logged in milliseconds, all others in
// whole seconds.
void CXChanMainContext::InstallConnChanTimer(uint32_t kind, uint32_t periodMs) {
  if (kind >= kTimerKinds) {
    P2PLog::Write(kP2PWarn, "[CXChanMainContext::InstallConnChanTimer](%s)(puid:%u,chan:%u)Unknown timer type(%u)!",
                  RoleText(), puid, chan, kind);
    return;
  }
  if (timers[kind] != 0) return;
  const uint32_t period = DefaultPeriod(kind, periodMs);
  timers[kind] = WinTimerRegistry::SetTimer(period, timerClient);
  if (kind == kTimerNodataCheck) {
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::InstallConnChanTimer](%s)(puid:%u,chan:%u)Start %s(%ums)...",
                  RoleText(), puid, chan, kTimerNames[kind], period);
  } else {
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::InstallConnChanTimer](%s)(puid:%u,chan:%u)Start %s(%us)...",
                  RoleText(), puid, chan, kTimerNames[kind], period / 1000);
  }
}

void CXChanMainContext::UninstallConnChanTimer(uint32_t kind) {
  if (kind >= kTimerKinds) {
    P2PLog::Write(kP2PWarn, "[CXChanMainContext::UninstallConnChanTimer](%s)(puid:%u,chan:%u)Unknown timer type(%u)!",
                  RoleText(), puid, chan, kind);
    return;
  }
  if (timers[kind] == 0) return;
  WinTimerRegistry::KillTimer(timers[kind]);
  timers[kind] = 0;
  // The logged period is the default for the kind, so a connect retry timer installed with its own
  // period still logs kRetryMs here.
  const uint32_t period = DefaultPeriod(kind, 0);
  if (kind == kTimerConnectTimeout) {
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::UninstallConnChanTimer](%s)(puid:%u,chan:%u)Stop connection timeout.",
                  RoleText(), puid, chan);
  } else if (kind == kTimerNodataCheck) {
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::UninstallConnChanTimer](%s)(puid:%u,chan:%u)Stop %s(%ums)...",
                  RoleText(), puid, chan, kTimerNames[kind], period);
  } else {
    // This only decides whether the log line ends in "..." or ".".
    const bool dots = kind == 5 || kind == 6 || kind == 8 || kind == 9 || kind == 10 || kind == 11;
    P2PLog::Write(kP2PInfo, "[CXChanMainContext::UninstallConnChanTimer](%s)(puid:%u,chan:%u)Stop %s(%us)%s",
                  RoleText(), puid, chan, kTimerNames[kind], period / 1000, dots ? "..." : ".");
  }
}

void CXChanMainContext::StopAllTimers() {
  for (uint32_t kind = 0; kind < kTimerKinds; ++kind) UninstallConnChanTimer(kind);
}

// Stops kinds 0 through kTimerLinkdImlbs, relying on the setup timers having the lowest kind
// numbers; kinds above it keep running.
void CXChanMainContext::StopSetupTimers() {
  for (uint32_t kind = 0; kind <= kTimerLinkdImlbs; ++kind) UninstallConnChanTimer(kind);
}

void CXChanMainContext::DeleteTcpConns(bool ctl, bool cnc) {
  if (ctl) CloseConn(tcpCtlConn, "TCP,CTL", *this);
  if (cnc) CloseConn(tcpCncConn, "TCP,CNC", *this);
}

void CXChanMainContext::DeleteUdtConns(bool ctl, bool cnc) {
  if (ctl) CloseConn(udtCtlConn, "UDT,CTL", *this);
  if (cnc) CloseConn(udtCncConn, "UDT,CNC", *this);
}

// Answers only when exactly one of the four connection slots is filled. Zero connections, or two
// or more (e.g. tcpCtlConn and udtCtlConn both set, giving tcp=1 and udt=1), return nullptr with a
// warning.
P2PConnection* CXChanMainContext::GetXChanCurrentConn() {
  const int tcp = (tcpCtlConn ? 1 : 0) + (tcpCncConn ? 1 : 0);
  const int udt = (udtCtlConn ? 1 : 0) + (udtCncConn ? 1 : 0);
  if (tcp == 1 && udt == 0) return tcpCtlConn ? static_cast<P2PConnection*>(tcpCtlConn) : tcpCncConn;
  if (udt == 1 && tcp == 0) return udtCtlConn ? static_cast<P2PConnection*>(udtCtlConn) : udtCncConn;
  P2PLog::Write(kP2PWarn,
                "[CXChanMainContext::GetXChanCurrentConn](%s)(puid:%u,chan:%u)No available or both connections working!",
                RoleText(), puid, chan);
  return nullptr;
}

// Marshals the inner message first, so a pack failure returns false before anything is sent. The
// inner uri and body then travel inside a mode-specific envelope.
bool CXChanMainContext::SendTransmitDataXLink(uint32_t seqId, uint32_t uri, const sox::Marshallable& message,
                                              bool unreliable) {
  std::string body;
  try {
    sox::PacketToString(message, body);
  } catch (const sox::PackError&) {
    P2PLog::Write(kP2PError, "[CXChanMainContext::SendTransmitDataXLink]Message does not marshal(uri:%u)!", uri);
    return false;
  }
  // The envelope tells the relay which side sent it: 0 from the sender, 1 from the receiver.
  const uint32_t direction = isSender ? 0 : 1;
  // The unreliable flag only matters on non-TCP connections, which then use SendUdp; TCP always
  // sends through SendPacket. Once a packet is handed over this reports true, whatever the send
  // itself does.
  auto sendOn = [&](P2PConnection* conn, uint32_t envelopeUri, const sox::Marshallable& envelope) {
    RequestPacket packet(envelopeUri, envelope);
    if (unreliable && !conn->isTcp()) {
      static_cast<UDTConnection*>(conn)->SendUdp(packet);
    } else {
      conn->SendPacket(packet);
    }
    return true;
  };
  switch (mode) {
    case kModeLan:
    case kModeWan: {
      // LAN and WAN modes always use the UDT control connection directly, not GetXChanCurrentConn.
      if (!udtCtlConn) {
        P2PLog::Write(kP2PWarn, "[CXChanMainContext::SendTransmitDataXLink](%u)XAN:The connection(UDT) is unavailable!",
                      chan);
        return false;
      }
      TransmitData data;
      data.peerUid = puid;
      data.seqId = seqId;
      data.innerUri = uri;
      data.innerBody = std::move(body);
      return sendOn(udtCtlConn, TransmitData::kUri, data);
    }
    case kModeBridge: {
      P2PConnection* conn = GetXChanCurrentConn();
      // Bridge kind 1 requires the current connection to be TCP and sends a TransmitData addressed
      // by peer uid. Any other kind requires a non-TCP connection and sends the UDP envelope keyed
      // by chanId, myUid and direction.
      if (bridgeKind == 1) {
        if (!conn || !conn->isTcp()) {
          P2PLog::Write(kP2PError, "[CXChanMainContext::SendTransmitDataXLink], Bridge:Invalid bridge connection(TCP)!!!");
          return false;
        }
        TransmitData data;
        data.peerUid = puid;
        data.seqId = seqId;
        data.innerUri = uri;
        data.innerBody = std::move(body);
        return sendOn(conn, TransmitData::kUri, data);
      }
      if (!conn || conn->isTcp()) {
        P2PLog::Write(kP2PWarn, "[CXChanMainContext::SendTransmitDataXLink](%u)Bridge:The connection(UDT) is unavailable!",
                      chan);
        return false;
      }
      UdpTransmitData data;
      data.transferId = chanId;
      data.uid = myUid;
      data.direction = direction;
      data.seqId = seqId;
      data.innerUri = uri;
      data.innerBody = std::move(body);
      return sendOn(conn, UdpTransmitData::kUri, data);
    }
    case kModeLinkd: {
      P2PConnection* conn = GetXChanCurrentConn();
      // Linkd kind 1 requires TCP and any other kind requires non-TCP. Both envelopes carry the
      // same transfer id, uid and direction fields.
      if (linkdKind == 1) {
        if (!conn || !conn->isTcp()) {
          P2PLog::Write(kP2PError, "[CXChanMainContext::SendTransmitDataXLink]Linkd:Invalid linkd connection(TCP)!!!");
          return false;
        }
        TcpTransmitLinkdData data;
        data.transferId = chanId;
        data.uid = myUid;
        data.direction = direction;
        data.seqId = seqId;
        data.innerUri = uri;
        data.innerBody = std::move(body);
        return sendOn(conn, TcpTransmitLinkdData::kUri, data);
      }
      if (!conn || conn->isTcp()) {
        P2PLog::Write(kP2PWarn, "[CXChanMainContext::SendTransmitDataXLink](%u)Linkd:The connection(UDT) is unavailable!",
                      chan);
        return false;
      }
      UdpTransmitLinkdData data;
      data.transferId = chanId;
      data.uid = myUid;
      data.direction = direction;
      data.seqId = seqId;
      data.innerUri = uri;
      data.innerBody = std::move(body);
      return sendOn(conn, UdpTransmitLinkdData::kUri, data);
    }
    default:
      P2PLog::Write(kP2PError, "[CXChanMainContext::SendTransmitDataXLink]Invalid transmit method(%u)!",
                    static_cast<unsigned>(mode));
      return false;
  }
}

// Maps mode and transport kind to a numeric way code, e.g. kModeBridge with bridgeKind 0 gives 11
// and kModeWan with xanTransport 2 gives 21. An unknown mode gives 255.
uint32_t CXChanMainContext::GetXChanTransmitWay() const {
  switch (mode) {
    case kModeLan:
      return xanTransport == 2 ? 4 : 0;
    case kModeBridge:
      return bridgeKind == 0 ? 11 : 12;
    case kModeWan:
      return xanTransport == 2 ? 21 : 2;
    case kModeLinkd:
      return linkdKind == 0 ? 31 : 32;
    default:
      return 255;
  }
}

std::string CXChanMainContext::GetXChanModeName() const {
  // The name is only given once the channel is ready. The kind index 0..2 picks UDP, TCP or UDT,
  // so bridgeKind 1 gives "Bridge_TCP" and a kind outside that range gives "unknown".
  if (!ready) return "N/A";
  static const char* kKinds[] = {"UDP", "TCP", "UDT"};
  auto kindName = [](int32_t kind) { return kind >= 0 && kind <= 2 ? kKinds[kind] : "unknown"; };
  switch (mode) {
    case kModeLan:
      return xanTransport == 2 ? "LAN_UDT" : "LAN_UDP";
    case kModeBridge:
      return std::string("Bridge_") + kindName(bridgeKind);
    case kModeWan:
      return xanTransport == 2 ? "WAN_UDT" : "WAN_UDP";
    case kModeLinkd:
      return std::string("Linkd_") + kindName(linkdKind);
    default:
      return "N/A";
  }
}

void CXChanMainContext::ReleaseChanContent() {
  P2PLog::Write(kP2PInfo, "[CXChanMainContext::ReleaseChanContent]##(%s)(puid:%u,chan:%u)Release chan all connection content.",
                RoleText(), puid, chan);
  // Timers stop before the connections are summoned, so no retry or timeout runs against a channel
  // whose fields are being reset.
  StopAllTimers();
  SummonXChanConn();
  relayKey = 0;
  BindUdtConns();
  bridgeKind = 0;
  bridgeForceTcp = 0;
  linkdKind = 0;
  linkdMethod = 0;
  frontPortIndex = 0;
  myLinkdId = 0;
  peerLinkdId = 0;
  lastKeepAliveTick = 0;
  udtMask = 3;
  startPoint = 255;
  // The receiver starts as the main side and the sender does not.
  isMain = isSender ? 0 : 1;
  // The channel restarts from the XAN start phase in WAN mode, with its transport unset (255).
  phase = kPhaseXanStart;
  mode = kModeWan;
  xanTransport = 255;
  myNetInfo = PeerNetInfo();
  peerNetInfo = PeerNetInfo();
  targetIp.clear();
  targetPort = 0;
  bridgeInfo = RelayInfo();
  linkdInfo = RelayInfo();
  hasPendingAccept = false;
  blockSize = TransmitConnectBody::kWanBlockSize;
  publicAddrReceived = 0;
  connected = 0;
  linkdListReceived = 0;
  bridgeListReceived = 0;
  linkdLogged = 0;
  bridgeTcpLogged = 0;
  bridgeTcpLoginSent = 0;
  linkdTcpLogged = 0;
  linkdTcpLoginSent = 0;
  awaitingBridgeCheck = 0;
  bridgePconn = 0;
  bridgeLogged = 0;
  fwContextCreated = 0;
  // Every progress flag is cleared except udtAgreed, which starts at 1.
  udtAgreed = 1;
  udtConnected = 0;
  ready = 0;
}

// Rebinds each UDT connection still held to the current chanId and relayKey; empty slots are
// skipped.
void CXChanMainContext::BindUdtConns() {
  for (UDTConnection* conn : {udtCtlConn, udtCncConn}) {
    if (conn) conn->BindTransfer(chanId, relayKey);
  }
}

}  // namespace protocol::p2p
