/*
 * Tracks one side of one multi-channel transfer: it counts the bytes the channels report and turns
 * them into periodic progress and state reports to the owning host. A peer-state timer runs from
 * construction until the task is committed for transmission. From then on a 500 ms report timer
 * refreshes progress, sends ghost requests when data stalls, asks the owner for a retransmission
 * after a no-data limit, and reports the peer dead once it has been offline long enough. Channel
 * commits and uncommits mark the start and pause of a run, and EndRun, ResetTransmitTaskParam and
 * ReportFinished close a run, start a new one or finish the task. BuildCommitParam turns the
 * current counters and resume flags into the record the channels commit.
 */
#include "p2p/tasks/p2p_transmit_task.h"

#include <numeric>

#include "engine/node_key.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/transmit_names.h"
#include "p2p/net/transfer_peer_messages.h"
#include "platform/host_loop.h"
#include "platform/strand/strand_p2p_tasks.h"
#include "platform/utf.h"

namespace protocol::p2p {

// Takes its presence source from the owner and watches it for peer status changes for the task's
// whole life.
CP2PTransmitTask::CP2PTransmitTask(TransmitTaskOwner* owner, uint32_t level, const TransferDescription& desc,
                                   const TransferItem& item, const ResumeExtra& resume)
    : owner_(owner), desc_(desc), level_(level), item_(item), resume_(resume), presence_(owner->Presence()) {
  if (presence_) presence_->addWatcher(this);
  // The torrent state bitmap is created in Strand under the transfer's GUID and size; a failure is
  // only logged and the task is still built.
  if (strand::CreateP2PTransmitTaskTorrentState(desc_.guid, desc_.size)) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::CP2PTransmitTask]Success to create transmit torrent state bitmap(%s).",
                  desc_.guid.c_str());
  } else {
    P2PLog::Write(kP2PError, "[CP2PTransmitTask::CP2PTransmitTask]Failed to create transmit torrent state bitmap(%s)!",
                  desc_.guid.c_str());
  }
  // Offline detection has to run before the task is committed, so this timer starts here;
  // CommitTransmitTask swaps it for the report timer.
  StartPeerStateTimer();
}

// Stops both timers and unregisters from presence so no callback reaches a destroyed task.
CP2PTransmitTask::~CP2PTransmitTask() {
  StopTimers();
  if (presence_) presence_->removeWatcher(this);
}

uint64_t CP2PTransmitTask::Now() { return hostloop::MonotonicMs(); }

const TransferDescription& CP2PTransmitTask::GetDescription() {
  // The path code is asked from the owner on every call, so callers that need a current value call
  // this before reading desc_.pathCode.
  desc_.pathCode = owner_->GetMxChanLanState4Uid(desc_.uid, role());
  return desc_;
}

void CP2PTransmitTask::ApplyAcceptParam(uint8_t value) {
  resume_.flags[1] = value;
  // Files land where the host chose: held data elsewhere is not resumed.
  resume_.flags[3] = value;
}

// Every call counts toward the limit, exceptional or not. With a limit of 2 the first call returns
// true (count 1) and the second returns false (count 2); BlockSenderRetransmit sets the count to
// the limit so the next call fails.
bool CP2PTransmitTask::CountSenderRetransmit(uint8_t exception, uint32_t& count, uint32_t& exceptionCount) {
  if (exception == 1) ++exceptionCount_;
  ++retransmitCount_;
  count = retransmitCount_;
  exceptionCount = exceptionCount_;
  return retransmitCount_ < kSenderRetransmitLimit;
}

// Exceptional retransmissions go to the shared exception count and leave the receiver limit alone;
// with a limit of 3 normal calls return true at counts 1 and 2 and false at 3.
bool CP2PTransmitTask::CountReceiverRetransmit(uint8_t exception, uint32_t& count, uint32_t& exceptionCount) {
  if (exception == 1) {
    ++exceptionCount_;
  } else {
    ++receiverRetransmitCount_;
  }
  count = receiverRetransmitCount_;
  exceptionCount = exceptionCount_;
  return receiverRetransmitCount_ < kReceiverRetransmitLimit;
}

// Channels call this per delivery; intervalBytes_ feeds the next rate sample, and lastDataTick_
// restarts the ghost and no-data clocks, even when count is 0.
void CP2PTransmitTask::AddProgress(uint64_t count) {
  intervalBytes_ += count;
  totalBytes_ += count;
  desc_.resumeSize += count;
  lastDataTick_ = Now();
}

void CP2PTransmitTask::SetResumeProgress(uint64_t count) {
  // A directory resumes file by file, so each count adds up (100 then 200 gives 300), while a
  // single file's count replaces the total; resumeBase keeps only the last count (200 here).
  if (desc_.kind == kKindDirectory) {
    totalBytes_ += count;
    desc_.resumeSize += count;
  } else {
    totalBytes_ = count;
    desc_.resumeSize = count;
  }
  desc_.resumeBase = count;
  lastDataTick_ = Now();
}

void CP2PTransmitTask::UpdateDirTaskFrontResumeProgress() {
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::UpdateDirTaskFrontResumeProgress]@@Update task front size(%lluKB).",
                static_cast<unsigned long long>(resume_.fullDoneSize / 1024));
  // Overwrites the total, the resume size and the resume base with the completed size held in
  // resume_, so a directory restarts its counters from the files already fully done.
  totalBytes_ = resume_.fullDoneSize;
  desc_.resumeSize = resume_.fullDoneSize;
  desc_.resumeBase = resume_.fullDoneSize;
}

void CP2PTransmitTask::SetFileErrnoNoteName(const std::u16string& name) {
  // An unchanged note is neither logged nor stored again.
  if (name == desc_.errnoNote) return;
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::SetFileErrnoNoteName]#(%s)Update file errno note(%s)->(%s).",
                desc_.guid.c_str(), platform::Utf16ToUtf8(desc_.errnoNote).c_str(),
                platform::Utf16ToUtf8(name).c_str());
  desc_.errnoNote = name;
}

// Starts transmission on this side: counters restart from zero and the task becomes commit-ready,
// which GetCommitTasks and Committable need.
void CP2PTransmitTask::CommitTransmitTask(uint8_t userWait) {
  P2PLog::Write(kP2PInfo, "#commit#");
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::CommitTransmitTask]##Transmit task ready to transmit.(%s)",
                desc_.guid.c_str());
  intervalBytes_ = 0;
  totalBytes_ = 0;
  commitReady_ = 1;
  // The wait start is kept only when userWait is 1; the first channel commit turns it into a
  // waiting-time report and clears it.
  if (userWait == 1) userWaitStart_ = Now();
  lastDataTick_ = Now();
  // The report timer also calls CheckPeerImState, so the peer-state timer is not needed any more.
  StopPeerStateTimer();
  StartReportTimer();
  owner_->CommitUidTransmitTask(desc_.uid, role());
}

// Only the first channel to commit starts the run; later channels are logged and ignored until
// MxChanUncommitTransmitTask clears committed_.
void CP2PTransmitTask::MxChanCommitTransmitTask(uint16_t chan) {
  // After EndRun no channel may restart the run until ResetTransmitTaskParam.
  if (runEnded_) return;
  // On the sender every channel commit refreshes the no-data clock, even a repeated one.
  if (desc_.sender) lastDataTick_ = Now();
  if (committed_) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::MxChanCommitTransmitTask](chan:%u)Anther transmit mxchan commit.(%s)",
                  chan, desc_.guid.c_str());
    return;
  }
  committed_ = 1;
  // startTick_ is what RunMs measures from, so elapsed time and average rate count from the first
  // channel commit.
  startTick_ = Now();
  // These two flags become firstFlag and secondFlag in BuildCommitParam.
  resume_.flags[2] = 1;
  resume_.flags[3] = 1;
  if (userWaitStart_ != 0) {
    StatShotReport report;
    report.code = 23;
    report.category = 6;
    report.text = "User waiting time";
    // Elapsed milliseconds from CommitTransmitTask(1) to this first channel commit.
    report.taskElapsed = static_cast<uint32_t>(Now() - userWaitStart_);
    report.key = desc_.guid;
    owner_->OnStatShot(report, role(), chan);
    userWaitStart_ = 0;
  }
  ReportState(kStateReady);
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::MxChanCommitTransmitTask]Transmit task and mxchan ready to transmit.(%s)",
                desc_.guid.c_str());
}

// Clearing committed_ lets the next channel commit start the run again, which also resets
// startTick_.
void CP2PTransmitTask::MxChanUncommitTransmitTask(uint16_t chan) {
  committed_ = 0;
  ReportState(kStateWaiting);
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::MxChanUncommitTransmitTask](chan:%u)Mxchan uncommit transmit task.(%s)",
                chan, desc_.guid.c_str());
}

void CP2PTransmitTask::ReportState(uint32_t state) {
  // The finish report, with its final progress, goes out before the status update.
  if (state == kStateFinish) ReportFinished();
  owner_->HandleMxTransmitStatus(desc_.guid, state, kNoChan);
}

void CP2PTransmitTask::ReportFinished() {
  // finishReported_ makes this run once even when several paths report the end.
  if (finishReported_) return;
  finishReported_ = true;
  // Refreshes the path code before it is handed to the owner.
  GetDescription();
  uint32_t pathCode = desc_.pathCode;
  StopProgress();
  owner_->NotifyTransferFinished(desc_, pathCode);
}

void CP2PTransmitTask::OnTimer(uint32_t id) {
  // Stopped timers hold 0 in reportTimer_ and peerStateTimer_, so an id of 0 must not be matched
  // against them.
  if (id == 0) return;
  if (id == reportTimer_) return InformTransmitTaskState();
  // Before commit there is no data clock, so the dead-peer wait is passed as already reached and
  // only the offline time decides.
  if (id == peerStateTimer_) return CheckPeerImState(kDeadPeerMs);
}

void CP2PTransmitTask::InformTransmitTaskState() {
  const uint64_t now = Now();
  const uint64_t idle = now - lastDataTick_;
  // Warns every other whole second of silence: with a 500 ms tick, idle 2.0 s and 2.5 s both log
  // (s = 2), 3.x s does not.
  if (idle > 1000) {
    const uint64_t s = idle / 1000;
    if (s % 2 == 0) {
      P2PLog::Write(kP2PWarn, "[CP2PTransmitTask::InformTransmitTaskState](%s)Transmit task nodata warning(%s)......(%llus)(done:%lluBytes)",
                    RoleWord(), desc_.guid.c_str(), static_cast<unsigned long long>(s),
                    static_cast<unsigned long long>(totalBytes_));
    }
  }
  // Each step may reach the host, which may remove the task: its timer
  // stops then, and nothing more is reported.
  CheckPeerImState(idle);
  if (reportTimer_ == 0) return;
  CheckGhost(now);
  HandleTransmitTaskNodataTimeout(now);
  if (reportTimer_ == 0) return;
  const uint32_t elapsed = static_cast<uint32_t>(RunMs(now) / 1000);
  rateSamples_.push_back(intervalBytes_);
  // The rate is the mean of up to 20 half-second samples scaled to a second: 20 samples summing
  // 1024000 bytes give 51200 per sample, times 1000 / 500 = 102400 bytes/s.
  if (rateSamples_.size() > kMaxRateSamples) rateSamples_.pop_front();
  const uint64_t sum = std::accumulate(rateSamples_.begin(), rateSamples_.end(), uint64_t{0});
  // The division by the sample count happens first, so remainders below one byte per sample are
  // dropped.
  const uint64_t rate = rateSamples_.empty() ? 0 : sum / rateSamples_.size() * 1000 / kReportMs;
  owner_->OnTransmitProgress(desc_, elapsed, totalBytes_, rate, false);
  // The interval restarts so the next sample holds only the next half second's bytes.
  intervalBytes_ = 0;
}

// While data flows within the window the mark is set; the first check past the window fires a
// ghost request at once, then the tick makes it repeat. Sender example: data stops at 0, requests
// at idle 10 s and then 30 s, 50 s; the receiver uses 30 s for both.
void CP2PTransmitTask::CheckGhost(uint64_t now) {
  const uint64_t idle = now - lastDataTick_;
  if (desc_.sender) {
    if (idle < kSenderGhostWindowMs) {
      senderDataMark_ = 1;
    } else if (senderDataMark_ || now - senderGhostTick_ >= kSenderGhostRepeatMs) {
      senderDataMark_ = 0;
      senderGhostTick_ = now;
      owner_->HandleGhostAllMainMxchan(desc_.uid);
    }
    return;
  }
  if (idle < kReceiverGhostWindowMs) {
    receiverDataMark_ = 1;
  } else if (receiverDataMark_ || now - receiverGhostTick_ >= kReceiverGhostRepeatMs) {
    receiverDataMark_ = 0;
    receiverGhostTick_ = now;
    owner_->TransmitTaskPassiveGhostMxchan(desc_.uid, desc_.guid);
  }
}

// Past the role's limit, 60 s sending or 65 s receiving, a retransmission is asked from the owner.
void CP2PTransmitTask::HandleTransmitTaskNodataTimeout(uint64_t now) {
  const uint64_t limit = desc_.sender ? kSenderNodataMs : kReceiverNodataMs;
  const uint64_t idle = now - lastDataTick_;
  if (idle < limit) return;
  P2PLog::Write(kP2PInfo, "#nodata#");
  P2PLog::Write(kP2PWarn, "[CP2PTransmitTask::HandleTransmitTaskNodataTimeout](%s)Task transmit nodata timeout......(%llu>=%llus).(Done:%lluBytes)!(%s)",
                RoleWord(), static_cast<unsigned long long>(idle / 1000),
                static_cast<unsigned long long>(limit / 1000), static_cast<unsigned long long>(totalBytes_),
                desc_.guid.c_str());
  // Restarting the clock here means the next timeout needs another full limit of silence.
  lastDataTick_ = now;
  FileReport(7, "Nodata timeout");
  owner_->MainHandleMxChanTaskRetransmit(desc_.uid, desc_.guid, role(), 0);
}

void CP2PTransmitTask::onNodeChanged(const std::u16string& key, const std::u16string&, int kind) {
  // Only status changes of this task's own peer count, and uid 0 or 0xFFFFFFFF never match.
  if (!IsIdKey(key) || !presence_) return;
  const uint32_t uid = ParseNodeKey(key);
  if (uid == 0 || uid == 0xFFFFFFFF || uid != desc_.uid || kind != kStatusChangeKind) return;
  if (presence_->GetBuddyStatus(uid) == PeerPresence::kOffline) {
    // peerWentOffline_ stays set once seen; peerOffline_ and offlineTick_ follow the current
    // status and feed CheckPeerImState.
    peerWentOffline_ = 1;
    peerOffline_ = 1;
    offlineTick_ = Now();
    P2PLog::Write(kP2PWarn, "[CP2PTransmitTask::onChange](show)##(puid:%u)Peer changes to offline!(%s)", uid,
                  desc_.guid.c_str());
    return;
  }
  // Any other status change from this peer clears the offline state, so a later offline starts the
  // 10 s wait over.
  peerOffline_ = 0;
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::onChange]##(puid:%u)Peer active state changes.(%s)", uid,
                desc_.guid.c_str());
}

void CP2PTransmitTask::CheckPeerImState(uint64_t idleMs) {
  // Needs the peer offline for at least 10 s, at least 10 s without data, and no earlier handling;
  // deadPeerHandled_ keeps it to one cancel per task.
  if (!peerOffline_ || deadPeerHandled_ || Now() - offlineTick_ < kDeadPeerMs || idleMs < kDeadPeerMs) return;
  P2PLog::Write(kP2PInfo, "#");
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::CheckPeerImState](show)(puid:%u)Transmit peer was dieway.(%s)",
                desc_.uid, desc_.guid.c_str());
  PeerStateNotice notice;
  notice.guid = desc_.guid;
  notice.state = kStateCancel;
  owner_->SendToPeer(desc_.uid, PeerStateNotice::kUri, notice);
  FileReport(38, "peer_dieaway");
  StopPeerStateTimer();
  deadPeerHandled_ = 1;
  // peerGone is 1 only while the cancel is reported and is cleared right after.
  desc_.peerGone = 1;
  ReportState(kStateCancel);
  desc_.peerGone = 0;
}

// Stops the report timer and sends a final progress report flagged as final, carrying the last
// interval's bytes in the rate field.
void CP2PTransmitTask::StopProgress() {
  StopReportTimer();
  const uint64_t ms = RunMs(Now());
  GetDescription();
  if (ms != 0) {
    // Counts only bytes moved in this run: 10485760 bytes over 5000 ms give 10485760 * 1000 /
    // (5000 * 1024) = 2048 KB/s.
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::StopProgress]Total average transmit rate(V:%d)KB/s.",
                  static_cast<int>((totalBytes_ - desc_.resumeBase) * 1000 / (ms * 1024)));
  } else {
    // A zero run time would divide by zero, so no figure is computed.
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::StopProgress]Total average transmit rate(Lightning)KB/s.");
  }
  owner_->OnTransmitProgress(desc_, static_cast<uint32_t>(ms / 1000), totalBytes_, intervalBytes_, true);
}

uint64_t CP2PTransmitTask::RunMs(uint64_t now) const {
  // No channel ever committed the task: it has not run at all.
  return startTick_ == 0 ? 0 : now - startTick_;
}

// Clearing committed_ makes a later channel commit count as the first again once the run is reset.
bool CP2PTransmitTask::EndRun() {
  if (runEnded_) return false;
  runEnded_ = true;
  committed_ = 0;
  StopProgress();
  return true;
}

bool CP2PTransmitTask::Committable() const { return commitReady_ && state_ != kStateFinish && !runEnded_; }

// Prepares a retransmission as a new run: counters and samples restart and the task waits for
// CommitTransmitTask again; retransmit and exception counts are kept, so their limits span runs.
void CP2PTransmitTask::ResetTransmitTaskParam() {
  runEnded_ = false;
  desc_.failureCause.clear();
  totalBytes_ = 0;
  desc_.resumeSize = 0;
  desc_.resumeBase = 0;
  intervalBytes_ = 0;
  desc_.pathCode = 2;
  commitReady_ = 0;
  committed_ = 0;
  rateSamples_.clear();
  resume_.flags[3] = 1;
  lastDataTick_ = Now();
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::ResetTransmitTaskParam]Reset transmit task param inform.(%s)",
                desc_.guid.c_str());
}

// A snapshot of the task for the channels; bytesDone and resumeBase come from the description, the
// two flags from resume_.
TaskCommitParam CP2PTransmitTask::BuildCommitParam() const {
  TaskCommitParam p;
  p.transferId = desc_.guid;
  p.peerUid = desc_.uid;
  p.sender = desc_.sender;
  p.kind = desc_.kind;
  p.path = desc_.path;
  p.totalSize = desc_.size;
  p.storedDir = desc_.storedDir;
  p.bytesDone = desc_.resumeSize;
  p.resumeBase = desc_.resumeBase;
  p.method = 255;
  p.blockSize = 1024;
  p.targetIp = 0xFFFFFFFF;
  p.targetPort = 0;
  p.firstFlag = resume_.flags[2] != 0;
  p.secondFlag = resume_.flags[3] != 0;
  p.fileTime = resume_.fileTime;
  p.fingerprint = resume_.fingerprint;
  p.channelId = kMxChan;
  p.chan = kNoChan;
  p.commitReady = commitReady_;
  return p;
}

// Sends a stat report keyed by the GUID under this task's role with no channel.
void CP2PTransmitTask::FileReport(uint32_t code, const char* text) {
  StatShotReport report;
  report.key = desc_.guid;
  report.code = code;
  report.category = 6;
  report.text = text;
  owner_->OnStatShot(report, role(), kNoChan);
}

// Safe to call more than once; each timer is logged and stopped only while set.
void CP2PTransmitTask::StopTimers() {
  if (reportTimer_) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::UninstallTransmitReportTimer]Uninstall transmit task progress report.");
    StopReportTimer();
  }
  if (peerStateTimer_) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::UninstallTransmitImStateTimer]Uninstall detect transmit peer imstate.");
    StopPeerStateTimer();
  }
}

// Idempotent: a running report timer is kept. Both timers share the 500 ms period.
void CP2PTransmitTask::StartReportTimer() {
  if (reportTimer_) return;
  reportTimer_ = WinTimerRegistry::SetTimer(kReportMs, this);
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::InstallTransmitReportTimer]Start report transmit progress and no data check(%ums)...",
                kReportMs);
}

void CP2PTransmitTask::StartPeerStateTimer() {
  if (peerStateTimer_) return;
  peerStateTimer_ = WinTimerRegistry::SetTimer(kReportMs, this);
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTask::InstallTransmitReportTimer]Start detect transmit peer imstate(%ums)...",
                kReportMs);
}

// Zeroing the id keeps OnTimer from matching it and lets InformTransmitTaskState see that the task
// was stopped during its own tick.
void CP2PTransmitTask::StopReportTimer() {
  WinTimerRegistry::KillTimer(reportTimer_);
  reportTimer_ = 0;
}

void CP2PTransmitTask::StopPeerStateTimer() {
  WinTimerRegistry::KillTimer(peerStateTimer_);
  peerStateTimer_ = 0;
}

}  // namespace protocol::p2p
