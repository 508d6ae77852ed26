// P2PUiImp: the peer's messages and the load balancer's relay answers; the
// retransmission flows are TransferRetransmission's.

#include "buddies/vip_online_privilege.h"
#include "engine/perf_scope.h"
#include "login/forward_to_peer.h"
#include "login/tmp_status_tracker.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/transmit_names.h"
#include "p2p/service/p2p_ui_imp.h"
#include "p2p/service/retransmission.h"
#include "platform/strand/strand_p2p_tasks.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

// Handles the peer's transfer packets and the load balancer's relay answers, and sends each one
// down either the single-transfer path or the multi-channel path. Every peer packet is first
// checked against the peer uid the forwarder reports for it. Single transfers are P2PTransmission
// objects looked up by guid; multi transfers go to chanMan_'s channels and taskMan_'s tasks. An
// offer sets up the receiving side, asks the resume store what is already done and sends a
// preconnect request back. A response either starts the sender's connect or commits the multi
// task. Retransmission packets are passed straight on to retransmission_.
std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// Copies size and file name of each wire piece, in order, into the strand's unit type; used to
// refresh a directory's torrent table from the peer's answer.
std::vector<strand::p2p::CTorrentUnit> ToStrand(const std::vector<TorrentUnitWire>& pieces) {
  std::vector<strand::p2p::CTorrentUnit> out;
  out.reserve(pieces.size());
  for (const TorrentUnitWire& p : pieces) out.push_back({p.size, p.fileName});
  return out;
}

}  // namespace

// ---- sender checks ----

uint32_t P2PUiImp::PeerOfPacket() const {
  // Without a forwarder every packet counts as coming from kNoPeer, so the checks below pass only
  // for a claimed uid equal to kNoPeer.
  return forwarder_ ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
}

// Returns true only when the uid a message claims equals the uid of the peer that sent the packet;
// otherwise it logs and the caller drops the message. handler and guid are used only in the log
// line.
bool P2PUiImp::CheckClaimedUid(uint32_t claimed, const char* handler, const std::string& guid) const {
  const uint32_t actual = PeerOfPacket();
  if (claimed == actual) return true;
  P2PLog::Write(kP2PWarn, "[P2PUiImp::%s](%s)Drop message claiming uid %u from %u.", handler, guid.c_str(), claimed,
                actual);
  return false;
}

// Same test, but against the peer recorded for the transfer, so a packet from one peer cannot
// drive another peer's transfer.
bool P2PUiImp::CheckTransferPeer(uint32_t peer, const char* handler, const std::string& guid) const {
  const uint32_t actual = PeerOfPacket();
  if (peer == actual) return true;
  P2PLog::Write(kP2PWarn, "[P2PUiImp::%s](%s)Drop message of peer %u's transfer from %u.", handler, guid.c_str(), peer,
                actual);
  return false;
}

// ---- envelopes and relay answers ----

void P2PUiImp::OnTransmitMessage(TransmitMessage& msg, LinkBase* link) {
  P2PLog::Write(kP2PInfo, "*");
  // kMxChan in the transfer id together with a nonzero fromUid marks a channel envelope; anything
  // else is taken as a single transfer's guid.
  if (msg.transferId == kMxChan && msg.fromUid != 0) {
    if (!CheckClaimedUid(msg.fromUid, "HandleMxTransmitMessage", msg.transferId)) return;
    // Role is seen from this side: an envelope from the sender makes us role 0, the receiver; one
    // from the receiver makes us role 1.
    const uint8_t ownRole = msg.sender ? 0 : 1;
    const char* who = ownRole ? "sender" : "receiver";
    CMxChanMan* chan = chanMan_.GetMxChan4Uid(msg.fromUid, ownRole);
    if (!chan) {
      P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxTransmitMessage](%s)(puid:%u)Not find peer uid!", who, msg.fromUid);
      return;
    }
    // The inner uri is logged as its high part and low byte, e.g. 0x1203 shows as (18 << 8) | 3.
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitMessage](%s)(puid:%u)uri:(%u << 8) | %u", who, msg.fromUid,
                  msg.innerUri >> 8, msg.innerUri & 0xFF);
    chan->OnTransmitMessage(msg.innerUri, msg.innerBody, link);
    return;
  }
  P2PTransmission* t = FindTransmission(msg.transferId);
  if (!t) return;
  // The transfer must belong to the peer that sent the packet.
  if (!CheckTransferPeer(t->description().uid, "HandleSxTransmitMessage", msg.transferId)) return;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxTransmitMessage](%s):uri:(%u << 8) | %u", msg.transferId.c_str(),
                msg.innerUri >> 8, msg.innerUri & 0xFF);
  t->OnTransmitMessage(msg.innerUri, msg.innerBody, link);
}

void P2PUiImp::OnGetBridgeRes(GetBridgeRes& res) {
  // A channel answer needs both a peer uid and a channel; its sender flag picks lookup role 1,
  // else 0. With no matching channel the answer is dropped silently.
  if (res.transferId == kMxChan && res.route.peerUid != 0 && res.route.chan != kNoChan) {
    if (CMxChanMan* chan = chanMan_.GetMxChan4Uid(res.route.peerUid, res.route.sender ? 1 : 0)) chan->OnGetBridge(res);
    return;
  }
  P2PTransmission* t = FindTransmission(res.transferId);
  if (!t) {
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleSxOnGetP2PBridge]Invalid guid(%s)!", res.transferId.c_str());
    return;
  }
  t->OnGetBridge(res);
}

void P2PUiImp::OnGetP2PLinkdRes(GetP2PLinkdRes& res) {
  if (res.transferId == kMxChan && res.route.peerUid != 0 && res.route.chan != kNoChan) {
    if (CMxChanMan* chan = chanMan_.GetMxChan4Uid(res.route.peerUid, res.route.sender ? 1 : 0)) {
      chan->OnGetP2PLinkd(res, 0);
    }
    return;
  }
  if (P2PTransmission* t = FindTransmission(res.transferId)) {
    t->OnGetP2PLinkd(res);
    return;
  }
  // A linkd answer that matches neither a channel nor a transfer goes to video_, if one is set.
  if (video_) video_->OnGetP2PLinkd(res);
}

// ---- offers ----

void P2PUiImp::OnTransmitRequest(TransmitRequest& req) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::OnTransmitRequest");
  // Works on a copy marked as the receiving side; the request itself is left unchanged.
  TransferDescription copy = req.desc.desc;
  copy.sender = false;
  P2PLog::Write(kP2PInfo, "#URQ#");
  const std::string& guid = copy.guid;
  if (!CheckClaimedUid(copy.uid, "OnTransmitRequest", guid)) return;
  // A repeated offer is dropped if the guid is already known as a single transfer, a multi task or
  // a route, so a resent request never builds a second transfer.
  if (transmissions_.count(guid) || taskMan_.GetGuidTransmitTask(guid) || routes_.count(guid)) {
    P2PLog::Write(kP2PWarn, "[P2PUiImp::OnTransmitRequest](%s):Drop repeated transmit request from(%u).", guid.c_str(),
                  copy.uid);
    return;
  }
  // blocked_ is optional; when set it can veto the sender, and the drop is filed as a report.
  if (blocked_ && blocked_(copy.uid)) {
    P2PLog::Write(kP2PInfo, "[P2PImpNew::OnTransmitRequest](%s):Sender uid(%u) in block list,ignore request!",
                  guid.c_str(), copy.uid);
    FileReport(guid, 28, "drop_request", 0);
    return;
  }
  // With kRefuseAll set, a refusal goes back at once and nothing is created for the guid.
  if (acceptParam_ & kRefuseAll) {
    TransmitResponse answer;
    answer.guid = guid;
    answer.answer = kResponseRefuse;
    answer.func = kFuncMulti;
    answer.uid = uid_;
    SendToPeer(copy.uid, TransmitResponse::kUri, answer);
    P2PLog::Write(kP2PInfo, "[P2PImpNew::OnTransmitRequest](%s):Request is missed,since not accept all.", guid.c_str());
    FileReport(guid, 31, "not_accept_all_refuse", 0);
    return;
  }
  // An online buddy, or one in the hide list, gets its temporary status touched; this does not
  // change whether the offer is taken.
  if ((presence_ && presence_->GetBuddyStatus(copy.uid) == PeerPresence::kOnline) ||
      (privilege_ && privilege_->IsInBeHideList(copy.uid))) {
    im::TmpStatusTracker::GetInstance()->touch(copy.uid);
  }
  // Only file and directory offers go on; other kinds return here, before any route or transfer
  // exists.
  if (copy.kind != kKindFile && copy.kind != kKindDirectory) return;
  SetRoute(guid, req.func);
  // func at or above kFuncMulti takes the multi path; below it, a single P2PTransmission.
  const bool multi = req.func >= kFuncMulti;
  ResumeExtra resume;
  bool resumable = false;
  QueryResume(copy.uid, copy.path, copy.kind == kKindDirectory, req.fileTime, req.fingerprint, multi, resume,
              resumable);
  // Sizes are logged in KB by shifting right 10 bits, e.g. 5242880 bytes shows as 5120KB.
  P2PLog::Write(kP2PInfo, "[P2PUiImp::OnTransmitRequest]@@@Query resume result(resumeable:%u,(done:%lluKB,filefulldone:%lluKB),(fulldonefiles:%u,torrentunit:%u).(%s)",
                resumable ? 1u : 0u, static_cast<unsigned long long>(resume.doneSize >> 10),
                static_cast<unsigned long long>(resume.fullDoneSize >> 10), resume.fullDoneFiles,
                static_cast<uint32_t>(resume.pieces.size()), guid.c_str());
  // The first flag records whether a resume was found.
  resume.SetFlags(resumable ? 1 : 0, 0);
  copy.resumeSize = resume.doneSize;
  if (!multi) {
    // Attach and wiring come before the transfer is moved into transmissions_, which owns it from
    // then on; the heap object keeps the address the wired callbacks hold.
    auto t = std::make_unique<P2PTransmission>();
    t->Attach(this, copy);
    WireTransmission(*t);
    t->SetOwnUid(uid_);
    t->SetResume(resume);
    t->func = req.func;
    t->description().resumeSize = resume.doneSize;
    transmissions_[guid] = std::move(t);
  } else {
    // The receiver's channel is made with role 0; the last argument is true only when func is
    // above kFuncMulti.
    chanMan_.CreateNewMxChan4Uid(uid_, copy.uid, guid, 0, req.func > kFuncMulti);
    TransferItem item;
    item.ownUid = uid_;
    item.kind = copy.kind == kKindDirectory ? 1 : 0;
    item.path = copy.path;
    item.size = copy.size;
    taskMan_.CreateNewTransmitTask(guid, this, 2, item, resume, copy);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::CreateMxReceiverTransmitTask](puid:%u)Success to create receiver mx transmit task.(%s)",
                  copy.uid, guid.c_str());
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::OnTransmitRequest](%s):Receive transmit reques(peer-%u,file-%s,type-%s,size-%lld,resume-(%s)(%lluBytes))",
                guid.c_str(), copy.uid, U8(copy.path).c_str(), TransmitKindName(copy.kind),
                static_cast<long long>(copy.size), resumable ? "true" : "false",
                static_cast<unsigned long long>(copy.resumeSize));
  // kNoPreconnect skips the preconnect; otherwise this side asks the sender to prepare a
  // connection, sending this build's func.
  if (acceptParam_ & kNoPreconnect) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::OnTransmitRequest](%s):Not send out preconn,since configured.", guid.c_str());
    FileReport(guid, 32, "not_preconn", 0);
  } else {
    PreconnectRequest pre;
    pre.guid = guid;
    pre.func = kFuncThisBuild;
    pre.uid = uid_;
    SendToPeer(copy.uid, PreconnectRequest::kUri, pre);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::OnTransmitRequest]#(%s):Send out prepare connect request.", guid.c_str());
  }
  // Watchers hear last, once the transfer or task exists, so any lookup they make by guid finds
  // it.
  forEachWatcherRef2(watchers_, &FileTransferWatcher::OnIncomingTransfer, copy, resumable);
}

// Asks the strand resume store about this peer, path, kind, file time and fingerprint; resumable
// is its answer. The held fields are copied whatever the answer, and pieces are cleared first so
// out never keeps earlier pieces.
void P2PUiImp::QueryResume(uint32_t peer, const std::u16string& path, bool directory, uint32_t fileTime,
                           const std::string& fingerprint, bool multi, ResumeExtra& out, bool& resumable) {
  strand::p2p::CP2PTaskRmeMarkInform mark{peer, path, directory, fileTime, fingerprint};
  strand::p2p::CRmeExpectInform held;
  resumable = strand::QueryTransRmeInform(mark, multi, &held);
  out.fingerprint = fingerprint;
  out.fileTime = fileTime;
  out.resumePath = held.partialPath;
  out.doneSize = held.doneSize;
  out.fullDoneFiles = held.fullDoneFiles;
  out.fullDoneSize = held.fullDoneSize;
  out.pieces.clear();
  for (const strand::p2p::CTorrentUnit& unit : held.units) {
    TorrentUnitWire piece;
    piece.size = unit.size;
    piece.fileName = unit.fileName;
    out.pieces.push_back(piece);
  }
}

void P2PUiImp::OnPreconnectRequest(PreconnectRequest& req) {
  // A zero uid in the request falls back to the packet's peer, so the claim check passes for it.
  const uint32_t requester = req.uid != 0 ? req.uid : PeerOfPacket();
  if (!CheckClaimedUid(requester, "OnPreconnectRequest", req.guid)) return;
  // A TransferPeer of 0 means no peer is recorded; then neither the peer check nor OfferAnswered
  // runs.
  const uint32_t peer = TransferPeer(req.guid);
  if (peer != 0 && !CheckTransferPeer(peer, "OnPreconnectRequest", req.guid)) return;
  if (peer != 0) OfferAnswered(req.guid);
  // The route is set from the request's func before IsMxRoute is asked.
  SetRoute(req.guid, req.func);
  if (!IsMxRoute(req.guid)) {
    // An unknown single guid is answered with a cancel notice, so the requester stops waiting.
    P2PTransmission* t = FindTransmission(req.guid);
    if (!t) {
      SendCancelNotice(requester, req.guid);
      P2PLog::Write(kP2PError, "[P2PUiImp::HandleSxTransmitPreconnect](puid:%u)Invalid guid or transmit target!(%s)",
                    requester, req.guid.c_str());
      return;
    }
    P2PLog::Write(kP2PInfo, "%s", "");  // a blank line before the setup
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxTransmitPreconnect](puid:%u)Receive prepare connect setup request.(%s)",
                  requester, req.guid.c_str());
    t->StartPrconnect();
    return;
  }
  // The multi path needs both the task and its description; either missing sends a cancel notice.
  if (!taskMan_.FindTask(req.guid, 1)) {
    SendCancelNotice(requester, req.guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxTransmitPreconnect](puid:%u)Not find transmit task(%s)!", requester,
                  req.guid.c_str());
    return;
  }
  P2PLog::Write(kP2PInfo, "%s", "");  // a blank line before the setup
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitPreconnect](puid:%u)Receive prepare connect setup request(%s).",
                requester, req.guid.c_str());
  TransferDescription desc;
  if (!taskMan_.GetTransmitTaskInform(req.guid, desc)) {
    SendCancelNotice(requester, req.guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxTransmitPreconnect](puid:%u)Failed to get transmit task inform(%s)!",
                  requester, req.guid.c_str());
    return;
  }
  // The channel is made with role 1 toward the task's peer; the offer handler uses 0 on the
  // receiving side.
  chanMan_.CreateNewMxChan4Uid(uid_, desc.uid, req.guid, 1, req.func > kFuncMulti);
}

// ---- answers ----

void P2PUiImp::OnTransmitResponse(TransmitResponse& res) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::OnTransmitResponse");
  P2PLog::Write(kP2PInfo, "#URes#(%s)", res.guid.c_str());
  // As in the preconnect handler, a zero uid falls back to the packet's peer.
  const uint32_t answerer = res.uid != 0 ? res.uid : PeerOfPacket();
  if (!CheckClaimedUid(answerer, "OnTransmitResponse", res.guid)) return;
  const uint32_t peer = TransferPeer(res.guid);
  if (peer != 0 && !CheckTransferPeer(peer, "OnTransmitResponse", res.guid)) return;
  if (peer != 0) OfferAnswered(res.guid);
  SetRoute(res.guid, res.func);
  // Below kFuncMulti the answer is for a single transfer, otherwise for a multi task.
  if (res.func < kFuncMulti) {
    HandleSxTransmitResponse(res, answerer);
  } else {
    HandleMxTransmitResponse(res, answerer);
  }
}

// An answer for a transfer that no longer exists gets a cancel notice back.
void P2PUiImp::HandleSxTransmitResponse(TransmitResponse& res, uint32_t answerer) {
  P2PTransmission* t = FindTransmission(res.guid);
  if (!t) {
    SendCancelNotice(answerer, res.guid);
    return;
  }
  t->func = res.func;
  TransferDescription& desc = t->description();
  desc.resumeSize = res.resumeSize;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxTransmitResponse](%s):Receive peer's response(peer:%u,action:%s,resume:%lluBytes,func:%u).",
                res.guid.c_str(), answerer, TransmitResponseName(res.answer),
                static_cast<unsigned long long>(res.resumeSize), res.func);
  // The description and role are copied before the watchers run, since a watcher may remove the
  // transfer and leave t and desc dangling.
  const TransferDescription copy = desc;
  const bool sender = t->isSender();
  uint32_t answer = res.answer;
  forEachWatcherRef2(watchers_, &FileTransferWatcher::OnPeerResponse, copy, answer);
  // Any answer other than accept removes the transfer in the cancel state.
  if (res.answer != kResponseAccept) {
    RemoveTransmit(res.guid, kStateCancel, true);
    return;
  }
  // A watcher may have removed the transfer.
  if (P2PTransmission* again = FindTransmission(res.guid); again && sender) again->StartConnect(1);
}

void P2PUiImp::HandleMxTransmitResponse(TransmitResponse& res, uint32_t answerer) {
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitResponse]@@@((lastdone:%lluKB,fulldonesize:%lluKB),(fulldonefiles:%u,halfdonefiles:%u)).(%s)",
                static_cast<unsigned long long>(res.resumeSize >> 10),
                static_cast<unsigned long long>(res.fullDoneSize >> 10), res.fullDoneFiles,
                static_cast<uint32_t>(res.pieces.size()), res.guid.c_str());
  // A missing task gets a cancel notice back.
  CP2PTransmitTask* task = taskMan_.FindTask(res.guid, 1);
  if (!task) {
    SendCancelNotice(answerer, res.guid);
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxTransmitResponse]Not find transmit task(%s)!", res.guid.c_str());
    return;
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxTransmitResponse]Receive peer's response(peer:%u,action:%s,resume:%lluBytes,func:%u)(%s).",
                answerer, TransmitResponseName(res.answer), static_cast<unsigned long long>(res.resumeSize), res.func,
                res.guid.c_str());
  uint32_t answer = res.answer;
  // On refusal the watchers hear first, from a copy, and then the task is removed.
  if (res.answer != kResponseAccept) {
    const TransferDescription copy = task->GetDescription();
    forEachWatcherRef2(watchers_, &FileTransferWatcher::OnPeerResponse, copy, answer);
    RemoveTransmit(res.guid, kStateCancel, true);
    return;
  }
  const TransferDescription desc = task->GetDescription();
  // Only a directory with a nonzero resume size refreshes its torrent table from the peer's done
  // files and pieces; a failure is logged and the setup goes on.
  if (res.resumeSize != 0 && desc.kind == kKindDirectory &&
      !strand::RefreshP2PTaskTorrentTable(desc.uid, desc.path, res.fullDoneFiles, ToStrand(res.pieces))) {
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxTransmitResponse]Failed to refresh torrent table!(%s)",
                  res.guid.c_str());
  }
  // Order: channel, then the peer's resume figures into the task, then commit, and only then the
  // watchers.
  chanMan_.CreateNewMxChan4Uid(uid_, desc.uid, res.guid, 1, res.func > kFuncMulti);
  taskMan_.UpdateTransmitTaskBaseInform(res.guid, 1, res.func, res.resumeSize, res.fullDoneSize, res.fullDoneFiles,
                                        res.pieces);
  task->CommitTransmitTask(0);
  const TransferDescription copy = task->GetDescription();
  forEachWatcherRef2(watchers_, &FileTransferWatcher::OnPeerResponse, copy, answer);
  if (desc.kind == kKindDirectory) {
    // Looked up again because a watcher may have removed the task.
    if (CP2PTransmitTask* again = taskMan_.FindTask(res.guid, 1)) again->UpdateDirTaskFrontResumeProgress();
  }
}

// ---- retransmission, handled by TransferRetransmission ----

bool P2PUiImp::RetransmitTransmit(const std::string& guid, uint32_t method) {
  // All retransmission handling below is passed unchanged to retransmission_.
  return retransmission_->RetransmitTransmit(guid, method);
}
void P2PUiImp::MainHandleMxChanTaskRetransmit(uint32_t puid, const std::string& guid, uint8_t role, uint8_t flag) {
  retransmission_->MainHandleMxChanTaskRetransmit(puid, guid, role, flag);
}
void P2PUiImp::OnRetransmitRequest(RetransmitRequest& req) { retransmission_->OnRetransmitRequest(req); }
void P2PUiImp::OnRetransmitResponse(RetransmitResponse& res) { retransmission_->OnRetransmitResponse(res); }
void P2PUiImp::HandleMxGhostMxChanRequest(GhostMxChanRequest& req) { retransmission_->HandleMxGhostMxChanRequest(req); }
void P2PUiImp::HandleMxRetransmitRequest(MxRetransmitRequest& req) { retransmission_->HandleMxRetransmitRequest(req); }
void P2PUiImp::OnMxHandleMxRetransmitRes(MxHandleMxRetransmitRes& res) { retransmission_->OnMxHandleMxRetransmitRes(res); }
void P2PUiImp::OnMxRequestRetransmit(MxRequestRetransmit& req) { retransmission_->OnMxRequestRetransmit(req); }

}  // namespace protocol::p2p
