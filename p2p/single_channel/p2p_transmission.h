#pragma once
// P2PTransmission: one single-channel transfer on one side. The file-transfer
// service creates it for every offer, keeps it under the transfer's GUID and
// calls the steps below: the path set-up (direct, through a p2pbridge or a
// p2plinkd), the prepared connection's keep-alive, the data phase and its
// reports. Host thread only; destroyed through the service's deferred
// deletion.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"

#include "chatcore/p2p_ui.h"
#include "chatcore/tree_data_source.h"
#include "p2p/common/transfer_records.h"
#include "p2p/common/transmit_names.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/strand_event_sink.h"
#include "p2p/single_channel/conn_context.h"

namespace protocol {
class LinkBase;
}

namespace protocol::p2p {

class UDTConnection;
class DirectPath;
class RelayPath;

// What a transmission reports to the service.
class TransmitStatusSink {
 public:
  virtual void OnTransmitStatus(const TransferDescription& desc, uint32_t& state) = 0;
  virtual void OnTransmitProgress(const TransferDescription& desc, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                                  bool finished) = 0;

 protected:
  ~TransmitStatusSink() = default;
};

class PeerPresence;

class P2PTransmission : public WinTimerReceiver, public TreeDataWatcher, public StrandEventSink {
 public:
  static constexpr uint32_t kUriStatShot = 2811;
  // Sends a report to the server; false when there is no way to.
  using ReportSender = std::function<bool(uint32_t uri, const sox::Marshallable& packet)>;

  P2PTransmission();
  virtual ~P2PTransmission();
  P2PTransmission(const P2PTransmission&) = delete;
  P2PTransmission& operator=(const P2PTransmission&) = delete;

  void Attach(TransmitStatusSink* sink, const TransferDescription& desc);
  void SetOwnUid(uint32_t uid) { ownUid_ = uid; }
  void SetItem(const TransferItem& item) { item_ = item; }
  void SetResume(const ResumeExtra& resume) { resume_ = resume; }
  void SetReportSender(ReportSender sender) { reportSender_ = std::move(sender); }
  // Files a report with the service, which completes it through
  // DoStaticsShotMsgPacket; without one the report is completed here.
  void SetReportFiler(std::function<void(StatShotReport&)> filer) { reportFiler_ = std::move(filer); }
  // Slot 6 of the host's watchers, called once the transfer finished.
  void SetFinishedNotice(std::function<void(const TransferDescription&, uint32_t)> notice) {
    finishedNotice_ = std::move(notice);
  }
  // Records the user's resume choice; resuming resumable data saves into the
  // folder that holds it.
  void ApplyAcceptParam(bool resume);

  TransferDescription& description() { return desc_; }
  const TransferItem& item() const { return item_; }
  const ResumeExtra& resume() const { return resume_; }
  bool isSender() const { return desc_.sender; }
  TransmitStatusSink* sink() const { return sink_; }
  uint32_t func = 0;
  uint32_t method = kMethodNotRetrans;
  uint32_t lastBridgeId = 0;
  uint32_t state = 255;
  bool normalSuccess = false;

  // Transport steps.
  void StartConnect(uint32_t how);
  void StartPrconnect();
  void OnGetBridge(const GetBridgeRes& answer);
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer);
  void OnTransmitMessage(uint32_t uri, const std::string& body, LinkBase* link);
  void DoStaticsShotMsgPacket(StatShotReport& report);
  void UninstallAllTimers();
  void StopProgress();

  // The description with the data path's current path code.
  TransferDescription& GetDescription();
  // A linkd method becomes the matching bridge method for a peer of level 0.
  void SetRetransmitMethod(uint32_t method);
  uint32_t retransmitMethod() const { return method; }
  void SetDoneBytes(uint64_t bytes);

  // The service's ways to the peer (through the IM server) and to the front
  // server's address.
  void SetPeerSender(std::function<void(uint32_t uri, const sox::Marshallable& packet)> sender) {
    peerSender_ = std::move(sender);
  }
  void SetFrontAddress(std::function<void(std::string& ip, std::vector<uint16_t>& ports)> source) {
    frontAddress_ = std::move(source);
  }
  // imlbs and the relay logins' account strings, through the service.
  struct RelayServices {
    std::function<void(const std::string& guid, uint32_t except, bool pconn)> getBridge;
    std::function<void(uint32_t uri, const sox::Marshallable& packet)> toImServer;
    std::function<std::string(int)> account;
    std::function<uint32_t()> carrier;
  };
  void SetRelayServices(RelayServices services) { relay_ = std::move(services); }
  // Relays imlbs named to this transfer; logins go to no others.
  const std::vector<RelayServer>& namedBridges() const { return namedBridges_; }
  // The address of the UDP link of kind 3 (empty when there is none), asked
  // for the public address too.
  void SetSlaveAddress(std::function<std::string()> source) { slaveAddress_ = std::move(source); }
  // Where this transfer's connections deliver what they receive.
  WinDataHandler* dispatcher() { return &dispatcher_; }
  void SwitchConnContext();
  bool prepareReady() const { return prepareReady_; }
  bool normalStarted() const { return normalStarted_; }
  bool TimerRunning(uint32_t kind) const { return kind < kTimerKinds && timers_[kind] != 0; }
  const std::vector<std::string>& peerLocalIps() const { return peerLocalIps_; }

  // Handlers of the transfer's own table.
  void OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link);
  void PreTransmit(PrepareTransmit& req);
  void PreTransmitRes(PrepareTransmitRes& res);
  void OnTransmitConnect(TransmitConnect& req, LinkBase* link);
  void OnTransmitAccept(TransmitAccept& res, LinkBase* link);
  void OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link);
  void OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link);
  void OnTransmitData(TransmitData& data, LinkBase* link);
  void OnTransmitAck(TransmitAck& ack, LinkBase* link);
  void OnUdpTransmitData(UdpTransmitData& data, LinkBase* link);
  void OnUdpTransmitAck(UdpTransmitAck& ack, LinkBase* link);
  void OnTcpTransmitLinkdData(TcpTransmitLinkdData& data, LinkBase* link);
  void OnTcpTransmitLinkdAck(TcpTransmitLinkdAck& ack, LinkBase* link);
  void OnUdpTransmitLinkdData(UdpTransmitLinkdData& data, LinkBase* link);
  void OnUdpTransmitLinkdAck(UdpTransmitLinkdAck& ack, LinkBase* link);
  void OnPConnKeepAlive(PConnKeepAlive& req, LinkBase* link);
  void OnPConnKeepAliveRes(PConnKeepAliveRes& res, LinkBase* link);
  void OnPConnKeepAliveBroken(PConnKeepAliveBroken& notice);
  // What Strand reports on the transmission's connections.
  void OnTransmitProgress(const TransmitProgress& progress);
  void OnP2PStrandFeedBack(const StrandConnFeedback& feedback);
  void OnProgressRecord(const TransmitProgress& progress, P2PConnection&) override { OnTransmitProgress(progress); }
  void OnFeedbackRecord(const StrandConnFeedback& feedback, P2PConnection&) override { OnP2PStrandFeedBack(feedback); }
  // The relay rows.
  void OnTransmitViaBridge(TransmitViaBridge& req);
  void OnTransmitViaBridgeRes(TransmitViaBridgeRes& res);
  void OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link);
  void OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link);
  void OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link);
  void OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link);
  void OnTransmitViaLinkd(TransmitViaLinkd& req);
  void OnTransmitViaLinkdRes(TransmitViaLinkdRes& res);
  void OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase* link);
  void OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase* link);

  // The transfer's timers; the prepared connection's (from kTimerPConnSetup
  // on) log with "[PCONN]".
  enum Timer : uint32_t {
    kTimerPublicRetry = 0,
    kTimerConnectRetry = 1,
    kTimerDirectTimeout = 2,
    kTimerConnectTimeout = 3,
    kTimerProgress = 4,
    kTimerBridgeUdpLogin = 5,
    kTimerBridgeImlbs = 6,
    kTimerContextCreate = 7,
    kTimerLinkdUdpLogin = 8,
    kTimerLinkdImlbs = 9,
    kTimerPConnSetup = 10,
    kTimerPConnDirect = 11,
    kTimerPConnBridge = 12,
    kTimerPConnLinkd = 13,
    kTimerPConnPublicRetry = 14,
    kTimerPConnConnectRetry = 15,
    kTimerPConnBridgeImlbs = 16,
    kTimerPConnLinkdImlbs = 17,
    kTimerPConnBridgeUdpLogin = 18,
    kTimerPConnLinkdUdpLogin = 19,
    kTimerPConnContextCreate = 20,
    kTimerKeepAlive = 21,
    kTimerKeepAliveCheck = 22,
    kTimerKinds = 23,
  };

  // Data phase.
  void StartProgress();
  void ReportStatus(uint32_t state);
  void OnStrandFeedback(uint32_t code, uint64_t value, const std::u16string& name, const std::string& text);
  void OnProgressBytes(uint64_t bytes);
  void OnDataActivity();
  void SetNormalTransPhaseSuccess();
  void OnTimer(uint32_t id) override;
  // The one connection of the data path, or none when there is none or more
  // than one.
  P2PConnection* GetCurrentConn();

  ConnContext& normal() { return normal_; }
  ConnContext& prepare() { return prepare_; }
  bool progressRunning() const { return timers_[kTimerProgress] != 0; }
  // The feedback's text, when it says why, becomes the failure cause.
  void NoteFailureCause(const std::u16string& name, const std::string& text);
  void SetFailureCause(const std::string& cause) { desc_.failureCause = cause; }
  uint8_t peerOfflineMark() const { return peerOffline_; }
  void SetPeerOffline() { peerOffline_ = 1; }
  // Watches the buddy list for the peer going offline (a mark the reports
  // carry); null stops watching.
  void SetPresence(PeerPresence* presence);
  void onNodeChanged(const std::u16string& key, const std::u16string& parent, int kind) override;

  // The steps asked for so far, by name (StartConnect(0|1), StartPrconnect).
  const std::vector<std::string>& steps() const { return steps_; }

 private:
  friend class DirectPath;
  friend class RelayPath;

  void Step(const char* name);
  void DoReportProgress();
  void Report(uint32_t code, uint32_t category, const std::string& text, bool prepare);
  void SetPhaseForFile(uint32_t lanWan, uint32_t bridge, uint32_t linkd, const char* who);
  static uint64_t NowMs();

  class Dispatcher : public WinDataHandler {
   public:
    explicit Dispatcher(P2PTransmission* t) : t_(t) {}
    void onDataActivity(uint16_t) override { t_->OnDataActivity(); }

   private:
    P2PTransmission* t_;
  };

  ConnContext& Ctx(bool pconn) { return pconn ? prepare_ : normal_; }
  void InstallTransmitTimer(uint32_t kind, uint32_t period = 0);
  void UninstallTransmitTimer(uint32_t kind);
  UDTConnection* CreateUDT(ConnContext& c, uint16_t& port, uint32_t kind);
  void DeleteConns(ConnContext& c);
  void ReleaseConnContent(ConnContext& c);
  void SendTransmitMessage(uint32_t uri, const sox::Marshallable& message);
  bool Send(uint32_t seqId, uint32_t uri, const sox::Marshallable& message, ConnContext& c);
  void StartKeepAliveProcess();
  void DoTransmitKeepAlive();
  void DoPConnKeepAliveCheck();
  void DoPConnKeepAliveTimeout();
  void ReleasePrepare(uint32_t state);
  // The receiver's side when the sender gave up the prepared connection this
  // side took over: back to waiting for the sender's normal connection.
  void DropTakenOverConnection();
  void DoUDPTimeout();
  void DoConnectTimeout();
  void DoPConnXanTimeout();
  void DoPConnBridgeTimeout();
  void DoPConnLinkdTimeout();
  void DoPConnSetupTimeout();
  void DispatchInner(uint32_t uri, const std::string& body, LinkBase* link);
  // A relay's data envelope: only what also travels on a P2P connection.
  void DispatchRelayed(const char* handler, uint32_t uri, const std::string& body, LinkBase* link);
  // Relays.
  uint32_t Kind(const ConnContext& c, uint32_t normalKind, uint32_t prepareKind) const {
    return c.pconn() ? prepareKind : normalKind;
  }
  bool IsForceBridgeTcp() const { return method == kMethodBridgeTcp1 || method == kMethodBridgeTcp2; }
  void SetKeepAliveTarget(ConnContext& c);
  // The context that carries data: the normal one once it started.
  ConnContext& DataContext() { return normalStarted_ ? normal_ : prepare_; }

  TransmitStatusSink* sink_ = nullptr;
  TransferDescription desc_;
  TransferItem item_;
  ResumeExtra resume_;
  uint32_t ownUid_ = 0;
  std::vector<std::string> steps_;
  ReportSender reportSender_;
  std::function<void(StatShotReport&)> reportFiler_;
  std::function<void(const TransferDescription&, uint32_t)> finishedNotice_;
  ConnContext normal_;
  ConnContext prepare_;
  uint64_t startMs_ = 0;
  uint64_t lastDataMs_ = 0;
  uint64_t intervalBytes_ = 0;
  uint64_t totalBytes_ = 0;
  std::deque<uint64_t> rateSamples_;
  uint8_t connectStarted_ = 0;
  uint8_t peerOffline_ = 0;
  Dispatcher dispatcher_{this};
  PeerPresence* presence_ = nullptr;
  std::function<void(uint32_t, const sox::Marshallable&)> peerSender_;
  std::function<void(std::string&, std::vector<uint16_t>&)> frontAddress_;
  uint32_t timers_[kTimerKinds] = {};
  uint8_t udtMask_ = 3;
  std::string frontIp_;
  std::vector<uint16_t> frontPorts_;
  std::vector<std::string> ownLocalIps_;
  std::vector<std::string> peerLocalIps_;
  bool prepareReady_ = false;
  bool normalStarted_ = false;
  uint64_t userWaitStartMs_ = 0;
  uint64_t connectStartMs_ = 0;
  uint64_t lastKeepAliveMs_ = 0;
  RelayServices relay_;
  std::vector<RelayServer> namedBridges_;
  bool reportPrepare_ = false;
  std::function<std::string()> slaveAddress_;
  std::string slaveIp_;
  std::unique_ptr<DirectPath> directPath_;
  std::unique_ptr<RelayPath> relayPath_;
};

}  // namespace protocol::p2p
