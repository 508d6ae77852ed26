/*
 * Runs a single-channel transfer once a path is connected: the data phase, status changes and the
 * stat-shot reports. StartProgress resets the counters, files the wait and connect-time reports,
 * picks the one working connection and commits the file record to it. DoReportProgress treats each
 * call as one kProgressMs interval: it turns the bytes counted by OnProgressBytes and by strand
 * feedback into a rolling rate, and it ends the transfer after too long a silence.
 * OnStrandFeedback maps strand codes to phases, byte counts and final states, and ReportStatus
 * stores the state and tells the sink. Report sets reportPrepare_ only for the length of its own
 * call, and DoStaticsShotMsgPacket reads it to choose between the normal and the prepared context.
 */
#include "p2p/single_channel/p2p_transmission.h"

#include <numeric>

#include "platform/utf.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/net/p2p_connection.h"
#include "p2p/net/stat_shot_packet.h"
#include "platform/host_loop.h"
#include "platform/strand/strand.h"

namespace protocol::p2p {
namespace {

// DoReportProgress counts each sample as 500 ms, so it scales bytes per sample to bytes per second
// by 1000/500 = 2.
constexpr uint32_t kProgressMs = 500;
// Silence limits: the sender fails after 15 s without data activity, the receiver after 90 s.
constexpr uint64_t kSenderNoDataMs = 15000;
constexpr uint64_t kReceiverNoDataMs = 90000;
// The rate averages the last 20 samples, which is ten seconds at 500 ms each.
constexpr size_t kRateSamples = 20;
constexpr uint32_t kReportConnectTimeout = 6;
constexpr uint32_t kReportNoData = 7;
constexpr uint32_t kCategoryPath = 3;
constexpr uint32_t kCategoryIo = 5;

// Returns the one non-null argument. If both or neither are set, it returns null.
P2PConnection* Single(P2PConnection* a, P2PConnection* b) {
  if (a && !b) return a;
  if (b && !a) return b;
  return nullptr;
}

}  // namespace

uint64_t P2PTransmission::NowMs() { return hostloop::MonotonicMs(); }

// Resets both contexts' phases and names the prepared context. The sink may be null and is checked
// at each use.
void P2PTransmission::Attach(TransmitStatusSink* sink, const TransferDescription& desc) {
  sink_ = sink;
  desc_ = desc;
  normal_.phase = 0;
  prepare_.name = "[PCONN]";
  prepare_.phase = 0;
}

void P2PTransmission::ApplyAcceptParam(bool resume) {
  // Files land where the host chose: held data elsewhere is not resumed.
  resume_.flags[1] = resume ? 1 : 0;
}

TransferDescription& P2PTransmission::GetDescription() {
  // The path code is refreshed before the reference is handed out, so callers see the current
  // route.
  desc_.pathCode = normal_.PathCode();
  return desc_;
}

void P2PTransmission::SetRetransmitMethod(uint32_t method) {
  // A peer of level 0 has no linkd path; its bridge twin is the nearest.
  if (func == 0 && method == kMethodLinkdUdp1) method = kMethodBridgeUdp1;
  if (func == 0 && method == kMethodLinkdUdp2) method = kMethodBridgeUdp2;
  this->method = method;
}

void P2PTransmission::SetDoneBytes(uint64_t bytes) {
  // StartProgress later resets totalBytes_ to 0. Only desc_.resumeSize keeps this value past that
  // point.
  desc_.resumeSize = bytes;
  totalBytes_ = bytes;
}

void P2PTransmission::Step(const char* name) { steps_.emplace_back(name); }

// ---- data phase ----

P2PConnection* P2PTransmission::GetCurrentConn() {
  // Requires exactly one family to hold exactly one connection. TCP alone or UDT alone is
  // returned; both families, or two connections in one family, give null.
  P2PConnection* tcp = Single(normal_.tcpCtl, normal_.tcpCnc);
  P2PConnection* udt = Single(normal_.udtCtl, normal_.udtCnc);
  if (tcp && !udt) return tcp;
  if (udt && !tcp) return udt;
  P2PLog::Write(kP2PError, "[P2PTransmission::GetCurrentConn]:No available or both connections working!");
  return nullptr;
}

void P2PTransmission::OnDataActivity() { lastDataMs_ = NowMs(); }

void P2PTransmission::StartProgress() {
  static const char* kDash = "[show]--------------------------------------------------------------------------";
  P2PLog::Write(kP2PInfo, "%s", kDash);
  P2PLog::Write(kP2PInfo, "[show][normal]Connection OK(method:%u)(%s)", normal_.PathCode(), desc_.guid.c_str());
  P2PLog::Write(kP2PInfo, "%s", kDash);
  P2PLog::Write(kP2PInfo, "[P2PTransmission::StartProgress]Start transmit progress,since connection ready.");
  startMs_ = NowMs();
  totalBytes_ = 0;
  intervalBytes_ = 0;
  rateSamples_.clear();
  // Marks the normal context connected and UDT-ready whatever the path. Later UDT connects or
  // accepts therefore no longer restart the data phase.
  normal_.connected = true;
  normal_.udtReady = true;
  OnDataActivity();
  // Only the normal context's timers are removed; prepared-connection timers stay.
  UninstallTransmitTimer(kTimerConnectTimeout);
  UninstallTransmitTimer(kTimerPublicRetry);
  UninstallTransmitTimer(kTimerConnectRetry);
  // Zeroing each start mark files each timing report only once, even if StartProgress runs again.
  if (userWaitStartMs_) {
    StatShotReport wait;
    wait.key = desc_.guid;
    wait.code = 23;
    wait.category = kCategoryPath;
    wait.text = "User waiting time";
    wait.taskElapsed = static_cast<uint32_t>(NowMs() - userWaitStartMs_);
    userWaitStartMs_ = 0;
    if (reportFiler_) reportFiler_(wait); else DoStaticsShotMsgPacket(wait);
  }
  if (connectStartMs_) {
    StatShotReport took;
    took.key = desc_.guid;
    took.code = 24;
    took.category = kCategoryPath;
    took.text = "Actual connect time";
    took.connectElapsed = static_cast<uint32_t>(NowMs() - connectStartMs_);
    connectStartMs_ = 0;
    if (reportFiler_) reportFiler_(took); else DoStaticsShotMsgPacket(took);
  }
  P2PConnection* conn = GetCurrentConn();
  if (!conn) {
    // Nothing would ever move or time out: fail the transfer so the host can
    // start it again.
    Report(kReportConnectTimeout, kCategoryPath, "connect timeout", false);
    ReportStatus(kStateFailed);
    return;
  }
  P2PLog::Write(kP2PInfo, ">>>");
  P2PLog::Write(kP2PInfo, "[P2PTransmission::StartProgress]App commit to send file data.");
  // The progress timer and the Ready status come before the commit. As a result, the no-data clock
  // is already running when the connection begins moving data.
  InstallTransmitTimer(kTimerProgress);
  ReportStatus(kStateReady);
  CommitFileTransRecord record;
  record.kind = CommitFileTransRecord::kFiles;
  TaskCommitParam& param = record.tasks[desc_.guid];
  param.transferId = desc_.guid;
  param.peerUid = desc_.uid;
  param.sender = desc_.sender;
  param.method = normal_.PathCode();
  param.kind = desc_.kind;
  param.path = desc_.path;
  param.totalSize = desc_.size;
  param.storedDir = desc_.storedDir;
  param.bytesDone = desc_.resumeSize;
  param.resumeBase = desc_.resumeBase;
  param.blockSize = normal_.blockSize;
  param.targetIp = strand::TextToIp(normal_.targetIp);
  param.targetPort = normal_.targetPort;
  param.firstFlag = resume_.flags[0] != 0;
  param.secondFlag = resume_.flags[1] != 0;
  param.fileTime = resume_.fileTime;
  param.fingerprint = resume_.fingerprint;
  conn->CommitFileTransmit(record);
}


void P2PTransmission::DoReportProgress() {
  const uint64_t limit = desc_.sender ? kSenderNoDataMs : kReceiverNoDataMs;
  const uint64_t now = NowMs();
  // Guards against a clock reading earlier than the last activity, which counts as zero silence.
  const uint64_t gapMs = now > lastDataMs_ ? now - lastDataMs_ : 0;
  const uint32_t gap = static_cast<uint32_t>(gapMs / 1000);
  // Warns on even whole seconds of silence below the limit. Two calls at 2.3 s and 2.8 s both give
  // gap 2, so the warning can repeat.
  if (gap > 0 && gap % 2 == 0 && gapMs < limit) {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoReportProgress](%s)Transmission nodata warning......(%us)!",
                  desc_.guid.c_str(), gap);
  }
  if (gapMs >= limit) {
    // The timer is removed before the status is reported, so no further ticks follow the failure.
    UninstallTransmitTimer(kTimerProgress);
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoReportProgress](%s):Data transmit timeout(%us).(Done-%lluBytes)!",
                  desc_.guid.c_str(), static_cast<uint32_t>(limit / 1000),
                  static_cast<unsigned long long>(totalBytes_));
    Report(kReportNoData, kCategoryPath, "Nodata timeout", false);
    ReportStatus(kStateNetworkError);
    return;
  }
  const uint32_t elapsed = static_cast<uint32_t>((now - startMs_) / 1000);
  rateSamples_.push_back(intervalBytes_);
  if (rateSamples_.size() > kRateSamples) rateSamples_.pop_front();
  const uint64_t sum = std::accumulate(rateSamples_.begin(), rateSamples_.end(), uint64_t{0});
  // Divides before multiplying, so it truncates. For example, samples 100000 and 300000 give
  // 400000/2 = 200000, then ×1000/500 = 400000 bytes per second.
  const uint64_t rate = sum / rateSamples_.size() * 1000 / kProgressMs;
  if (sink_) sink_->OnTransmitProgress(desc_, elapsed, totalBytes_, rate, false);
  intervalBytes_ = 0;
}

void P2PTransmission::StopProgress() {
  UninstallTransmitTimer(kTimerProgress);
  const uint64_t now = NowMs();
  // A transfer that never started progress reports 0 seconds elapsed.
  const uint32_t elapsed = startMs_ ? static_cast<uint32_t>((now - startMs_) / 1000) : 0;
  desc_.pathCode = normal_.PathCode();
  const uint64_t ms = startMs_ && now > startMs_ ? now - startMs_ : 0;
  if (ms > 0) {
    // Bytes counted in through resumeBase are left out of the average. For example, 10485760 new
    // bytes in 5000 ms give 10485760×1000/(5000×1024) = 2048 KB/s.
    const uint64_t moved = totalBytes_ > desc_.resumeBase ? totalBytes_ - desc_.resumeBase : 0;
    P2PLog::Write(kP2PInfo, "[P2PTransmission::StopProgress]Total average transmit rate(V:%d)KB/s.",
                  static_cast<int>(moved * 1000 / (ms * 1024)));
  } else {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::StopProgress]Total average transmit rate(Lightning)KB/s.");
  }
  // The last report carries the unfinished interval's bytes as its rate.
  if (sink_) sink_->OnTransmitProgress(desc_, elapsed, totalBytes_, intervalBytes_, true);
}

void P2PTransmission::NoteFailureCause(const std::u16string& name, const std::string& text) {
  const std::string cause = FileFailureCause(name, text);
  // An empty cause keeps the earlier one.
  if (!cause.empty()) desc_.failureCause = cause;
}

void P2PTransmission::ReportStatus(uint32_t state) {
  // The state is stored first, so the reports and notices that follow carry it.
  this->state = state;
  if (state == kStateFinish) {
    desc_.pathCode = normal_.PathCode();
    if (finishedNotice_) finishedNotice_(desc_, desc_.pathCode);
    StopProgress();
    SetNormalTransPhaseSuccess();
  }
  // Strand ended the transfer: no progress, and no no-data time-out, follow.
  if ((state == kStateFileSystemError || state == kStateDriverError) && progressRunning()) StopProgress();
  if (sink_) sink_->OnTransmitStatus(desc_, state);
}

void P2PTransmission::SetPhaseForFile(uint32_t lanWan, uint32_t bridge, uint32_t linkd, const char* who) {
  // An unknown method only logs and leaves the phase unchanged.
  switch (normal_.method) {
    case ConnContext::kLan:
    case ConnContext::kWan: normal_.phase = lanWan; break;
    case ConnContext::kBridge: normal_.phase = bridge; break;
    case ConnContext::kLinkd: normal_.phase = linkd; break;
    default:
      P2PLog::Write(kP2PWarn, "[P2PTransmission::%s]Unknown current transtmi method(%u)!", who, normal_.method);
  }
}

void P2PTransmission::SetNormalTransPhaseSuccess() { SetPhaseForFile(7, 17, 28, "SetNormalTransPhaseSuccess"); }

void P2PTransmission::OnProgressBytes(uint64_t bytes) {
  // Every chunk raises the total, the current interval and the resume size together.
  totalBytes_ += bytes;
  intervalBytes_ += bytes;
  desc_.resumeSize += bytes;
}

void P2PTransmission::OnStrandFeedback(uint32_t code, uint64_t value, const std::u16string& name,
                                       const std::string& text) {
  // "Res" is added only on the sender side, and only to the open and close log lines.
  const char* side = desc_.sender ? "Res" : "";
  switch (code) {
    case 0:
      P2PLog::Write(kP2PInfo, "[P2PTransmission::OnP2PStrandFeedBack]Strand>>App:success transmit.");
      ReportStatus(kStateFinish);
      break;
    // These file errors are reported under the strand's own code in the IO category.
    case 1:
    case 3:
    case 4:
    case 10:
    case 14:
    case 33:
      P2PLog::Write(kP2PWarn, "[P2PTransmission::OnP2PStrandFeedBack]Strand>>App:file ioerror(%u:%s)!", code,
                    text.c_str());
      Report(code, kCategoryIo, text, false);
      NoteFailureCause(name, text);
      ReportStatus(kStateFileSystemError);
      break;
    case 12:
      P2PLog::Write(kP2PWarn, "[P2PTransmission::OnP2PStrandFeedBack]Failed to move temp file(%s,%s)!", text.c_str(),
                    platform::Utf16ToUtf8(name).c_str());
      // The file could take no free name: the transfer cannot finish.
      NoteFailureCause(name, text);
      ReportStatus(kStateFileSystemError);
      break;
    case 34:
    case 35:
      // File open and close count as data activity, which resets the silence clock. For example,
      // code 34 sets phase 5 on LAN or WAN, 15 on bridge and 26 on linkd.
      OnDataActivity();
      SetPhaseForFile(code == 34 ? 5 : 6, code == 34 ? 15 : 16, code == 34 ? 26 : 27,
                      code == 34 ? "SetNormalTransPhaseFopen" : "SetNormalTransPhaseFclose");
      P2PLog::Write(kP2PInfo, "[P2PTransmission::OnP2PStrandFeedBack]Strand>>App:normal file %s%s(%s).",
                    code == 34 ? "open" : "close", side, text.c_str());
      break;
    case 36:
      OnDataActivity();
      desc_.resumeSize += value;
      totalBytes_ += value;
      // The value is added to both counters and also becomes resumeBase, so the average in
      // StopProgress leaves it out.
      desc_.resumeBase = value;
      break;
    case 37: P2PLog::Write(kP2PInfo, "%s", text.c_str()); break;
    case 38: P2PLog::Write(kP2PWarn, "%s", text.c_str()); break;
    case 39: P2PLog::Write(kP2PError, "%s", text.c_str()); break;
    case 40:
      P2PLog::Write(kP2PWarn, "[P2PTransmission::OnP2PStrandFeedBack]Strand>>App:driver_ioerror(%u:%s)!", code,
                    text.c_str());
      // Driver errors are reported under code 34, not under the strand's 40.
      Report(34, kCategoryIo, text, false);
      NoteFailureCause(name, text);
      ReportStatus(kStateDriverError);
      break;
    // The low 16 bits of value give the log level.
    case 41: P2PLog::Write(static_cast<int>(value & 0xFFFF), "(strand)%s", text.c_str()); break;
    default: break;
  }
}

// ---- reports ----

void P2PTransmission::Report(uint32_t code, uint32_t category, const std::string& text, bool prepare) {
  // The report object carries only the key, code, category and text; DoStaticsShotMsgPacket fills
  // in the rest.
  StatShotReport report;
  report.key = desc_.guid;
  report.code = code;
  report.category = category;
  report.text = text;
  // The filer completes the report through DoStaticsShotMsgPacket, which
  // takes the context from here.
  reportPrepare_ = prepare;
  if (reportFiler_) {
    reportFiler_(report);
  } else {
    DoStaticsShotMsgPacket(report);
  }
  // Cleared after the call, so a later report outside Report uses the normal context.
  reportPrepare_ = false;
}

void P2PTransmission::DoStaticsShotMsgPacket(StatShotReport& report) {
  const ConnContext& c = reportPrepare_ ? prepare_ : normal_;
  // The side's role decides which uid and which path are filled: the sender gives its source path,
  // the receiver its storage folder. This side's own uid is left at 0.
  if (desc_.sender) {
    report.senderUid = 0;
    report.receiverUid = desc_.uid;
    report.role = 0;
    report.senderPath = platform::Utf16ToUtf8(desc_.path);
    report.receiverPath.clear();
  } else {
    report.senderUid = desc_.uid;
    report.receiverUid = 0;
    report.role = 1;
    report.senderPath.clear();
    report.receiverPath = platform::Utf16ToUtf8(desc_.storedDir);
  }
  report.key = desc_.guid;
  report.kind = desc_.kind;
  report.totalSize = desc_.size;
  report.doneSize = desc_.resumeSize;
  // This route's fields, mapped once: the path code as path state, the
  // connect-started and peer-offline marks in the two last flags, no task
  // count and no path code list (the service puts its queue length in
  // taskValue).
  report.pathState = c.PathCode();
  report.extra.clear();
  auto net = [](const PeerNetInfo& from, StatShotReport::NetInfo& to) {
    to.netType = from.netType;
    to.publicIp = from.publicIp;
    to.publicPort = from.publicPort;
    to.localIp = from.localIp;
    to.localPort = from.localPort;
  };
  net(c.own, report.myNet);
  net(c.peer, report.peerNet);
  report.myIps = ownLocalIps_;
  report.peerIps = peerLocalIps_;
  report.version = 201206010;
  report.bridgeKind = c.bridgeOverTcp;
  report.extra2 = "N/A";
  report.state = state;
  // Only the bridge method reports its target address.
  report.bridgeAddr = c.method == ConnContext::kBridge ? c.targetIp : "N/A";
  report.phase = c.phase;
  report.taskFlag3 = connectStarted_;
  report.taskFlag4 = peerOffline_;
  report.taskCount = 0;
  report.pathCodes.clear();
  StatShotPacket packet;
  packet.report = report;
  // With no sender set, the send counts as failed and a warning is logged.
  if (reportSender_ && reportSender_(StatShotPacket::kUri, packet)) {
    P2PLog::Write(kP2PInfo, "[P2PTransmission::DoStaticsShotMsgPacket](%s)Success to send out troubleshot msg(%s).",
                  desc_.guid.c_str(), report.text.c_str());
  } else {
    P2PLog::Write(kP2PWarn, "[P2PTransmission::DoStaticsShotMsgPacket](%s)Failed to send out troubleshot msg(%s)!",
                  desc_.guid.c_str(), report.text.c_str());
  }
}

}  // namespace protocol::p2p
