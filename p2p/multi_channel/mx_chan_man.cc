/*
 * Runs one peer's channel set for one role, with each channel's state in a CXChanMainContext in
 * chans_. The sender drives setup from a start point, either direct (XAN), bridge or linkd,
 * through MxDirectPath and MxRelayPath; timeouts fall back from one point to the next. Packets
 * from the IM relay or a relay envelope are reframed and dispatched through ChanSetTable to
 * handlers that forward to the path objects. When a channel is ready, the sender settles which
 * channels are main or slave, commits the peer's tasks to the main channels' Strand connections
 * and keeps the slaves alive with heartbeats. Errors and timeouts ghost a channel: it is released
 * and restarted from the point GetXChanExpectedMode picks.
 */
#include "p2p/multi_channel/mx_chan_man.h"

#include <algorithm>

#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/common/transmit_names.h"
#include "p2p/multi_channel/mx_direct_path.h"
#include "p2p/multi_channel/mx_relay_path.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/p2p_connection.h"
#include "p2p/net/stat_shot_packet.h"
#include "p2p/net/udt_connection.h"
#include "p2p/tasks/p2p_transmit_task_man.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// Start points as StartChanMainProcessFromPoint reads them: 0 direct, 1 to 4 bridge, 5 and 6
// linkd, and 255 none, which restarts on the direct path.
constexpr uint32_t kPointXan = 0;
constexpr uint32_t kPointBridge = 1;
constexpr uint32_t kPointLinkd = 5;
constexpr uint32_t kPointNone = 255;
// The same numbers as kStateFinish and kStateFileSystemError, passed to the owner as task states.
constexpr uint32_t kFinish = 2;
constexpr uint32_t kFileSystemError = 3;
constexpr uint32_t kCategoryFile = 5;
constexpr uint32_t kCategoryChan = 7;
// The Strand feedback code for a connection that has been summoned back; OnStrandConnFeedback
// handles it before any channel check.
constexpr uint32_t kFeedbackSummonDone = 128;

// Maps each inner uri to a member handler: fpt_fun_vcc rows take the link as well, fpt_fun_vc rows
// only the message. Built once and shared by every set; addForms binds it to one instance.
const FormTable<CMxChanMan>& ChanSetTable() {
  using T = FormTable<CMxChanMan>;
  using M = CMxChanMan;
  static const T table{
      T::row<fpt_fun_vcc, &M::OnGetPublicAddr>(GetPublicAddrRes::kUri),
      T::row<fpt_fun_vc, &M::OnPrepareTransmit>(PrepareTransmit::kUri),
      T::row<fpt_fun_vc, &M::OnPrepareTransmitRes>(PrepareTransmitRes::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaBridge>(TransmitViaBridge::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaBridgeRes>(TransmitViaBridgeRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpBridgeLogin>(TcpBridgeLoginRes::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpBridgeLogin>(UdpBridgeLoginRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpLinkdLogin>(TcpLinkdLoginRes::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpLinkdLogin>(UdpLinkdLoginRes::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaLinkd>(TransmitViaLinkd::kUri),
      T::row<fpt_fun_vc, &M::OnTransmitViaLinkdRes>(TransmitViaLinkdRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpCreateFwContextRes>(TcpCreateFwContextRes::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpCreateFwContextRes>(UdpCreateFwContextRes::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitConnect>(TransmitConnect::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitAccept>(TransmitAccept::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitData>(TransmitData::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitAck>(TransmitAck::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitData>(UdpTransmitData::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitAck>(UdpTransmitAck::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpTransmitLinkdData>(TcpTransmitLinkdData::kUri),
      T::row<fpt_fun_vcc, &M::OnTcpTransmitLinkdAck>(TcpTransmitLinkdAck::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitLinkdData>(UdpTransmitLinkdData::kUri),
      T::row<fpt_fun_vcc, &M::OnUdpTransmitLinkdAck>(UdpTransmitLinkdAck::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitKeepAlive>(PConnKeepAlive::kUri),
      T::row<fpt_fun_vcc, &M::OnPConnKeepAliveRes>(PConnKeepAliveRes::kUri),
      T::row<fpt_fun_vc, &M::OnPConnKeepAliveBroken>(PConnKeepAliveBroken::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitUDTConnect>(TransmitUDTConnect::kUri),
      T::row<fpt_fun_vcc, &M::OnTransmitUDTAccept>(TransmitUDTAccept::kUri),
  };
  return table;
}

}  // namespace

CMxChanMan::CMxChanMan(uint32_t ownUid, uint32_t peer, uint8_t role, bool option)
    : dispatcher_(this),
      myUid_(ownUid),
      puid_(peer),
      isSender_(role),
      option_(option),
      directPath_(std::make_unique<MxDirectPath>(*this)),
      relayPath_(std::make_unique<MxRelayPath>(*this)) {
  // Registers the table rows with this set's dispatcher, which DispatchInner feeds.
  dispatcher_.addForms(ChanSetTable(), this);
  for (uint16_t n = 0; n < kChans; ++n) {
    CXChanMainContext& c = chans_[n];
    c.timerClient = this;
    c.myUid = ownUid;
    c.puid = peer;
    c.isSender = role;
    c.chan = n;
    // Every channel inherits the set's option as its peerUdtRelay flag.
    c.peerUdtRelay = option ? 1 : 0;
    // Sending channels start as slaves, and F5MxChanMainSlave promotes them as they become ready;
    // receiving channels start as main.
    c.isMain = role ? 0 : 1;
  }
}

CMxChanMan::~CMxChanMan() = default;

void CMxChanMan::SetOwner(MxChanOwner* owner) {
  // Each context keeps its own owner pointer, so this must run before setup starts; CConnMxChanMan
  // calls it right after construction.
  owner_ = owner;
  for (CXChanMainContext& c : chans_) c.owner = owner;
}

// Monotonic milliseconds, the clock of every tick this class compares.
uint64_t CMxChanMan::Now() { return hostloop::MonotonicMs(); }

// ---- entries ----

void CMxChanMan::OnTransmitMessage(uint32_t uri, const std::string& body, LinkBase* link) {
  // Only uris the IM server relays are accepted on this entry. Others are logged, with the uri
  // split into its high part and its low byte, and dropped.
  if (!IsImRelayedUri(uri)) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::OnTransmitMessage](puid:%u)Drop uri(%u|%u) the IM server does not relay!",
                  puid_, uri >> 8, uri & 0xFF);
    return;
  }
  DispatchInner(uri, body, link);
}

void CMxChanMan::DispatchInner(uint32_t uri, const std::string& body, LinkBase* link) {
  // The inner uri and body are framed again as a whole packet, so the dispatcher parses them as if
  // they had arrived raw on link.
  const std::string bytes = FramePacket(uri, body);
  dispatcher_.onRawData(bytes.data(), bytes.size(), link);
}

void CMxChanMan::SendTransmitMessage(uint32_t uri, const sox::Marshallable& message) {
  // Without an owner the message is dropped silently; a message that fails to marshal is logged
  // and not sent.
  if (!owner_) return;
  TransmitMessage envelope;
  envelope.transferId = kMxChan;
  envelope.innerUri = uri;
  try {
    sox::PacketToString(message, envelope.innerBody);
  } catch (const sox::PackError&) {
    P2PLog::Write(kP2PError, "[CMxChanMan::SendTransmitMessage]Message does not marshal(uri:%u)!", uri);
    return;
  }
  envelope.fromUid = myUid_;
  // The receiving end learns from this flag which of its sets, sending or receiving, should take
  // the message.
  envelope.sender = isSender_ != 0;
  owner_->SendToPeer(puid_, TransmitMessage::kUri, envelope);
}

void CMxChanMan::StartChanMainProcessFromPoint(uint16_t chan, uint32_t point) {
  // Only a sending set starts setup; receiving channels wait for the peer.
  if (!ValidChan(chan) || !isSender_) return;
  CXChanMainContext& c = chans_[chan];
  P2PLog::Write(kP2PInfo, "[CMxChanMan::StartChanMainProcessFromPoint](%s)(puid:%u,chan:%u)Start mx chan from(point:%u).",
                RoleText(), puid_, chan, point);
  c.startPoint = static_cast<int32_t>(point);
  // The connect timeout covers the whole setup, whichever point it starts from; when it fires,
  // XChanConnectTimeout ghosts the channel.
  c.InstallConnChanTimer(kTimerConnectTimeout);
  // kPointNone also starts on the direct path, so a ghosted channel with nothing better to try
  // comes back to direct.
  if (point == kPointXan || point == kPointNone) {
    c.phase = kPhaseXanStart;
    c.InstallConnChanTimer(kTimerXanTimeout);
    directPath_->StartXanProcess(chan);
  } else if (point >= 1 && point <= 4) {
    c.bridgeListReceived = 0;
    c.phase = kPhaseBridgeStart;
    c.bridgeForceTcp = point >= 3 ? 1 : 0;
    relayPath_->DoGetP2PBridgeFrmImlbs(chan);
    c.InstallConnChanTimer(kTimerBridgeImlbs);
  } else if (point == 5 || point == 6) {
    c.linkdListReceived = 0;
    c.phase = kPhaseLinkdStart;
    relayPath_->DoGetP2PLinkdFrmImlbs(chan);
    c.InstallConnChanTimer(kTimerLinkdImlbs);
  }
}

void CMxChanMan::CommitAllChans() {
  // Channels that are not ready only log; ready ones follow CommitXChanTransmit.
  for (uint16_t n = 0; n < kChans; ++n) CommitXChanTransmit(n);
}

void CMxChanMan::StopAllChanTimers() {
  for (CXChanMainContext& c : chans_) c.StopAllTimers();
}

uint32_t CMxChanMan::GetLanState() const {
  // One ready LAN main channel is enough for kLanWorking (50); otherwise kLanNotWorking (51).
  for (const CXChanMainContext& c : chans_) {
    if (c.ready && c.isMain && c.mode == kModeLan) return kLanWorking;
  }
  return kLanNotWorking;
}

// ---- the relay rows, handled by the relay path ----

void CMxChanMan::OnGetBridge(const GetBridgeRes& answer) { relayPath_->OnGetBridge(answer); }
// These rows only delegate; relayPath_ was built with *this and reaches the channel contexts back
// through it.
void CMxChanMan::OnGetP2PLinkd(const GetP2PLinkdRes& answer, uint32_t fromPeer) {
  relayPath_->OnGetP2PLinkd(answer, fromPeer);
}
void CMxChanMan::OnTransmitViaBridge(TransmitViaBridge& req) { relayPath_->OnTransmitViaBridge(req); }
void CMxChanMan::OnTransmitViaBridgeRes(TransmitViaBridgeRes& res) { relayPath_->OnTransmitViaBridgeRes(res); }
void CMxChanMan::OnTcpBridgeLogin(TcpBridgeLoginRes& res, LinkBase* link) { relayPath_->OnTcpBridgeLogin(res, link); }
void CMxChanMan::OnUdpBridgeLogin(UdpBridgeLoginRes& res, LinkBase* link) { relayPath_->OnUdpBridgeLogin(res, link); }
void CMxChanMan::OnTcpLinkdLogin(TcpLinkdLoginRes& res, LinkBase* link) { relayPath_->OnTcpLinkdLogin(res, link); }
void CMxChanMan::OnUdpLinkdLogin(UdpLinkdLoginRes& res, LinkBase* link) { relayPath_->OnUdpLinkdLogin(res, link); }
void CMxChanMan::OnTransmitViaLinkd(TransmitViaLinkd& req) { relayPath_->OnTransmitViaLinkd(req); }
void CMxChanMan::OnTransmitViaLinkdRes(TransmitViaLinkdRes& res) { relayPath_->OnTransmitViaLinkdRes(res); }
void CMxChanMan::OnTcpCreateFwContextRes(TcpCreateFwContextRes& res, LinkBase* link) {
  relayPath_->OnTcpCreateFwContextRes(res, link);
}
void CMxChanMan::OnUdpCreateFwContextRes(UdpCreateFwContextRes& res, LinkBase* link) {
  relayPath_->OnUdpCreateFwContextRes(res, link);
}

// ---- the direct path and handshake rows, handled by the direct path ----

void CMxChanMan::OnGetPublicAddr(GetPublicAddrRes& res, LinkBase* link) { directPath_->OnGetPublicAddr(res, link); }
void CMxChanMan::OnPrepareTransmit(PrepareTransmit& req) { directPath_->OnPrepareTransmit(req); }
void CMxChanMan::OnPrepareTransmitRes(PrepareTransmitRes& res) { directPath_->OnPrepareTransmitRes(res); }
void CMxChanMan::OnTransmitConnect(TransmitConnect& req, LinkBase* link) { directPath_->OnTransmitConnect(req, link); }
void CMxChanMan::OnTransmitAccept(TransmitAccept& res, LinkBase* link) { directPath_->OnTransmitAccept(res, link); }
void CMxChanMan::OnTransmitUDTConnect(TransmitUDTConnect& req, LinkBase* link) {
  directPath_->OnTransmitUDTConnect(req, link);
}
void CMxChanMan::OnTransmitUDTAccept(TransmitUDTAccept& res, LinkBase* link) {
  directPath_->OnTransmitUDTAccept(res, link);
}

// ---- envelopes ----

void CMxChanMan::Unwrap(const char* handler, uint32_t seqId, uint32_t uri, const std::string& body, LinkBase* link) {
  // Only envelopes without a sequence id are unwrapped; sequenced relay data is logged and
  // dropped.
  if (seqId != kNoSeqId) {
    P2PLog::Write(kP2PError, "[CMxChanMan::%s]Exception transmit data(puid:%u,seqid:%u,uri:%u)!", handler, puid_, seqId,
                  uri);
    return;
  }
  // The inner uri must be one a relay may carry, the counterpart of IsImRelayedUri for the IM
  // entry.
  if (!IsRelayEnvelopeUri(uri)) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::%s](puid:%u)Drop uri(%u|%u) a relay does not carry!", handler, puid_,
                  uri >> 8, uri & 0xFF);
    return;
  }
  DispatchInner(uri, body, link);
}

void CMxChanMan::OnTransmitData(TransmitData& data, LinkBase* link) {
  // The four relay transports share Unwrap, which gets the handler name for its log lines.
  Unwrap("OnTransmitData", data.seqId, data.innerUri, data.innerBody, link);
}
void CMxChanMan::OnUdpTransmitData(UdpTransmitData& data, LinkBase* link) {
  Unwrap("OnUdpTransmitData", data.seqId, data.innerUri, data.innerBody, link);
}
void CMxChanMan::OnTcpTransmitLinkdData(TcpTransmitLinkdData& data, LinkBase* link) {
  Unwrap("OnTcpTransmitLinkdData", data.seqId, data.innerUri, data.innerBody, link);
}
void CMxChanMan::OnUdpTransmitLinkdData(UdpTransmitLinkdData& data, LinkBase* link) {
  Unwrap("OnUdpTransmitLinkdData", data.seqId, data.innerUri, data.innerBody, link);
}

void CMxChanMan::OnTransmitAck(TransmitAck& ack, LinkBase*) {
  (void)ack;
  // Acks are only logged: Unwrap refuses sequenced data, so nothing waits on them.
  P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitAck]Receive transmit data ack(puid:%u,seqid:%u)", puid_, 0u);
}
void CMxChanMan::OnUdpTransmitAck(UdpTransmitAck& ack, LinkBase*) {
  P2PLog::Write(kP2PError, "[CMxChanMan::OnUdpTransmitAck]Receive transmit data ack(puid:%u,seqid:%u)", puid_, ack.seqId);
}
void CMxChanMan::OnTcpTransmitLinkdAck(TcpTransmitLinkdAck& ack, LinkBase*) {
  P2PLog::Write(kP2PError, "[CMxChanMan::OnTcpTransmitLinkdAck]Receive transmit data ack(puid:%u,seqid:%u)", puid_,
                ack.seqId);
}
void CMxChanMan::OnUdpTransmitLinkdAck(UdpTransmitLinkdAck& ack, LinkBase*) {
  P2PLog::Write(kP2PError, "[CMxChanMan::OnUdpTransmitLinkdAck]Receive transmit data ack(puid:%u,seqid:%u)", puid_,
                ack.seqId);
}

void CMxChanMan::OnTransmitProgress(const TransmitProgress& progress) {
  if (!owner_) return;
  // The 64-bit byte count goes out as its low and high 32 bits, e.g. 0x100000005 gives low 5 and
  // high 1.
  owner_->MxTaskMan().UpdateTaskProgressFrmMxChan(progress.transferId, static_cast<uint32_t>(progress.bytes),
                                                  static_cast<uint32_t>(progress.bytes >> 32));
}

void CMxChanMan::OnChanDataArrived(uint16_t chan) {
  // This tick is what ChanNodataTimeout measures silence from; an invalid channel is ignored.
  if (ValidChan(chan)) chans_[chan].lastDataTick = Now();
}

// ---- ready, main and slave ----

void CMxChanMan::ChanReady2Transmit(uint16_t chan, uint16_t rescuedChan) {
  if (!ValidChan(chan)) return;
  CXChanMainContext& c = chans_[chan];
  OnChanDataArrived(chan);
  // The channel's I/O error keys are cleared, so WasDeathTransmitioerror counts errors on the new
  // connection from zero.
  c.udtConnected = 1;
  c.connected = 1;
  c.ready = 1;
  c.ioErrorKeys.clear();
  c.StopAllTimers();
  P2PLog::Write(kP2PInfo, "###");
  // Main or slave is settled before the commit, because CommitXChanTransmit sends tasks only on a
  // main channel.
  if (isSender_) F5MxChanMainSlave(chan, rescuedChan);
  ShowMxChanState(chan);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::ChanReady2Transmit](puid:%u,chan:%u,#%u#)Xchan ready and commit to transmit.",
                puid_, chan, static_cast<unsigned>(c.phase));
  CommitXChanTransmit(chan);
  // Only the first channel ready after a measured start reports code 24. reportConnectStart_ keeps
  // the start tick so HandleMxStatShot can compute the elapsed time.
  if (connectStartTick_ != 0) {
    reportConnectStart_ = connectStartTick_;
    connectStartTick_ = 0;
    Report(chan, 24, kCategoryChan, "Actual connect time");
  }
}

// Decides whether a newly ready sending channel becomes main. If another ready LAN main exists and
// this is no rescue, the channel stays slave.
void CMxChanMan::F5MxChanMainSlave(uint16_t chan, uint16_t rescuedChan) {
  if (!isSender_) return;
  CXChanMainContext& c = chans_[chan];
  auto isLanMain = [](const CXChanMainContext& o) { return o.ready && o.isMain && o.mode == kModeLan; };
  bool lanWorking = false;
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n != chan && isLanMain(chans_[n])) lanWorking = true;
  }
  if (lanWorking && rescuedChan == kNoRescue) {
    c.isMain = 0;
    P2PLog::Write(kP2PInfo, "[CMxChanMan::F5MxChanMainSlave](show) (puid:%u,chan:%u) Not switch to main list,since lan working.",
                  puid_, chan);
    return;
  }
  // An existing main is left as it is; a rescue becomes main without demoting anyone, because
  // RescueLanMainChan calls only when no other main exists.
  if (c.isMain) return;
  if (rescuedChan != kNoRescue) {
    c.isMain = 1;
    P2PLog::Write(kP2PInfo, "[CMxChanMan::F5MxChanMainSlave](show) (puid:%u,chan:%u) SOS LAN CHAN(%u).", puid_, chan,
                  rescuedChan);
    return;
  }
  // If any other channel is not a ready main, that channel is marked slave and this one takes
  // main. Example: chan 1 is a ready main and chan 2 is not ready; a ready chan 0 clears chan 2's
  // flag and becomes main.
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n == chan) continue;
    CXChanMainContext& o = chans_[n];
    if (!(o.ready && o.isMain)) {
      o.isMain = 0;
      c.isMain = 1;
      P2PLog::Write(kP2PInfo, "[CMxChanMan::F5MxChanMainSlave](show)(puid:%u)mxchan switch(chan:%u>>>(main)>>>chan:%u).",
                    puid_, n, chan);
      return;
    }
  }
  // When every other channel is a ready main, a LAN channel displaces the first non-LAN main and a
  // WAN channel the first relay main. The displaced channel is ghosted to restart its setup;
  // otherwise this channel stays slave.
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n == chan) continue;
    CXChanMainContext& o = chans_[n];
    const bool displace = c.mode == kModeLan ? (o.mode != kModeLan && o.isMain && o.ready)
                          : c.mode == kModeWan ? (o.mode != kModeLan && o.mode != kModeWan && o.isMain && o.ready)
                                               : false;
    if (!displace) continue;
    o.isMain = 0;
    c.isMain = 1;
    if (c.mode == kModeLan) {
      P2PLog::Write(kP2PWarn, "[CMxChanMan::F5MxChanMainSlave](show)(puid:%u)Mx chan switch(chan:%u>>>(main)>>>Lan chan:%u).",
                    puid_, n, chan);
    } else {
      P2PLog::Write(kP2PWarn, "[CMxChanMan::F5MxChanMainSlave](show)(puid:%u)Mx chan switch(chan:%u>>>(main)>>>Wan chan:%u).",
                    puid_, n, chan);
    }
    SingleGhostMxChan(n);
    return;
  }
}

void CMxChanMan::F2MxChanMainSlave(uint16_t chan) {
  // Hands main from chan to another ready slave, preferring a LAN one, then re-runs the ready
  // steps on it so tasks are committed there. With no candidate, chan keeps its main flag.
  int chosen = -1;
  for (uint16_t n = 0; n < kChans && chosen < 0; ++n) {
    const CXChanMainContext& o = chans_[n];
    if (n != chan && o.mode == kModeLan && !o.isMain && o.ready) {
      chosen = n;
      P2PLog::Write(kP2PInfo, "[CMxChanMan::F2MxChanMainSlave](show) (puid:%u,chan:%u)>>>(main)>>>(chan:%u,LAN)", puid_,
                    chan, n);
    }
  }
  for (uint16_t n = 0; n < kChans && chosen < 0; ++n) {
    const CXChanMainContext& o = chans_[n];
    if (n != chan && !o.isMain && o.ready) {
      chosen = n;
      P2PLog::Write(kP2PInfo, "[CMxChanMan::F2MxChanMainSlave](show)(puid:%u,chan:%u)>>>(main)>>>(chan:%u)", puid_, chan,
                    n);
    }
  }
  if (chosen < 0) return;
  chans_[chosen].isMain = 1;
  chans_[chan].isMain = 0;
  ChanReady2Transmit(static_cast<uint16_t>(chosen), kNoRescue);
}

void CMxChanMan::RescueLanMainChan(uint16_t chan) {
  // Acts only when chan is the sole main. The first ready slave is then passed to
  // ChanReady2Transmit as the rescue of chan, which makes it main in F5MxChanMainSlave.
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n != chan && chans_[n].isMain) return;
  }
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n != chan && chans_[n].ready && !chans_[n].isMain) {
      ChanReady2Transmit(n, chan);
      return;
    }
  }
}

void CMxChanMan::CommitXChanTransmit(uint16_t chan) {
  if (!owner_) return;
  CXChanMainContext& c = chans_[chan];
  // Not ready: nothing is committed and the channel keeps its timers.
  if (!c.ready) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::CommitXChanTransmit](%s)(puid:%u,chan:%u)Chan connection not ready!(%s)",
                  RoleText(), puid_, chan, c.isMain ? "main" : "slave");
    return;
  }
  // Setup timers stop and the no-data clock restarts from the commit.
  c.StopAllTimers();
  c.lastDataTick = Now();
  CP2PTransmitTaskMan& tasks = owner_->MxTaskMan();
  CommitFileTransRecord record;
  record.kind = CommitFileTransRecord::kFiles;
  // Tasks waiting for this peer and role, keyed by guid; each param is stamped in place below.
  record.tasks = tasks.GetCommitTasks(isSender_, puid_);
  // A slave, or a main with no tasks, is kept open on the sending side by heartbeats instead.
  if (!c.isMain || record.tasks.empty()) {
    P2PLog::Write(kP2PInfo, "#==#");
    if (isSender_) StartChanKeepAliveProcess(chan);
    return;
  }
  P2PLog::Write(kP2PInfo, "#>>>#");
  // A main channel with tasks stops its heartbeats; on the sender the no-data check watches the
  // data itself.
  StopChanKeepAliveProcess(chan);
  if (isSender_) c.InstallConnChanTimer(kTimerNodataCheck);
  // Every task takes this channel's transmit way, block size, target address and id before being
  // marked committed to chan.
  for (auto& [guid, param] : record.tasks) {
    param.method = c.GetXChanTransmitWay();
    param.blockSize = c.blockSize;
    param.targetIp = strand::TextToIp(c.targetIp);
    param.targetPort = c.targetPort;
    param.chan = chan;
    param.channelId = c.chanId;
    tasks.MxChanCommitTransmitTask(guid, chan, isSender_);
  }
  P2PConnection* conn = c.GetXChanCurrentConn();
  if (!conn) return;
  conn->CommitFileTransmit(record);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::CommitXChanTransmit](%s)(puid:%u,chan:%u)Commit (%u)tasks to strand.", RoleText(),
                puid_, chan, static_cast<unsigned>(record.tasks.size()));
}

// ---- tasks gone, torrent state ----

void CMxChanMan::BroadcastTransmitTaskGone(const std::string& guid, const std::u16string& name, uint8_t flag) {
  P2PLog::Write(kP2PInfo, "[CMxChanMan::BroadcastTransmitTaskGone](%s)(puid:%u)#Broadcast transmit task gone to mxchan(%s).",
                RoleText(), puid_, guid.c_str());
  // Each channel's connection hears of the gone task first, then Strand through the TT sink; flag
  // 1 becomes true in the record.
  for (uint16_t n = 0; n < kChans; ++n) HandleTransmitTaskGone(n, guid, name, flag);
  TaskXChanStateRecord record;
  record.state = TaskXChanStateRecord::kGone;
  record.transferId = guid;
  record.path = name;
  record.flag = flag == 1;
  record.peerUid = puid_;
  record.sender = isSender_ != 0;
  if (ttSink_) ttSink_(record);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::BroadcastTransmitTaskGone](%s)(puid:%u)(TT conn)#Broadcast transmit task gone to mxchan(%s).",
                RoleText(), puid_, guid.c_str());
}

void CMxChanMan::IdleWhenNoTaskLeft(uint16_t chan) {
  // Only a ready sending main channel goes idle, and only when the peer has no committed sending
  // task left; it then switches to keep-alive.
  if (!ValidChan(chan) || !owner_) return;
  CXChanMainContext& c = chans_[chan];
  if (!isSender_ || !c.ready || !c.isMain || owner_->MxTaskMan().HasCommittedSenderTask(puid_)) return;
  P2PLog::Write(kP2PInfo, "#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::HandleTransmitTaskGone](%s)(puid:%u,chan:%u)No more commit transmit tasks,start keepalive.",
                RoleText(), puid_, chan);
  c.StopAllTimers();
  c.lastDataTick = Now();
  StartChanKeepAliveProcess(chan);
}

void CMxChanMan::HandleTransmitTaskGone(uint16_t chan, const std::string& guid, const std::u16string& name,
                                        uint8_t flag) {
  CXChanMainContext& c = chans_[chan];
  // Only a channel holding at least one connection broadcasts; IdleWhenNoTaskLeft runs for every
  // channel either way.
  const bool anyConn = c.tcpCtlConn || c.tcpCncConn || c.udtCtlConn || c.udtCncConn;
  if (anyConn) {
    if (P2PConnection* conn = c.GetXChanCurrentConn()) {
      TaskXChanStateRecord record;
      record.state = TaskXChanStateRecord::kGone;
      record.transferId = guid;
      record.path = name;
      record.flag = flag == 1;
      record.peerUid = puid_;
      record.sender = isSender_ != 0;
      conn->BroadcastTaskXChanState(record);
      P2PLog::Write(kP2PInfo, "[CMxChanMan::HandleTransmitTaskGone](%s)(puid:%u,chan:%u)Gone(%s:%s).", RoleText(), puid_,
                    chan, flag == 1 ? "true" : "false", guid.c_str());
    }
  }
  IdleWhenNoTaskLeft(chan);
}

void CMxChanMan::CreateTransmitTaskTorrentInformState(const std::string& guid, uint64_t size) {
  // Asks Strand, through the TT sink only, for the torrent table of a task, with the file size in
  // value.
  TaskXChanStateRecord record;
  record.state = TaskXChanStateRecord::kCreateTable;
  record.transferId = guid;
  record.value = size;
  record.peerUid = puid_;
  record.sender = isSender_ != 0;
  if (ttSink_) ttSink_(record);
  P2PLog::Write(kP2PInfo, "#bitmap#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::CreateTransmitTaskTorrentInformState](show)(puid:%u)(TT conn)Request create transmit task torrent state(size:%llu).(%s)",
                puid_, static_cast<unsigned long long>(size), guid.c_str());
}

// ---- ghosting ----

uint32_t CMxChanMan::GetXChanExpectedMode(uint32_t current) {
  // Counts ready channels by phase band: 0 to 7 direct, 10 to 17 bridge, 20 to 28 linkd. Direct is
  // picked when no ready channel uses it, bridge when none uses a bridge, and linkd when none uses
  // linkd; a point equal to current is skipped. Example: one ready direct channel, one ready
  // bridge channel, no linkd and current kPointNone give 5; with a linkd channel ready the answer
  // is kPointNone, i.e. direct again.
  uint32_t ready = 0, xan = 0, bridge = 0, linkd = 0;
  for (const CXChanMainContext& c : chans_) {
    if (!c.ready) continue;
    ++ready;
    if (c.phase >= 0 && c.phase <= 7) ++xan;
    if (c.phase >= 10 && c.phase <= 17) ++bridge;
    if (c.phase >= 20 && c.phase <= 28) ++linkd;
  }
  P2PLog::Write(kP2PInfo, "#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::GetXChanExpectedMode](%s)(puid:%u)Current mxchan state show(ready:%u,xan:%u,bridge:%u,linkd:%u).",
                RoleText(), puid_, ready, xan, bridge, linkd);
  if ((ready == 0 || xan == 0) && current != kPointXan) return kPointXan;
  if (bridge == 0 && current != kPointBridge) return kPointBridge;
  if (linkd != 0 || current == kPointLinkd) return kPointNone;
  return kPointLinkd;
}

void CMxChanMan::SingleGhostMxChan(uint16_t chan) {
  // Ghosting restarts a sending channel; a receiver only ever releases its channels.
  if (!isSender_ || !ValidChan(chan)) return;
  CXChanMainContext& c = chans_[chan];
  ShowMxChanState(chan);
  c.relayKey = 0;
  c.BindUdtConns();
  // ready is cleared before GetXChanExpectedMode, so the ghosted channel does not count itself.
  c.ready = 0;
  const uint32_t point = GetXChanExpectedMode(kPointNone);
  P2PLog::Write(kP2PInfo, "[CMxChanMan::SingleGhostMxChan](show)(%s)(puid:%u,chan:%u)GHOST(%u) MX CHAN.", RoleText(),
                puid_, chan, point);
  // The main role is handed off before the content is released, while the other channels' flags
  // still hold.
  if (c.isMain) F2MxChanMainSlave(chan);
  c.ReleaseChanContent();
  StartChanMainProcessFromPoint(chan, point);
  ShowMxChanState(chan);
}

void CMxChanMan::GhostAllMainMxChan() {
  if (!isSender_) return;
  P2PLog::Write(kP2PInfo, "[CMxChanMan::GhostAllMainMxChan](show)(puid:%u)Ghost all main mxchan X transmit task request.",
                puid_);
  // Indices are collected first, because each ghost may move the main flag through
  // F2MxChanMainSlave during the loop.
  std::vector<uint16_t> mains;
  for (uint16_t n = 0; n < kChans; ++n) {
    if (chans_[n].isMain) mains.push_back(n);
  }
  if (mains.empty()) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::GhostAllMainMxChan](show)(puid:%u)No mxchan ready in working!", puid_);
  }
  for (uint16_t n : mains) SingleGhostMxChan(n);
}

void CMxChanMan::GhostSecondMainChan(uint16_t chan) {
  if (!isSender_) return;
  P2PLog::Write(kP2PInfo, "[CMxChanMan::GhostSecondMainChan](show) (puid:%u,chan:%u) Request to ghost second main chan.",
                puid_, chan);
  // Only the first main channel other than chan is ghosted; OnStrandConnFeedback calls this after
  // a task finishes.
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n != chan && chans_[n].isMain) {
      SingleGhostMxChan(n);
      return;
    }
  }
}

void CMxChanMan::XXGhostAllMxChan() {
  P2PLog::Write(kP2PInfo, "[CMxChanMan::XXGhostAllMxChan](show)(puid:%u)Delete all transmit mxchan...", puid_);
  // Releases every channel without restarting any; HandleMxChanXXGhost restarts them afterwards.
  for (CXChanMainContext& c : chans_) c.ReleaseChanContent();
}

// ---- I/O errors and feedback ----

bool CMxChanMan::WasDeathTransmitioerror(const std::string& guid, uint16_t chan, uint32_t error) {
  // True when the error should end the task for retransmission, false when ghosting this channel
  // should do. A key already seen on this channel gives false, and a receiver's first error gives
  // true.
  if (!ValidChan(chan)) return false;
  CXChanMainContext& c = chans_[chan];
  if (c.ioErrorKeys.count(guid)) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::WasDeathTransmitioerror](show)(puid:%u,chan:%u)Have happen before(errno:%u)!(%s)",
                  puid_, chan, error, guid.c_str());
    return false;
  }
  c.ioErrorKeys.insert(guid);
  if (!isSender_) return true;
  P2PLog::Write(kP2PWarn, "[CMxChanMan::WasDeathTransmitioerror](show)(sender)(puid:%u,chan:%u)Catch transmit ioerror(%u)!(%s)",
                puid_, chan, error, guid.c_str());
  uint32_t broken = 0;
  // On the sender, the same key already failed on another channel is decisive. So are at least 2
  // other channels not ready, counted up to the first such hit. With 3 channels, an error on chan
  // 0 while chans 1 and 2 are down gives true; with only one down it gives false.
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n == chan) continue;
    if (chans_[n].ioErrorKeys.count(guid)) {
      P2PLog::Write(kP2PInfo, "[CMxChanMan::WasDeathTransmitioerror]Caught transmit ioerror!(%s)", guid.c_str());
      P2PLog::Write(kP2PInfo, "[CMxChanMan::WasDeathTransmitioerror]Was valid transmit ioerror!(hit:%u,broken:%u)(%s)", 2u,
                    broken, guid.c_str());
      return true;
    }
    if (!chans_[n].ready) ++broken;
  }
  if (broken < 2) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::WasDeathTransmitioerror](show)(sender)(puid:%u,chan:%u)Need double check this transmit ioerror.(%s)",
                  puid_, chan, guid.c_str());
    return false;
  }
  P2PLog::Write(kP2PInfo, "[CMxChanMan::WasDeathTransmitioerror]Was valid transmit ioerror!(hit:%u,broken:%u)(%s)", 1u,
                broken, guid.c_str());
  return true;
}

void CMxChanMan::HandleTransmitExceptionGhost(const StrandConnFeedback& feedback) {
  if (!owner_) return;
  // The failing file's name is recorded before the decision, for whichever way it goes.
  owner_->SetTransmitFileErrorNoteName(puid_, isSender_, feedback.transferId, feedback.path);
  if (WasDeathTransmitioerror(feedback.transferId, feedback.chan, feedback.code)) {
    P2PLog::Write(kP2PInfo, "#Exception#");
    Report(feedback.chan, feedback.code, kCategoryFile, feedback.text);
    P2PLog::Write(kP2PWarn, "[CMxChanMan::HandleTransmitExceptionGhost](show)(%s)(puid:%u,chan:%u)Request exception (task+mxchan) ghost!(%s)",
                  RoleText(), puid_, feedback.chan, feedback.transferId.c_str());
    // The owner restarts the whole task for this peer and role.
    owner_->MainHandleMxChanTaskRetransmit(puid_, feedback.transferId, isSender_, 1);
    return;
  }
  P2PLog::Write(kP2PWarn, "[CMxChanMan::HandleTransmitExceptionGhost](show)(sender)(puid:%u,chan:%u)Ghost my inner io exception!(%s)",
                puid_, feedback.chan, feedback.transferId.c_str());
  // A repeated or unconfirmed error only resets this channel: the sender ghosts it, the receiver
  // releases it.
  if (isSender_) {
    SingleGhostMxChan(feedback.chan);
  } else {
    chans_[feedback.chan].ReleaseChanContent();
  }
}

void CMxChanMan::SetNormalTransPhase(uint16_t chan, bool opened) {
  CXChanMainContext& c = chans_[chan];
  // LAN and WAN share the direct phases; opened picks the file-open phase, otherwise the
  // file-close one.
  switch (c.mode) {
    case kModeLan:
    case kModeWan:
      c.phase = opened ? kPhaseXanFopen : kPhaseXanFclose;
      break;
    case kModeBridge:
      c.phase = opened ? kPhaseBridgeFopen : kPhaseBridgeFclose;
      break;
    case kModeLinkd:
      c.phase = opened ? kPhaseLinkdFopen : kPhaseLinkdFclose;
      break;
    default:
      P2PLog::Write(kP2PWarn, "[CMxChanMan::SetNormalTransPhase]Unknown current transtmi method(%u)!",
                    static_cast<unsigned>(c.mode));
      break;
  }
}

void CMxChanMan::OnStrandConnFeedback(const StrandConnFeedback& feedback, P2PConnection& conn) {
  // A summoned connection is handled before the channel check, because it is routed by the
  // connection's own channel.
  if (feedback.code == kFeedbackSummonDone) {
    HandleConnSummonDone(conn.GetChannel(), &conn);
    return;
  }
  const uint16_t chan = feedback.chan;
  // Log-level feedback may carry an invalid channel; any other feedback with one is dropped.
  if (!ValidChan(chan) && feedback.code != strand::kFeedbackLogLevel) {
    P2PLog::Write(kP2PError, "[CMxChanMan::OnStrandConnFeedback](puid:%u)Invliad chan(%u)(type:%u,%s)!", puid_, chan,
                  feedback.code, feedback.text.c_str());
    return;
  }
  if (!owner_) return;
  const std::string& key = feedback.transferId;
  const char* role = RoleText();
  auto fileErrno = [&] {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::OnStrandConnFeedback](conn>>chan)(%s)(puid:%u,chan:%u,type:%u)File errno(%s)!",
                  role, puid_, chan, feedback.code, feedback.text.c_str());
  };
  switch (feedback.code) {
    case 0:
      P2PLog::Write(kP2PInfo, "[CMxChanMan::OnStrandConnFeedback](%s)(puid:%u,chan:%u)Transmition success.(%s)", role,
                    puid_, chan, key.c_str());
      // The host is promised slot 6 for every finished task.
      owner_->MxReportTransferFinished(key, feedback.secondPath);
      owner_->HandleMxTransmitStatus(key, kFinish, chan);
      // A finished task also ghosts the first other main channel, restarting its setup.
      GhostSecondMainChan(chan);
      IdleWhenNoTaskLeft(chan);
      break;
    // Codes 1, 3 and 4 end the task as a file-system error; code 1 is tagged IOO in the log, 3 and
    // 4 IORW.
    case 1:
    case 3:
    case 4:
      // A refused name or offer ends the transfer like a failed write.
      P2PLog::Write(kP2PInfo, feedback.code == 1 ? "#IOO#" : "#IORW#");
      fileErrno();
      Report(chan, feedback.code, kCategoryFile, feedback.text);
      // A receiver's own partial file, kept for a resume, is the one to name.
      owner_->SetTransmitFileErrorNoteName(puid_, isSender_, key,
                                           feedback.secondPath.empty() ? feedback.path : feedback.secondPath);
      EndTaskByFileError(feedback);
      break;
    // For codes 10, 14 and 33, a value of 1 marks the peer's failure, which only notes the cause.
    case 10:
    case 14:
    case 33:
      P2PLog::Write(kP2PInfo, "#IO#");
      fileErrno();
      NoteFailureCause(feedback);
      // The side whose file failed asks for the transfer again; the peer's
      // failure only ended our part of it.
      if (feedback.value == 1) break;
      HandleTransmitExceptionGhost(feedback);
      break;
    case 12:
      // The file could take no free name: the transfer cannot finish.
      fileErrno();
      EndTaskByFileError(feedback);
      break;
    // 34 reports a file opened and 35 a file closed; each counts as traffic and resets the task's
    // no-data clock.
    case 34:
    case 35:
      OnChanDataArrived(chan);
      owner_->MxTaskMan().ResetTaskNodataClock(key, isSender_);
      SetNormalTransPhase(chan, feedback.code == 34);
      break;
    case 36:
      OnChanDataArrived(chan);
      // A 64-bit resume count, passed on as its low and high 32 bits.
      owner_->MxTaskMan().UpdateTaskResumeProgressFrmMxChan(key, static_cast<uint32_t>(feedback.value),
                                                            static_cast<uint32_t>(feedback.value >> 32));
      break;
    case 37:
    case 38:
    case 39: {
      // 37 logs as info, 38 as warn and 39 as error.
      const int level = feedback.code == 37 ? kP2PInfo : feedback.code == 38 ? kP2PWarn : kP2PError;
      P2PLog::Write(level, "[CMxChanMan::OnStrandConnFeedback](conn>>chan)(%s)(puid:%u,chan:%u)%s", role, puid_, chan,
                    feedback.text.c_str());
      break;
    }
    case 40:
      P2PLog::Write(kP2PWarn, "[CMxChanMan::OnStrandConnFeedback](conn>>chan)(%s)(puid:%u,chan:%u)driver error(%s)!", role,
                    puid_, chan, feedback.text.c_str());
      // A driver error is reported under chan category code 34 and ends the task like a file
      // error.
      Report(chan, 34, kCategoryChan, "driver_error");
      EndTaskByFileError(feedback);
      break;
    case 41:
      // Strand's own log line, with value as the level.
      P2PLog::Write(static_cast<int>(feedback.value), "[CMxChanMan::OnStrandConnFeedback](strand)%s",
                    feedback.text.c_str());
      break;
    default:
      P2PLog::Write(kP2PError, "[CMxChanMan::OnStrandConnFeedback](conn>>chan)(%s)(puid:%u,chan:%u)Unknown feedback type(%u)!",
                    role, puid_, chan, feedback.code);
      break;
  }
}

void CMxChanMan::NoteFailureCause(const StrandConnFeedback& feedback) {
  CP2PTransmitTask* task = owner_->MxTaskMan().FindTask(feedback.transferId, isSender_);
  const std::string cause = FileFailureCause(feedback.path, feedback.text);
  // The cause is set only when FileFailureCause gives text, i.e. when the text says more than the
  // file's name.
  if (task && !cause.empty()) task->SetFailureCause(cause);
}

void CMxChanMan::EndTaskByFileError(const StrandConnFeedback& feedback) {
  NoteFailureCause(feedback);
  // The peer's error frame that does not say why names the peer, as its
  // notice of the same end would.
  CP2PTransmitTask* task = owner_->MxTaskMan().FindTask(feedback.transferId, isSender_);
  // A peer-reported error (value 1) that left no cause gets PeerFailureCause's text for a
  // file-system error.
  if (task && feedback.value == 1 && task->description().failureCause.empty()) {
    task->SetFailureCause(PeerFailureCause(kFileSystemError));
  }
  owner_->HandleMxTransmitStatus(feedback.transferId, kFileSystemError, feedback.chan);
  // Another attempt cannot cure it: the channel carries the task no more.
  IdleWhenNoTaskLeft(feedback.chan);
}

void CMxChanMan::HandleConnSummonDone(uint16_t chan, P2PConnection* conn) {
  // A summoned connection with no valid channel belongs to no context, so it is closed here.
  if (!ValidChan(chan)) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::HandleConnSummonDone]Success to delete unknown connection(cid:%d)!",
                  conn->GetConnId());
    conn->Close();
    return;
  }
  chans_[chan].HandleConnSummonDone(conn);
}

// ---- timers ----

void CMxChanMan::OnTimer(uint32_t id) {
  // The id is matched kind by kind in kOrder and, within a kind, channel by channel, so the first
  // match handles it and the search stops.
  static constexpr uint32_t kOrder[] = {4, 0, 1, 2, 3, 5, 8, 6, 7, 9, 10, 11, 12};
  for (uint32_t kind : kOrder) {
    for (uint16_t n = 0; n < kChans; ++n) {
      if (chans_[n].timers[kind] != id) continue;
      switch (kind) {
        case kTimerConnectTimeout:
          return XChanConnectTimeout(n);
        case kTimerPublicRetry:
          return directPath_->DoGetPublicAddr(n);
        case kTimerConnectRetry:
          return directPath_->TryConnect(n, 1, false);
        case kTimerXanTimeout:
          return DoXanTimeout(n);
        case kTimerBridgeTimeout:
          return DoBridgeTimeout(n);
        case kTimerBridgeImlbs:
          return relayPath_->DoGetP2PBridgeFrmImlbs(n);
        case kTimerBridgeUdpLogin:
          return relayPath_->DoBridgeUdpLoginRetry(n);
        case kTimerLinkdUdpLogin:
          return relayPath_->DoLinkdUdpLoginRetry(n);
        case kTimerContextCreate:
          return relayPath_->DoRequestCreateFwContext(n);
        case kTimerLinkdImlbs:
          return relayPath_->DoGetP2PLinkdFrmImlbs(n);
        case kTimerKeepAlive:
          return DoChanTransmitKeepAlive(n);
        case kTimerKeepAliveCheck:
          return DoPConnKeepAliveCheck(n);
        case kTimerNodataCheck:
          return ChanNodataTimeout(n);
        default:
          return;
      }
    }
  }
  // An id matching no channel's timer is killed, so it stops firing.
  WinTimerRegistry::KillTimer(id);
  P2PLog::Write(kP2PWarn, "[CMxChanMan::OnTimer]Kill unknown timer(%u)!", id);
}

void CMxChanMan::DoXanTimeout(uint16_t chan) {
  CXChanMainContext& c = chans_[chan];
  P2PLog::Write(kP2PInfo, "#T2#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::DoXanTimeout](%s)(puid:%u,chan:%u)Change bridge transmit(UDP+TCP)", RoleText(),
                puid_, chan);
  // Direct setup has timed out: its retry and public-address timers stop. Passing kPointXan keeps
  // the expected mode from choosing direct again.
  c.UninstallConnChanTimer(kTimerConnectRetry);
  c.UninstallConnChanTimer(kTimerXanTimeout);
  c.UninstallConnChanTimer(kTimerPublicRetry);
  const uint32_t point = GetXChanExpectedMode(kPointXan);
  // Linkd goes straight to a linkd request; any other answer falls back to the bridge list, with
  // both the list retry and the bridge timeout armed.
  if (point == 5 || point == 6) {
    c.linkdListReceived = 0;
    relayPath_->DoGetP2PLinkdFrmImlbs(chan);
    c.InstallConnChanTimer(kTimerLinkdImlbs);
    return;
  }
  c.bridgeListReceived = 0;
  relayPath_->DoGetP2PBridgeFrmImlbs(chan);
  c.InstallConnChanTimer(kTimerBridgeImlbs);
  c.InstallConnChanTimer(kTimerBridgeTimeout);
}

void CMxChanMan::DoBridgeTimeout(uint16_t chan) {
  CXChanMainContext& c = chans_[chan];
  P2PLog::Write(kP2PInfo, "#T3#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::DoBridgeTimeout](%s)(puid:%u,chan:%u)Change linkd transmit(UDP+TCP)", RoleText(),
                puid_, chan);
  // A bridge timeout always falls to linkd: the bridge timers stop and a linkd list request
  // starts.
  c.phase = kPhaseLinkdStart;
  c.UninstallConnChanTimer(kTimerBridgeImlbs);
  c.UninstallConnChanTimer(kTimerBridgeUdpLogin);
  c.UninstallConnChanTimer(kTimerBridgeTimeout);
  relayPath_->DoGetP2PLinkdFrmImlbs(chan);
  c.InstallConnChanTimer(kTimerLinkdImlbs);
  c.linkdListReceived = 0;
}

void CMxChanMan::XChanConnectTimeout(uint16_t chan) {
  P2PLog::Write(kP2PInfo, "##");
  P2PLog::Write(kP2PWarn, "[CMxChanMan::XChanConnectTimeout](%s)(puid:%u,chan:%u)Connection setup timeout!", RoleText(),
                puid_, chan);
  // The timer is removed before ghosting, and the ghost restarts setup from the expected point.
  chans_[chan].UninstallConnChanTimer(kTimerConnectTimeout);
  SingleGhostMxChan(chan);
  bool living = false;
  for (uint16_t n = 0; n < kChans; ++n) {
    if (n != chan && chans_[n].isMain && chans_[n].ready) living = true;
  }
  // With no other ready main left, the tasks committed to this channel are uncommitted so they can
  // go elsewhere.
  if (!living && owner_) {
    owner_->MxTaskMan().UncommitChanTasks(chan, isSender_);
    P2PLog::Write(kP2PInfo, "[CMxChanMan::XChanConnectTimeout](puid:%u)Uncommit xx transmit tasks,since no living mxchan!",
                  puid_);
  }
  Report(chan, 6, kCategoryChan, "connect timeout");
}

// ---- keep-alive and the no-data watch ----

void CMxChanMan::PointAtTarget(CXChanMainContext& c) {
  // On LAN or WAN the UDT control connection is aimed at the target; on a relay only a UDT current
  // connection is, since a TCP one has a fixed peer.
  if (c.mode == kModeLan || c.mode == kModeWan) {
    if (c.udtCtlConn) c.udtCtlConn->SetTarget(c.targetIp, c.targetPort);
    return;
  }
  P2PConnection* conn = c.GetXChanCurrentConn();
  if (conn && !conn->isTcp()) static_cast<UDTConnection*>(conn)->SetTarget(c.targetIp, c.targetPort);
}

void CMxChanMan::StartChanKeepAliveProcess(uint16_t chan) {
  // Only the sender sends heartbeats; the receiver answers them.
  if (!isSender_) return;
  CXChanMainContext& c = chans_[chan];
  P2PLog::Write(kP2PInfo, "[CMxChanMan::StartChanKeepAliveProcess](puid:%u,chan:%u,#%u#)Start keepalive process,since %s.",
                puid_, chan, static_cast<unsigned>(c.phase), c.isMain ? "no ready task" : "slave chan");
  // The first heartbeat goes out at once. lastKeepAliveTick restarts, so the check measures from
  // now.
  DoChanTransmitKeepAlive(chan);
  c.InstallConnChanTimer(kTimerKeepAlive);
  c.lastKeepAliveTick = Now();
  c.InstallConnChanTimer(kTimerKeepAliveCheck);
}

void CMxChanMan::StopChanKeepAliveProcess(uint16_t chan) {
  CXChanMainContext& c = chans_[chan];
  // Nothing to stop means nothing to log.
  if (!c.TimerRunning(kTimerKeepAlive) && !c.TimerRunning(kTimerKeepAliveCheck)) return;
  P2PLog::Write(kP2PInfo, "[CMxChanMan::StopChanKeepAliveProcess](puid:%u,chan:%u,#%u#)Stop keepalive process.", puid_,
                chan, static_cast<unsigned>(c.phase));
  c.UninstallConnChanTimer(kTimerKeepAlive);
  c.UninstallConnChanTimer(kTimerKeepAliveCheck);
}

void CMxChanMan::DoChanTransmitKeepAlive(uint16_t chan) {
  CXChanMainContext& c = chans_[chan];
  // Modes outside LAN to linkd have no link to send on.
  if (c.mode < kModeLan || c.mode > kModeLinkd) {
    P2PLog::Write(kP2PError, "[CXChanMainContext::DoChanTransmitKeepAlive]Invalid transmit method(%u)!",
                  static_cast<unsigned>(c.mode));
    return;
  }
  PConnKeepAlive alive;
  alive.transferId = c.chanId;
  alive.chan = chan;
  PointAtTarget(c);
  c.SendTransmitDataXLink(kNoSeqId, PConnKeepAlive::kUri, alive, true);
}

void CMxChanMan::OnTransmitKeepAlive(PConnKeepAlive& req, LinkBase* link) {
  (void)link;
  if (!ValidChan(req.chan)) return;
  CXChanMainContext& c = chans_[req.chan];
  // A heartbeat proves the channel works: the silence clock resets, setup timers stop, and the
  // answer goes back through the same link choice.
  c.lastKeepAliveTick = Now();
  c.StopSetupTimers();
  if (c.mode < kModeLan || c.mode > kModeLinkd) {
    P2PLog::Write(kP2PError, "[CMxChanMan::OnTransmitKeepAlive]Invalid transmit method(%u)!",
                  static_cast<unsigned>(c.mode));
    return;
  }
  PointAtTarget(c);
  PConnKeepAliveRes answer;
  answer.transferId = req.transferId;
  answer.chan = req.chan;
  c.SendTransmitDataXLink(kNoSeqId, PConnKeepAliveRes::kUri, answer, true);
}

void CMxChanMan::OnPConnKeepAliveRes(PConnKeepAliveRes& res, LinkBase*) {
  if (!ValidChan(res.chan)) return;
  chans_[res.chan].lastKeepAliveTick = Now();
}

void CMxChanMan::DoPConnKeepAliveCheck(uint16_t chan) {
  CXChanMainContext& c = chans_[chan];
  const uint64_t silence = Now() - c.lastKeepAliveTick;
  // Warnings appear only in even seconds of silence past kNodataWarnMs, halving the log lines;
  // past kKeepAliveLostMs the channel is declared broken.
  if (silence > kNodataWarnMs && (silence / 1000) % 2 == 0) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::DoPConnKeepAliveCheck](%s)(puid:%u,chan:%u)Transmit chan HB nodata warning......(%llus)",
                  RoleText(), puid_, chan, static_cast<unsigned long long>(silence / 1000));
  }
  if (silence > kKeepAliveLostMs) DoPConnKeepAliveTimeout(chan);
}

void CMxChanMan::DoPConnKeepAliveTimeout(uint16_t chan) {
  Report(chan, 22, kCategoryChan, "mxchan hb timeout");
  // The channel id is copied before the ghost releases the channel, so the notice carries the old
  // id.
  const std::string chanId = chans_[chan].chanId;
  SingleGhostMxChan(chan);
  PConnKeepAliveBroken notice;
  notice.transferId = chanId;
  notice.chan = kNoChan;
  SendTransmitMessage(PConnKeepAliveBroken::kUri, notice);
  P2PLog::Write(kP2PWarn, "[CMxChanMan::DoPConnKeepAliveTimeout](%s)(puid:%u,chan:%u)Connection broken notification,since HB timeout!",
                RoleText(), puid_, chan);
}

void CMxChanMan::OnPConnKeepAliveBroken(PConnKeepAliveBroken& notice) {
  if (!ValidChan(notice.chan)) return;
  P2PLog::Write(kP2PWarn, "[CMxChanMan::OnPConnKeepAliveBroken]:Receive prepare connection HB broken notify!");
  Report(notice.chan, 22, kCategoryChan, "Receive pconn hb timeout");
  // The peer's broken notice releases the channel without restarting it.
  chans_[notice.chan].ReleaseChanContent();
}

void CMxChanMan::ChanNodataTimeout(uint16_t chan) {
  CXChanMainContext& c = chans_[chan];
  const uint64_t silence = Now() - c.lastDataTick;
  if (silence > kNodataWarnMs && (silence / 1000) % 2 == 0) {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::ChanNodataTimeout](%s)(puid:%u,chan:%u)Transmit chan nodata warning......(%llus)",
                  RoleText(), puid_, chan, static_cast<unsigned long long>(silence / 1000));
  }
  // After kLanRescueMs of silence on LAN, another ready slave may take over as main, while this
  // channel keeps running until kNodataGhostMs.
  if (silence >= kLanRescueMs && c.mode == kModeLan) RescueLanMainChan(chan);
  if (silence <= kNodataGhostMs) return;
  P2PLog::Write(kP2PWarn, "[CMxChanMan::ChanNodataTimeout](show)(%s)(puid:%u,chan:%u)Chan nodata timeout!", RoleText(),
                puid_, chan);
  // LAN no-data ghosts are counted in lanNodataCount.
  if (c.mode == kModeLan) ++c.lanNodataCount;
  c.UninstallConnChanTimer(kTimerNodataCheck);
  SingleGhostMxChan(chan);
}

// ---- reports and the state table ----

void CMxChanMan::Report(uint16_t chan, uint32_t code, uint32_t category, const std::string& text) {
  // Reports need an owner and a valid channel. The peer is named in the opposite role: a sender
  // report sets receiverUid with role 0, a receiver report senderUid with role 1.
  if (!owner_ || !ValidChan(chan)) return;
  StatShotReport report;
  report.key = chans_[chan].chanId;
  report.code = code;
  report.category = category;
  report.text = text;
  if (isSender_) {
    report.receiverUid = puid_;
    report.role = 0;
  } else {
    report.senderUid = puid_;
    report.role = 1;
  }
  owner_->OnStatShot(report, isSender_, chan);
}

void CMxChanMan::HandleMxStatShot(StatShotReport& report, uint16_t chan) {
  // A report without a valid channel describes the first ready main channel, or channel 0 if there
  // is none.
  if (!ValidChan(chan)) {
    chan = 0;
    for (uint16_t n = 0; n < kChans; ++n) {
      if (chans_[n].ready && chans_[n].isMain) {
        chan = n;
        break;
      }
    }
  }
  const CXChanMainContext& c = chans_[chan];
  auto copy = [](const PeerNetInfo& from, StatShotReport::NetInfo& to) {
    to.netType = from.netType;
    to.publicIp = from.publicIp;
    to.publicPort = from.publicPort;
    to.localIp = from.localIp;
    to.localPort = from.localPort;
  };
  report.pathState = GetLanState();
  report.pathCodes.clear();
  for (const CXChanMainContext& o : chans_) {
    // One transmit way per ready main channel, in channel order.
    if (o.ready && o.isMain) report.pathCodes.push_back(o.GetXChanTransmitWay());
  }
  copy(c.myNetInfo, report.myNet);
  copy(c.peerNetInfo, report.peerNet);
  report.myIps = myLocalIps_;
  report.peerIps = peerLocalIps_;
  report.bridgeKind = static_cast<uint32_t>(c.bridgeKind);
  report.bridgeAddr = c.mode == kModeBridge ? c.targetIp : "N/A";
  report.phase = static_cast<uint32_t>(c.phase);
  // 0xFFFFFFFF means no connect time, except for code 24, which carries the milliseconds since the
  // measured start.
  report.connectElapsed = 0xFFFFFFFF;
  if (report.code == 24) report.connectElapsed = static_cast<uint32_t>(Now() - reportConnectStart_);
  StatShotPacket packet;
  packet.report = report;
  if (owner_ && owner_->SendReport(StatShotPacket::kUri, packet)) {
    P2PLog::Write(kP2PInfo, "[CMxChanMan::HandleMxStatShot](chan:%u)(%s)Success send mxchan troubleshot msg(%s).", chan,
                  report.key.c_str(), report.text.c_str());
  } else {
    P2PLog::Write(kP2PWarn, "[CMxChanMan::HandleMxStatShot](chan:%u)(%s)Failed send mxchan troubleshot msg(%s)!", chan,
                  report.key.c_str(), report.text.c_str());
  }
}

void CMxChanMan::ShowMxChanState(uint16_t current) {
  // One row per channel: ready or not, main or slave, phase and mode, with '*' on the row equal to
  // current.
  static const char* kDash = "[show]---------------------------------------------------------------------";
  P2PLog::Write(kP2PInfo, "%s", kDash);
  for (uint16_t n = 0; n < kChans; ++n) {
    const CXChanMainContext& c = chans_[n];
    P2PLog::Write(kP2PInfo, "[show](%s)(puid:%u,chan:%u)-------(%s)(%s)(%u)(%s)%s", RoleText(), puid_, n,
                  c.ready ? "OK" : "NOK", c.isMain ? "main" : "slave", static_cast<unsigned>(c.phase),
                  c.GetXChanModeName().c_str(), n == current ? "*" : "");
  }
  P2PLog::Write(kP2PInfo, "%s", kDash);
}

}  // namespace protocol::p2p
