#pragma once
// ImP2PVideoTrans: the transport of one video call. It sets up a connection
// to the peer (a connection the punch component hands over, or a UDP session
// through a p2plinkd relay that imlbs names), keeps it alive, reports its
// state to the service, and carries the call's frames. Host thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chatcore/p2p_video.h"
#include "chatcore/tree_data_source.h"
#include "engine/win_data_handler.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/strand_event_sink.h"
#include "p2p/video/video_frame.h"
#include "platform/host_loop.h"
#include "platform/punchkit/punchkit.h"

namespace protocol::p2p {

class P2PConnection;
class PeerPresence;
class UDTConnection;

// What a transport needs of the service that owns it.
class VideoTransOwner {
 public:
  virtual void SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void MultiSendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void RequestFromImlbs(uint32_t uri, const sox::Marshallable& packet) = 0;
  // False when there is no login service.
  virtual bool SendToServer(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void GetLoginInfo(uint32_t& uid, std::string& a, std::string& b, std::string& c) = 0;
  virtual uint32_t GetISP() = 0;
  virtual void NotifyUIAction(const std::string& guid, uint32_t code) = 0;
  virtual void DeliverFrame(const std::string& frame, uint8_t type, uint32_t peerUid) = 0;
  virtual void OnTransmitStatus(const VideoParam& param, uint32_t state, uint32_t detail) = 0;

 protected:
  ~VideoTransOwner() = default;
};

class ImP2PVideoTrans final : public WinDataHandler,
                              public punchkit::IPunchSink,
                              public TreeDataWatcher,
                              public StrandEventSink,
                              private punchkit::IPunchDataHandler,
                              private hostloop::WindowProc {
 public:
  enum Method : uint32_t { kLan = 0, kWan = 2, kLinkd = 3 };
  enum Timer : uint32_t {
    kTimerSetup = 3,
    kTimerContext = 7,
    kTimerLinkdLogin = 8,
    kTimerImlbs = 9,
    kTimerKeepAlive = 21,
    kTimerKeepAliveCheck = 22,
    kTimerSweep = 100,
  };
  static constexpr uint32_t kCalleeTimeoutMax = 3;
  static constexpr uint32_t kKeepAliveLimitSeconds = 20;
  static constexpr uint32_t kMaxLinkdAttempts = 4;  // a 5th switch gives up

  ImP2PVideoTrans(VideoTransOwner* owner, const VideoParam& param);
  ~ImP2PVideoTrans() override;
  ImP2PVideoTrans(const ImP2PVideoTrans&) = delete;
  ImP2PVideoTrans& operator=(const ImP2PVideoTrans&) = delete;

  void SetPunch(punchkit::IPunchComponent* punch);
  // Watches the buddy list for the peer going offline (null: no list).
  void SetPresence(PeerPresence* presence);
  bool PeerOffline() const { return peerOffline_; }
  void onNodeChanged(const std::u16string& key, const std::u16string& parent, int kind) override;
  void SetOwnUid(uint32_t uid) { ownUid_ = uid; }
  void SetPunchAllowed(bool allowed) { punchAllowed_ = allowed; }
  void SetPeerFunc(uint32_t func) { peerFunc_ = func; }
  uint32_t PeerFunc() const { return peerFunc_; }
  VideoParam& Param() { return param_; }
  const std::string& Guid() const { return param_.guid; }
  uint32_t State() const { return state_; }
  void SetState(uint32_t state) { state_ = state; }
  uint32_t TransmitMethod() const { return method_; }
  uint32_t LinkdAttempts() const { return linkdAttempts_; }
  uint32_t TimeoutCount() const { return timeoutCount_; }
  bool HasTimer(uint32_t kind) const { return timers_.count(kind) != 0; }
  const FrameReassembler& Frames() const { return frames_; }

  void StartConnect();
  void StopAllTimers();
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer, bool fromPeer);
  void HandleVideoActionShot(uint32_t action, const char* name);
  void SendVideoFrame(const std::string& frame, uint8_t type, uint32_t sendValue);
  void FlushTransmitSendQueue();
  // Sender check for an envelope: the peer the server names must be this call's.
  uint32_t PeerUid() const { return param_.peerUid; }

  // IPunchSink.
  bool On_DetachConnection(int32_t kind, uint32_t peerUid, punchkit::IPunchConnection* conn) override;
  bool On_PunchResult(const punchkit::PunchResult& result) override;

  // Timer entry, public for the manual-clock tests.
  void OnTimer(uint32_t kind);

 private:
  // Handlers (per-instance table).
  void OnTransmitData(TransmitData& msg, LinkBase* link);
  void OnUdpTransmitLinkdData(UdpTransmitLinkdData& msg, LinkBase* link);
  void OnTransmitVideoFrameData(TransmitVideoFrameData& msg, LinkBase* link);
  void OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link);
  void OnTransmitViaLinkd(TransmitViaLinkd& msg, LinkBase* link);
  void OnTransmitViaLinkdRes(TransmitViaLinkdRes& msg, LinkBase* link);
  void OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase* link);
  void OnPConnKeepAlive(PConnKeepAlive& msg, LinkBase* link);
  void OnPConnKeepAliveRes(PConnKeepAliveRes& msg, LinkBase* link);
  void OnTransmitConnect(TransmitConnect& msg, LinkBase* link);
  void OnTransmitAccept(TransmitAccept& msg, LinkBase* link);
  void OnTransmitUDTConnect(TransmitUDTConnect& msg, LinkBase* link);
  void OnTransmitUDTAccept(TransmitUDTAccept& msg, LinkBase* link);
  // What Strand reports on the call's connection: progress has no effect.
  void OnP2PStrandFeedBack(const StrandConnFeedback& msg);
  void OnProgressRecord(const TransmitProgress&, P2PConnection&) override {}
  void OnFeedbackRecord(const StrandConnFeedback& msg, P2PConnection&) override { OnP2PStrandFeedBack(msg); }
  static const FormTable<ImP2PVideoTrans>& GetFormTable();

  // Any thread: the punch component's data and off-thread callbacks are
  // queued and run on the host thread (message kInboxMsg).
  void OnPunchData(const char* bytes, size_t len) override;
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  void PostToHost(std::function<void()> call, punchkit::IPunchConnection* owned);
  bool OnHostThread() const { return std::this_thread::get_id() == hostThread_; }
  void DispatchInner(uint32_t uri, const std::string& body, LinkBase* link);

  void InstallTimer(uint32_t kind);
  void UninstallTimer(uint32_t kind);
  void UpdateStatus(uint32_t state, uint32_t detail);
  void ReportChannel(uint32_t state, uint32_t detail);
  void DoGetP2PLinkdFrmImlbs();
  void SendLinkdLogin(bool withKey);
  UDTConnection* CreateUDT();
  UDTConnection* LinkdConn() const;
  void CloseUdt(bool ctl, bool cnc);
  // Binds the UDP sockets to the call and the linkd's session key.
  void BindUdtConns();
  void ReleaseConnContent();
  void AdoptPunchConnection(punchkit::IPunchConnection* conn);
  void ReleasePunchConn();
  void SendViaEnvelope(uint32_t uri, const sox::Marshallable& msg);
  void Send(uint32_t uri, const sox::Marshallable& msg, bool direct);
  void DoRequestCreateFwContext();
  void TryConnect();
  void StartProgress();
  void StartKeepAliveProcess();
  void SendKeepAlive();
  void DoConnSetupTimeout();
  void DoKeepAliveTimeout();
  void AfterLostConnection(bool keepalive);
  void DoChangePunchConn();
  void DoChangeToLinkdConn();
  void Commit(uint32_t channelCode, P2PConnection* conn);
  uint32_t ChannelCode() const;
  void SendPiece(const TransmitVideoFrameData& piece, uint32_t sendValue, uint8_t type);
  const char* Role() const { return param_.requester ? "sender" : "receiver"; }

  VideoTransOwner* owner_;
  VideoParam param_;
  punchkit::IPunchComponent* punch_ = nullptr;
  PeerPresence* presence_ = nullptr;
  uint32_t ownUid_ = 0;
  uint32_t peerFunc_ = 1;
  FrameReassembler frames_;
  uint32_t frameKeyCounter_ = 0;
  uint32_t linkdKey_ = 0;

  // Connection context.
  UDTConnection* udtCtl_ = nullptr;
  UDTConnection* udtCnc_ = nullptr;
  punchkit::IPunchConnection* punchConn_ = nullptr;
  uint32_t method_ = kWan;
  uint32_t punchUdt_ = 255;
  std::string targetIp_;
  uint16_t targetPort_ = 0;
  std::string relayIps_[2];
  std::vector<uint16_t> relayPorts_;
  uint32_t relaySelector_ = 1;
  uint32_t relayTransport_ = 0;
  uint32_t linkdProtocol_ = 0;
  uint32_t pieceSize_ = kVideoPieceSize;
  uint32_t linkdId_ = 0;
  uint32_t myLinkdSid_ = 0;
  uint32_t peerLinkdSid_ = 0;
  bool gotLinkd_ = false;
  bool loggedIn_ = false;
  bool contextReady_ = false;
  bool linkdConnected_ = false;
  bool transmitStarted_ = false;
  bool punchAdopted_ = false;

  bool connectStarted_ = false;
  bool punchStarted_ = false;
  bool punchAllowed_ = true;
  uint32_t linkdAttempts_ = 0;
  uint32_t timeoutCount_ = 0;
  uint32_t state_ = 0;
  uint64_t lastKeepAlive_ = 0;
  bool peerOffline_ = false;
  std::map<uint32_t, uint32_t> timers_;  // kind -> host-loop timer id

  // What other threads hand to the host thread.
  struct Inbound {
    std::function<void()> call;
    punchkit::IPunchConnection* owned = nullptr;  // released if never run
  };
  static constexpr uint32_t kInboxMsg = 1029;
  static constexpr size_t kInboxLimit = 4096;  // datagrams beyond it are dropped, as the network would
  const std::thread::id hostThread_ = std::this_thread::get_id();
  hostloop::HWND window_ = 0;
  std::mutex inboxMutex_;
  std::deque<Inbound> inbox_;
};

}  // namespace protocol::p2p
