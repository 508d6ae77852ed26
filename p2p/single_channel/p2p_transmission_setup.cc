// The single-channel transfer's table, timers, connections, the path set-up
// and its escalation (direct, bridge, linkd), and the prepared connection's
// keep-alive. The direct path and the relays are DirectPath's and RelayPath's.

#include <algorithm>

#include "engine/form_table.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/common/peer_presence.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/p2p_connection.h"
#include "p2p/net/udt_connection.h"
#include "p2p/single_channel/direct_path.h"
#include "p2p/single_channel/p2p_transmission.h"
#include "p2p/single_channel/relay_path.h"
#include "platform/strand/strand.h"
#include "platform/strand/strand_p2p.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

// Limit on the prepared connection's heartbeat silence. DoPConnKeepAliveCheck runs every 1000 ms
// and compares against it, so a dead link is noticed 15 to 16 seconds after the last ping or pong.
constexpr uint64_t kKeepAliveLimitMs = 15000;

// Routes each URI to its handler. The table is built once and shared by every transmission. Rows
// of kind fpt_fun_vcc also receive the link the message came on. OnGetBridge and OnGetP2PLinkd are
// not rows: the service calls them directly.
const FormTable<P2PTransmission>& TransmissionTable() {
  using T = FormTable<P2PTransmission>;
  using M = P2PTransmission;
  static const T table{
      T::row<fpt_fun_vcc, &M::OnGetPublicAddr>(GetPublicAddrRes::kUri),
      T::row<fpt_fun_vc, &M::PreTransmit>(PrepareTransmit::kUri),
      T::row<fpt_fun_vc, &M::PreTransmitRes>(PrepareTransmitRes::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaBridge>(TransmitViaBridge::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaBridgeRes>(TransmitViaBridgeRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpBridgeLogin>(TcpBridgeLoginRes::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpBridgeLogin>(UdpBridgeLoginRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitConnect>(TransmitConnect::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitAccept>(TransmitAccept::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitData>(TransmitData::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitAck>(TransmitAck::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitData>(UdpTransmitData::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitAck>(UdpTransmitAck::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpLinkdLogin>(TcpLinkdLoginRes::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpLinkdLogin>(UdpLinkdLoginRes::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaLinkd>(TransmitViaLinkd::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaLinkdRes>(TransmitViaLinkdRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpTransmitLinkdData>(TcpTransmitLinkdData::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpTransmitLinkdAck>(TcpTransmitLinkdAck::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitLinkdData>(UdpTransmitLinkdData::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitLinkdAck>(UdpTransmitLinkdAck::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpCreateFwContextRes>(TcpCreateFwContextRes::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpCreateFwContextRes>(UdpCreateFwContextRes::kUri),
      T::row<fpt_fun_vcc, &M::OnPConnKeepAlive>(PConnKeepAlive::kUri),
      T::row<fpt_fun_vcc, &M::OnPConnKeepAliveRes>(PConnKeepAliveRes::kUri),
      T::row<fpt_fun_vc, &M::OnPConnKeepAliveBroken>(PConnKeepAliveBroken::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitUDTConnect>(TransmitUDTConnect::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitUDTAccept>(TransmitUDTAccept::kUri),
  };
  // Both connection data and inner messages from DispatchInner reach the handlers only through
  // this table, once the constructor has added it to dispatcher_.
  return table;
}

// Default period and log text for one timer kind. kKinds is indexed by the Timer enum value, so
// its order must follow the enum exactly.
struct TimerKind {
  uint32_t periodMs;
  const char* text;
};

// The connect retries take their period from the caller; the connect
// time-out depends on the role.
constexpr TimerKind kKinds[P2PTransmission::kTimerKinds] = {
    {1000, "get my public retry timer"},
    {1000, "connection(UDP) retry timer"},
    {5000, "connection(UDP) timeout"},
    {15000, "connection timeout"},
    {500, "report transmit progress"},
    {2000, "bridge udp login retry timer"},
    {2000, "bridge imlbs retry timer"},
    {2000, "context create retry timer"},
    {2000, "linkd udp login retry timer"},
    {2000, "linkd imlbs retry timer"},
    {30000, "connection setup timeout timer"},
    {5000, "xan connect setup timeout timer"},
    {10000, "bridge connect setup timeout timer"},
    {10000, "linkd connect setup timeout timer"},
    {1000, "public retry timer"},
    {1000, "udp connect retry timer"},
    {1000, "bridge imlbs retry timer"},
    {1000, "linkd imlbs retry timer"},
    {1000, "udp bridge relogin timer"},
    {1000, "udp linkd relogin timer"},
    {1000, "context create retry timer"},
    {1000, "keepalive timer"},
    {1000, "keepalive state check timer"},
};

}  // namespace

// Both path helpers hold this transmission by reference and work on its contexts and timers as
// friends. The form table is registered here so that anything a connection hands to dispatcher_
// reaches the handlers. Only prepare_ gets a log prefix; normal_ logs with an empty name.
P2PTransmission::P2PTransmission()
    : directPath_(std::make_unique<DirectPath>(*this)), relayPath_(std::make_unique<RelayPath>(*this)) {
  dispatcher_.addForms(TransmissionTable(), this);
  prepare_.name = "[PCONN]";
}

// Leaves the presence watcher list first, so no pointer to this object remains there. Timers are
// killed directly, without the per-kind log that UninstallTransmitTimer writes. Then every
// connection of both contexts is closed.
P2PTransmission::~P2PTransmission() {
  SetPresence(nullptr);
  for (uint32_t kind = 0; kind < kTimerKinds; ++kind) {
    if (timers_[kind]) WinTimerRegistry::KillTimer(timers_[kind]);
    timers_[kind] = 0;
  }
  DeleteConns(prepare_);
  DeleteConns(normal_);
}

// The old watcher is always removed before the new one is added. Passing the same presence twice
// therefore re-registers once instead of adding a duplicate, and passing null just stops watching.
void P2PTransmission::SetPresence(PeerPresence* presence) {
  if (presence_) presence_->removeWatcher(this);
  presence_ = presence;
  if (presence_) presence_->addWatcher(this);
}

// Only status changes (kind 3) on id keys whose uid is the peer's count; uids 0 and 0xFFFFFFFF are
// skipped. The mark is set only when the buddy status reads offline, and nothing here clears it
// again.
void P2PTransmission::onNodeChanged(const std::u16string& key, const std::u16string&, int kind) {
  constexpr int kStatusChange = 3;
  if (!presence_ || !IsIdKey(key) || kind != kStatusChange) return;
  const uint32_t uid = ParseNodeKey(key);
  if (uid == 0 || uid == 0xFFFFFFFF || uid != desc_.uid) return;
  if (presence_->GetBuddyStatus(uid) != PeerPresence::kOffline) return;
  peerOffline_ = 1;
  P2PLog::Write(kP2PWarn, "[P2PTransmission::onChange](%s):Peer(%u) changes to offline!", desc_.guid.c_str(), uid);
}

// ---- the direct path and handshake rows, handled by the direct path ----

void P2PTransmission::OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link) { directPath_->OnGetPublicAddr(res, link); }
// The handshake rows reach the direct path unchanged; these forwarders exist because the form
// table needs member functions of P2PTransmission.
void P2PTransmission::PreTransmit(PrepareTransmit& req) { directPath_->PreTransmit(req); }
void P2PTransmission::PreTransmitRes(PrepareTransmitRes& res) { directPath_->PreTransmitRes(res); }
void P2PTransmission::OnTransmitConnect(TransmitConnect& req, LinkBase* link) { directPath_->OnTransmitConnect(req, link); }
void P2PTransmission::OnTransmitAccept(TransmitAccept& res, LinkBase* link) { directPath_->OnTransmitAccept(res, link); }
void P2PTransmission::OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link) {
  directPath_->OnTransmitUDTConnect(req, link);
}
void P2PTransmission::OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link) {
  directPath_->OnTransmitUDTAccept(res, link);
}

// ---- the relay rows and data envelopes, handled by the relay path ----

void P2PTransmission::OnGetBridge(const GetBridgeRes& answer) { relayPath_->OnGetBridge(answer); }
// Like OnGetBridge, this takes the imlbs answer straight from the service and passes it to the
// relay path.
void P2PTransmission::OnGetP2PLinkd(const GetP2PLinkdRes& answer) { relayPath_->OnGetP2PLinkd(answer); }
void P2PTransmission::OnTransmitViaBridge(TransmitViaBridge& req) { relayPath_->OnTransmitViaBridge(req); }
void P2PTransmission::OnTransmitViaBridgeRes(TransmitViaBridgeRes& res) { relayPath_->OnTransmitViaBridgeRes(res); }
void P2PTransmission::OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link) { relayPath_->OnTcpBridgeLogin(res, link); }
void P2PTransmission::OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link) { relayPath_->OnUdpBridgeLogin(res, link); }
void P2PTransmission::OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link) { relayPath_->OnTcpLinkdLogin(res, link); }
void P2PTransmission::OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link) { relayPath_->OnUdpLinkdLogin(res, link); }
void P2PTransmission::OnTransmitViaLinkd(TransmitViaLinkd& req) { relayPath_->OnTransmitViaLinkd(req); }
void P2PTransmission::OnTransmitViaLinkdRes(TransmitViaLinkdRes& res) { relayPath_->OnTransmitViaLinkdRes(res); }
void P2PTransmission::OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase* link) {
  relayPath_->OnTcpCreateFwContextRes(res, link);
}
void P2PTransmission::OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase* link) {
  relayPath_->OnUdpCreateFwContextRes(res, link);
}

// Data and ack envelopes go to the relay path, whichever kind of connection delivered them.
void P2PTransmission::OnTransmitData(TransmitData& data, LinkBase* link) { relayPath_->OnTransmitData(data, link); }
void P2PTransmission::OnTransmitAck(TransmitAck& ack, LinkBase* link) { relayPath_->OnTransmitAck(ack, link); }
void P2PTransmission::OnUdpTransmitData(UdpTransmitData& data, LinkBase* link) { relayPath_->OnUdpTransmitData(data, link); }
void P2PTransmission::OnUdpTransmitAck(UdpTransmitAck& ack, LinkBase* link) { relayPath_->OnUdpTransmitAck(ack, link); }
void P2PTransmission::OnTcpTransmitLinkdData(TcpTransmitLinkdData& data, LinkBase* link) {
  relayPath_->OnTcpTransmitLinkdData(data, link);
}
void P2PTransmission::OnTcpTransmitLinkdAck(TcpTransmitLinkdAck& ack, LinkBase* link) {
  relayPath_->OnTcpTransmitLinkdAck(ack, link);
}
void P2PTransmission::OnUdpTransmitLinkdData(UdpTransmitLinkdData& data, LinkBase* link) {
  relayPath_->OnUdpTransmitLinkdData(data, link);
}
void P2PTransmission::OnUdpTransmitLinkdAck(UdpTransmitLinkdAck& ack, LinkBase* link) {
  relayPath_->OnUdpTransmitLinkdAck(ack, link);
}

// ---- timers ----

void P2PTransmission::InstallTransmitTimer(uint32_t kind, uint32_t period) {
  // An out-of-range kind is logged and ignored, so timers_ is never indexed past kTimerKinds.
  if (kind >= kTimerKinds) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::InstallTransmitTimer]Unknown timer type(%u)!", kind);
    return;
  }
  // A running kind is left as it is. A second install neither restarts its deadline nor changes
  // its period.
  if (timers_[kind]) return;
  uint32_t ms = kKinds[kind].periodMs;
  // Only the two connect-retry kinds take the caller's period; period 0 keeps the table's 1000 ms.
  if ((kind == kTimerConnectRetry || kind == kTimerPConnConnectRetry) && period != 0) ms = period;
  // The receiver's overall connect deadline is 90000 ms, against the table's 15000 ms used by the
  // sender.
  if (kind == kTimerConnectTimeout && !desc_.sender) ms = 90000;
  timers_[kind] = WinTimerRegistry::SetTimer(ms, this);
  // Kinds from kTimerPConnSetup (10) upward belong to the prepared connection and are tagged
  // [PCONN] in the log.
  const char* pconn = kind >= kTimerPConnSetup ? "[PCONN]" : "";
  // Progress is logged in milliseconds because its 500 ms period would print as 500/1000 = 0 s in
  // the seconds format.
  if (kind == kTimerProgress) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::InstallTransmitTimer]%sStart %s(%ums)...", pconn, kKinds[kind].text,
                  ms);
  } else {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::InstallTransmitTimer]%sStart %s(%us)...", pconn, kKinds[kind].text,
                  ms / 1000);
  }
}

// Stopping a kind that is not running does nothing, so callers may stop whole ranges without
// checking each kind first.
void P2PTransmission::UninstallTransmitTimer(uint32_t kind) {
  if (kind >= kTimerKinds) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::UninstallTransmitTimer]Unknown timer type(%u)!", kind);
    return;
  }
  if (!timers_[kind]) return;
  WinTimerRegistry::KillTimer(timers_[kind]);
  timers_[kind] = 0;
  P2PLog::Write(kP2PInfo, "[P2PTransmission::UninstallTransmitTimer]Stop %s", kKinds[kind].text);
}

// Stops every kind, including the connect deadline, progress and the keep-alive pair.
void P2PTransmission::UninstallAllTimers() {
  for (uint32_t kind = 0; kind < kTimerKinds; ++kind) UninstallTransmitTimer(kind);
}

// Maps the registry's id back to a kind by a linear search. A zero slot means not running, so id 0
// never matches a kind. An id that matches no slot is killed here so it does not fire again.
void P2PTransmission::OnTimer(uint32_t id) {
  uint32_t kind = 0;
  while (kind < kTimerKinds && (id == 0 || timers_[kind] != id)) ++kind;
  if (kind == kTimerKinds) {
    WinTimerRegistry::KillTimer(id);
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnTimer]Kill unknown timer(%u)!", id);
    return;
  }
  // Kinds 0 to 9 act on normal_, kinds 10 to 22 on prepare_. The same retry helpers serve both
  // contexts, and the context passed in picks which one they work on.
  switch (kind) {
    case kTimerPublicRetry: directPath_->DoGetPublicAddr(normal_); break;
    case kTimerConnectRetry: directPath_->TryConnect(normal_, 3); break;
    case kTimerDirectTimeout: DoUDPTimeout(); break;
    case kTimerConnectTimeout: DoConnectTimeout(); break;
    case kTimerProgress: DoReportProgress(); break;
    case kTimerBridgeUdpLogin: relayPath_->DoUdpBridgeRelogin(normal_); break;
    case kTimerBridgeImlbs: relayPath_->DoGetP2PBridgeFrmImlbs(normal_); break;
    case kTimerContextCreate: relayPath_->DoRequestCreateFwContext(normal_); break;
    case kTimerLinkdUdpLogin: relayPath_->DoUdpLinkdRelogin(normal_); break;
    case kTimerLinkdImlbs: relayPath_->DoGetP2PLinkdFrmImlbs(normal_); break;
    case kTimerPConnSetup: DoPConnSetupTimeout(); break;
    case kTimerPConnDirect: DoPConnXanTimeout(); break;
    case kTimerPConnBridge: DoPConnBridgeTimeout(); break;
    case kTimerPConnLinkd: DoPConnLinkdTimeout(); break;
    case kTimerPConnPublicRetry: directPath_->DoGetPublicAddr(prepare_); break;
    case kTimerPConnConnectRetry: directPath_->TryConnect(prepare_, 3); break;
    case kTimerPConnBridgeImlbs: relayPath_->DoGetP2PBridgeFrmImlbs(prepare_); break;
    case kTimerPConnLinkdImlbs: relayPath_->DoGetP2PLinkdFrmImlbs(prepare_); break;
    case kTimerPConnBridgeUdpLogin: relayPath_->DoUdpBridgeRelogin(prepare_); break;
    case kTimerPConnLinkdUdpLogin: relayPath_->DoUdpLinkdRelogin(prepare_); break;
    case kTimerPConnContextCreate: relayPath_->DoRequestCreateFwContext(prepare_); break;
    case kTimerKeepAlive: DoTransmitKeepAlive(); break;
    case kTimerKeepAliveCheck: DoPConnKeepAliveCheck(); break;
    default: break;
  }
}

// ---- entries and ways out ----

void P2PTransmission::OnTransmitMessage(uint32_t uri, const std::string& body, LinkBase* link) {
  // Entry for messages the IM server relayed from the peer. Only URIs that IsImRelayedUri accepts
  // are dispatched. A dropped URI is logged as its high and low parts, e.g. 2811 as (10|251).
  if (!IsImRelayedUri(uri)) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnTransmitMessage](%s)Drop uri(%u|%u) the IM server does not relay!",
                  desc_.guid.c_str(), uri >> 8, uri & 0xFF);
    return;
  }
  DispatchInner(uri, body, link);
}

// Same gate as OnTransmitMessage, but with the relay envelope list; handler only names the caller
// in the log.
void P2PTransmission::DispatchRelayed(const char* handler, uint32_t uri, const std::string& body, LinkBase* link) {
  if (!IsRelayEnvelopeUri(uri)) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::%s](%s)Drop uri(%u|%u) a relay does not carry!", handler,
                  desc_.guid.c_str(), uri >> 8, uri & 0xFF);
    return;
  }
  DispatchInner(uri, body, link);
}

// Rebuilds a framed packet from the inner URI and body and feeds it to dispatcher_ as raw data. An
// unwrapped message therefore goes through the same table as one arriving on a connection, with
// link as its origin.
void P2PTransmission::DispatchInner(uint32_t uri, const std::string& body, LinkBase* link) {
  const std::string bytes = FramePacket(uri, body);
  dispatcher_.onRawData(bytes.data(), bytes.size(), link);
}

// Wraps a message for the peer through the service's IM path, tagged with the guid, own uid and
// role. If marshalling fails it is logged and nothing is sent. Without a peer sender the message
// is dropped silently.
void P2PTransmission::SendTransmitMessage(uint32_t uri, const sox::Marshallable& message) {
  TransmitMessage envelope;
  envelope.transferId = desc_.guid;
  envelope.innerUri = uri;
  try {
    sox::PacketToString(message, envelope.innerBody);
  } catch (const sox::PackError&) {
    P2PLog::Write(kP2PError, "[P2PTransmission::SendTransmitMessage]Message does not marshal(uri:%u)!", uri);
    return;
  }
  envelope.fromUid = ownUid_;
  envelope.sender = desc_.sender;
  if (peerSender_) peerSender_(TransmitMessage::kUri, envelope);
}

// Marshals the message, then chooses the envelope by the context's method. Direct paths use
// TransmitData on udtCtl. A bridge over TCP uses TransmitData, and a linkd over TCP uses
// TcpTransmitLinkdData, both on the single TCP connection. UDP relays use one body type with a
// bridge or linkd URI. Returns false on a marshal failure, a missing connection or an unknown
// method.
bool P2PTransmission::Send(uint32_t seqId, uint32_t uri, const sox::Marshallable& message, ConnContext& c) {
  std::string inner;
  try {
    sox::PacketToString(message, inner);
  } catch (const sox::PackError&) {
    return false;
  }
  // Direction in the relay envelopes: 0 when this side sends the file, 1 when it receives.
  const uint32_t direction = desc_.sender ? 0 : 1;
  switch (c.method) {
    case ConnContext::kLan:
    case ConnContext::kWan: {
      if (!c.udtCtl) {
        P2PLog::Write(kP2PWarn, "[P2PTransmission::__Send]%s(%u)(%s)XAN:The connection(UDT) is unavailable!",
                      c.name.c_str(), c.method, desc_.guid.c_str());
        return false;
      }
      TransmitData data;
      data.peerUid = desc_.uid;
      data.seqId = seqId;
      data.innerUri = uri;
      data.innerBody = std::move(inner);
      RequestPacket packet(TransmitData::kUri, data);
      c.udtCtl->SendPacket(packet);
      return true;
    }
    case ConnContext::kBridge:
    case ConnContext::kLinkd: {
      const bool bridge = c.method == ConnContext::kBridge;
      // Each relay kind has its own TCP flag, so a bridge and a linkd context can use different
      // transports.
      if (bridge ? c.bridgeOverTcp : c.linkdOverTcp) {
        P2PConnection* tcp = relayPath_->GetSingleTcpConn(c);
        if (!tcp) {
          P2PLog::Write(kP2PError, "[P2PTransmission::__Send]%s(%s)%s:Invalid %s connection(TCP)!!!", c.name.c_str(),
                        desc_.guid.c_str(), bridge ? "Bridge" : "Linkd", bridge ? "bridge" : "linkd");
          return false;
        }
        // Over a bridge TCP link the envelope matches the direct path's and carries the peer uid.
        // The linkd envelope carries the guid, own uid and direction instead.
        if (bridge) {
          TransmitData data;
          data.peerUid = desc_.uid;
          data.seqId = seqId;
          data.innerUri = uri;
          data.innerBody = std::move(inner);
          RequestPacket packet(TransmitData::kUri, data);
          tcp->SendPacket(packet);
        } else {
          TcpTransmitLinkdData data;
          data.transferId = desc_.guid;
          data.uid = ownUid_;
          data.direction = direction;
          data.seqId = seqId;
          data.innerUri = uri;
          data.innerBody = std::move(inner);
          RequestPacket packet(TcpTransmitLinkdData::kUri, data);
          tcp->SendPacket(packet);
        }
        return true;
      }
      // Without the TCP flag the relay runs over UDT, and both relay kinds share
      // UdpTransmitDataBody.
      P2PConnection* udt = relayPath_->GetSingleUdtConn(c);
      if (!udt) {
        P2PLog::Write(kP2PWarn, "[P2PTransmission::__Send]%s(%u)(%s)%s:The connection(UDT) is unavailable!",
                      c.name.c_str(), c.method, desc_.guid.c_str(), bridge ? "Bridge" : "Linkd");
        return false;
      }
      UdpTransmitDataBody data;
      data.transferId = desc_.guid;
      data.uid = ownUid_;
      data.direction = direction;
      data.seqId = seqId;
      data.innerUri = uri;
      data.innerBody = std::move(inner);
      RequestPacket packet(bridge ? UdpTransmitData::kUri : UdpTransmitLinkdData::kUri, data);
      udt->SendPacket(packet);
      return true;
    }
    default:
      P2PLog::Write(kP2PError, "[P2PTransmission::__Send]%sInvalid transmit method(%u)!", c.name.c_str(), c.method);
      return false;
  }
}

// ---- connections ----

UDTConnection* P2PTransmission::CreateUDT(ConnContext& c, uint16_t& port, uint32_t kind) {
  // PickLocalPort tries ports through the lambda and returns the bound one, or 0 when none worked.
  // The server flag is 0 for the sender and 1 for the receiver, and kind 2 sets the third argument
  // to 1.
  auto* conn = new UDTConnection(0);
  const uint32_t server = desc_.sender ? 0 : 1;
  const uint16_t bound = PickLocalPort(
      [&](uint16_t p) { return conn->Create(p, server, kind == 2 ? 1 : 0, ownUid_, desc_.uid, 0); });
  // On failure the half-made connection is closed and port is left unwritten; the caller gets
  // null.
  if (bound == 0) {
    P2PLog::Write(kP2PError, "[__CreateUDT]Failed to new UdpConn!");
    conn->Close();
    return nullptr;
  }
  port = bound;
  // Received packets go to dispatcher_, so they are routed through the transmission's form table.
  conn->SetDataHandler(&dispatcher_, this);
  conn->BindTransfer(desc_.guid, 0);
  // On the sending side the file is registered on the connection as soon as it exists. An empty
  // name list is passed as null rather than as an empty list.
  if (desc_.sender) {
    strand::CP2PAppSendParam param;
    param.peerUid = desc_.uid;
    param.path = desc_.path;
    param.names = item_.names.empty() ? nullptr : &item_.names;
    param.totalSize = desc_.size;
    param.transport = 0;
    conn->ConnSendFile(param);
    P2PLog::Write(kP2PInfo, "[__CreateUDT]App send file(puid:%u,path:%s,filetotal:%u,totalsize:%llu).", desc_.uid,
                  platform::Utf16ToUtf8(desc_.path).c_str(), static_cast<uint32_t>(item_.names.size()),
                  static_cast<unsigned long long>(desc_.size));
  }
  P2PLog::Write(kP2PInfo, "[__CreateUDT]%sBind udp-%s:%u,cid-%d", c.name.c_str(), c.own.localIp.c_str(), bound,
                conn->GetConnId());
  return conn;
}

// Covers the four connection slots of a context. The id is read before Close for the log. Each
// slot is nulled, so a second call on the same context finds nothing and does nothing.
void P2PTransmission::DeleteConns(ConnContext& c) {
  struct Slot {
    P2PConnection** conn;
    const char* fn;
    const char* what;
  } slots[] = {{&c.tcpCtl, "DeleteTcpConns", "TCP,CTL"},
               {&c.tcpCnc, "DeleteTcpConns", "TCP,CNC"},
               {&c.udtCtl, "DeleteUdtConns", "UDT,CTL"},
               {&c.udtCnc, "DeleteUdtConns", "UDT,CNC"}};
  for (Slot& s : slots) {
    if (!*s.conn) continue;
    const int cid = (*s.conn)->GetConnId();
    (*s.conn)->Close();
    *s.conn = nullptr;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::%s]%s(%s):Success to delete connection(%s)(cid:%d).", s.fn,
                  c.name.c_str(), desc_.guid.c_str(), s.what, cid);
  }
}

// Stops the context's own timers: 10 to 22 for the prepared one, 0 to 9 for the normal one. Then
// it closes the connections and clears the addresses, public-address flag, port index and pending
// accept on top of Reset.
void P2PTransmission::ReleaseConnContent(ConnContext& c) {
  const uint32_t from = c.pconn() ? kTimerPConnSetup : kTimerPublicRetry;
  const uint32_t to = c.pconn() ? kTimerKeepAliveCheck : kTimerLinkdImlbs;
  for (uint32_t kind = from; kind <= to; ++kind) {
    // For the normal context the connect deadline (3) and progress (4) keep running, so a retried
    // path stays under the original overall deadline.
    if (kind != kTimerConnectTimeout && kind != kTimerProgress) UninstallTransmitTimer(kind);
  }
  DeleteConns(c);
  c.Reset();
  c.gotPublic = false;
  c.portIndex = 0;
  c.own = PeerNetInfo();
  c.peer = PeerNetInfo();
  c.hasPendingAccept = false;
  P2PLog::Write(kP2PInfo, "[P2PTransmission::ReleaseConnContent]%s(%s):Success to release all connection context.",
                c.name.c_str(), desc_.guid.c_str());
}

// ---- start, escalation, time-outs ----

void P2PTransmission::StartConnect(uint32_t timing) {
  // normalStarted_ is set first. The prepared connection's handlers check it and give up once the
  // normal process has begun. A nonzero timing also starts the user-wait and connect clocks.
  Step(timing ? "StartConnect(1)" : "StartConnect(0)");
  normalStarted_ = true;
  connectStarted_ = 1;
  if (timing) userWaitStartMs_ = connectStartMs_ = NowMs();
  // A prepared connection already up becomes the data path at once, and progress starts without
  // any new handshake.
  if (prepareReady_) {
    SwitchConnContext();
    StartProgress();
    return;
  }
  // An empty log line separating this attempt in the log.
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::StartConnect](%u)(%s):Start normal connection process,since preparation not ready.",
                method, desc_.guid.c_str());
  // Releasing both contexts drops any half-built prepared connection along with leftovers of an
  // earlier attempt.
  ReleaseConnContent(prepare_);
  ReleaseConnContent(normal_);
  InstallTransmitTimer(kTimerConnectTimeout);
  // The receiver only waits under the deadline; the sender picks the first path from method.
  if (!desc_.sender) return;
  // The direct path (phase 0) gets 5000 ms before DoUDPTimeout moves on. Bridge methods start at
  // phase 10 and everything else at linkd, phase 20. Each relay asks imlbs and retries every 2000
  // ms.
  if (method == kMethodXan || method == kMethodNotRetrans) {
    normal_.phase = 0;
    InstallTransmitTimer(kTimerDirectTimeout);
    directPath_->StartXanProcess(normal_);
  } else if (IsBridgeMethod(method)) {
    normal_.phase = 10;
    normal_.gotBridge = false;
    relayPath_->DoGetP2PBridgeFrmImlbs(normal_);
    InstallTransmitTimer(kTimerBridgeImlbs);
  } else {
    normal_.phase = 20;
    relayPath_->DoGetP2PLinkdFrmImlbs(normal_);
    InstallTransmitTimer(kTimerLinkdImlbs);
  }
}

// Only the sender builds the prepared connection, and only before the normal process has started.
// It tries the direct path first, under a 5000 ms deadline. The time-out handlers below then move
// on to the bridge, then the linkd, then give up.
void P2PTransmission::StartPrconnect() {
  Step("StartPrconnect");
  connectStartMs_ = NowMs();
  prepare_.phase = 0;
  if (!desc_.sender) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::StartPrconnect]%s(%s):Mismatch operator role(not sender)!",
                  prepare_.name.c_str(), desc_.guid.c_str());
    return;
  }
  if (normalStarted_) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::StartPrconnect]%s(%s):Normal connect has started,miss prepare connect request!",
                  prepare_.name.c_str(), desc_.guid.c_str());
    return;
  }
  InstallTransmitTimer(kTimerPConnDirect);
  directPath_->StartXanProcess(prepare_);
}

// The direct path's 5000 ms ran out. Its retry and public-address timers stop, and the connect
// deadline keeps running.
void P2PTransmission::DoUDPTimeout() {
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::DoUDPTimeout](%s):Change bridge linkd(UDP+TCP)", desc_.guid.c_str());
  UninstallTransmitTimer(kTimerConnectRetry);
  UninstallTransmitTimer(kTimerDirectTimeout);
  UninstallTransmitTimer(kTimerPublicRetry);
  // Linkd UDP methods go to linkd at phase 20; every other method falls back to a bridge at phase
  // 10.
  if (method == kMethodLinkdUdp1 || method == kMethodLinkdUdp2) {
    normal_.phase = 20;
    relayPath_->DoGetP2PLinkdFrmImlbs(normal_);
    InstallTransmitTimer(kTimerLinkdImlbs);
    return;
  }
  normal_.phase = 10;
  normal_.gotBridge = false;
  relayPath_->DoGetP2PBridgeFrmImlbs(normal_);
  InstallTransmitTimer(kTimerBridgeImlbs);
}

// The overall deadline ran out: 15000 ms on the sender, 90000 ms on the receiver. The timer is
// stopped first so it cannot fire again, then report code 6, category 3 is filed with the service
// or completed here, and failure is reported. Connections are not released here.
void P2PTransmission::DoConnectTimeout() {
  P2PLog::Write(kP2PWarn, "[P2PTransmission::DoConnectTimeout](%s)(puid:%u)Connection setup timeout!(%s)",
                desc_.sender ? "sender" : "receiver", desc_.uid, desc_.guid.c_str());
  UninstallTransmitTimer(kTimerConnectTimeout);
  StatShotReport report;
  report.key = desc_.guid;
  report.code = 6;
  report.category = 3;
  report.text = "connect timeout";
  if (reportFiler_) {
    reportFiler_(report);
  } else {
    DoStaticsShotMsgPacket(report);
  }
  ReportStatus(kStateFailed);
}

// Clears readiness before reporting the status, then tears down the prepared context and its
// timers.
void P2PTransmission::ReleasePrepare(uint32_t state) {
  prepareReady_ = false;
  ReportStatus(state);
  ReleaseConnContent(prepare_);
}

// The direct attempt's 5000 ms ran out. If the normal process has started meanwhile, the prepared
// connection is abandoned instead of escalated.
void P2PTransmission::DoPConnXanTimeout() {
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::DoPConnXanTimeout][PCONN](%s):Xan timeout,change bridge method.",
                desc_.guid.c_str());
  if (normalStarted_) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoPConnXanTimeout](%s):Normal connect in progress,release prepare connect!",
                  desc_.guid.c_str());
    ReleasePrepare(kStatePconnNotReady);
    return;
  }
  // Moves to the bridge at phase 10: imlbs is asked again every 1000 ms under a 10000 ms bridge
  // deadline.
  prepare_.phase = 10;
  UninstallTransmitTimer(kTimerPConnConnectRetry);
  UninstallTransmitTimer(kTimerPConnDirect);
  UninstallTransmitTimer(kTimerPConnPublicRetry);
  prepare_.gotBridge = false;
  relayPath_->DoGetP2PBridgeFrmImlbs(prepare_);
  InstallTransmitTimer(kTimerPConnBridgeImlbs);
  InstallTransmitTimer(kTimerPConnBridge);
}

// The bridge's 10000 ms ran out. It escalates to linkd at phase 20 under the same pattern, unless
// the normal process has started.
void P2PTransmission::DoPConnBridgeTimeout() {
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::DoPConnBridgeTimeout][PCONN](%s):Bridge timeout,change linkd method.",
                desc_.guid.c_str());
  if (normalStarted_) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoPConnBridgeTimeout](%s):Normal connect in progress,release prepare connect!",
                  desc_.guid.c_str());
    ReleasePrepare(kStatePconnNotReady);
    return;
  }
  prepare_.phase = 20;
  UninstallTransmitTimer(kTimerPConnBridgeImlbs);
  UninstallTransmitTimer(kTimerPConnBridgeUdpLogin);
  UninstallTransmitTimer(kTimerPConnBridge);
  prepare_.gotLinkd = false;
  relayPath_->DoGetP2PLinkdFrmImlbs(prepare_);
  InstallTransmitTimer(kTimerPConnLinkdImlbs);
  InstallTransmitTimer(kTimerPConnLinkd);
}

// Linkd was the last path, so the prepared connection gives up. Unlike the overall set-up timeout,
// no stat report is filed.
void P2PTransmission::DoPConnLinkdTimeout() {
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PWarn, "[P2PTransmission::DoPConnLinkdTimeout][PCONN](%s)Failed to setup prepare connection,since linkd timeout!",
                desc_.guid.c_str());
  ReleasePrepare(kStatePconnNotReady);
}

// Unlike the linkd timeout, this also files report code 21 with the prepare flag.
void P2PTransmission::DoPConnSetupTimeout() {
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PWarn, "[P2PTransmission::DoPConnSetupTimeout][PCONN](%s):Failed to setup prepare connection,since setup timeout!",
                desc_.guid.c_str());
  prepareReady_ = false;
  ReportStatus(kStatePconnNotReady);
  Report(21, 3, "Pconn setup failed", true);
  ReleaseConnContent(prepare_);
}

// Re-aims the context before each heartbeat: direct UDT at the stored target, UDP relays through
// the relay path. TCP relays are left unchanged.
void P2PTransmission::SetKeepAliveTarget(ConnContext& c) {
  switch (c.method) {
    case ConnContext::kLan:
    case ConnContext::kWan:
      if (c.udtCtl) static_cast<UDTConnection*>(c.udtCtl)->SetTarget(c.targetIp, c.targetPort);
      break;
    case ConnContext::kBridge:
    case ConnContext::kLinkd:
      if (!(c.method == ConnContext::kBridge ? c.bridgeOverTcp : c.linkdOverTcp)) relayPath_->SetRelayTarget(c);
      break;
    default: break;
  }
}

// Only the byte count of Strand's progress is used.
void P2PTransmission::OnTransmitProgress(const TransmitProgress& progress) { OnProgressBytes(progress.bytes); }

void P2PTransmission::OnP2PStrandFeedBack(const StrandConnFeedback& feedback) {
  // The receiver's own file: where it landed, or the partial one kept for a resume.
  if (feedback.code == strand::kFeedbackDone && !feedback.secondPath.empty()) {
    desc_.receivedPath = feedback.secondPath;
  } else if (!feedback.secondPath.empty()) {
    // Any other code with a path records it as errnoNote. An empty path leaves both fields as they
    // were.
    desc_.errnoNote = feedback.secondPath;
  }
  OnStrandFeedback(feedback.code, feedback.value, feedback.path, feedback.text);
}

// ---- the prepared connection ----

void P2PTransmission::StartKeepAliveProcess() {
  // The prepared connection is up: it is marked ready and the heartbeat clock starts now.
  static const char* kDash = "[show]--------------------------------------------------------------------------";
  P2PLog::Write(kP2PInfo, "%s", kDash);
  P2PLog::Write(kP2PInfo, "[show](PCONN)Connection OK(method:%u)(%s)", prepare_.PathCode(), desc_.guid.c_str());
  P2PLog::Write(kP2PInfo, "%s", kDash);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::StartKeepAliveProcess](%s):Success to create prepare connection.",
                desc_.guid.c_str());
  prepareReady_ = true;
  lastKeepAliveMs_ = NowMs();
  prepare_.connected = true;
  prepare_.udtReady = true;
  // The connect-time report (code 24) is filed once, because the clock is zeroed after use. E.g.
  // start 1000 ms and now 3500 ms give connectElapsed 2500.
  if (connectStartMs_) {
    StatShotReport took;
    took.key = desc_.guid;
    took.code = 24;
    took.category = 3;
    took.text = "Actual connect time";
    took.connectElapsed = static_cast<uint32_t>(NowMs() - connectStartMs_);
    connectStartMs_ = 0;
    if (reportFiler_) reportFiler_(took); else DoStaticsShotMsgPacket(took);
  }
  Report(20, 3, "Pconn success", true);
  ReportStatus(kStatePconnReady);
  // Stops only the set-up kinds 10 to 20; the keep-alive kinds 21 and 22 are installed just below.
  for (uint32_t kind = kTimerPConnSetup; kind <= kTimerPConnContextCreate; ++kind) UninstallTransmitTimer(kind);
  // Only the sender pings, once at once and then every 1000 ms. Both sides run the 1000 ms check,
  // and the receiver refreshes its clock from the pings in OnPConnKeepAlive.
  if (desc_.sender) {
    DoTransmitKeepAlive();
    InstallTransmitTimer(kTimerKeepAlive);
  }
  InstallTransmitTimer(kTimerKeepAliveCheck);
}

// Once the normal process has started no pings go out. The check then tears the prepared
// connection down through its normalStarted_ test.
void P2PTransmission::DoTransmitKeepAlive() {
  if (normalStarted_) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoTransmitKeepAlive](%s):Normal connect in progress,miss keepalive request!",
                  desc_.guid.c_str());
    return;
  }
  SetKeepAliveTarget(prepare_);
  PConnKeepAlive ping;
  ping.transferId = desc_.guid;
  Send(kNoSeqId, PConnKeepAlive::kUri, ping, prepare_);
}

// A ping proves the prepared link on the receiver, so its set-up kinds 10 to 13 stop even when no
// pong is sent.
void P2PTransmission::OnPConnKeepAlive(PConnKeepAlive&, LinkBase*) {
  lastKeepAliveMs_ = NowMs();
  for (uint32_t kind = kTimerPConnSetup; kind <= kTimerPConnLinkd; ++kind) UninstallTransmitTimer(kind);
  if (normalStarted_) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::OnPConnKeepAlive](%s):Normal connect in progress,miss keepalive request!",
                  desc_.guid.c_str());
    return;
  }
  SetKeepAliveTarget(prepare_);
  PConnKeepAliveRes pong;
  pong.transferId = desc_.guid;
  Send(kNoSeqId, PConnKeepAliveRes::kUri, pong, prepare_);
}

// On the sender, each pong refreshes the clock the check compares against.
void P2PTransmission::OnPConnKeepAliveRes(PConnKeepAliveRes&, LinkBase*) { lastKeepAliveMs_ = NowMs(); }

// E.g. last heartbeat at 10000 ms and now 25001 ms: 15001 > 15000 times out. A started normal
// process also drops the prepared connection.
void P2PTransmission::DoPConnKeepAliveCheck() {
  if (NowMs() - lastKeepAliveMs_ > kKeepAliveLimitMs || normalStarted_) DoPConnKeepAliveTimeout();
}

// Tearing down the context also stops timers 21 and 22, so the check does not fire again. The peer
// is told through the IM server, because the prepared link itself is presumed dead.
void P2PTransmission::DoPConnKeepAliveTimeout() {
  prepareReady_ = false;
  Report(22, 3, "Send pconn hb timeout", true);
  ReportStatus(kStatePconnNotReady);
  ReleaseConnContent(prepare_);
  PConnKeepAliveBroken notice;
  notice.transferId = desc_.guid;
  SendTransmitMessage(PConnKeepAliveBroken::kUri, notice);
  P2PLog::Write(kP2PWarn, "[P2PTransmission::DoPConnKeepAliveTimeout](%s):Notify peer(%u) prepare connection broken,since HB timeout!",
                desc_.guid.c_str(), desc_.uid);
}

// Same teardown as a local time-out, but without notifying the peer back, so the two sides do not
// echo notices.
void P2PTransmission::OnPConnKeepAliveBroken(PConnKeepAliveBroken&) {
  P2PLog::Write(kP2PWarn, "[P2PTransmission::OnPConnKeepAliveBroken](%s):Receive prepare connection HB broken notify!",
                desc_.guid.c_str());
  prepareReady_ = false;
  Report(22, 3, "Receive pconn hb timeout", true);
  ReportStatus(kStatePconnNotReady);
  ReleaseConnContent(prepare_);
}

// Stops every timer, including the connect deadline and the keep-alive pair. prepare_ is copied
// into normal_, whose name is cleared so its logs drop [PCONN]. prepare_ is then reset for reuse.
void P2PTransmission::SwitchConnContext() {
  DeleteConns(normal_);
  UninstallAllTimers();
  normal_ = prepare_;
  normal_.name.clear();
  prepare_.Reset();
  prepare_.gotPublic = false;
  prepare_.hasPendingAccept = false;
  P2PLog::Write(kP2PInfo, "%s", "");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::SwitchConnContext](%s):Success to switch prepare connect context to normal.",
                desc_.guid.c_str());
}

// Closes the taken-over connection and waits again under the receiver's deadline. If the deadline
// is still running, InstallTransmitTimer leaves its original expiry in place.
void P2PTransmission::DropTakenOverConnection() {
  P2PLog::Write(kP2PWarn,
                "[P2PTransmission::DropTakenOverConnection](%s):Sender connects anew,drop the prepared connection taken over!",
                desc_.guid.c_str());
  // No byte moved on it: the data phase ends without a last progress report.
  UninstallTransmitTimer(kTimerProgress);
  ReleaseConnContent(normal_);
  InstallTransmitTimer(kTimerConnectTimeout);
}

}  // namespace protocol::p2p
