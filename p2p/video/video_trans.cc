/*
 * Sets up and runs the data path of one video call to a single peer, either over a hole-punched
 * connection from a punch component or through a relay linkd reached with UDT sockets; it then
 * splits outgoing frames into pieces and reassembles incoming ones. Control moves through timers
 * keyed by kind, through inbound messages dispatched by the form table, and through punch
 * callbacks. Callbacks that arrive off the host thread are reposted through a mutex-guarded inbox
 * that WndProc drains. ReleaseConnContent resets the shared connection state (method_, the punch
 * connection, both UDT sockets and the linkd fields) as a whole before each fallback. Status
 * reaches the owner through ReportChannel. The usual order is StartConnect, then either punch
 * adoption or the imlbs, linkd login, context and connect/accept handshake, then keep-alive and
 * frame exchange.
 */
#include "p2p/video/video_trans.h"

#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "engine/seconds_clock.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/peer_presence.h"
#include "p2p/common/transmit_names.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/relay_login.h"
#include "p2p/net/udt_connection.h"
#include "p2p/video/video_messages.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// Timer periods are in milliseconds: 30 s for call setup, 1 s for the keep-alive check, 15 s for
// the frame sweep, and 2 s for every other kind. The context, linkd-login, imlbs and keep-alive
// timers therefore all retry at 2 s.
uint32_t TimerPeriod(uint32_t kind) {
  switch (kind) {
    case ImP2PVideoTrans::kTimerSetup:
      return 30000;
    case ImP2PVideoTrans::kTimerKeepAliveCheck:
      return 1000;
    case ImP2PVideoTrans::kTimerSweep:
      return 15000;
    default:
      return 2000;
  }
}

// The result is a log label only; the default branch names kTimerSweep and also covers any unknown
// kind.
const char* TimerName(uint32_t kind) {
  switch (kind) {
    case ImP2PVideoTrans::kTimerSetup:
      return "ConnSetup";
    case ImP2PVideoTrans::kTimerContext:
      return "CreateFwContext";
    case ImP2PVideoTrans::kTimerLinkdLogin:
      return "LinkdLogin";
    case ImP2PVideoTrans::kTimerImlbs:
      return "GetP2PLinkd";
    case ImP2PVideoTrans::kTimerKeepAlive:
      return "KeepAlive";
    case ImP2PVideoTrans::kTimerKeepAliveCheck:
      return "KeepAliveCheck";
    default:
      return "FrameSweep";
  }
}

uint64_t NowSeconds() { return static_cast<uint64_t>(hostloop::UnixTimeMs() / 1000); }

// Builds a complete header-framed packet as a byte string, which is the form the punch
// connection's Send and SendNow take.
std::string Packed(uint32_t uri, const sox::Marshallable& msg) {
  RequestPacket packet(uri, msg);
  packet.writeHeader();
  return std::string(packet.data(), packet.size());
}

}  // namespace

// Maps each inbound URI to its handler. The constructor registers this table so that decoded
// packets, including those rebuilt by DispatchInner, reach these methods.
const FormTable<ImP2PVideoTrans>& ImP2PVideoTrans::GetFormTable() {
  using T = FormTable<ImP2PVideoTrans>;
  static const T table{
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitData>(TransmitData::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnUdpTransmitLinkdData>(UdpTransmitLinkdData::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitVideoFrameData>(TransmitVideoFrameData::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnUdpLinkdLogin>(UdpLinkdLoginRes::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitViaLinkd>(TransmitViaLinkd::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitViaLinkdRes>(TransmitViaLinkdRes::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnUdpCreateFwContextRes>(UdpCreateFwContextRes::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnPConnKeepAlive>(PConnKeepAlive::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnPConnKeepAliveRes>(PConnKeepAliveRes::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitConnect>(TransmitConnect::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitAccept>(TransmitAccept::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitUDTConnect>(TransmitUDTConnect::kUri),
      T::row<fpt_fun_vcc, &ImP2PVideoTrans::OnTransmitUDTAccept>(TransmitUDTAccept::kUri),
  };
  return table;
}

ImP2PVideoTrans::ImP2PVideoTrans(VideoTransOwner* owner, const VideoParam& param) : owner_(owner), param_(param) {
  addForms(GetFormTable(), this);
  // The message window is the target of PostToHost; the inbox is drained only when this window
  // delivers kInboxMsg.
  window_ = hostloop::CreateMessageWindow(this);
}

ImP2PVideoTrans::~ImP2PVideoTrans() {
  SetPresence(nullptr);
  if (punch_) {
    punch_->RegisterSession(param_.guid, nullptr);
    if (punchStarted_) punch_->StopPunch(param_.peerUid);
  }
  // Stops every timer, closes both UDT sockets and the punch connection, and clears the punch
  // handler before the window is destroyed, so no installed timer or punch handler still points at
  // this object.
  ReleaseConnContent();
  // No connection is left to post; what was posted and never ran is dropped.
  hostloop::DestroyWindow(window_);
  // Entries still queued may own a punch connection that On_DetachConnection accepted. This loop
  // is where such a connection is released if its posted call never ran.
  std::lock_guard<std::mutex> hold(inboxMutex_);
  for (Inbound& in : inbox_) {
    if (in.owned) in.owned->Release();
  }
  inbox_.clear();
}

void ImP2PVideoTrans::PostToHost(std::function<void()> call, punchkit::IPunchConnection* owned) {
  {
    std::lock_guard<std::mutex> hold(inboxMutex_);
    // Once kInboxLimit entries are waiting, plain calls are dropped. A call that carries an owned
    // connection is always queued, so the connection is later either adopted or released.
    if (inbox_.size() >= kInboxLimit && !owned) return;
    inbox_.push_back({std::move(call), owned});
  }
  // The message is posted after the lock is released. One WndProc run drains everything queued so
  // far, so extra messages find an empty inbox.
  hostloop::PostMessageW(window_, kInboxMsg, 0, 0);
}

intptr_t ImP2PVideoTrans::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg != kInboxMsg) return 0;
  std::deque<Inbound> due;
  {
    std::lock_guard<std::mutex> hold(inboxMutex_);
    // Swapping under the lock and running outside it lets a queued call post further work without
    // deadlocking on inboxMutex_. Calls posted during the run wait for the next message.
    due.swap(inbox_);
  }
  for (Inbound& in : due) in.call();
  return 0;
}

// Replacing a component first hands the current punch connection and the session registration back
// to the old component, and stops any punch it started. Passing the same pointer again only
// re-registers the session.
void ImP2PVideoTrans::SetPunch(punchkit::IPunchComponent* punch) {
  if (punch_ && punch_ != punch) {
    // The old component's connection and session go back while it exists.
    ReleasePunchConn();
    punch_->RegisterSession(param_.guid, nullptr);
    if (punchStarted_) punch_->StopPunch(param_.peerUid);
    punchStarted_ = false;
  }
  punch_ = punch;
  if (punch_) punch_->RegisterSession(param_.guid, this);
}

void ImP2PVideoTrans::SetPresence(PeerPresence* presence) {
  if (presence_) presence_->removeWatcher(this);
  presence_ = presence;
  if (presence_) presence_->addWatcher(this);
}

// Only a status-change notification for a uid key that names this call's peer counts, and only a
// change to offline; uids 0 and 0xFFFFFFFF are rejected. Nothing in this file clears peerOffline_,
// so once set it appears as bit 3 of every later action shot.
void ImP2PVideoTrans::onNodeChanged(const std::u16string& key, const std::u16string&, int kind) {
  constexpr int kStatusChange = 3;
  if (!presence_ || kind != kStatusChange || !IsIdKey(key)) return;
  const uint32_t uid = ParseNodeKey(key);
  if (uid == 0 || uid == 0xFFFFFFFF || uid != param_.peerUid) return;
  if (presence_->GetBuddyStatus(uid) != PeerPresence::kOffline) return;
  peerOffline_ = true;
  P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::onChange](%s):Peer(%u) changes to offline!", param_.guid.c_str(), uid);
}

// ---- timers ----

void ImP2PVideoTrans::InstallTimer(uint32_t kind) {
  // Installing a kind that is already running does nothing, so repeated InstallTimer(kTimerSetup)
  // calls do not restart the 30 s countdown. Only UninstallTimer followed by InstallTimer restarts
  // it.
  if (timers_.count(kind)) return;
  const uint32_t period = TimerPeriod(kind);
  const uint32_t id = hostloop::SetTimer(period, [this, kind](uint32_t) { OnTimer(kind); });
  timers_[kind] = id;
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::InstallTimer](%s)Install timer %s(%us,id:%u).", param_.guid.c_str(),
                TimerName(kind), period / 1000, id);
}

void ImP2PVideoTrans::UninstallTimer(uint32_t kind) {
  auto it = timers_.find(kind);
  if (it == timers_.end()) return;
  hostloop::KillTimer(it->second);
  timers_.erase(it);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::UninstallTimer](%s)Uninstall timer %s(%us).", param_.guid.c_str(),
                TimerName(kind), TimerPeriod(kind) / 1000);
}

// This list covers every kind that OnTimer handles, so no timer of this object is left afterwards.
void ImP2PVideoTrans::StopAllTimers() {
  for (uint32_t kind : {kTimerKeepAlive, kTimerKeepAliveCheck, kTimerContext, kTimerLinkdLogin, kTimerImlbs,
                        kTimerSetup, kTimerSweep}) {
    UninstallTimer(kind);
  }
}

void ImP2PVideoTrans::OnTimer(uint32_t kind) {
  switch (kind) {
    case kTimerSetup:
      return DoConnSetupTimeout();
    case kTimerContext:
      return DoRequestCreateFwContext();
    case kTimerLinkdLogin:
      return SendLinkdLogin(false);
    case kTimerImlbs:
      return DoGetP2PLinkdFrmImlbs();
    case kTimerKeepAlive:
      return SendKeepAlive();
    case kTimerKeepAliveCheck:
      // The difference is unsigned seconds since the last keep-alive or answer. For example,
      // lastKeepAlive_ at 1000 and now at 1021 gives 21, which triggers the timeout only if it
      // exceeds kKeepAliveLimitSeconds.
      if (NowSeconds() - lastKeepAlive_ > kKeepAliveLimitSeconds) DoKeepAliveTimeout();
      return;
    case kTimerSweep:
      frames_.Sweep(static_cast<uint32_t>(NowSeconds()));
      return;
    default:
      P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnTimer]Kill unknown timer(%u)!", kind);
  }
}

// ---- reports ----

void ImP2PVideoTrans::UpdateStatus(uint32_t state, uint32_t detail) {
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::UpdateStatus](vpuid:%u)Video transmit state update(%s)->(%s).",
                param_.peerUid, TransmitStateName(state_), TransmitStateName(state));
  state_ = state;
  ReportChannel(state, detail);
}

void ImP2PVideoTrans::ReportChannel(uint32_t state, uint32_t detail) {
  if (owner_) owner_->OnTransmitStatus(param_, state, detail);
  // Bandwidth and rtt are zeroed after every report. A figure set by strand feedback code 43
  // therefore reaches the owner once, and later reports carry 0.
  param_.bandwidth = 0;
  param_.rtt = 0;
}

void ImP2PVideoTrans::HandleVideoActionShot(uint32_t action, const char* name) {
  VideoActionShot shot;
  shot.action = action;
  shot.guid = param_.guid;
  // The peer's uid goes into whichever role the peer holds, and this side's slot stays 0. As
  // requester, requesterUid is 0 and calleeUid is peerUid.
  shot.requesterUid = param_.requester ? 0 : param_.peerUid;
  shot.calleeUid = param_.requester ? param_.peerUid : 0;
  // Bit 0 means requester, bit 1 own camera, bit 2 peer camera and bit 3 peer seen offline. For
  // example, a requester with its camera on whose peer went offline sends 1|2|8 = 11.
  shot.flags = (param_.requester ? 1u : 0u) | (param_.myCamera ? 2u : 0u) | (param_.peerCamera ? 4u : 0u) |
               (peerOffline_ ? 8u : 0u);
  shot.name = name;
  // A failure to hand the shot to the server is only logged and is not retried.
  if (owner_ && owner_->SendToServer(VideoActionShot::kUri, shot)) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::HandleVideoActionShot]Success to send out video statshot(%s).(%s)", name,
                  param_.guid.c_str());
  } else {
    P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::HandleVideoActionShot]Failed to send out video statshot(%s).(%s)", name,
                  param_.guid.c_str());
  }
}

// ---- starting ----

void ImP2PVideoTrans::StartConnect() {
  // Runs once per object; later calls return at once, even after ReleaseConnContent.
  if (connectStarted_) return;
  connectStarted_ = true;
  if (param_.requester) {
    // Without a punch component (the normal case here) the link server is the only road.
    if (punchAllowed_ && punch_) {
      punch_->StartPunch(param_.peerUid, 1, param_.guid);
      punchStarted_ = true;
      // A component that never answers must not hold the call at state 0.
      InstallTimer(kTimerSetup);
      return;
    }
    DoGetP2PLinkdFrmImlbs();
    InstallTimer(kTimerImlbs);
    InstallTimer(kTimerSetup);
    return;
  }
  // The callee starts nothing itself. It waits for the requester's punch connection or
  // TransmitViaLinkd, with the setup timer as the time limit.
  InstallTimer(kTimerSetup);
}

// ---- the punch path ----

void ImP2PVideoTrans::AdoptPunchConnection(punchkit::IPunchConnection* conn) {
  // conn must be non-null. Any connection adopted earlier is handed back first, so at most one
  // punch connection is held.
  ReleasePunchConn();
  punchConn_ = conn;
  punchConn_->SetHandler(this);
  punchAdopted_ = true;
  method_ = punchConn_->IsLan() ? kLan : kWan;
  pieceSize_ = kVideoPieceSize;
  StartKeepAliveProcess();
  // The roles are fixed: the callee is the UDT client and announces itself with
  // TransmitUDTConnect, while the requester waits for that message in OnTransmitUDTConnect.
  if (!param_.requester) {
    punchConn_->StartClient();
    TransmitUDTConnect connect;
    connect.transferId = param_.guid;
    Send(TransmitUDTConnect::kUri, connect, false);
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::AdoptPunchConnection]Connecting to UDT server(%s:%u).",
                  method_ == kLan ? "LAN" : "WAN", static_cast<unsigned>(punchConn_->ConnId()));
  } else {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::AdoptPunchConnection]Waiting UDT client to connect.");
  }
}

// The handler is cleared before the reference is released, and the pointer is nulled so that a
// later call here does nothing.
void ImP2PVideoTrans::ReleasePunchConn() {
  if (!punchConn_) return;
  punchConn_->SetHandler(nullptr);
  punchConn_->Release();
  punchConn_ = nullptr;
}

bool ImP2PVideoTrans::On_DetachConnection(int32_t kind, uint32_t peerUid, punchkit::IPunchConnection* conn) {
  // Only a kind-1 connection is taken here. If the re-entered call rejects it on the host thread,
  // for example for a wrong peer uid, the lambda releases conn, so each accepted connection is
  // either adopted or released.
  if (!OnHostThread()) {
    // Taken now, adopted on the host thread (or released if the call goes first).
    if (kind != 1 || !conn) return false;
    PostToHost([this, kind, peerUid, conn] {
      if (!On_DetachConnection(kind, peerUid, conn)) conn->Release();
    }, conn);
    return true;
  }
  if (peerUid != param_.peerUid) {
    P2PLog::Write(kP2PWarn, "[video](%s) uPeerUId(:%u) is not correct,expectPeerUId(%d)", Role(), peerUid,
                  static_cast<int>(param_.peerUid));
    return false;
  }
  if (kind != 1 || !conn) return false;
  UpdateStatus(0, 2);
  // punchAdopted_ is read before AdoptPunchConnection sets it. The setup timer is therefore
  // cancelled only when an earlier punch connection had been adopted; a first adoption keeps the
  // countdown running.
  if (punchAdopted_) UninstallTimer(kTimerSetup);
  AdoptPunchConnection(conn);
  return true;
}

bool ImP2PVideoTrans::On_PunchResult(const punchkit::PunchResult& result) {
  // result is captured by value, so the posted call keeps its own copy.
  if (!OnHostThread()) {
    PostToHost([this, result] { On_PunchResult(result); }, nullptr);
    return true;
  }
  if (result.peerUid != param_.peerUid) {
    P2PLog::Write(kP2PWarn, "[video](%s) uPeerUId(:%u) is not correct,expectPeerUId(%d)", Role(), result.peerUid,
                  static_cast<int>(param_.peerUid));
    return false;
  }
  // A failed punch falls back to the linkd path only while no punch connection has been adopted
  // and transmission has not started. After either of those, a non-1 result goes on to the success
  // handling below.
  if (result.result != 1 && !punchAdopted_ && !transmitStarted_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::On_PunchResult](punch:XX)(vpuid:%u)Punch failed(%s).", param_.peerUid,
                  result.info.c_str());
    HandleVideoActionShot(6, "vpunchfailure");
    ReleaseConnContent();
    DoGetP2PLinkdFrmImlbs();
    InstallTimer(kTimerImlbs);
    if (param_.requester) InstallTimer(kTimerSetup);
    return false;
  }
  // A punch connection already held wins, and a second success result is ignored.
  if (punchConn_) return false;
  UpdateStatus(0, 2);
  punchkit::IPunchConnection* conn = nullptr;
  // The connection is looked up by the result's info string. Without a component, conn stays null
  // and the call returns false with nothing adopted.
  if (punch_) punch_->DetachConnectionByInfo(result.info, conn);
  if (!conn) {
    P2PLog::Write(kP2PWarn,
                  "[ImP2PVideoTrans::On_PunchResult](sender)(vpuid:%u)(not start)Not find ready connection from punch!(%s)",
                  param_.peerUid, param_.guid.c_str());
    return false;
  }
  AdoptPunchConnection(conn);
  InstallTimer(kTimerSetup);
  if (!param_.requester) StartKeepAliveProcess();
  return true;
}

void ImP2PVideoTrans::OnPunchData(const char* bytes, size_t len) {
  if (OnHostThread()) return onRawData(bytes, len, nullptr);
  // The bytes are copied into the closure so the posted call owns them after this returns.
  PostToHost([this, packet = std::string(bytes, len)] { onRawData(packet.data(), packet.size(), nullptr); }, nullptr);
}

// ---- the linkd path ----

void ImP2PVideoTrans::DoGetP2PLinkdFrmImlbs() {
  if (!owner_) return;
  GetP2PLinkd request;
  request.transferId = param_.guid;
  // except carries the linkd id held now, which is 0 after ReleaseConnContent.
  request.except = linkdId_;
  request.route.peerUid = 0;
  request.route.chan = kNoChan;
  request.route.sender = false;
  owner_->RequestFromImlbs(GetP2PLinkd::kUri, request);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::DoGetP2PLinkdFrmImlbs](%s):Request available p2pLinkd from imlbs,except(%u).",
                param_.guid.c_str(), linkdId_);
}

// Called after linkdKey_ changes, so that each socket that exists is bound to the current key.
void ImP2PVideoTrans::BindUdtConns() {
  for (UDTConnection* conn : {udtCtl_, udtCnc_}) {
    if (conn) conn->BindTransfer(param_.guid, linkdKey_);
  }
}

UDTConnection* ImP2PVideoTrans::CreateUDT() {
  auto* conn = new UDTConnection(P2PConnection::kNoChannel);
  // PickLocalPort tries ports through the lambda and returns the one bound, or 0 when none worked.
  // The socket's role argument is 0 for the requester and 1 for the callee.
  const uint16_t bound = PickLocalPort(
      [&](uint16_t p) { return conn->Create(p, param_.requester ? 0 : 1, 0, ownUid_, param_.peerUid, 0); });
  if (bound == 0) {
    P2PLog::Write(kP2PError, "[__CreateUDT]Failed to new UdpConn!");
    conn->Close();
    return nullptr;
  }
  conn->SetDataHandler(this, this);
  conn->BindTransfer(param_.guid, linkdKey_);
  P2PLog::Write(kP2PInfo, "[__CreateUDT]Bind udp socket(%s:%u,cid:%u)", "0.0.0.0", bound,
                static_cast<unsigned>(conn->GetConnId()));
  return conn;
}

// Exactly one socket must exist. With both open (right after OnGetP2PLinkd) or none, this returns
// null; SendLinkdLogin closes the unused socket, which makes this valid.
UDTConnection* ImP2PVideoTrans::LinkdConn() const {
  if (udtCtl_ && !udtCnc_) return udtCtl_;
  if (udtCnc_ && !udtCtl_) return udtCnc_;
  return nullptr;
}

void ImP2PVideoTrans::CloseUdt(bool ctl, bool cnc) {
  if (ctl && udtCtl_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans]Success to delete connection(UDT,CTL)(cid:%d).", udtCtl_->GetConnId());
    udtCtl_->Close();
    udtCtl_ = nullptr;
  }
  if (cnc && udtCnc_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans]Success to delete connection(UDT,CNC)(cid:%d).", udtCnc_->GetConnId());
    udtCnc_->Close();
    udtCnc_ = nullptr;
  }
}

void ImP2PVideoTrans::OnGetP2PLinkd(const GetP2PLinkdRes& answer, bool fromPeer) {
  // Only an imlbs answer cancels the imlbs retry and sets gotLinkd_. An answer relayed from the
  // peer is applied but still lets a later imlbs answer replace it.
  if (!fromPeer) UninstallTimer(kTimerImlbs);
  if (gotLinkd_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnGetP2PLinkd](%s)Have gotten target p2pLinkd,miss it!",
                  param_.guid.c_str());
    return;
  }
  if (!fromPeer) gotLinkd_ = true;
  loggedIn_ = false;
  relayTransport_ = answer.transport;
  linkdId_ = answer.linkdGid;
  myLinkdSid_ = answer.linkdSid;
  relayIps_[0] = answer.ctlIp;
  relayIps_[1] = answer.cncIp;
  relayPorts_ = answer.ports;
  relaySelector_ = answer.isp;
  // The sockets are recreated for each accepted answer and any punch connection is dropped, so the
  // call moves entirely onto this relay.
  CloseUdt(true, true);
  ReleasePunchConn();
  udtCtl_ = CreateUDT();
  if (!udtCtl_) P2PLog::Write(kP2PError, "[ImP2PVideoTrans::OnGetP2PLinkd]Failed to create connection(UDT,CTL)!");
  udtCnc_ = CreateUDT();
  if (!udtCnc_) P2PLog::Write(kP2PError, "[ImP2PVideoTrans::OnGetP2PLinkd]Failed to create connection(UDP,CNC)!");
  if (param_.requester) {
    peerLinkdSid_ = 0;
    // With relay transport 1, the requester stops after creating the sockets and does not log in;
    // SendLinkdLogin also refuses that transport.
    if (relayTransport_ == 1) {
      P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnGetP2PLinkd]p2pLinkd(%s:%s,%s).", answer.ctlIp.c_str(),
                    answer.cncIp.c_str(), "TCP");
      return;
    }
    SendLinkdLogin(false);
    InstallTimer(kTimerLinkdLogin);
    return;
  }
  // The callee skips the login when either its own imlbs answer or the peer's TransmitViaLinkd
  // names transport 1.
  if (relayTransport_ == 1 || linkdProtocol_ == 1) return;
  SendLinkdLogin(true);
  InstallTimer(kTimerLinkdLogin);
}

void ImP2PVideoTrans::SendLinkdLogin(bool withKey) {
  if (!owner_ || relayTransport_ == 1) return;
  UdpLinkdLogin login;
  uint32_t uid = 0;
  // The uid filled in by GetLoginInfo is discarded; the login always carries ownUid_.
  owner_->GetLoginInfo(uid, login.account1, login.account2, login.account3);
  login.uid = ownUid_;
  login.joining = param_.requester ? 0 : 1;
  login.transferId = param_.guid;
  if (!param_.requester) {
    login.peerUid = param_.peerUid;
    login.peerLinkdSid = peerLinkdSid_;
    // Only the callee's first login, called from OnGetP2PLinkd with withKey true, carries the key
    // the requester passed on. Retries from the linkd-login timer send 0.
    login.key = withKey ? linkdKey_ : 0;
  }
  // relaySelector_ 2 picks the CNC address, port index 1 and udtCnc_, and closes udtCtl_. Any
  // other value picks CTL and closes udtCnc_. Either way one socket remains, so LinkdConn can
  // return it.
  const bool cnc = relaySelector_ == 2;
  const std::string& ip = relayIps_[cnc ? 1 : 0];
  const uint16_t port = RelayPortAt(relayPorts_, cnc ? 1 : 0);
  login.targetIp = ip;
  CloseUdt(cnc, !cnc);
  RelayLoginLog log;
  log.cls = "ImP2PVideoTrans";
  log.head = "(" + param_.guid + "):";
  log.udpSentHead = "(2X:" + param_.guid + ")";
  // On failure the callback closes both sockets, so LinkdConn returns null until the next
  // OnGetP2PLinkd.
  SendUdpRelayLogin(cnc ? udtCnc_ : udtCtl_, {UdpLinkdLogin::kUri, &login, ip, port, !cnc, "Linkd"}, 2, log,
                    [this] { CloseUdt(true, true); });
}

// Signalling for the linkd setup goes through the owner's server link, wrapped with the call's
// guid, not through the relay socket.
void ImP2PVideoTrans::SendViaEnvelope(uint32_t uri, const sox::Marshallable& msg) {
  if (!owner_) return;
  VideoTransmitMessage envelope;
  envelope.guid = param_.guid;
  envelope.uri = uri;
  sox::PacketToString(msg, envelope.body);
  owner_->MultiSendToPeer(param_.peerUid, VideoTransmitMessage::kUri, envelope);
}

void ImP2PVideoTrans::OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link) {
  // method_ becomes kLinkd on every login answer, including duplicates, because it is set before
  // the duplicate check.
  method_ = kLinkd;
  UninstallTimer(kTimerImlbs);
  UninstallTimer(kTimerLinkdLogin);
  if (loggedIn_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnUdpLinkdLogin]Have ready logined to p2plinkd(UDP)!");
    return;
  }
  if (link) {
    // The target is the redirect address when the answer gives one, otherwise the address the
    // answer arrived from; the port comes from the link.
    targetIp_ = res.redirectIp.empty() ? strand::IpToText(link->getIp()) : res.redirectIp;
    targetPort_ = link->getPort();
  }
  loggedIn_ = true;
  if (param_.requester) {
    linkdKey_ = res.key;
    BindUdtConns();
    TransmitViaLinkd via;
    via.transport = 0;
    via.linkdSid = myLinkdSid_;
    via.pconn = false;
    via.chan = kNoChan;
    via.channelId = param_.guid;
    via.ctlIp = res.ctlIp;
    via.cncIp = res.cncIp;
    via.ports = res.ports;
    // isp is 1 when the CTL address is a valid relay target, and 2 otherwise.
    via.isp = ValidRelayTarget(res.ctlIp, 1) ? 1 : 2;
    via.linkdGid = linkdId_;
    via.key = linkdKey_;
    SendViaEnvelope(TransmitViaLinkd::kUri, via);
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnUdpLinkdLogin](sender)Linkd login success,notify peer(%u).",
                  param_.peerUid);
    return;
  }
  // The callee commits its linkd record before answering. The requester then sets up the
  // forwarding context and sends TransmitConnect.
  if (UDTConnection* conn = LinkdConn()) Commit(ChannelCode(), conn);
  linkdProtocol_ = 0;
  TransmitViaLinkdRes answer;
  answer.transport = 0;
  answer.linkdSid = myLinkdSid_;
  SendViaEnvelope(TransmitViaLinkdRes::kUri, answer);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnUdpLinkdLogin](receiver)Linkd login success,notify peer(%u).",
                param_.peerUid);
}

// Only the callee handles this. It stops its keep-alive timers, clears the connection flags, takes
// the requester's protocol, session id and key, and starts its own imlbs lookup, so linkd setup
// restarts from the beginning.
void ImP2PVideoTrans::OnTransmitViaLinkd(TransmitViaLinkd& msg, LinkBase*) {
  if (param_.requester) return;
  UpdateStatus(0, 2);
  UninstallTimer(kTimerKeepAlive);
  UninstallTimer(kTimerKeepAliveCheck);
  InstallTimer(kTimerSetup);
  loggedIn_ = false;
  linkdConnected_ = false;
  transmitStarted_ = false;
  linkdProtocol_ = msg.transport;
  peerLinkdSid_ = msg.linkdSid;
  linkdKey_ = msg.key;
  BindUdtConns();
  // The login goes only to a linkd imlbs names, never straight to the one the peer names.
  gotLinkd_ = false;
  DoGetP2PLinkdFrmImlbs();
  InstallTimer(kTimerImlbs);
}

void ImP2PVideoTrans::OnTransmitViaLinkdRes(TransmitViaLinkdRes& msg, LinkBase*) {
  if (!param_.requester) return;
  UninstallTimer(kTimerImlbs);
  UninstallTimer(kTimerLinkdLogin);
  linkdProtocol_ = msg.transport;
  peerLinkdSid_ = msg.linkdSid;
  // When both sides are on the same linkd session, no forwarding context is needed, so TryConnect
  // runs at once.
  if (peerLinkdSid_ == myLinkdSid_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnTransmitViaLinkdRes]Receiver login with same linkd,no need to create context.");
    contextReady_ = true;
    TryConnect();
    return;
  }
  // Otherwise the context request repeats every 2 s on kTimerContext until OnUdpCreateFwContextRes
  // cancels it.
  contextReady_ = false;
  DoRequestCreateFwContext();
  InstallTimer(kTimerContext);
}

void ImP2PVideoTrans::DoRequestCreateFwContext() {
  if (linkdProtocol_ != 0) return;
  UDTConnection* conn = LinkdConn();
  if (!conn) {
    P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::DoRequestCreateFwContext](%u)The connection(UDP) is unavailable!",
                  param_.peerUid);
    return;
  }
  conn->SetTarget(targetIp_, targetPort_);
  UdpCreateFwContext context;
  context.transferId = param_.guid;
  context.uid = ownUid_;
  context.peerUid = param_.peerUid;
  context.peerLinkdSid = peerLinkdSid_;
  // Each attempt sends the request twice over plain UDP.
  for (int i = 0; i < 2; ++i) {
    RequestPacket packet(UdpCreateFwContext::kUri, context);
    conn->SendUdp(packet);
  }
}

// Either side cancels the timer, but only the requester goes on, and only for the first answer.
void ImP2PVideoTrans::OnUdpCreateFwContextRes(UdpCreateFwContextRes&, LinkBase*) {
  UninstallTimer(kTimerContext);
  if (!param_.requester) return;
  if (contextReady_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnUdpCreateFwContextRes]Have created context, miss it!");
    return;
  }
  contextReady_ = true;
  TryConnect();
}

void ImP2PVideoTrans::TryConnect() {
  // Runs once per linkd connection, and only while the relay uses protocol 0.
  if (linkdConnected_ || method_ != kLinkd || linkdProtocol_ != 0) return;
  UDTConnection* conn = LinkdConn();
  if (!conn) {
    P2PLog::Write(kP2PError, "[ImP2PVideoTrans::TryConnect]Invalid linkd connection(UDT)(pUdtConn is null)!");
    return;
  }
  Commit(ChannelCode(), conn);
  conn->SetTarget(targetIp_, targetPort_);
  TransmitConnect connect;
  connect.transferId = param_.guid;
  connect.fromIp.clear();
  connect.fromPort = 0;
  connect.blockSize = kVideoPieceSize;
  connect.pconn = false;
  connect.udt = false;
  connect.chan = kNoChan;
  conn->SendRudp(TransmitConnect::kUri, connect, 0xFFFFFFFF, 1);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::TryConnect]Success to send transmit connect to receiver(%u),with linkd(UDP,%u,%s:%u).",
                param_.peerUid, myLinkdSid_, targetIp_.c_str(), targetPort_);
}

void ImP2PVideoTrans::OnTransmitConnect(TransmitConnect& msg, LinkBase*) {
  if (msg.transferId != param_.guid || method_ != kLinkd) {
    P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::OnTransmitConnect]Invalid guid(%s) or method(%u)!", msg.transferId.c_str(),
                  method_);
    return;
  }
  // UDT mode is chosen only when the peer's func is at least 4 and both sides share one linkd
  // session. The accept tells the requester which mode was picked.
  const bool udtMode = peerFunc_ >= 4 && peerLinkdSid_ == myLinkdSid_;
  if (!linkdConnected_) {
    linkdConnected_ = true;
    if (udtMode) {
      P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnTransmitConnect]Waiting UDT Client Connecting");
    } else {
      StartProgress();
      StartKeepAliveProcess();
      UninstallTimer(kTimerSetup);
      timeoutCount_ = 0;
      ReportChannel(13, 2);
      if (owner_) owner_->NotifyUIAction(param_.guid, 3);
    }
  }
  // The accept goes out on every TransmitConnect, not only the first, so a resent connect is
  // answered again.
  UDTConnection* conn = LinkdConn();
  if (!conn) return;
  if (linkdProtocol_ == 0) conn->SetTarget(targetIp_, targetPort_);
  TransmitAccept accept;
  accept.transferId = param_.guid;
  accept.blockSize = msg.blockSize;
  accept.udt = udtMode;
  conn->SendRudp(TransmitAccept::kUri, accept, 0xFFFFFFFF, 1);
}

void ImP2PVideoTrans::OnTransmitAccept(TransmitAccept& msg, LinkBase*) {
  if (linkdConnected_) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnTransmitAccept]Have received tranmist accept from(peer:%u),miss it.",
                  param_.peerUid);
    return;
  }
  if (method_ != kLinkd) {
    P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::OnTransmitAccept]Invalid transmit method(%u)!", method_);
    return;
  }
  linkdConnected_ = true;
  pieceSize_ = kVideoPieceSize;
  // Without UDT the call becomes ready here. With UDT, readiness waits for the UDT handshake in
  // OnTransmitUDTConnect and OnTransmitUDTAccept.
  if (!msg.udt) {
    StartProgress();
    StartKeepAliveProcess();
    UninstallTimer(kTimerSetup);
    ReportChannel(13, 2);
    if (owner_) owner_->NotifyUIAction(param_.guid, 3);
    return;
  }
  // Only the requester's CTL socket starts the UDT connection; if udtCtl_ is absent, nothing
  // follows.
  if (param_.requester && udtCtl_) {
    udtCtl_->ConnectUdt(targetIp_, targetPort_, 0, linkdKey_);
    TransmitUDTConnect connect;
    connect.transferId = param_.guid;
    Send(TransmitUDTConnect::kUri, connect, false);
  }
}

void ImP2PVideoTrans::OnTransmitUDTConnect(TransmitUDTConnect& msg, LinkBase*) {
  if (msg.transferId != param_.guid) {
    P2PLog::Write(kP2PWarn, "[OnTransmitUDTConnect]Invalid Guid(%s)-(%s)!", msg.transferId.c_str(), param_.guid.c_str());
    return;
  }
  // Only the first UDT connect is handled. transmitStarted_ also blocks the punch-failure fallback
  // in On_PunchResult.
  if (transmitStarted_) return;
  transmitStarted_ = true;
  // Setting punchUdt_ or linkdProtocol_ to 2 before Commit switches ChannelCode to its UDT value:
  // 4 for LAN, 21 for WAN and 32 for linkd.
  uint32_t channel = 0;
  if ((method_ == kLan || method_ == kWan) && punchConn_) {
    punchUdt_ = 2;
    channel = 12;
    Commit(ChannelCode(), nullptr);
  } else if (method_ == kLinkd && LinkdConn()) {
    linkdProtocol_ = 2;
    channel = 13;
    Commit(ChannelCode(), LinkdConn());
  } else {
    P2PLog::Write(kP2PWarn, method_ == kLinkd ? "Linkd:The connection(UDT) is unavailable!"
                                              : "XAN:The connection(UDT) is unavailable!");
    return;
  }
  TransmitUDTAccept accept;
  accept.transferId = param_.guid;
  Send(TransmitUDTAccept::kUri, accept, false);
  StartProgress();
  StartKeepAliveProcess();
  UninstallTimer(kTimerSetup);
  timeoutCount_ = 0;
  ReportChannel(channel, 2);
  if (owner_) owner_->NotifyUIAction(param_.guid, 3);
}

// Unlike the connect handler, this one commits on every accept. Once transmitStarted_ is set, only
// the readiness steps below are skipped.
void ImP2PVideoTrans::OnTransmitUDTAccept(TransmitUDTAccept&, LinkBase*) {
  uint32_t channel = 0;
  if ((method_ == kLan || method_ == kWan) && punchConn_) {
    punchUdt_ = 2;
    channel = 12;
    Commit(ChannelCode(), nullptr);
  } else if (method_ == kLinkd && LinkdConn()) {
    linkdProtocol_ = 2;
    channel = 13;
    Commit(ChannelCode(), LinkdConn());
  } else {
    P2PLog::Write(kP2PWarn, method_ == kLinkd ? "Linkd:The connection(UDT) is unavailable!"
                                              : "XAN:The connection(UDT) is unavailable!");
    return;
  }
  if (transmitStarted_) return;
  StartProgress();
  StartKeepAliveProcess();
  UninstallTimer(kTimerSetup);
  timeoutCount_ = 0;
  ReportChannel(channel, 2);
  if (owner_) owner_->NotifyUIAction(param_.guid, 3);
}

void ImP2PVideoTrans::OnP2PStrandFeedBack(const StrandConnFeedback& msg) {
  switch (msg.code) {
    case 37:
      P2PLog::Write(kP2PInfo, "%s", msg.text.c_str());
      return;
    case 38:
      P2PLog::Write(kP2PWarn, "%s", msg.text.c_str());
      return;
    case 39:
      P2PLog::Write(kP2PError, "%s", msg.text.c_str());
      return;
    case 41:
      P2PLog::Write(static_cast<int>(msg.value), "(strand)%s", msg.text.c_str());
      return;
    case 42:
      ReportChannel(10, 2);
      return;
    case 43:
      // value packs bandwidth in the low 32 bits and rtt in the high 32. For example,
      // 0x0000003200000400 gives bandwidth 1024 and rtt 50.
      param_.bandwidth = static_cast<uint32_t>(msg.value & 0xFFFFFFFF);
      param_.rtt = static_cast<uint32_t>(msg.value >> 32);
      P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::OnP2PStrandFeedBack]New Udt transmit (bandwidth:%uKB/s,rtt:%ums).",
                    param_.bandwidth, param_.rtt);
      ReportChannel(11, 2);
      return;
    default:
      return;
  }
}

// ---- committing ----

uint32_t ImP2PVideoTrans::ChannelCode() const {
  // For example, WAN with punchUdt_ 2 gives 21 and WAN otherwise gives 2. Linkd gives 32 once
  // linkdProtocol_ is nonzero. Any method outside the three gives 255.
  switch (method_) {
    case kLan:
      return punchUdt_ == 2 ? 4 : 0;
    case kWan:
      return punchUdt_ == 2 ? 21 : 2;
    case kLinkd:
      return linkdProtocol_ != 0 ? 32 : 31;
    default:
      return 255;
  }
}

void ImP2PVideoTrans::Commit(uint32_t channelCode, P2PConnection* conn) {
  CommitFileTransRecord record;
  record.kind = CommitFileTransRecord::kVideo;
  TaskCommitParam& task = record.tasks[param_.guid];
  task.transferId = param_.guid;
  task.peerUid = param_.peerUid;
  task.sender = param_.requester;
  task.method = channelCode;
  task.kind = 4;
  task.path = u"p2pVideo";
  task.storedDir = u"p2pVideo";
  task.blockSize = pieceSize_;
  task.targetIp = strand::TextToIp(targetIp_);
  task.targetPort = targetPort_;
  // A UDT connection takes the record directly. Without one, the serialized record goes to the
  // punch connection, and with neither nothing is committed.
  if (conn) {
    conn->CommitFileTransmit(record);
  } else if (punchConn_) {
    punchConn_->Commit(sox::PacketToString(record));
  }
}

// ---- signalling on the connection ----

void ImP2PVideoTrans::Send(uint32_t uri, const sox::Marshallable& msg, bool direct) {
  // direct picks SendNow or SendUdp instead of the queued send; keep-alives and their answers use
  // it.
  if (method_ == kLan || method_ == kWan) {
    if (!punchConn_) {
      P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::__Send](%u)(%s)XAN:The connection(UDT) is unavailable!", uri,
                    param_.guid.c_str());
      return;
    }
    TransmitData data;
    data.peerUid = param_.peerUid;
    data.seqId = kNoSeqId;
    data.innerUri = uri;
    sox::PacketToString(msg, data.innerBody);
    const std::string packet = Packed(TransmitData::kUri, data);
    if (direct) {
      punchConn_->SendNow(packet);
    } else {
      punchConn_->Send(packet, 0xFFFFFFFF, 1);
    }
    return;
  }
  if (method_ == kLinkd) {
    // On linkd, only protocols 0 and 2 carry signalling; other values drop the message without a
    // log.
    if (linkdProtocol_ != 0 && linkdProtocol_ != 2) return;
    UDTConnection* conn = LinkdConn();
    if (!conn) {
      P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::__Send]Linkd:The connection(UDT) is unavailable!");
      return;
    }
    UdpTransmitLinkdData data;
    data.transferId = param_.guid;
    data.uid = ownUid_;
    data.direction = param_.requester ? 0 : 1;
    data.seqId = kNoSeqId;
    data.innerUri = uri;
    sox::PacketToString(msg, data.innerBody);
    RequestPacket packet(UdpTransmitLinkdData::kUri, data);
    if (direct) {
      conn->SendUdp(packet);
    } else {
      conn->SendPacket(packet);
    }
    return;
  }
  P2PLog::Write(kP2PError, "[ImP2PVideoTrans::__Send]Invalid transmit method(%u)!", method_);
}

// The inner message is reframed as a whole packet and fed back through onRawData, so the form
// table dispatches it like a packet received directly.
void ImP2PVideoTrans::DispatchInner(uint32_t uri, const std::string& body, LinkBase* link) {
  const std::string bytes = FramePacket(uri, body);
  onRawData(bytes.data(), bytes.size(), link);
}

// Progress and feedback records come only from our own connections.
void ImP2PVideoTrans::OnTransmitData(TransmitData& msg, LinkBase* link) {
  if (msg.seqId != kNoSeqId || IsLocalRecordUri(msg.innerUri)) return;
  DispatchInner(msg.innerUri, msg.innerBody, link);
}

// Applies the same filter as OnTransmitData, for data relayed through linkd.
void ImP2PVideoTrans::OnUdpTransmitLinkdData(UdpTransmitLinkdData& msg, LinkBase* link) {
  if (msg.seqId != kNoSeqId || IsLocalRecordUri(msg.innerUri)) return;
  DispatchInner(msg.innerUri, msg.innerBody, link);
}

// ---- keep-alive, progress and time-outs ----

void ImP2PVideoTrans::StartProgress() {
  transmitStarted_ = true;
  linkdConnected_ = true;
  // The flags are set even without a connection, but state 1 and the sweep timer need a linkd
  // socket or a punch connection.
  if (LinkdConn() || punchConn_) {
    UpdateStatus(1, 2);
    InstallTimer(kTimerSweep);
  }
}

void ImP2PVideoTrans::StartKeepAliveProcess() {
  lastKeepAlive_ = NowSeconds();
  // Only the requester sends keep-alives, every 2 s, and the callee answers them. Both sides check
  // for silence every second.
  if (param_.requester) {
    SendKeepAlive();
    InstallTimer(kTimerKeepAlive);
  }
  InstallTimer(kTimerKeepAliveCheck);
}

void ImP2PVideoTrans::SendKeepAlive() {
  if (method_ == kLinkd) {
    if (UDTConnection* conn = LinkdConn()) conn->SetTarget(targetIp_, targetPort_);
  }
  PConnKeepAlive alive;
  alive.transferId = param_.guid;
  Send(PConnKeepAlive::kUri, alive, true);
}

void ImP2PVideoTrans::OnPConnKeepAlive(PConnKeepAlive&, LinkBase*) {
  lastKeepAlive_ = NowSeconds();
  if (method_ == kLinkd) {
    if (UDTConnection* conn = LinkdConn()) conn->SetTarget(targetIp_, targetPort_);
  }
  PConnKeepAliveRes res;
  res.transferId = param_.guid;
  Send(PConnKeepAliveRes::kUri, res, true);
}

void ImP2PVideoTrans::OnPConnKeepAliveRes(PConnKeepAliveRes&, LinkBase*) { lastKeepAlive_ = NowSeconds(); }

void ImP2PVideoTrans::AfterLostConnection(bool keepalive) {
  // method_ is read before ReleaseConnContent resets it to kWan, so the retry follows the path
  // that just failed.
  const uint32_t method = method_;
  ReleaseConnContent();
  if (param_.requester) {
    if (method == kLan || method == kWan) {
      DoChangePunchConn();
    } else if (method == kLinkd) {
      DoChangeToLinkdConn();
    }
    P2PLog::Write(kP2PInfo, "Requester(video)(vpuid:%u)Notify peer transmit ConnSetup timeout!(%s)", param_.peerUid,
                  param_.guid.c_str());
    return;
  }
  // The callee does not reconnect here. It restarts keep-alive checking up to kCalleeTimeoutMax
  // times and then reports state 4. timeoutCount_ goes back to 0 when TransmitConnect or a UDT
  // handshake makes the call ready.
  ++timeoutCount_;
  if (timeoutCount_ <= kCalleeTimeoutMax) {
    StartKeepAliveProcess();
    return;
  }
  UpdateStatus(4, 2);
  if (keepalive) {
    P2PLog::Write(kP2PWarn, "Receiver(video) reach max timeout(%d*%u)(%s)", 3, 20u, param_.guid.c_str());
  } else {
    P2PLog::Write(kP2PWarn, "Receiver(video) reach RECEIVER_TIMEOUT_MAX(%d)(%s)", 3, param_.guid.c_str());
  }
}

// Called when the setup timer fires. The shot and state 0 go out before the connection context is
// torn down and a retry path is chosen.
void ImP2PVideoTrans::DoConnSetupTimeout() {
  HandleVideoActionShot(7, "vconntimeout");
  UpdateStatus(0, 2);
  UninstallTimer(kTimerSetup);
  AfterLostConnection(false);
}

// Called from kTimerKeepAliveCheck once the silence limit has passed. The keep-alive timers are
// removed before AfterLostConnection stops the rest.
void ImP2PVideoTrans::DoKeepAliveTimeout() {
  P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::DoKeepAliveTimeout]%s(video) keepalive timeout!(%s)",
                param_.requester ? "Sender" : "Receiver", param_.guid.c_str());
  UpdateStatus(0, 2);
  if (owner_) owner_->NotifyUIAction(param_.guid, 4);
  UninstallTimer(kTimerKeepAlive);
  UninstallTimer(kTimerKeepAliveCheck);
  AfterLostConnection(true);
}

void ImP2PVideoTrans::DoChangePunchConn() {
  // Whenever punching cannot give a connection the call moves to the link server,
  // so no call stays at state 0.
  if (!punchAllowed_ || !punchStarted_ || !punch_ || punchAdopted_) {
    DoChangeToLinkdConn();
    return;
  }
  UpdateStatus(0, 2);
  punchkit::IPunchConnection* conn = nullptr;
  // This detaches by peer uid, unlike On_PunchResult, which looks the connection up by the
  // result's info.
  punch_->DetachConnection(param_.peerUid, conn);
  if (!conn) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::DoChangePunchConn](sender) Not find ready connection from punch!");
    DoChangeToLinkdConn();
    return;
  }
  AdoptPunchConnection(conn);
}

void ImP2PVideoTrans::DoChangeToLinkdConn() {
  // The count rises after each try and is checked with >, so kMaxLinkdAttempts + 1 tries are made.
  // ReleaseConnContent does not reset it, so the limit covers the whole life of the object.
  if (linkdAttempts_ > kMaxLinkdAttempts) {
    UpdateStatus(4, 2);
    P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::DoChangeToLinkdConn](sender)(%s) Fail to connect Linkd(Count:%d)",
                  param_.guid.c_str(), static_cast<int>(linkdAttempts_));
    return;
  }
  HandleVideoActionShot(9, "vswitchlinkd");
  DoGetP2PLinkdFrmImlbs();
  InstallTimer(kTimerImlbs);
  InstallTimer(kTimerSetup);
  ++linkdAttempts_;
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::DoChangeToLinkdConn]Try to Linkd(Count:%d)", static_cast<int>(linkdAttempts_));
}

void ImP2PVideoTrans::ReleaseConnContent() {
  StopAllTimers();
  CloseUdt(true, true);
  ReleasePunchConn();
  // method_ goes back to kWan and punchUdt_ to 255, so ChannelCode gives non-UDT values; the relay
  // selector returns to CTL and the piece size to the full size.
  method_ = kWan;
  punchUdt_ = 255;
  targetIp_.clear();
  targetPort_ = 0;
  relayIps_[0].clear();
  relayIps_[1].clear();
  relayPorts_.clear();
  relaySelector_ = 1;
  pieceSize_ = kVideoPieceSize;
  relayTransport_ = 0;
  linkdProtocol_ = 0;
  linkdId_ = 0;
  myLinkdSid_ = 0;
  peerLinkdSid_ = 0;
  // linkdAttempts_, timeoutCount_, punchStarted_ and peerOffline_ are not reset here, so they
  // survive a fallback.
  gotLinkd_ = loggedIn_ = contextReady_ = linkdConnected_ = transmitStarted_ = punchAdopted_ = false;
  P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::ReleaseConnContent](%s)Success to release all connection context.",
                param_.guid.c_str());
}

// ---- frames ----

void ImP2PVideoTrans::SendPiece(const TransmitVideoFrameData& piece, uint32_t sendValue, uint8_t type) {
  if (method_ == kLinkd) {
    if (UDTConnection* conn = LinkdConn()) conn->SendRudp(TransmitVideoFrameData::kUri, piece, sendValue, type);
    return;
  }
  // Punch pieces are sent as prebuilt packets, while the linkd socket takes the message and uri
  // itself.
  if (punchConn_) punchConn_->Send(Packed(TransmitVideoFrameData::kUri, piece), sendValue, type);
}

void ImP2PVideoTrans::SendVideoFrame(const std::string& frame, uint8_t type, uint32_t sendValue) {
  // A state other than 1 is only logged; the frame is still sent if a connection exists.
  if (state_ != 1) {
    P2PLog::Write(kP2PError, "[ImP2PVideoTrans::SendVideoFrame] CurrentTransState is not Ready! Actually:%d",
                  static_cast<int>(state_));
  }
  uint32_t checksum = 0;
  if (method_ == kLan || method_ == kWan) {
    if (!punchConn_) {
      P2PLog::Write(kP2PError, "[ImP2PVideoTrans::SendVideoFrame]No ready punch connection yet!");
      return;
    }
    // Only the punch paths carry a checksum; on linkd it stays 0.
    checksum = FrameChecksum(frame);
  } else if (method_ == kLinkd) {
    UDTConnection* conn = LinkdConn();
    if (!conn) {
      P2PLog::Write(kP2PError, "[ImP2PVideoTrans::SendVideoFrame]No ready Linkd-udp connection yet!");
      return;
    }
    conn->SetTarget(targetIp_, targetPort_);
  } else {
    P2PLog::Write(kP2PError, "[ImP2PVideoTrans::Send]Invalid transmit method(%u)(II)!", method_);
    return;
  }
  uint32_t key = 0;
  if (frame.size() > pieceSize_) {
    // A frame that needs splitting gets a key with the counter in the bits from 22 up and the
    // tick's low 22 bits below. For example, counter 3 and tick 0x1234567 give 0xC00000 | 0x234567
    // = 0xE34567. A frame that fits in one piece keeps key 0.
    key = (frameKeyCounter_ << 22) | (hostloop::GetTickCount() & 0x3FFFFF);
    ++frameKeyCounter_;
  }
  for (const TransmitVideoFrameData& piece : SplitVideoFrame(frame, type, checksum, key, pieceSize_)) {
    SendPiece(piece, sendValue, type);
  }
}

// piece, count, key and the data size are saved before msg is moved into Feed, because the logging
// below uses only these copies.
void ImP2PVideoTrans::OnTransmitVideoFrameData(TransmitVideoFrameData& msg, LinkBase*) {
  const uint32_t piece = msg.piece;
  const uint32_t count = msg.count;
  const uint32_t key = msg.key;
  const size_t bytes = msg.data.size();
  FrameReassembler::Result r = frames_.Feed(std::move(msg), static_cast<uint32_t>(NowSeconds()));
  const char* kind = r.type == 1 ? "I" : "BP";
  switch (r.outcome) {
    case FrameReassembler::Outcome::kDelivered:
      if (owner_) owner_->DeliverFrame(r.frame, r.type, param_.peerUid);
      return;
    case FrameReassembler::Outcome::kChecksumError:
      // Only checksum errors with fewer than three earlier errors produce an action shot; every
      // error is logged.
      if (r.priorErrors < 3) HandleVideoActionShot(12, r.whole ? "vframefnverrorM" : "vframefnverrorXL");
      P2PLog::Write(kP2PError,
                    r.whole ? "[ImP2PVideoTrans::OnTransmitVideoFrameData](M)(vpuid:%u)Exception video transmit frame(%s,0x%X!=0x%X)"
                            : "[ImP2PVideoTrans::OnTransmitVideoFrameData](XL)(vpuid:%u)Exception video transmit frame(%s,0x%X!=0x%X)",
                    param_.peerUid, kind, r.computed, r.expected);
      return;
    case FrameReassembler::Outcome::kOutOfRange:
      P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::OnTransmitVideoFrameData]Drop exception frame data(seqno:%u > max:%u)!",
                    piece, count);
      return;
    case FrameReassembler::Outcome::kDuplicate:
      P2PLog::Write(kP2PError, "[ImP2PVideoTrans::OnTransmitVideoFrameData]Duplicated frame data(%s,key:0x%X,packetid:0x%X/0x%X)=====",
                    kind, key, piece, count);
      return;
    case FrameReassembler::Outcome::kHostile:
      P2PLog::Write(kP2PWarn, "[ImP2PVideoTrans::OnTransmitVideoFrameData]Drop malformed frame data(key:0x%X,%u/%u)!", key,
                    piece, count);
      return;
    case FrameReassembler::Outcome::kOversized:
      P2PLog::Write(kP2PWarn,
                    "[ImP2PVideoTrans::OnTransmitVideoFrameData]Drop oversized frame data(key:0x%X,%u/%u,%zu bytes,%u so far)!",
                    key, piece, count, bytes, frames_.OversizedPieces());
      return;
    default:
      return;
  }
}

// On linkd, the flush is a broadcast of a state-20 record rather than a queue call on the socket.
void ImP2PVideoTrans::FlushTransmitSendQueue() {
  if (method_ == kLan || method_ == kWan) {
    if (!punchConn_) return;
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::FlushTransmitSendQueue]#Ui request punch to flush transmit send queue.");
    punchConn_->FlushSendQueue();
    return;
  }
  if (method_ == kLinkd) {
    UDTConnection* conn = LinkdConn();
    if (!conn) return;
    P2PLog::Write(kP2PInfo, "[ImP2PVideoTrans::FlushTransmitSendQueue]#Ui request linkd to flush transmit send queue.");
    TaskXChanStateRecord record;
    record.peerUid = 0;
    record.sender = true;
    record.state = 20;
    conn->BroadcastTaskXChanState(record);
    return;
  }
  P2PLog::Write(kP2PError, "[ImP2PVideoTrans::FlushTransmitSendQueue]Invalid transmit method(%u)!", method_);
}

}  // namespace protocol::p2p
