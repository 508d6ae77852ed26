#pragma once
// P2PUiImp: the file-transfer service. Owns every file transfer of the
// logged-in user: offers and answers them through the IM server, picks the
// transport of each (single-channel transmissions, or the multi-channel
// channel sets and transfer tasks) from the protocol level the two sides
// exchange, tells the host's watchers the states and progress, and destroys
// removed transports later on its own message window (1025), never inside
// their callbacks.
//
// Every peer message is checked against the sender the server stamped on it
// (CImForwardToPeer::CurrentPeerUid): a body claiming another uid, or a
// message for a transfer of another peer, is dropped with a WARN line. Host
// thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chatcore/forward_to_peer.h"
#include "chatcore/p2p_ui.h"
#include "engine/form_table.h"
#include "engine/watcher_list.h"
#include "engine/win_timer_registry.h"
#include "login/login_peer_services.h"
#include "p2p/common/linkd_answer_sink.h"
#include "p2p/common/transfer_records.h"
#include "p2p/multi_channel/conn_mx_chan_man.h"
#include "p2p/multi_channel/mx_chan_owner.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/service/service_messages.h"
#include "p2p/single_channel/p2p_transmission.h"
#include "p2p/tasks/p2p_transmit_task_man.h"
#include "platform/host_loop.h"
#include "udp/udp_link_manager_interface.h"

namespace protocol {
class CImForwardToPeer;
class LinkBase;
namespace im {
class imLogin;
class CVipOnlinePrivilege;
}  // namespace im
}  // namespace protocol

namespace protocol::p2p {

class TransferRetransmission;

class P2PUiImp final : public IP2PUiHost,
                       public LoginP2PService,
                       public TransmitStatusSink,
                       public TransmitTaskOwner,
                       public MxChanOwner,
                       private IForwardAckListener,
                       private WinTimerReceiver,
                       private hostloop::WindowProc {
 public:
  static constexpr uint32_t kVersion = 201206010;
  static constexpr uint32_t kDeferMsg = 1025;
  static constexpr uint32_t kForwardClass = 36;
  static constexpr uint32_t kForwardCopies = 3;
  static constexpr uint32_t kFuncThisBuild = 4;
  static constexpr uint32_t kFuncSingle = 1;
  static constexpr uint32_t kFuncMulti = 3;
  static constexpr uint8_t kRouteUnknown = 255;
  static constexpr uint8_t kRouteSingle = 0;
  static constexpr uint8_t kRouteMulti = 1;
  static constexpr uint32_t kRefuseAll = 1;
  static constexpr uint32_t kNoPreconnect = 2;
  static constexpr size_t kKeptReports = 64;
  // How often offers the server may not have delivered are looked at.
  static constexpr uint32_t kOfferCheckMs = 1000;

  static const FormTable<P2PUiImp>& GetFormTable();

  P2PUiImp();
  ~P2PUiImp() override;
  P2PUiImp(const P2PUiImp&) = delete;
  P2PUiImp& operator=(const P2PUiImp&) = delete;

  // Wiring.
  void SetLogin(im::imLogin* login) { login_ = login; }
  // The UDP links: the one of kind 3 answers public-address queries too.
  void SetUdpLinks(channel::IUdpLinkManager* links) { udpLinks_ = links; }
  // Also allows the service's peer URIs on the forwarder.
  void SetForwarder(CImForwardToPeer* forwarder);
  void SetBuddyList(PeerPresence* presence) { presence_ = presence; }
  void SetOnlinePrivilege(im::CVipOnlinePrivilege* privilege) { privilege_ = privilege; }
  void SetP2PVideo(LinkdAnswerSink* video) { video_ = video; }
  // Who is in the black or block list (the process-wide lists by default).
  void SetBlockedCheck(std::function<bool(uint32_t)> check) { blocked_ = std::move(check); }

  // IP2PUiHost.
  void addWatcher(FileTransferWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(FileTransferWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  std::string SendFile(uint32_t peer, const std::u16string& path, uint64_t size) override;
  std::string SendDirectory(uint32_t peer, const std::u16string& path, const std::vector<std::u16string>& names,
                            uint64_t size) override;
  void CancelTransmit(const std::string& guid, uint8_t flag) override;
  void RefuseTransmit(const std::string& guid) override;
  bool AcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir) override;
  bool RetransmitTransmit(const std::string& guid, uint32_t method) override;
  void RemoveTransmit(const std::string& guid, uint32_t state, bool unlock) override;
  void CustomAcceptParam(uint32_t param) override;
  void OnStatShot(StatShotReport& report, uint32_t role, uint16_t chan) override;

  // LoginP2PService.
  void Init(uint32_t uid, const std::string& s1, const std::string& s2, const std::string& s3) override;
  void SetISP(uint32_t carrier) override { isp_ = carrier; }
  void Clear() override;

  // TransmitStatusSink.
  void OnTransmitStatus(const TransferDescription& desc, uint32_t& state) override;
  void OnTransmitProgress(const TransferDescription& desc, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                          bool finished) override;

  // TransmitTaskOwner.
  uint32_t OwnUid() const override { return uid_; }
  PeerPresence* Presence() override { return presence_; }
  void HandleMxTransmitStatus(const std::string& guid, uint32_t state, uint16_t chan) override;
  void NotifyTransferFinished(const TransferDescription& desc, uint32_t& pathCode) override;
  void SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) override;
  void MainHandleMxChanTaskRetransmit(uint32_t puid, const std::string& guid, uint8_t role, uint8_t flag) override;
  void TransmitTaskPassiveGhostMxchan(uint32_t puid, const std::string& guid) override;
  void CommitUidTransmitTask(uint32_t puid, uint8_t role) override { chanMan_.CommitUidTransmitTask(puid, role); }
  bool HandleGhostAllMainMxchan(uint32_t puid) override { return chanMan_.HandleGhostAllMainMxchan(puid); }
  uint32_t GetMxChanLanState4Uid(uint32_t puid, uint8_t role) override {
    return chanMan_.GetMxChanLanState4Uid(puid, role);
  }
  void DeferTransmitTask(CP2PTransmitTask* task) override;

  // MxChanOwner.
  void DeferMxChanMan(CMxChanMan* chan) override;
  CP2PTransmitTaskMan& MxTaskMan() override { return taskMan_; }
  void MxReportTransferFinished(const std::string& guid, const std::u16string& receivedPath) override;
  void GetFrontAddress(std::string& ip, std::vector<uint16_t>& ports) override;
  const std::string& RelayAccount(int i) const override { return accounts_[i]; }
  bool SendReport(uint32_t uri, const sox::Marshallable& packet) override;
  uint32_t Carrier() const override { return isp_; }

  // Services for the transports.
  void SendToImServer(uint32_t uri, const sox::Marshallable& packet) override;
  void GetBridgeByLbs(const std::string& guid, uint32_t except, bool pconn, uint32_t puid, uint16_t chan,
                      bool role) override;
  void SetTransmitFileErrorNoteName(uint32_t puid, uint8_t role, const std::string& guid,
                                    const std::u16string& name) override;
  uint32_t isp() const { return isp_; }
  const std::string& account(int i) const { return accounts_[i]; }
  im::imLogin* login() const { return login_; }

  // Handlers.
  void OnTransmitMessage(TransmitMessage& msg, LinkBase* link);
  void OnTransmitRequest(TransmitRequest& req);
  void OnTransmitResponse(TransmitResponse& res);
  void OnPeerStateNotice(PeerStateNotice& notice);
  void OnGetBridgeRes(GetBridgeRes& res);
  void OnGetP2PLinkdRes(GetP2PLinkdRes& res);
  void OnRetransmitRequest(RetransmitRequest& req);
  void OnRetransmitResponse(RetransmitResponse& res);
  void OnPreconnectRequest(PreconnectRequest& req);
  void HandleMxGhostMxChanRequest(GhostMxChanRequest& req);
  void HandleMxRetransmitRequest(MxRetransmitRequest& req);
  void OnMxHandleMxRetransmitRes(MxHandleMxRetransmitRes& res);
  void OnMxRequestRetransmit(MxRequestRetransmit& req);

  // For tests and the host's view.
  P2PTransmission* FindTransmission(const std::string& guid);
  // Gives a single-channel transfer its ways to the server and the host.
  void WireTransmission(P2PTransmission& t);
  CP2PTransmitTaskMan& taskMan() { return taskMan_; }
  CConnMxChanMan& chanMan() { return chanMan_; }
  bool IsMxRoute(const std::string& guid) const;
  uint8_t RouteOf(const std::string& guid) const;
  int LockHandleOf(const std::string& guid) const;
  uint32_t SxRunningCount() const { return sxRunningCount_; }
  const std::deque<TransmitResponse>& SxAcceptQueue() const { return sxAcceptQueue_; }
  uint32_t acceptParam() const { return acceptParam_; }
  // The reports filed, newest last (at most kKeptReports).
  const std::deque<StatShotReport>& filedReports() const { return filedReports_; }
  size_t deferredCount() const { return deferredTransmissions_.size() + deferredChans_.size() + deferredTasks_.size(); }

 private:
  friend class TransferRetransmission;

  struct TransferRoute {
    int fd = -1;
    uint8_t route = kRouteUnknown;
  };

  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  // The forwarder's answers: the offer reached the peer's module.
  void OnForwardAck(uint32_t seqId, uint32_t uid) override;
  void OnTimer(uint32_t id) override;
  // An offer the forwarder gave up on without an answer, of which nothing
  // else came either, reached nobody: the host hears that it failed.
  void WatchOfferDelivery(const std::string& guid, uint32_t peer, std::optional<uint32_t> seqId);
  void OfferAnswered(const std::string& guid);
  void CheckOfferDelivery();
  void OfferNotDelivered(const std::string& guid, uint32_t peer);
  // The peer's failure `state` of the task: reported and logged always, told
  // to the host only when it ends the task's run.
  void HandleMxPeerFailure(CP2PTransmitTask& task, uint32_t state);
  void RunDeferred();
  void PostDefer();

  // The sender the server stamped on the packet being handled.
  uint32_t PeerOfPacket() const;
  // False (and a WARN line) unless `claimed` is the stamped sender.
  bool CheckClaimedUid(uint32_t claimed, const char* handler, const std::string& guid) const;
  // False (and a WARN line) unless the stamped sender is `peer`.
  bool CheckTransferPeer(uint32_t peer, const char* handler, const std::string& guid) const;
  // The peer of the transmission or task of a GUID; 0 when neither.
  uint32_t TransferPeer(const std::string& guid);

  void SetRoute(const std::string& guid, uint32_t func);
  std::string MakeOffer(uint32_t peer, const std::u16string& path, const std::vector<std::u16string>& names,
                        uint64_t size, uint32_t kind);
  void CreateMxSenderTransmitTask(const std::string& guid, const TransferItem& item, const ResumeExtra& resume,
                                  const TransferDescription& desc);
  void RegisterTorrentTables(uint32_t peer, const std::string& guid, const std::u16string& path,
                             const std::vector<std::u16string>& names, uint64_t size);
  int LockTransmitTask(const std::string& guid, const std::u16string& path, bool directory);
  void UnLockTransmitTask(const std::string& guid);
  void SendCancelNotice(uint32_t uid, const std::string& guid);
  void FileReport(const std::string& guid, uint32_t code, const std::string& text, uint32_t role);

  void HandleSxTransmitResponse(TransmitResponse& res, uint32_t answerer);
  void HandleMxTransmitResponse(TransmitResponse& res, uint32_t answerer);
  bool HandleSxAcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir);
  bool HandleMxAcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir);
  void HandleMxRemoveTransmit(const std::string& guid, uint32_t state);
  void HandleSxRemoveTransmit(const std::string& guid, uint32_t state, bool unlock);
  void HandleSxTransmitStatus(const TransferDescription& desc, uint32_t& state);
  void HandleSxTransmitStatusChange(const PeerStateNotice& notice);
  void HandleMxTransmitStatusChange(const PeerStateNotice& notice);
  void NotifyState(const TransferDescription& desc, uint32_t state);
  void QueryResume(uint32_t peer, const std::u16string& path, bool directory, uint32_t fileTime,
                   const std::string& fingerprint, bool multi, ResumeExtra& out, bool& resumable);

  WatcherList<FileTransferWatcher> watchers_;
  CImForwardToPeer* forwarder_ = nullptr;
  uint32_t uid_ = 0;
  std::string accounts_[3];
  im::imLogin* login_ = nullptr;
  channel::IUdpLinkManager* udpLinks_ = nullptr;
  PeerPresence* presence_ = nullptr;
  im::CVipOnlinePrivilege* privilege_ = nullptr;
  LinkdAnswerSink* video_ = nullptr;
  std::function<bool(uint32_t)> blocked_;
  uint32_t isp_ = 1;
  std::map<std::string, TransferRoute> routes_;
  std::map<std::string, std::unique_ptr<P2PTransmission>> transmissions_;
  CP2PTransmitTaskMan taskMan_;
  CConnMxChanMan chanMan_;
  hostloop::HWND window_ = 0;
  std::vector<std::unique_ptr<P2PTransmission>> deferredTransmissions_;
  std::vector<std::unique_ptr<CMxChanMan>> deferredChans_;
  std::vector<std::unique_ptr<CP2PTransmitTask>> deferredTasks_;
  uint32_t sxRunningCount_ = 0;
  // Receptions that hold a place in sxRunningCount_.
  std::set<std::string> sxSlotHolders_;
  std::deque<TransmitResponse> sxAcceptQueue_;
  uint32_t acceptParam_ = 0;
  std::deque<StatShotReport> filedReports_;
  struct PendingOffer {
    uint32_t peer = 0;
    std::optional<uint32_t> seqId;  // none: the offer could not be sent
  };
  std::map<std::string, PendingOffer> pendingOffers_;
  uint32_t offerTimer_ = 0;
  std::unique_ptr<TransferRetransmission> retransmission_;
};

}  // namespace protocol::p2p
