/*
 * Runs the signalling of peer-to-peer video calls: incoming packets go through the form table to
 * handlers that check the claimed uid against the peer the forwarder is delivering for, then
 * update the call in `calls_` (one ImP2PVideoTrans per GUID) and tell the watchers. Ended calls
 * move to `deferred_` and are destroyed only when the message window handles kDeleteMsg. Video
 * frames and punch-component sends from other threads are queued under mutexes and posted to that
 * window, so they go out on the host thread. `currentGuid_` picks the call that frames and
 * send-queue flushes go to.
 */
#include "p2p/video/p2p_video_imp.h"

#include "buddies/black_list.h"
#include "engine/guid_string.h"
#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "login/forward_to_peer.h"
#include "login/im_login.h"
#include "login/tmp_status_tracker.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/transmit_names.h"

namespace protocol::p2p {
namespace {

const char* CameraActionName(uint32_t action) {
  static const char* const kNames[] = {"camera_in",          "camera_out",         "resolution_update",
                                       "resolution_peer_up", "resolution_peer_dn", "ttl_update"};
  // Names actions 0 to 5 for log lines; any larger value gets the fallback string.
  return action < 6 ? kNames[action] : "unkonwn";
}

template <class F>
void EachWatcher(const WatcherList<VideoWatcher>& list, F f) {
  // Visits the non-null slots in slot order; empty slots are skipped.
  for (int i = 0; i < kWatcherSlots; ++i) {
    if (VideoWatcher* w = list.at(i)) f(w);
  }
}

// A raw body sent as a message of its own URI.
struct RawBody : sox::Marshallable {
  // Marshals bytes that are already encoded, unchanged, so punch-component bodies go through the
  // same senders as typed packets. It keeps a reference to the string, so each use builds it as a
  // temporary within the same statement.
  explicit RawBody(const std::string& b) : body(b) {}
  void marshal(sox::Pack& pk) const override { pk.push(body.data(), body.size()); }
  // Only ever sent, never parsed, so reading does nothing.
  void unmarshal(const sox::Unpack&) override {}
  const std::string& body;
};

}  // namespace

const FormTable<ImP2PVideoImp>& ImP2PVideoImp::GetFormTable() {
  using T = FormTable<ImP2PVideoImp>;
  // One row per URI; the message handler's row takes a different form because that handler also
  // receives the link.
  static const T table{
      T::row<fpt_fun_vcc, &ImP2PVideoImp::OnVideoTransmitMessage>(VideoTransmitMessage::kUri),
      T::row<fpt_fun_vc, &ImP2PVideoImp::OnVideoTransmitRequest>(VideoTransmitRequest::kUri),
      T::row<fpt_fun_vc, &ImP2PVideoImp::OnVideoTransmitResponse>(VideoTransmitResponse::kUri),
      T::row<fpt_fun_vc, &ImP2PVideoImp::OnTransmitPreconnect>(TransmitPreconnect::kUri),
      T::row<fpt_fun_vc, &ImP2PVideoImp::OnVideoTransmitStatusChange>(VideoTransmitStatusChange::kUri),
      T::row<fpt_fun_vc, &ImP2PVideoImp::OnVideoCameraStatusChange>(VideoCameraStatusChange::kUri),
  };
  return table;
}

// Blocking defaults to the black and shield list check; the window receives the posted delete,
// frame and punch-send messages.
ImP2PVideoImp::ImP2PVideoImp() : blocked_(im::IsInBlackOrShieldList) { window_ = hostloop::CreateMessageWindow(this); }

ImP2PVideoImp::~ImP2PVideoImp() {
  hostloop::HWND window = 0;
  {
    // The window is taken out under the frame lock, so QueueVideoFrame or QueuePunchSend on
    // another thread afterwards sees 0 and posts nothing; the window is then destroyed outside the
    // lock.
    std::lock_guard<std::mutex> lock(frameMutex_);
    std::swap(window, window_);
  }
  hostloop::DestroyWindow(window);
  deferred_.clear();
  calls_.clear();
}

void ImP2PVideoImp::SetForwarder(CImForwardToPeer* forwarder) {
  forwarder_ = forwarder;
  // With no forwarder nothing is registered; otherwise all six video URIs are allowed from peers.
  if (!forwarder_) return;
  for (uint32_t uri : {VideoTransmitRequest::kUri, VideoTransmitResponse::kUri, VideoTransmitStatusChange::kUri,
                       VideoCameraStatusChange::kUri, TransmitPreconnect::kUri, VideoTransmitMessage::kUri}) {
    forwarder_->AllowPeerUri(uri);
  }
}

void ImP2PVideoImp::SetPunchInstance(punchkit::IPunchComponent* instance) {
  // Setting the same instance again does nothing; a new one reaches every live call, while calls
  // waiting for deletion get null so they no longer use it.
  if (instance == punch_) return;
  punch_ = instance;
  for (auto& [guid, t] : calls_) t->SetPunch(instance);
  for (auto& t : deferred_) t->SetPunch(nullptr);
}

void ImP2PVideoImp::Init(uint32_t uid, const std::string& a, const std::string& b, const std::string& c) {
  uid_ = uid;
  // Kept as given and returned unchanged by GetLoginInfo.
  accounts_[0] = a;
  accounts_[1] = b;
  accounts_[2] = c;
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::Init](uid:%u)", uid);
}

void ImP2PVideoImp::GetLoginInfo(uint32_t& uid, std::string& a, std::string& b, std::string& c) {
  uid = uid_;
  a = accounts_[0];
  b = accounts_[1];
  c = accounts_[2];
}

void ImP2PVideoImp::CustomAcceptParam(uint32_t param) {
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::CustomAcceptParam]Accept param updated(0x%02X->0x%02X).", acceptParam_, param);
  acceptParam_ = param;
}

// ---- senders ----

void ImP2PVideoImp::SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) {
  // Without a forwarder the packet is dropped silently.
  if (forwarder_) forwarder_->DispatchPacket(uri, packet, kForwardClass, peer, kForwardCopies);
}

void ImP2PVideoImp::MultiSendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) {
  if (forwarder_) forwarder_->MultiDispatchPacket(uri, packet, kForwardClass, peer, kForwardCopies);
}

void ImP2PVideoImp::RequestFromImlbs(uint32_t uri, const sox::Marshallable& packet) {
  if (!login_) return;
  RequestPacket request(uri, packet);
  login_->send(request);
  // Besides the one request on the login link, the same packet goes out kImlbsUdpCopies more times
  // over UDP; with no login nothing is sent.
  for (uint32_t i = 0; i < kImlbsUdpCopies; ++i) login_->SendByUdpLink(uri, packet);
}

bool ImP2PVideoImp::SendToServer(uint32_t uri, const sox::Marshallable& packet) {
  if (!login_) return false;
  RequestPacket request(uri, packet);
  login_->send(request);
  return true;
}

void ImP2PVideoImp::PunchHost::SendToPeer(uint32_t uid, uint32_t uri, const std::string& body) {
  // The punch component may call from another thread; there the send is queued for SendPunchQueue,
  // and on the host thread it goes out at once.
  if (!owner_->OnHostThread()) return owner_->QueuePunchSend({false, uid, uri, body});
  owner_->SendToPeer(uid, uri, RawBody(body));
}

void ImP2PVideoImp::PunchHost::GetServerAddresses(std::vector<std::string>& out, std::vector<uint16_t>& ports) {
  if (!owner_->login_) return;
  std::string ip;
  owner_->login_->GetLinkdAddress(ip, ports);
  // Adds the linkd address followed by an empty string; without a login both lists stay untouched.
  out.push_back(ip);
  out.push_back(std::string());
}

void ImP2PVideoImp::PunchHost::SendToServer(uint32_t uri, const std::string& body) {
  if (!owner_->OnHostThread()) return owner_->QueuePunchSend({true, 0, uri, body});
  owner_->SendToServer(uri, RawBody(body));
}

void ImP2PVideoImp::QueuePunchSend(PunchSend send) {
  hostloop::HWND window = 0;
  {
    std::lock_guard<std::mutex> lock(punchSendMutex_);
    // At kMaxPunchSends queued sends any further one is dropped. The two locks are taken one after
    // the other, never nested.
    if (punchSends_.size() >= kMaxPunchSends) return;
    punchSends_.push_back(std::move(send));
  }
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    window = window_;
  }
  if (window) hostloop::PostMessageW(window, kPunchSendMsg, 0, 0);
}

void ImP2PVideoImp::SendPunchQueue() {
  std::deque<PunchSend> due;
  {
    std::lock_guard<std::mutex> lock(punchSendMutex_);
    // Swapping the queue out lets the sends run without the lock; sends queued meanwhile wait for
    // the next posted message.
    due.swap(punchSends_);
  }
  for (const PunchSend& send : due) {
    if (send.toServer) {
      SendToServer(send.uri, RawBody(send.body));
    } else {
      SendToPeer(send.uid, send.uri, RawBody(send.body));
    }
  }
}

// ---- calls ----

ImP2PVideoTrans* ImP2PVideoImp::FindTrans(const std::string& guid) {
  auto it = calls_.find(guid);
  return it == calls_.end() ? nullptr : it->second.get();
}

ImP2PVideoTrans* ImP2PVideoImp::NewTrans(const VideoParam& param) {
  auto t = std::make_unique<ImP2PVideoTrans>(this, param);
  t->SetOwnUid(uid_);
  t->SetPresence(presence_);
  t->SetPunch(punch_);
  ImP2PVideoTrans* raw = t.get();
  // Assigning to the map replaces, and destroys, any call already under this GUID; the returned
  // pointer is owned by `calls_`.
  calls_[param.guid] = std::move(t);
  return raw;
}

void ImP2PVideoImp::SendShot(ImP2PVideoTrans* t, uint32_t action, const char* name) {
  if (t) t->HandleVideoActionShot(action, name);
}

std::string ImP2PVideoImp::VideoRequest(const VideoParam& param) {
  // The request gets a fresh GUID and our uid as its sender; the request is sent before the call
  // object exists, and the GUID is returned to the caller.
  VideoParam copy = param;
  copy.guid = MakeGuidString();
  copy.requester = true;
  copy.myUid = uid_;
  busy_ = true;
  VideoTransmitRequest request;
  request.param = copy;
  SendToPeer(copy.peerUid, VideoTransmitRequest::kUri, request);
  ImP2PVideoTrans* t = NewTrans(copy);
  t->SetPunchAllowed(punchAllowed_);
  P2PLog::Write(kP2PInfo, "##VIDEO##");
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::VideoRequest](puid:%u)Send out my video request to receiver.(%s)",
                copy.peerUid, copy.guid.c_str());
  SendShot(t, 0, "vrequest");
  if (addRecent_) addRecent_(copy.peerUid);
  return copy.guid;
}

uint32_t ImP2PVideoImp::PeerOfPacket() const {
  // The uid of the peer whose packet is being handled, or kNoPeer without a forwarder.
  return forwarder_ ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
}

bool ImP2PVideoImp::CheckSender(const VideoParam& sent, const char* handler) const {
  const uint32_t actual = PeerOfPacket();
  // A packet whose claimed uid differs from the actual sender is logged and dropped.
  if (sent.myUid == actual) return true;
  P2PLog::Write(kP2PWarn, "[ImP2PVideoImp::%s](%s)Drop message claiming uid %u from %u.", handler, sent.guid.c_str(),
                sent.myUid, actual);
  return false;
}

ImP2PVideoTrans* ImP2PVideoImp::CallOfSender(const std::string& guid, const char* handler) {
  ImP2PVideoTrans* t = FindTrans(guid);
  if (!t) return nullptr;
  const uint32_t actual = PeerOfPacket();
  // Unknown GUIDs return null without a log; a known call whose peer is not the sender is logged
  // and dropped.
  if (t->PeerUid() == actual) return t;
  P2PLog::Write(kP2PWarn, "[ImP2PVideoImp::%s](%s)Drop message of peer %u's call from %u.", handler, guid.c_str(),
                t->PeerUid(), actual);
  return nullptr;
}

void ImP2PVideoImp::OnVideoTransmitRequest(VideoTransmitRequest& msg) {
  if (!CheckSender(msg.param, "OnVideoTransmitRequest")) return;
  // Empty or already known GUIDs are ignored, so a repeated request makes no second call.
  if (msg.param.guid.empty() || FindTrans(msg.param.guid)) return;
  // The peer's parameters are turned to our point of view before anything else reads them.
  VideoParam param = SwapPerspective(msg.param, uid_);
  param.requester = false;
  // A blocked peer's request is ignored without an answer.
  if (blocked_ && blocked_(param.peerUid)) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnVideoTransmitRequest](%s):Sender uid(%u) in block list,ignore request!",
                  param.guid.c_str(), param.peerUid);
    return;
  }
  // With a buddy status of 1 the peer is touched in the temporary status tracker before the call
  // is made.
  if (presence_ && presence_->GetBuddyStatus(param.peerUid) == 1) im::TmpStatusTracker::GetInstance()->touch(param.peerUid);
  ImP2PVideoTrans* t = NewTrans(param);
  t->SetPeerFunc(msg.func);
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoRequest(param); });
}

bool ImP2PVideoImp::AcceptVideoTransmit(const VideoParam& param) {
  ImP2PVideoTrans* t = FindTrans(param.guid);
  if (!t) return false;
  t->StartConnect();
  busy_ = true;
  // The stored parameters take our uid and the call's own peer uid, not whatever the caller's
  // param holds; response action 0 accepts, and watchers get code 2.
  VideoParam kept = param;
  kept.requester = false;
  kept.myUid = uid_;
  kept.peerUid = t->PeerUid();
  t->Param() = kept;
  currentGuid_ = param.guid;
  VideoTransmitResponse response;
  response.param = kept;
  response.action = 0;
  SendToPeer(kept.peerUid, VideoTransmitResponse::kUri, response);
  const uint32_t code = 2;
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoAction(kept, code); });
  SendShot(t, 1, "vaccept");
  if (addRecent_) addRecent_(kept.peerUid);
  return true;
}

void ImP2PVideoImp::RefuseVideoTransmit(const std::string& guid) {
  ImP2PVideoTrans* t = FindTrans(guid);
  if (!t) return;
  VideoTransmitResponse response;
  response.param = t->Param();
  // Action 1 refuses; the call is then removed with state 6.
  response.action = 1;
  SendToPeer(t->PeerUid(), VideoTransmitResponse::kUri, response);
  busy_ = false;
  RemoveTransmit(guid, 6, 1);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::RefuseVideoTransmit](%s)Refuse the video request.", guid.c_str());
}

void ImP2PVideoImp::OnVideoTransmitResponse(VideoTransmitResponse& msg) {
  if (!CheckSender(msg.param, "OnVideoTransmitResponse")) return;
  ImP2PVideoTrans* t = CallOfSender(msg.param.guid, "OnVideoTransmitResponse");
  if (!t) return;
  VideoParam& p = t->Param();
  // The peer's side of the answer (its uid, camera and resolution) is copied into our stored
  // parameters before the watchers see them.
  p.peerCamera = msg.param.myCamera;
  p.peerUid = msg.param.myUid;
  p.peerResolution[0] = msg.param.myResolution[0];
  p.peerResolution[1] = msg.param.myResolution[1];
  t->SetPeerFunc(msg.func);
  const VideoParam view = p;
  const uint32_t action = msg.action;
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoAction(view, action); });
  // A non-zero action is a rejection: the call is removed and nothing connects.
  if (action != 0) {
    SendShot(t, 3, "vreject");
    RemoveTransmit(view.guid, 6, 1);
    busy_ = false;
    return;
  }
  // Only the side that sent the request connects and becomes the current call here; the accepting
  // side did so in AcceptVideoTransmit.
  if (view.requester) {
    currentGuid_ = view.guid;
    t->StartConnect();
    const uint32_t code = 2;
    EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoAction(view, code); });
  }
  SendShot(t, 2, "vacceptres");
}

void ImP2PVideoImp::CancelVideoTransmit(const std::string& guid, uint8_t byUser, const uint32_t& reason) {
  ImP2PVideoTrans* t = FindTrans(guid);
  if (!t) return;
  VideoTransmitStatusChange change;
  change.param = t->Param();
  change.state = 6;
  // The reason is narrowed to 8 bits for the packet.
  change.status = static_cast<uint8_t>(reason);
  SendToPeer(t->PeerUid(), VideoTransmitStatusChange::kUri, change);
  busy_ = false;
  SendShot(t, 4, byUser == 1 ? "vUser" : "vAuto");
  // The peer uid is read before RemoveTransmit moves the call out of `calls_`.
  const uint32_t peer = t->PeerUid();
  RemoveTransmit(guid, 6, 1);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::CancelVideoTransmit](vpuid:%u)%s cancel the transmition.(%s)", peer,
                byUser == 1 ? "User" : "Auto", guid.c_str());
}

void ImP2PVideoImp::OnVideoTransmitStatusChange(VideoTransmitStatusChange& msg) {
  if (!CheckSender(msg.param, "OnVideoTransmitStatusChange")) return;
  ImP2PVideoTrans* t = CallOfSender(msg.param.guid, "OnVideoTransmitStatusChange");
  if (!t) return;
  const VideoParam view = t->Param();
  const uint32_t detail = msg.status;
  switch (msg.state) {
    // State 2 is ignored; 4 and 6 clear `busy_` and pass the peer's status to the watchers as the
    // detail, and the call itself stays in `calls_`.
    case 2:
      return;
    case 4: {
      busy_ = false;
      P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnVideoTransmitStatusChange](vpuid:%u)Receive notification new state(networkerror)(%s)!",
                    view.peerUid, view.guid.c_str());
      const uint32_t state = 4;
      EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoState(view, state, detail); });
      SendShot(t, 5, "vFailureRes");
      return;
    }
    case 6: {
      busy_ = false;
      P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnVideoTransmitStatusChange](vpuid:%u)Receive notification new state(cancel)(%s)!",
                    view.peerUid, view.guid.c_str());
      const uint32_t state = 6;
      EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoState(view, state, detail); });
      return;
    }
    default:
      P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnVideoTransmitStatusChange](vpuid:%u)Invalid video state(%u)!(%s)",
                    view.peerUid, static_cast<unsigned>(msg.state), view.guid.c_str());
  }
}

bool ImP2PVideoImp::TransmitCameraStat(const VideoParam& param, const uint32_t& action) {
  ImP2PVideoTrans* t = FindTrans(param.guid);
  // Actions above 5 are refused; the resolution up and down actions change nothing locally but are
  // still sent to the peer.
  if (!t || action > 5) return false;
  VideoParam& p = t->Param();
  const uint32_t old0 = p.myResolution[0];
  const uint32_t old1 = p.myResolution[1];
  switch (action) {
    case kCameraIn:
      p.myCamera = true;
      break;
    case kCameraOut:
      p.myCamera = false;
      break;
    case kResolutionUpdate:
      p.myResolution[0] = param.myResolution[0];
      p.myResolution[1] = param.myResolution[1];
      break;
    case kTtlUpdate:
      p.ttl = param.ttl;
      break;
    default:
      break;
  }
  VideoCameraStatusChange change;
  // The peer receives the caller's parameters with our uid, not the stored ones.
  change.param = param;
  change.param.myUid = uid_;
  change.action = static_cast<uint8_t>(action);
  SendToPeer(t->PeerUid(), VideoCameraStatusChange::kUri, change);
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::TransmitCameraStat]New camera status(%s)(%u,%u->%u,%u)(%s).",
                CameraActionName(action), old0, old1, p.myResolution[0], p.myResolution[1], param.guid.c_str());
  return true;
}

void ImP2PVideoImp::OnVideoCameraStatusChange(VideoCameraStatusChange& msg) {
  if (!CheckSender(msg.param, "OnVideoCameraStatusChange")) return;
  ImP2PVideoTrans* t = CallOfSender(msg.param.guid, "OnVideoCameraStatusChange");
  if (!t) return;
  const uint32_t action = msg.action;
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnVideoCameraStatusChange](%s)Peer camera status(%s).", msg.param.guid.c_str(),
                CameraActionName(action));
  VideoParam& p = t->Param();
  switch (action) {
    case kCameraIn:
      p.peerCamera = true;
      p.peerResolution[0] = msg.param.myResolution[0];
      p.peerResolution[1] = msg.param.myResolution[1];
      break;
    case kCameraOut:
      p.peerCamera = false;
      break;
    case kResolutionUpdate:
      p.peerResolution[0] = msg.param.myResolution[0];
      p.peerResolution[1] = msg.param.myResolution[1];
      break;
    case kTtlUpdate:
      p.ttl = msg.param.ttl;
      break;
    default:
      break;
  }
  // Unknown actions are still logged above but reach no watcher.
  if (action > 5) return;
  const VideoParam view = p;
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnCameraState(view, action); });
}

void ImP2PVideoImp::OnTransmitPreconnect(TransmitPreconnect& msg) {
  // The packet carries only a GUID, so no claimed uid is checked; CallOfSender still requires the
  // call's own peer.
  ImP2PVideoTrans* t = CallOfSender(msg.guid, "OnTransmitPreconnect");
  if (!t) {
    P2PLog::Write(kP2PInfo, "[v::OnTransmitPreconnect](%s):Invalid guid or transmit target!", msg.guid.c_str());
    return;
  }
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnTransmitPreconnect](sender)(%s):Waiting for punch connection setup...",
                msg.guid.c_str());
  t->SetPeerFunc(msg.func);
  t->StartConnect();
}

void ImP2PVideoImp::OnVideoTransmitMessage(VideoTransmitMessage& msg, LinkBase* link) {
  if (FindTrans(msg.guid)) {
    // A known call takes the message only from its peer, and local record URIs are dropped; the
    // rest is framed as a packet again and fed to the call with its link.
    ImP2PVideoTrans* t = CallOfSender(msg.guid, "OnVideoTransmitMessage");
    // Progress and feedback records come only from our own connections.
    if (!t || IsLocalRecordUri(msg.uri)) return;
    const std::string bytes = FramePacket(msg.uri, msg.body);
    t->onRawData(bytes.data(), bytes.size(), link);
    return;
  }
  // Messages for unknown GUIDs belong to punch sessions and go to the punch component, when one is
  // set.
  if (!punch_ || msg.guid.empty()) {
    P2PLog::Write(kP2PError, "[ImP2PVideoImp::OnVideoTransmitMessage](%s)No call or punch session for the message!",
                  msg.guid.c_str());
    return;
  }
  punchkit::PunchMessage inner;
  inner.link = link;
  inner.uri = msg.uri;
  inner.body = msg.body;
  punch_->DeliverPunchMessage(msg.guid, inner);
}

void ImP2PVideoImp::OnGetP2PLinkd(const GetP2PLinkdRes& answer) {
  // The answer is routed by its transfer id; unknown ids are dropped.
  if (ImP2PVideoTrans* t = FindTrans(answer.transferId)) t->OnGetP2PLinkd(answer, false);
}

// ---- transport reports ----

void ImP2PVideoImp::NotifyUIAction(const std::string& guid, uint32_t code) {
  ImP2PVideoTrans* t = FindTrans(guid);
  if (!t) return;
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::NotifyUIAction](%s)Action(%u).", guid.c_str(), code);
  const VideoParam view = t->Param();
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoAction(view, code); });
}

void ImP2PVideoImp::DeliverFrame(const std::string& frame, uint8_t, uint32_t peerUid) {
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoFrame(peerUid, frame); });
}

void ImP2PVideoImp::OnTransmitStatus(const VideoParam& param, uint32_t state, uint32_t detail) {
  ImP2PVideoTrans* t = FindTrans(param.guid);
  // Only state 4 tells the peer (status 2) and records a failure shot; every state reaches the
  // watchers. `t` may be null, which SendShot skips.
  if (state == 4) {
    busy_ = false;
    P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::OnTransmitStatus](vpuid:%u)Notify vpeer transmit failure!(%s)", param.peerUid,
                  param.guid.c_str());
    VideoTransmitStatusChange change;
    change.param = param;
    change.state = 4;
    change.status = 2;
    SendToPeer(param.peerUid, VideoTransmitStatusChange::kUri, change);
    SendShot(t, 5, "vfailure");
  }
  EachWatcher(watchers_, [&](VideoWatcher* w) { w->OnVideoState(param, state, detail); });
}

// ---- removal, frames and the window ----

void ImP2PVideoImp::RemoveTransmit(const std::string& guid, uint32_t state, uint32_t) {
  auto it = calls_.find(guid);
  if (it == calls_.end()) {
    P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::RemoveTransmit]Invalid guid-(%s)(removed before)!\n", guid.c_str());
    return;
  }
  ImP2PVideoTrans* t = it->second.get();
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::RemoveTransmit](%s):state changed(%s)->(%s).", guid.c_str(),
                TransmitStateName(t->State()), TransmitStateName(state));
  t->SetState(state);
  t->StopAllTimers();
  // The call is moved, not destroyed, and the posted kDeleteMsg destroys it later from WndProc, so
  // removal from inside one of the call's own callbacks does not free it while it runs.
  deferred_.push_back(std::move(it->second));
  calls_.erase(it);
  hostloop::PostMessageW(window_, kDeleteMsg, 0, 0);
  if (currentGuid_ == guid) currentGuid_.clear();
  P2PLog::Write(kP2PInfo, "[ImP2PVideoImp::RemoveTransmit]Success to remove guid-(%s).\n", guid.c_str());
}

void ImP2PVideoImp::FlushTransmitSendQueue() {
  // Only the current call is flushed; with no current call nothing happens.
  if (ImP2PVideoTrans* t = FindTrans(currentGuid_)) t->FlushTransmitSendQueue();
}

void ImP2PVideoImp::QueueVideoFrame(const std::string& frame, uint32_t type, uint32_t sendValue) {
  hostloop::HWND window = 0;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    frames_.push_back({frame, static_cast<uint8_t>(type), sendValue});
    queuedFrameBytes_ += frame.size();
    // Oldest frames are dropped while the queue is over either the count or the byte cap, but the
    // newest frame always stays, so one frame larger than the byte cap is still queued.
    while (frames_.size() > 1 && (frames_.size() > kMaxQueuedFrames || queuedFrameBytes_ > kMaxQueuedFrameBytes)) {
      queuedFrameBytes_ -= frames_.front().frame.size();
      frames_.pop_front();
      ++droppedFrames_;
    }
    window = window_;
  }
  // One message per queued frame; after drops some messages find fewer frames than they were
  // posted for.
  if (window) hostloop::PostMessageW(window, kFrameMsg, 0, 0);
}

size_t ImP2PVideoImp::QueuedFrames() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return frames_.size();
}

uint64_t ImP2PVideoImp::DroppedFrames() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return droppedFrames_;
}

intptr_t ImP2PVideoImp::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg == kDeleteMsg) {
    deferred_.clear();
  } else if (msg == kPunchSendMsg) {
    SendPunchQueue();
  } else if (msg == kFrameMsg) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // A drop is logged once, as a running total, at the next frame message after it.
    if (droppedFrames_ != loggedDrops_) {
      P2PLog::Write(kP2PWarn, "[ImP2PVideoImp::QueueVideoFrame]Frame queue full: %llu oldest frames dropped in all.",
                    static_cast<unsigned long long>(droppedFrames_));
      loggedDrops_ = droppedFrames_;
    }
    if (frames_.empty()) return 0;
    // Each message sends the oldest frame to the current call, or discards it when there is none;
    // the frame lock is held during the send.
    if (ImP2PVideoTrans* t = FindTrans(currentGuid_)) {
      const QueuedFrame& f = frames_.front();
      t->SendVideoFrame(f.frame, f.type, f.sendValue);
    }
    queuedFrameBytes_ -= frames_.front().frame.size();
    frames_.pop_front();
  }
  return 0;
}

}  // namespace protocol::p2p
