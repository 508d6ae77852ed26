#pragma once
// ImP2PVideoImp: the one-to-one video-call service. Negotiates calls with the
// peer through the server's forward-to-peer service, owns one transport per
// call, tells the host's watchers what happens, carries frames from any
// thread onto the host thread (one frame per posted message), and is the
// host side of the punch component.
//
// Every peer message is checked against the sender the server stamped on it:
// a record claiming another uid, or naming a call of another peer, is
// dropped with a WARN line.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chatcore/p2p_video.h"
#include "engine/form_table.h"
#include "engine/watcher_list.h"
#include "login/login_peer_services.h"
#include "p2p/common/linkd_answer_sink.h"
#include "p2p/common/peer_presence.h"
#include "p2p/video/video_messages.h"
#include "p2p/video/video_trans.h"
#include "platform/host_loop.h"
#include "platform/punchkit/punchkit.h"

namespace protocol {
class CImForwardToPeer;
class LinkBase;
namespace im {
class imLogin;
}
}  // namespace protocol

namespace protocol::p2p {

class ImP2PVideoImp final : public IP2PVideoHost,
                            public LoginP2PService,
                            public LinkdAnswerSink,
                            public VideoTransOwner,
                            private hostloop::WindowProc {
 public:
  static constexpr uint32_t kDeleteMsg = 1027;
  static constexpr uint32_t kFrameMsg = 1028;
  // The punch component's sends from its own thread, taken on the host thread.
  static constexpr uint32_t kPunchSendMsg = 1030;
  static constexpr size_t kMaxPunchSends = 256;
  // Frames waiting for the host thread: when it (or the link behind it)
  // falls behind the camera, the oldest whole frames make room.
  static constexpr size_t kMaxQueuedFrames = 64;
  static constexpr size_t kMaxQueuedFrameBytes = 16u << 20;
  static constexpr uint32_t kForwardClass = 36;
  static constexpr uint32_t kForwardCopies = 5;
  static constexpr uint32_t kImlbsUdpCopies = 5;

  static const FormTable<ImP2PVideoImp>& GetFormTable();

  ImP2PVideoImp();
  ~ImP2PVideoImp() override;
  ImP2PVideoImp(const ImP2PVideoImp&) = delete;
  ImP2PVideoImp& operator=(const ImP2PVideoImp&) = delete;

  // Wiring.
  void SetLogin(im::imLogin* login) { login_ = login; }
  // Also allows the service's peer URIs on the forwarder.
  void SetForwarder(CImForwardToPeer* forwarder);
  void SetBuddyList(PeerPresence* presence) { presence_ = presence; }
  void SetRecentAdder(std::function<void(uint32_t)> add) { addRecent_ = std::move(add); }
  void SetBlockedCheck(std::function<bool(uint32_t)> check) { blocked_ = std::move(check); }
  // Calls registered with a previous instance leave it first (with the
  // connections it handed over): a null instance means it is going away.
  void SetPunchInstance(punchkit::IPunchComponent* instance);
  punchkit::IPunchHost* GetPunchHost() { return &punchHost_; }

  // IP2PVideoHost.
  void addWatcher(VideoWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(VideoWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  std::string Reserved3(uint32_t) override { return std::string(); }
  std::string VideoRequest(const VideoParam& param) override;
  void CancelVideoTransmit(const std::string& guid, uint8_t byUser, const uint32_t& reason) override;
  void RefuseVideoTransmit(const std::string& guid) override;
  bool Reserved7(uint32_t) override { return false; }
  bool AcceptVideoTransmit(const VideoParam& param) override;
  bool TransmitCameraStat(const VideoParam& param, const uint32_t& action) override;
  void CustomAcceptParam(uint32_t param) override;
  uintptr_t GetWindow() override { return window_; }
  void SetHostValue(uint32_t value) override { hostValue_ = value; }
  void DisallowPunch() override { punchAllowed_ = false; }
  bool IsBusy() override { return busy_; }
  void QueueVideoFrame(const std::string& frame, uint32_t type, uint32_t sendValue) override;
  void RemoveTransmit(const std::string& guid, uint32_t state, uint32_t unused) override;
  void FlushTransmitSendQueue() override;

  // LoginP2PService.
  void Init(uint32_t uid, const std::string& a, const std::string& b, const std::string& c) override;
  void SetISP(uint32_t carrier) override { isp_ = carrier; }

  // LinkdAnswerSink.
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer) override;

  // VideoTransOwner.
  void SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) override;
  void MultiSendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) override;
  void RequestFromImlbs(uint32_t uri, const sox::Marshallable& packet) override;
  bool SendToServer(uint32_t uri, const sox::Marshallable& packet) override;
  void GetLoginInfo(uint32_t& uid, std::string& a, std::string& b, std::string& c) override;
  uint32_t GetISP() override { return isp_; }
  void NotifyUIAction(const std::string& guid, uint32_t code) override;
  void DeliverFrame(const std::string& frame, uint8_t type, uint32_t peerUid) override;
  void OnTransmitStatus(const VideoParam& param, uint32_t state, uint32_t detail) override;

  // Message handlers (peer messages through the forwarder).
  void OnVideoTransmitRequest(VideoTransmitRequest& msg);
  void OnVideoTransmitResponse(VideoTransmitResponse& msg);
  void OnVideoTransmitStatusChange(VideoTransmitStatusChange& msg);
  void OnVideoCameraStatusChange(VideoCameraStatusChange& msg);
  void OnTransmitPreconnect(TransmitPreconnect& msg);
  void OnVideoTransmitMessage(VideoTransmitMessage& msg, LinkBase* link);

  // For tests.
  ImP2PVideoTrans* FindTrans(const std::string& guid);
  size_t QueuedFrames();
  // Frames the bounded queue dropped so far.
  uint64_t DroppedFrames();
  uint32_t OwnUid() const { return uid_; }

 private:
  // The component sends from its own thread too: such sends wait for the
  // host thread (a bounded number; the component's punch has a deadline).
  class PunchHost final : public punchkit::IPunchHost {
   public:
    explicit PunchHost(ImP2PVideoImp* owner) : owner_(owner) {}
    void SendToPeer(uint32_t uid, uint32_t uri, const std::string& body) override;
    void GetServerAddresses(std::vector<std::string>& out, std::vector<uint16_t>& ports) override;
    uint32_t GetMyUid() override { return owner_->uid_; }
    void SendToServer(uint32_t uri, const std::string& body) override;

   private:
    ImP2PVideoImp* owner_;
  };

  struct PunchSend {
    bool toServer = false;
    uint32_t uid = 0;
    uint32_t uri = 0;
    std::string body;
  };
  void QueuePunchSend(PunchSend send);
  void SendPunchQueue();
  bool OnHostThread() const { return std::this_thread::get_id() == hostThread_; }

  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  ImP2PVideoTrans* NewTrans(const VideoParam& param);
  uint32_t PeerOfPacket() const;
  // The record's claimed sender must be the one the server names.
  bool CheckSender(const VideoParam& sent, const char* handler) const;
  // The call must be one with the sending peer.
  ImP2PVideoTrans* CallOfSender(const std::string& guid, const char* handler);
  void SendShot(ImP2PVideoTrans* t, uint32_t action, const char* name);

  WatcherList<VideoWatcher> watchers_;
  PunchHost punchHost_{this};
  CImForwardToPeer* forwarder_ = nullptr;
  im::imLogin* login_ = nullptr;
  PeerPresence* presence_ = nullptr;
  std::function<void(uint32_t)> addRecent_;
  std::function<bool(uint32_t)> blocked_;
  uint32_t uid_ = 0;
  std::string accounts_[3];
  std::string currentGuid_;
  bool busy_ = false;
  bool punchAllowed_ = true;
  uint32_t isp_ = 1;
  std::map<std::string, std::unique_ptr<ImP2PVideoTrans>> calls_;
  std::vector<std::unique_ptr<ImP2PVideoTrans>> deferred_;
  uint32_t acceptParam_ = 0;
  uint32_t hostValue_ = 0;
  hostloop::HWND window_ = 0;
  punchkit::IPunchComponent* punch_ = nullptr;
  struct QueuedFrame {
    std::string frame;
    uint8_t type = 0;
    uint32_t sendValue = 0;
  };
  std::mutex frameMutex_;
  std::deque<QueuedFrame> frames_;
  size_t queuedFrameBytes_ = 0;
  uint64_t droppedFrames_ = 0;
  uint64_t loggedDrops_ = 0;  // host thread
  const std::thread::id hostThread_ = std::this_thread::get_id();
  std::mutex punchSendMutex_;
  std::deque<PunchSend> punchSends_;
};

}  // namespace protocol::p2p
