// P2PUiImp: local state reports of the transports, the peer's state notices,
// progress and the troubleshooting reports.

#include <functional>

#include "login/forward_to_peer.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/common/transmit_names.h"
#include "p2p/service/p2p_ui_imp.h"
#include "platform/utf.h"

namespace protocol::p2p {

// Turns state changes into watcher callbacks and PeerStateNotice packets, both for local reports
// from the transports and for notices from the peer, and builds the stat reports. Single transfers
// are P2PTransmission objects found by guid; multi transfers are taskMan_ tasks, and a failure
// ends a multi run only once through EndRun. Every transfer's callbacks lead back into this
// object, which sends its packets and files its reports. Watchers may remove a transfer while they
// are being told, so state is stored or looked up again around each notify.
void P2PUiImp::NotifyState(const TransferDescription& desc, uint32_t state) {
  forEachWatcherRef2(watchers_, &FileTransferWatcher::OnTransferState, desc, state);
}

// The description is passed by reference wrapper, so each watcher gets the caller's object rather
// than a copy.
void P2PUiImp::OnTransmitProgress(const TransferDescription& desc, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                                  bool finished) {
  forEachWatcher5(watchers_, &FileTransferWatcher::OnTransferProgress, std::cref(desc), elapsed, bytes, rate,
                  finished);
}

void P2PUiImp::NotifyTransferFinished(const TransferDescription& desc, uint32_t& pathCode) {
  forEachWatcherRef2(watchers_, &FileTransferWatcher::OnTransferFinished, desc, pathCode);
}

// Each callback captures this, and most also capture t by reference, so they stay valid only while
// t and this object are alive.
void P2PUiImp::WireTransmission(P2PTransmission& t) {
  t.SetPresence(presence_);
  t.SetReportSender([this](uint32_t uri, const sox::Marshallable& packet) { return SendReport(uri, packet); });
  // A sending transfer files its stats as role 1, a receiving one as 0.
  t.SetReportFiler([this, &t](StatShotReport& report) { OnStatShot(report, t.isSender() ? 1 : 0, kNoChan); });
  t.SetPeerSender([this, &t](uint32_t uri, const sox::Marshallable& packet) {
    SendToPeer(t.description().uid, uri, packet);
  });
  t.SetFrontAddress([this](std::string& ip, std::vector<uint16_t>& ports) { GetFrontAddress(ip, ports); });
  // Without udpLinks_ the slave address is an empty string.
  t.SetSlaveAddress([this] {
    constexpr uint32_t kSlaveRoute = 3;
    return udpLinks_ ? udpLinks_->GetLinkIp(kSlaveRoute) : std::string();
  });
  t.SetFinishedNotice([this](const TransferDescription& desc, uint32_t pathCode) {
    NotifyTransferFinished(desc, pathCode);
  });
  P2PTransmission::RelayServices relay;
  // Bridge requests from a single transfer are made with no channel and a zero route uid.
  relay.getBridge = [this](const std::string& guid, uint32_t except, bool pconn) {
    GetBridgeByLbs(guid, except, pconn, 0, kNoChan, false);
  };
  relay.toImServer = [this](uint32_t uri, const sox::Marshallable& packet) { SendToImServer(uri, packet); };
  relay.account = [this](int i) { return accounts_[i]; };
  relay.carrier = [this] { return isp_; };
  t.SetRelayServices(std::move(relay));
}

// ---- local states ----

void P2PUiImp::OnTransmitStatus(const TransferDescription& desc, uint32_t& state) {
  // A multi guid reported here is logged as a mismatch but still handled as a multi task, with no
  // channel.
  if (IsMxRoute(desc.guid)) {
    P2PLog::Write(kP2PError, "[P2PUiImp::OnTransmitStatus]Mismatch state notify handle!(%s)", desc.guid.c_str());
    HandleMxTransmitStatus(desc.guid, state, kNoChan);
    return;
  }
  HandleSxTransmitStatus(desc, state);
}

void P2PUiImp::HandleSxTransmitStatus(const TransferDescription& desc, uint32_t& state) {
  P2PTransmission* t = FindTransmission(desc.guid);
  if (!t) {
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleSxTransmitStatus]Invalid guid-(%s)(removed before)!", desc.guid.c_str());
    return;
  }
  // Only finish and driver error tell the peer: finish as finish, marking a normal success, and
  // driver error as cancel.
  PeerStateNotice notice;
  notice.guid = desc.guid;
  if (state == kStateFinish) {
    t->normalSuccess = true;
    FileReport(desc.guid, 16, "success0", t->isSender() ? 1 : 0);
    notice.state = kStateFinish;
    SendToPeer(t->description().uid, PeerStateNotice::kUri, notice);
  } else if (state == kStateDriverError) {
    notice.state = kStateCancel;
    SendToPeer(t->description().uid, PeerStateNotice::kUri, notice);
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxTransmitStatus](%s):state changed(%s)->(%s).", desc.guid.c_str(),
                TransmitStateName(t->state), TransmitStateName(state));
  t->state = state;
  // Preconnect readiness is stored but not passed to the watchers.
  if (state == kStatePconnReady || state == kStatePconnNotReady) return;
  const TransferDescription copy = t->description();
  NotifyState(copy, state);
}

void P2PUiImp::HandleMxTransmitStatus(const std::string& guid, uint32_t state, uint16_t chan) {
  CP2PTransmitTask* task = taskMan_.GetGuidTransmitTask(guid);
  if (!task) return;
  const TransferDescription desc = task->GetDescription();
  const uint32_t peer = desc.uid;
  const uint32_t old = task->state();
  PeerStateNotice notice;
  notice.guid = guid;
  // Waiting, ready and cancel only tell the watchers; other unlisted states change nothing but the
  // stored state at the end.
  switch (state) {
    case kStateWaiting:
    case kStateReady:
    case kStateCancel:
      NotifyState(desc, state);
      break;
    case kStateFinish:
      // Only the receiver tells the peer of success, naming the channel.
      if (!desc.sender) {
        notice.state = kStateFinish;
        notice.chan = chan;
        SendToPeer(peer, PeerStateNotice::kUri, notice);
        P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitStatus](puid:%u,chan:%u)Notify peer transmit task success.(%s)",
                      peer, chan, guid.c_str());
      }
      task->StopProgress();
      FileReport(guid, 16, "success0", desc.sender ? 1 : 0);
      NotifyState(desc, state);
      break;
    case kStateFileSystemError:
    case kStateNetworkError:
    case kStateFailed:
    case kStateDriverError:
      // Both sides' engines report one failure: it ends the run once.
      if (!task->EndRun()) {
        P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitStatus]Transmit task ended before(%s),not notify again.(%s)",
                      TransmitStateName(old), guid.c_str());
        return;
      }
      // The peer gets driver error as cancel, while the watchers get the original state.
      notice.state = static_cast<uint8_t>(state == kStateDriverError ? kStateCancel : state);
      SendToPeer(peer, PeerStateNotice::kUri, notice);
      NotifyState(desc, state);
      break;
    default:
      break;
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitStatus]State changed(%s)->(%s).(%s)", TransmitStateName(old),
                TransmitStateName(state), guid.c_str());
  // The host may have removed the task from inside OnTransferState.
  if (CP2PTransmitTask* again = taskMan_.GetGuidTransmitTask(guid)) again->setState(state);
}

// ---- the peer's states ----

void P2PUiImp::OnPeerStateNotice(PeerStateNotice& notice) {
  P2PLog::Write(kP2PInfo, "#USC#(%s)", notice.guid.c_str());
  const uint32_t peer = TransferPeer(notice.guid);
  // Notices for an unknown transfer, or from a peer other than its own, are dropped.
  if (peer == 0 || !CheckTransferPeer(peer, "OnPeerStateNotice", notice.guid)) return;
  if (IsMxRoute(notice.guid)) {
    HandleMxTransmitStatusChange(notice);
  } else {
    HandleSxTransmitStatusChange(notice);
  }
}

void P2PUiImp::HandleSxTransmitStatusChange(const PeerStateNotice& notice) {
  P2PTransmission* t = FindTransmission(notice.guid);
  if (!t) return;
  const uint32_t state = notice.state;
  const std::string& guid = notice.guid;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxTransmitStatusChange](%s):Receive new state-(%s).", guid.c_str(),
                TransmitStateName(state));
  const uint32_t old = t->state;
  const uint32_t role = t->isSender() ? 1 : 0;
  const std::string change =
      std::string("state notification(") + TransmitStateName(old) + ")->(" + TransmitStateName(state) + ")";
  const TransferDescription desc = t->description();
  // Log and store first: the host may remove the transfer when it hears.
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxTransmitStatusChange](%s):state changed(%s)->(%s).", guid.c_str(),
                TransmitStateName(old), TransmitStateName(state));
  t->state = state;
  // Only finish, cancel and file system error reach the watchers, the last one as cancel; network
  // errors, failures and unknown states are only reported, with codes 5, 9 and 255.
  switch (state) {
    case kStateFinish:
      FileReport(guid, 16, "success1", role);
      t->StopProgress();
      t->normalSuccess = true;
      NotifyState(desc, kStateFinish);
      break;
    case kStateCancel:
      NotifyState(desc, kStateCancel);
      break;
    case kStateFileSystemError:
      NotifyState(desc, kStateCancel);
      FileReport(guid, 0, change, role);
      break;
    case kStateNetworkError:
      FileReport(guid, 5, change, role);
      break;
    case kStateFailed:
      FileReport(guid, 9, change, role);
      break;
    default:
      FileReport(guid, 255, change, role);
      break;
  }
}

void P2PUiImp::HandleMxTransmitStatusChange(const PeerStateNotice& notice) {
  const std::string& guid = notice.guid;
  CP2PTransmitTask* task = taskMan_.GetGuidTransmitTask(guid);
  if (!task) return;
  const uint32_t state = notice.state;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitStatusChange]Receive new state(%s).(%s)",
                TransmitStateName(state), guid.c_str());
  const TransferDescription desc = task->GetDescription();
  const uint32_t role = desc.sender ? 1 : 0;
  const uint32_t old = task->state();
  switch (state) {
    case kStateFinish:
      FileReport(guid, 16, "success1", role);
      task->StopProgress();
      // On the sending side a finish also passes the notice's channel to the channel manager.
      if (desc.sender) chanMan_.HandleGhostSecondMainChanRequest(desc.uid, notice.chan);
      NotifyState(desc, kStateFinish);
      break;
    case kStateCancel:
      NotifyState(desc, kStateCancel);
      break;
    case kStateFileSystemError:
    case kStateNetworkError:
    case kStateFailed:
      HandleMxPeerFailure(*task, state);
      break;
    // Unknown states return before the task's state is stored.
    default:
      return;
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitStatusChange](%s):state changed(%s)->(%s).", guid.c_str(),
                TransmitStateName(old), TransmitStateName(state));
  if (CP2PTransmitTask* again = taskMan_.GetGuidTransmitTask(guid)) again->setState(state);
}

void P2PUiImp::HandleMxPeerFailure(CP2PTransmitTask& task, uint32_t state) {
  // Our own end of the run may have come first (the peer's error frame, or a
  // failure of ours): the host heard of it then, and hears no second end.
  const bool ends = task.EndRun();
  // A failure cause is set only when this call ends the run and no cause is recorded yet.
  if (ends && task.GetDescription().failureCause.empty()) task.SetFailureCause(PeerFailureCause(state));
  const TransferDescription desc = task.GetDescription();
  const uint32_t role = desc.sender ? 1 : 0;
  switch (state) {
    case kStateFileSystemError:
      FileReport(desc.guid, 0, "mx_io_failure", role);
      break;
    case kStateNetworkError:
      FileReport(desc.guid, 5, "mx_network_error", role);
      // A network error on the sending side also blocks retransmission of the task.
      if (desc.sender) task.BlockSenderRetransmit();
      break;
    default:
      FileReport(desc.guid, 9, "mx_notify_failure", role);
      break;
  }
  if (ends) {
    NotifyState(desc, state);
    return;
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitStatusChange](%s):Transmit task ended before(%s),not notify again.",
                desc.guid.c_str(), TransmitStateName(task.state()));
}

// ---- reports ----

void P2PUiImp::FileReport(const std::string& guid, uint32_t code, const std::string& text, uint32_t role) {
  // Builds a report keyed by guid with category 0 and files it through OnStatShot with no channel.
  StatShotReport report;
  report.key = guid;
  report.code = code;
  report.category = 0;
  report.text = text;
  OnStatShot(report, role, kNoChan);
}

void P2PUiImp::OnStatShot(StatShotReport& report, uint32_t role, uint16_t chan) {
  const std::string guid = report.key;
  // Elsewhere 1 means the sending side; the report says 0 for it.
  report.role = role == 1 ? 0 : 1;
  filedReports_.push_back(report);
  // Only the latest kKeptReports reports are kept; the oldest goes first.
  if (filedReports_.size() > kKeptReports) filedReports_.pop_front();
  // A channel's own report names the channel, not a task.
  const bool channelReport = guid.rfind(kMxChan, 0) == 0;
  if (IsMxRoute(guid) || channelReport) {
    report.taskValue = static_cast<uint32_t>(taskMan_.acceptQueue.size());
    CP2PTransmitTask* task = channelReport ? nullptr : taskMan_.FindTaskOrFirst(guid, static_cast<uint8_t>(role));
    uint32_t peer = 0;
    if (task) {
      const TransferDescription& desc = task->GetDescription();
      peer = desc.uid;
      // When a task is found its own sender flag replaces the role the caller gave.
      report.role = desc.sender ? 0 : 1;
      report.kind = desc.kind;
      if (desc.sender) {
        report.receiverUid = desc.uid;
        report.senderPath = platform::Utf16ToUtf8(desc.path);
      } else {
        report.senderUid = desc.uid;
        report.receiverPath = platform::Utf16ToUtf8(desc.storedDir);
      }
      report.totalSize = desc.size;
      report.doneSize = task->totalBytes();
      report.fileCount = static_cast<uint32_t>(task->item().names.size());
      report.state = task->state();
      report.taskFlag1 = task->commitReady() ? 1 : 0;
      report.taskFlag3 = task->resume().flags[0];
      report.taskFlag4 = task->resume().flags[1];
    }
    report.version = kVersion;
    report.extra2 = "N/A";
    report.taskCount = static_cast<uint32_t>(taskMan_.taskCount());
    // With no task, the peer is taken from the uids already in the report, receiver first; the
    // channel is looked up as role 1 for a sending report.
    if (!task) peer = report.receiverUid != 0 ? report.receiverUid : report.senderUid;
    if (CMxChanMan* mx = chanMan_.GetMxChan4Uid(peer, report.role == 0 ? 1 : 0)) mx->HandleMxStatShot(report, chan);
    return;
  }
  // For a single transfer the report goes out through the transmission; with no transfer it is
  // only kept in filedReports_.
  report.taskValue = static_cast<uint32_t>(sxAcceptQueue_.size());
  if (P2PTransmission* t = FindTransmission(guid)) t->DoStaticsShotMsgPacket(report);
}

}  // namespace protocol::p2p
