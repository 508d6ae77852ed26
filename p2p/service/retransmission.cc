// The file-transfer service's retransmission flows: a single-channel
// transfer started again on another path, and a multi-channel task handed
// back to its channel set.

#include "p2p/service/retransmission.h"

#include "engine/perf_scope.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/transmit_names.h"
#include "platform/strand/strand_p2p_tasks.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

// Copies each wire unit's size and file name into a strand unit, keeping their order; an empty
// input gives an empty vector.
std::vector<strand::p2p::CTorrentUnit> ToStrand(const std::vector<TorrentUnitWire>& pieces) {
  std::vector<strand::p2p::CTorrentUnit> out;
  out.reserve(pieces.size());
  for (const TorrentUnitWire& p : pieces) out.push_back({p.size, p.fileName});
  return out;
}

}  // namespace

// ---- single-channel retransmission ----

bool TransferRetransmission::RetransmitTransmit(const std::string& guid, uint32_t method) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::RetransmitTransmit");
  P2PLog::Write(kP2PInfo, "#RR#");
  // A GUID that is not on a multi-channel route takes the single-channel path with the chosen
  // method; on a multi-channel route the method is ignored.
  if (!t_.IsMxRoute(guid)) return Retransmit(guid, method);
  uint32_t peer = 0;
  // Role 1 is the task that MainHandleMxChanTaskRetransmit handles as the sender. With no such
  // task, nothing is sent and the call returns false.
  if (!t_.taskMan_.GetTaskPeer(guid, 1, peer)) return false;
  MainHandleMxChanTaskRetransmit(peer, guid, 1, 0);
  return true;
}

bool TransferRetransmission::Retransmit(const std::string& guid, uint32_t method) {
  P2PLog::Write(kP2PInfo, "[P2PUiImp::Retransmit](%s)-(%s):UI Re-transmit...", guid.c_str(),
                TransmitMethodName(method).c_str());
  P2PTransmission* old = t_.FindTransmission(guid);
  if (!old) {
    P2PLog::Write(kP2PError, "[P2PUiImp::Retransmit]Invalid guid-(%s)!", guid.c_str());
    return false;
  }
  const TransferDescription desc = old->description();
  // Only the sending side of a file or directory transfer can start again; a receiver, or any
  // other kind, returns false before anything is built or sent.
  if (!old->isSender() || (desc.kind != kKindFile && desc.kind != kKindDirectory)) return false;
  // The fresh transmission takes the old one's description, func, last bridge id, item and resume
  // data, so it continues where the old one stopped.
  auto fresh = std::make_unique<P2PTransmission>();
  fresh->Attach(&t_, desc);
  t_.WireTransmission(*fresh);
  fresh->func = old->func;
  fresh->SetRetransmitMethod(method);
  fresh->lastBridgeId = old->lastBridgeId;
  fresh->SetOwnUid(t_.uid_);
  fresh->SetItem(old->item());
  fresh->SetResume(old->resume());
  RetransmitRequest request;
  request.desc.desc = desc;
  // The description's uid is replaced with our own uid, so the receiver learns who is asking. The
  // copy sent to desc.uid still goes to the peer.
  request.desc.desc.uid = t_.uid_;
  // The fingerprint and file time from the old resume data let the receiver check its partial data
  // against ours before it answers.
  request.fingerprint = old->resume().fingerprint;
  request.fileTime = old->resume().fileTime;
  // forceBridge is derived from the method, and func is always kFuncMulti, whatever the old
  // transmission used.
  request.forceBridge = IsBridgeMethod(method);
  request.func = P2PUiImp::kFuncMulti;
  t_.SendToPeer(desc.uid, RetransmitRequest::kUri, request);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::Retransmit](%s):Send out retransmit request...", guid.c_str());
  // The old entry is removed before the fresh one takes the same GUID key. The raw pointer is
  // taken before the move because fresh is empty afterwards.
  t_.RemoveTransmit(guid, kStateCancel, false);
  P2PTransmission* started = fresh.get();
  t_.transmissions_[guid] = std::move(fresh);
  // Connecting starts only once the table owns the fresh transmission.
  started->StartConnect(0);
  return true;
}

void TransferRetransmission::OnRetransmitRequest(RetransmitRequest& req) {
  P2PLog::Write(kP2PInfo, "#URR#");
  const std::string& guid = req.desc.desc.guid;
  const uint32_t requester = req.desc.desc.uid;
  if (!t_.CheckClaimedUid(requester, "OnRetransmitRequest", guid)) return;
  auto it = t_.transmissions_.find(guid);
  if (it == t_.transmissions_.end()) {
    // An unknown GUID gets a cancel notice, so the requester does not wait for an answer that will
    // never come.
    t_.SendCancelNotice(requester, guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::OnRetransmitRequest]Invalid guid-(%s)!", guid.c_str());
    return;
  }
  P2PTransmission* old = it->second.get();
  if (!t_.CheckTransferPeer(old->description().uid, "OnRetransmitRequest", guid)) return;
  // Only the receiving side answers; a sender that gets this request ignores it without logging.
  if (old->isSender()) return;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::OnRetransmitRequest](%s):Receive retransmit request(peer-%u,force_bridge-%s).",
                guid.c_str(), requester, req.forceBridge ? "true" : "false");
  TransferDescription desc = old->description();
  if (desc.kind != kKindFile && desc.kind != kKindDirectory) return;
  ResumeExtra resume = old->resume();
  bool resumable = false;
  // The sender's file time and fingerprint from the request decide whether our stored partial data
  // can be resumed; the answer lands in resume and resumable.
  t_.QueryResume(desc.uid, desc.path, desc.kind == kKindDirectory, req.fileTime, req.fingerprint, false, resume,
                 resumable);
  resume.SetFlags(resumable ? 1 : 0, 1);
  // The fresh description carries how much is already done, taken from the query result.
  desc.resumeSize = resume.doneSize;
  auto fresh = std::make_unique<P2PTransmission>();
  fresh->Attach(&t_, desc);
  t_.WireTransmission(*fresh);
  fresh->SetOwnUid(t_.uid_);
  fresh->SetResume(resume);
  fresh->func = old->func;
  // The fresh receiving transmission starts connecting before the response is sent.
  fresh->StartConnect(0);
  RetransmitResponse answer;
  answer.guid = guid;
  t_.SendToPeer(requester, RetransmitResponse::kUri, answer);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::OnRetransmitRequest](%s):Send out response of retransmit request.", guid.c_str());
  // Slot membership is read before RemoveTransmit and put back afterwards. Whatever removal does
  // to the set, the GUID is in it afterwards whenever the old transmission held a slot.
  const bool heldSlot = t_.sxSlotHolders_.count(guid) != 0;
  t_.RemoveTransmit(guid, kStateCancel, false);
  t_.transmissions_[guid] = std::move(fresh);
  if (heldSlot) t_.sxSlotHolders_.insert(guid);
}

void TransferRetransmission::OnRetransmitResponse(RetransmitResponse& res) {
  P2PTransmission* t = t_.FindTransmission(res.guid);
  if (!t) {
    P2PLog::Write(kP2PError, "[P2PUiImp::OnRetransmitResponse]Invalid guid-(%s)!", res.guid.c_str());
    return;
  }
  if (!t_.CheckTransferPeer(t->description().uid, "OnRetransmitResponse", res.guid)) return;
  // A response only gets a log line on the sender; no transfer state changes here.
  if (t->isSender()) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::OnRetransmitResponse](%s):Receive reponse of retransmit request.",
                  res.guid.c_str());
  }
}

// ---- multi-channel retransmission ----

void TransferRetransmission::MainHandleMxChanTaskRetransmit(uint32_t puid, const std::string& guid, uint8_t role,
                                                            uint8_t flag) {
  // A missing task gets a cancel notice sent to puid. Once a task is found, every message below
  // goes to task->peer() instead.
  CP2PTransmitTask* task = t_.taskMan_.FindTask(guid, role);
  if (!task) {
    t_.SendCancelNotice(puid, guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::MainHandleMxChanTaskRetransmit]Not find transmit task(%s)!", guid.c_str());
    return;
  }
  const uint32_t peer = task->peer();
  uint32_t count = 0;
  uint32_t exceptions = 0;
  PeerStateNotice notice;
  notice.guid = guid;
  // Role 1 runs the sender branch; any other role runs the receiver branch after the block.
  if (role == 1) {
    // CountSenderRetransmit decides whether another try is allowed and fills count and exceptions,
    // which both the log and the failure state below use.
    if (task->CountSenderRetransmit(flag, count, exceptions)) {
      // The torrent tables are registered and the channel ghosted before the task's parameters are
      // reset, and all of this happens before the peer is asked, so the next run starts on
      // prepared tables.
      const TransferDescription desc = task->GetDescription();
      t_.RegisterTorrentTables(peer, guid, desc.path, task->item().names, desc.size);
      t_.chanMan_.HandleMxChanXXGhost(peer, guid, desc.path, desc.size);
      task->ResetTransmitTaskParam();
      MxRetransmitRequest request;
      request.desc.desc = task->description();
      request.desc.desc.uid = t_.uid_;
      t_.SendToPeer(peer, MxRetransmitRequest::kUri, request);
      P2PLog::Write(kP2PInfo, "#S:MXRR#");
      P2PLog::Write(
          kP2PInfo,
          "[P2PUiImp::MainHandleMxChanTaskRetransmit](show)(sender)(puid:%u,mxtimes:%u,exptimes:%u)Send out mx-retransmit request.(%s)",
          peer, count, exceptions, guid.c_str());
      t_.FileReport(guid, 36, "mx_send_mxrr", 1);
      return;
    }
    uint32_t state = kStateFailed;
    P2PLog::Write(kP2PInfo, "#failure#");
    P2PLog::Write(
        kP2PError,
        "[P2PUiImp::MainHandleMxChanTaskRetransmit](show)(sender)(puid:%u,mxtimes:%u,exptimes:%u)Mx transmit task failure(%s)!",
        peer, count, exceptions, guid.c_str());
    // By default the state is failed and the report code is 9. Only count exactly 3 with at least
    // one exception becomes a file-system error with code 0. For example, 3 and 1 give a
    // file-system error, while 2 and 1 give failed.
    uint32_t code = 9;
    if (count == 3 && exceptions > 0) {
      state = kStateFileSystemError;
      code = 0;
    }
    // The receiver is told on every failure: one whose data stopped with
    // ours (a relay died) would otherwise wait for a peer that gave up.
    notice.state = static_cast<uint8_t>(state);
    t_.SendToPeer(peer, PeerStateNotice::kUri, notice);
    P2PLog::Write(
        kP2PError,
        "[P2PUiImp::MainHandleMxChanTaskRetransmit](show)(sender)(puid:%u,mxtimes:%u,exptimes:%u,state:(%s))Notify receiver transmit failure(%s)!",
        peer, count, exceptions, TransmitStateName(state), guid.c_str());
    t_.FileReport(guid, code, "mx_sender_failure", 1);
    EndFailedMxTask(*task, state);
    return;
  }
  // The receiver cannot start a run itself: it asks the sender, whose OnMxRequestRetransmit runs
  // this function again with role 1 and the same flag.
  if (task->CountReceiverRetransmit(flag, count, exceptions)) {
    MxRequestRetransmit request;
    request.uid = t_.uid_;
    request.guid = guid;
    request.flag = flag != 0;
    t_.SendToPeer(peer, MxRequestRetransmit::kUri, request);
    P2PLog::Write(kP2PInfo, "#S:MXRRR#");
    P2PLog::Write(
        kP2PInfo,
        "[P2PUiImp::MainHandleMxChanTaskRetransmit](show)(receiver)(puid:%u,mxtimes:%u,exptimes:%u)Send out request mx-retransmit request.(%s)",
        peer, count, exceptions, guid.c_str());
    t_.FileReport(guid, 37, "mx_request_mxrrr", 0);
    return;
  }
  // Unlike the sender branch, count plays no part here: any exception makes it a file-system error
  // with report code 0; otherwise the state is failed with code 9.
  const uint32_t state = exceptions != 0 ? kStateFileSystemError : kStateFailed;
  notice.state = static_cast<uint8_t>(state);
  t_.SendToPeer(peer, PeerStateNotice::kUri, notice);
  P2PLog::Write(
      kP2PError,
      "[P2PUiImp::MainHandleMxChanTaskRetransmit](show)(receive)(puid:%u,mxtimes:%u,exptimes:%u,state:(%s))Notify sender transmit failure(%s)!",
      peer, count, exceptions, TransmitStateName(state), guid.c_str());
  t_.FileReport(guid, exceptions != 0 ? 0 : 9, "mx_receiver_failure", 0);
  // The receiver's host hears it too, as the sender's does.
  EndFailedMxTask(*task, state);
}

void TransferRetransmission::EndFailedMxTask(CP2PTransmitTask& task, uint32_t state) {
  // The description is copied before EndRun, so NotifyState never reads through a task the host
  // may already have removed.
  const TransferDescription desc = task.GetDescription();
  // The state is set before EndRun runs, so the task carries it when its run ends.
  task.setState(state);
  // Its last progress line reaches the host, which may remove the task. A
  // run that ended already was told.
  if (task.EndRun()) t_.NotifyState(desc, state);
}

void TransferRetransmission::HandleMxRetransmitRequest(MxRetransmitRequest& req) {
  P2PLog::Write(kP2PInfo, "#R:MXRR#");
  const std::string& guid = req.desc.desc.guid;
  const uint32_t requester = req.desc.desc.uid;
  if (!t_.CheckClaimedUid(requester, "HandleMxRetransmitRequest", guid)) return;
  if (!t_.IsMxRoute(guid)) {
    t_.SendCancelNotice(requester, guid);
    return;
  }
  // Role 0 is the receiving task; this request only comes from the sender's branch of
  // MainHandleMxChanTaskRetransmit.
  CP2PTransmitTask* task = t_.taskMan_.FindTask(guid, 0);
  if (!task) {
    t_.SendCancelNotice(requester, guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxRetransmitRequest]Not find transmit task(%s)!", guid.c_str());
    return;
  }
  if (!t_.CheckTransferPeer(task->peer(), "HandleMxRetransmitRequest", guid)) return;
  // Parameters are reset before the resume query, so the query result sets up a fresh run.
  task->ResetTransmitTaskParam();
  const TransferDescription desc = task->description();
  ResumeExtra& resume = task->resume();
  ResumeExtra held;
  bool resumable = false;
  // The query uses the file time and fingerprint already stored on the task, because this request
  // carries only the description. The result goes to held, not straight into the task.
  t_.QueryResume(desc.uid, desc.path, desc.kind == kKindDirectory, resume.fileTime, resume.fingerprint, true, held,
                 resumable);
  P2PLog::Write(
      kP2PInfo,
      "[P2PUiImp::HandleMxRetransmitRequest](show)(receiver)@@@Query resume result(resumeable:%u,(done:%lluKB,filefulldone:%lluKB),(fulldonefiles:%u,torrentunit:%u).(%s)",
      resumable ? 1u : 0u, static_cast<unsigned long long>(held.doneSize >> 10),
      static_cast<unsigned long long>(held.fullDoneSize >> 10), held.fullDoneFiles,
      static_cast<uint32_t>(held.pieces.size()), guid.c_str());
  resume.flags[2] = resumable ? 1 : 0;
  resume.flags[3] = 1;
  // Progress fields are copied from held into the task's resume data in place, through the
  // reference; its fingerprint and file time stay as they were.
  resume.resumePath = held.resumePath;
  resume.doneSize = held.doneSize;
  resume.fullDoneFiles = held.fullDoneFiles;
  resume.fullDoneSize = held.fullDoneSize;
  resume.pieces = held.pieces;
  // A directory recomputes its front file's progress from the new resume data, while a single file
  // takes doneSize directly.
  if (desc.kind == kKindDirectory) {
    task->UpdateDirTaskFrontResumeProgress();
  } else {
    task->SetResumeProgress(held.doneSize);
  }
  MxHandleMxRetransmitRes answer;
  answer.guid = guid;
  // The sender gets the same progress figures the task now holds, plus our uid, which the sender
  // checks against the packet's sender.
  answer.doneSize = held.doneSize;
  answer.fullDoneFiles = held.fullDoneFiles;
  answer.fullDoneSize = held.fullDoneSize;
  answer.pieces = held.pieces;
  answer.uid = t_.uid_;
  t_.SendToPeer(desc.uid, MxHandleMxRetransmitRes::kUri, answer);
  P2PLog::Write(
      kP2PInfo,
      "[P2PUiImp::HandleMxRetransmitRequest](show)(receiver)(puid:%u)Response mx-retransmit res to sender.(%s)",
      desc.uid, guid.c_str());
  // The task is committed only after the answer is sent.
  task->CommitTransmitTask(0);
}

void TransferRetransmission::OnMxHandleMxRetransmitRes(MxHandleMxRetransmitRes& res) {
  P2PLog::Write(kP2PInfo, "#R:MXRRES#");
  // A peer that omits the trailing uid sends 0, so the sender of the packet is used instead.
  const uint32_t answerer = res.uid != 0 ? res.uid : t_.PeerOfPacket();
  if (!t_.CheckClaimedUid(answerer, "OnMxHandleMxRetransmitRes", res.guid)) return;
  if (!t_.IsMxRoute(res.guid)) {
    t_.SendCancelNotice(answerer, res.guid);
    return;
  }
  CP2PTransmitTask* task = t_.taskMan_.FindTask(res.guid, 1);
  if (!task) {
    t_.SendCancelNotice(answerer, res.guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::OnMxHandleMxRetransmitRes]Not find transmit task(%s)!", res.guid.c_str());
    return;
  }
  if (!t_.CheckTransferPeer(task->peer(), "OnMxHandleMxRetransmitRes", res.guid)) return;
  // Only a sending task applies the receiver's progress; anything else drops the message silently.
  if (!task->isSender()) return;
  ResumeExtra& resume = task->resume();
  resume.doneSize = res.doneSize;
  resume.fullDoneSize = res.fullDoneSize;
  resume.pieces = res.pieces;
  resume.fullDoneFiles = res.fullDoneFiles;
  const TransferDescription desc = task->description();
  P2PLog::Write(kP2PInfo,
                "[P2PUiImp::OnMxHandleMxRetransmitRes](sender)(puid:%u)Receive mx-retransmit res from receiver.(%s)",
                desc.uid, res.guid.c_str());
  // The torrent table is refreshed only for a directory with some progress; a failed refresh is
  // logged and the flow carries on.
  if (desc.kind == kKindDirectory && res.doneSize != 0 &&
      !strand::RefreshP2PTaskTorrentTable(desc.uid, desc.path, res.fullDoneFiles, ToStrand(res.pieces))) {
    P2PLog::Write(kP2PError, "[P2PUiImp::OnMxHandleMxRetransmitRes]Failed to refresh torrent table!(%s)",
                  res.guid.c_str());
  }
  t_.taskMan_.UpdateTransmitTaskBaseInform(res.guid, 1, P2PUiImp::kFuncMulti, res.doneSize, res.fullDoneSize,
                                           res.fullDoneFiles, res.pieces);
  task->CommitTransmitTask(0);
  // On this side the directory's front progress is updated after the commit; the receiver does it
  // before.
  if (desc.kind == kKindDirectory) task->UpdateDirTaskFrontResumeProgress();
}

void TransferRetransmission::OnMxRequestRetransmit(MxRequestRetransmit& req) {
  P2PLog::Write(kP2PInfo, "#R:MXRRR#");
  if (!t_.CheckClaimedUid(req.uid, "OnMxRequestRetransmit", req.guid)) return;
  if (!t_.IsMxRoute(req.guid)) {
    t_.SendCancelNotice(req.uid, req.guid);
    return;
  }
  uint32_t peer = 0;
  // The peer is checked only when a role-1 task exists. With no task, the call goes through and
  // MainHandleMxChanTaskRetransmit sends the cancel notice.
  if (t_.taskMan_.GetTaskPeer(req.guid, 1, peer) && !t_.CheckTransferPeer(peer, "OnMxRequestRetransmit", req.guid))
    return;
  MainHandleMxChanTaskRetransmit(req.uid, req.guid, 1, req.flag ? 1 : 0);
}

void TransferRetransmission::HandleMxGhostMxChanRequest(GhostMxChanRequest& req) {
  P2PLog::Write(kP2PInfo, "#R:GOR#");
  if (!t_.CheckClaimedUid(req.uid, "HandleMxGhostMxChanRequest", req.guid)) return;
  if (!t_.IsMxRoute(req.guid)) {
    t_.SendCancelNotice(req.uid, req.guid);
    return;
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxGhostMxChanRequest](show)(puid:%u)Handle ghost mxchan request from(%s).",
                req.uid, req.guid.c_str());
  // If the channel manager cannot ghost the peer's main channels, the requester gets a cancel
  // notice instead of silence.
  if (!t_.chanMan_.HandleGhostAllMainMxchan(req.uid)) t_.SendCancelNotice(req.uid, req.guid);
}

}  // namespace protocol::p2p
