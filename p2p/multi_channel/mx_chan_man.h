#pragma once
// CMxChanMan: the channel set between this user and one peer in one role:
// three channels (CXChanMainContext) that each find their own path to the
// peer (direct, or through a relay), the main/slave choice among the ready
// ones on the sending side, the commit of the peer's ready tasks to the main
// channels, the ghosting of failed channels, keep-alive and the no-data
// watch. Messages reach it from its connections, through the IM server (the
// file-transfer service hands them over) and unwrapped from data envelopes.
// Host thread only; destroyed through the service's deferred deletion.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/p2p_ui.h"
#include "engine/win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "p2p/multi_channel/mx_chan_owner.h"
#include "p2p/multi_channel/xchan_main_context.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/strand_event_sink.h"

namespace protocol {
class LinkBase;
}

namespace protocol::p2p {

class P2PConnection;
class UDTConnection;
class MxDirectPath;
class MxRelayPath;

class CMxChanMan : public WinTimerReceiver, public StrandEventSink {
 public:
  static constexpr uint16_t kChans = 3;
  static constexpr uint16_t kNoRescue = 0xFFFF;
  static constexpr size_t kMaxPeerLocalIps = 16;
  static constexpr uint64_t kNodataWarnMs = 1000;
  static constexpr uint64_t kLanRescueMs = 5000;
  static constexpr uint64_t kNodataGhostMs = 15000;
  static constexpr uint64_t kKeepAliveLostMs = 15000;
  // LAN state of a peer's set: some ready main channel is LAN, or none is.
  static constexpr uint32_t kLanWorking = 50;
  static constexpr uint32_t kLanNotWorking = 51;

  CMxChanMan(uint32_t ownUid, uint32_t peer, uint8_t role, bool option);
  virtual ~CMxChanMan();
  CMxChanMan(const CMxChanMan&) = delete;
  CMxChanMan& operator=(const CMxChanMan&) = delete;

  // Set by the connection manager before the set is started.
  void SetOwner(MxChanOwner* owner);
  void SetTTSink(std::function<void(const TaskXChanStateRecord&)> sink) { ttSink_ = std::move(sink); }
  void SetChanId(uint16_t chan, const std::string& id) { chans_[chan].chanId = id; }

  uint32_t peer() const { return puid_; }
  uint8_t role() const { return isSender_; }
  bool option() const { return option_; }
  uint32_t ownUid() const { return myUid_; }
  CXChanMainContext& chan(uint16_t n) { return chans_[n]; }
  const std::vector<std::string>& peerLocalIps() const { return peerLocalIps_; }
  void SetConnectStartTick(uint64_t tick) { connectStartTick_ = tick; }

  // Entry points of the connection manager.
  void StartChanMainProcessFromPoint(uint16_t chan, uint32_t point);
  void CommitAllChans();
  void BroadcastTransmitTaskGone(const std::string& guid, const std::u16string& name, uint8_t flag);
  void GhostAllMainMxChan();
  void GhostSecondMainChan(uint16_t chan);
  void XXGhostAllMxChan();
  void CreateTransmitTaskTorrentInformState(const std::string& guid, uint64_t size);
  uint32_t GetLanState() const;
  void StopAllChanTimers();
  void ShowMxChanState(uint16_t current);

  // A message of this set's peer that came through the IM server.
  void OnTransmitMessage(uint32_t uri, const std::string& body, LinkBase* link);
  void OnGetBridge(const GetBridgeRes& answer);
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer, uint32_t value);
  void HandleMxStatShot(StatShotReport& report, uint16_t chan);

  // What the set would restart a channel at, given the ready channels.
  uint32_t GetXChanExpectedMode(uint32_t current);
  void ChanReady2Transmit(uint16_t chan, uint16_t rescuedChan);
  void SingleGhostMxChan(uint16_t chan);
  bool WasDeathTransmitioerror(const std::string& guid, uint16_t chan, uint32_t error);

  // Timer actions.
  void OnTimer(uint32_t id) override;
  void DoXanTimeout(uint16_t chan);
  void DoBridgeTimeout(uint16_t chan);
  void XChanConnectTimeout(uint16_t chan);
  void DoPConnKeepAliveCheck(uint16_t chan);
  void ChanNodataTimeout(uint16_t chan);

  // Handlers (the set's own table).
  void OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link);
  void OnPrepareTransmit(PrepareTransmit& req);
  void OnPrepareTransmitRes(PrepareTransmitRes& res);
  void OnTransmitViaBridge(TransmitViaBridge& req);
  void OnTransmitViaBridgeRes(TransmitViaBridgeRes& res);
  void OnTransmitConnect(TransmitConnect& req, LinkBase* link);
  void OnTransmitAccept(TransmitAccept& res, LinkBase* link);
  void OnTransmitData(TransmitData& data, LinkBase* link);
  void OnTransmitAck(TransmitAck& ack, LinkBase* link);
  void OnUdpTransmitData(UdpTransmitData& data, LinkBase* link);
  void OnUdpTransmitAck(UdpTransmitAck& ack, LinkBase* link);
  void OnTcpTransmitLinkdData(TcpTransmitLinkdData& data, LinkBase* link);
  void OnTcpTransmitLinkdAck(TcpTransmitLinkdAck& ack, LinkBase* link);
  void OnUdpTransmitLinkdData(UdpTransmitLinkdData& data, LinkBase* link);
  void OnUdpTransmitLinkdAck(UdpTransmitLinkdAck& ack, LinkBase* link);
  void OnTransmitKeepAlive(PConnKeepAlive& req, LinkBase* link);
  void OnPConnKeepAliveRes(PConnKeepAliveRes& res, LinkBase* link);
  void OnPConnKeepAliveBroken(PConnKeepAliveBroken& notice);
  void OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link);
  void OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link);
  // What Strand reports on the set's connections.
  void OnTransmitProgress(const TransmitProgress& progress);
  void OnStrandConnFeedback(const StrandConnFeedback& feedback, P2PConnection& conn);
  void OnProgressRecord(const TransmitProgress& progress, P2PConnection&) override { OnTransmitProgress(progress); }
  void OnFeedbackRecord(const StrandConnFeedback& feedback, P2PConnection& conn) override {
    OnStrandConnFeedback(feedback, conn);
  }
  void OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link);
  void OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link);
  void OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link);
  void OnTransmitViaLinkd(TransmitViaLinkd& req);
  void OnTransmitViaLinkdRes(TransmitViaLinkdRes& res);
  void OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase* link);
  void OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase* link);
  void OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link);

  void OnChanDataArrived(uint16_t chan);
  // Strand has finished with a summoned connection.
  void HandleConnSummonDone(uint16_t chan, P2PConnection* conn);
  // The dispatcher of the set's connections.
  WinDataHandler* dispatcher() { return &dispatcher_; }

 private:
  friend class MxDirectPath;
  friend class MxRelayPath;

  class Dispatcher : public WinDataHandler {
   public:
    explicit Dispatcher(CMxChanMan* set) : set_(set) {}
    void onDataActivity(uint16_t channel) override { set_->OnChanDataArrived(channel); }

   private:
    CMxChanMan* set_;
  };

  const char* RoleText() const { return isSender_ ? "sender" : "receiver"; }
  static uint64_t Now();
  bool ValidChan(uint16_t chan) const { return chan < kChans; }

  // The direct path.
  // Whether `ip` is one the peer announced (its local list or public address).
  void SendTransmitMessage(uint32_t uri, const sox::Marshallable& message);

  void F5MxChanMainSlave(uint16_t chan, uint16_t rescuedChan);
  void F2MxChanMainSlave(uint16_t chan);
  void RescueLanMainChan(uint16_t chan);
  void CommitXChanTransmit(uint16_t chan);
  // A sender's ready main channel without committed tasks keeps alive.
  void IdleWhenNoTaskLeft(uint16_t chan);
  void HandleTransmitTaskGone(uint16_t chan, const std::string& guid, const std::u16string& name, uint8_t flag);
  void HandleTransmitExceptionGhost(const StrandConnFeedback& feedback);
  // The feedback's text, when it says why, becomes the task's failure cause.
  void NoteFailureCause(const StrandConnFeedback& feedback);
  // A file error no other attempt can cure ends the task.
  void EndTaskByFileError(const StrandConnFeedback& feedback);
  void SetNormalTransPhase(uint16_t chan, bool opened);
  void StartChanKeepAliveProcess(uint16_t chan);
  void StopChanKeepAliveProcess(uint16_t chan);
  void DoChanTransmitKeepAlive(uint16_t chan);
  void DoPConnKeepAliveTimeout(uint16_t chan);
  void PointAtTarget(CXChanMainContext& c);
  // ReportMxStatShot: a channel event to the service's report sink.
  void Report(uint16_t chan, uint32_t code, uint32_t category, const std::string& text);
  // Unwraps a data envelope: only signalling (seqid 0xFFFFFFFF) is taken.
  void Unwrap(const char* handler, uint32_t seqId, uint32_t uri, const std::string& body, LinkBase* link);
  void DispatchInner(uint32_t uri, const std::string& body, LinkBase* link);

  Dispatcher dispatcher_;
  MxChanOwner* owner_ = nullptr;
  std::function<void(const TaskXChanStateRecord&)> ttSink_;
  uint32_t myUid_;
  uint32_t puid_;
  uint8_t isSender_;
  bool option_;
  std::array<CXChanMainContext, kChans> chans_;
  std::string frontIp_;
  std::vector<uint16_t> frontPorts_;
  std::vector<std::string> myLocalIps_;
  std::vector<std::string> peerLocalIps_;
  uint64_t connectStartTick_ = 0;
  uint64_t reportConnectStart_ = 0;
  std::vector<RelayInfo> imlbsBridges_;
  std::unique_ptr<MxDirectPath> directPath_;
  std::unique_ptr<MxRelayPath> relayPath_;
};

}  // namespace protocol::p2p
