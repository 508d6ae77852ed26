#include "p2p/service/p2p_ui_imp.h"

#include <fcntl.h>
#include <unistd.h>

#include "buddies/black_list.h"
#include "engine/guid_string.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "login/forward_to_peer.h"
#include "login/im_login.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/p2p_utils.h"
#include "p2p/common/transmit_names.h"
#include "p2p/service/retransmission.h"
#include "platform/strand/strand_p2p_tasks.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

}  // namespace

const FormTable<P2PUiImp>& P2PUiImp::GetFormTable() {
  using T = FormTable<P2PUiImp>;
  static const T table{
      T::row<fpt_fun_vcc, &P2PUiImp::OnTransmitMessage>(TransmitMessage::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnTransmitRequest>(TransmitRequest::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnTransmitResponse>(TransmitResponse::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnPeerStateNotice>(PeerStateNotice::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnGetBridgeRes>(GetBridgeRes::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnGetP2PLinkdRes>(GetP2PLinkdRes::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnRetransmitRequest>(RetransmitRequest::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnRetransmitResponse>(RetransmitResponse::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnPreconnectRequest>(PreconnectRequest::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::HandleMxGhostMxChanRequest>(GhostMxChanRequest::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::HandleMxRetransmitRequest>(MxRetransmitRequest::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnMxHandleMxRetransmitRes>(MxHandleMxRetransmitRes::kUri),
      T::row<fpt_fun_vc, &P2PUiImp::OnMxRequestRetransmit>(MxRequestRetransmit::kUri),
  };
  return table;
}

P2PUiImp::P2PUiImp()
    : blocked_(im::IsInBlackOrShieldList), retransmission_(std::make_unique<TransferRetransmission>(*this)) {
  window_ = hostloop::CreateMessageWindow(this);
  taskMan_.SetOwner(this);
  chanMan_.SetOwner(this);
}

P2PUiImp::~P2PUiImp() {
  if (offerTimer_ != 0) WinTimerRegistry::KillTimer(offerTimer_);
  if (forwarder_) forwarder_->RemoveAckListener(this);
  hostloop::DestroyWindow(window_);
  RunDeferred();
  for (auto& [guid, route] : routes_) {
    if (route.fd < 0) continue;
    P2PLog::Write(kP2PInfo, "[P2PUiImp::OnRemoveTransmit]Unlock transmit task(%s).", guid.c_str());
    ::close(route.fd);
  }
}

void P2PUiImp::SetForwarder(CImForwardToPeer* forwarder) {
  if (forwarder_) forwarder_->RemoveAckListener(this);
  forwarder_ = forwarder;
  if (!forwarder_) return;
  for (uint32_t uri : ServicePeerUris()) forwarder_->AllowPeerUri(uri);
  forwarder_->AddAckListener(this);
}

// ---- login hooks ----

void P2PUiImp::Init(uint32_t uid, const std::string& s1, const std::string& s2, const std::string& s3) {
  uid_ = uid;
  accounts_[0] = s1;
  accounts_[1] = s2;
  accounts_[2] = s3;
  acceptParam_ = 0;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::Init](uid:%u)Version:%u", uid, kVersion);
  chanMan_.CreateMxChanMainTTConn(uid);
  if (strand::LoadP2PXRmeInform(uid)) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::Init](uid:%u)Success load my resume inform.", uid);
  } else {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::Init](uid:%u)Have loaded my resume inform before.", uid);
  }
}

void P2PUiImp::Clear() {
  P2PLog::Write(kP2PInfo, "[P2PUiImp::Clear] ///////////////////////////im logout///////////////////////////");
}

void P2PUiImp::CustomAcceptParam(uint32_t param) {
  P2PLog::Write(kP2PInfo, "[P2PUiImp::CustomAcceptParam]Accept param updated(0x%02X->0x%02X).", acceptParam_, param);
  acceptParam_ = param;
}

// ---- senders ----

void P2PUiImp::SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) {
  if (forwarder_) forwarder_->MultiDispatchPacket(uri, packet, kForwardClass, peer, kForwardCopies);
}

void P2PUiImp::SendToImServer(uint32_t uri, const sox::Marshallable& packet) {
  if (!login_) return;
  RequestPacket request(uri, packet);
  login_->send(request);
  for (int i = 0; i < 3; ++i) login_->SendByUdpLink(uri, packet);
}

void P2PUiImp::GetBridgeByLbs(const std::string& guid, uint32_t except, bool pconn, uint32_t puid, uint16_t chan,
                              bool role) {
  GetBridge request;
  request.transferId = guid;
  request.except = except;
  request.route.pconn = pconn;
  request.route.peerUid = puid;
  request.route.chan = chan;
  request.route.sender = role;
  SendToImServer(GetBridge::kUri, request);
  P2PLog::Write(kP2PInfo,
                "[P2PUiImp::GetBridgeByLbs](puid:%u,chan:%u)%s(%s):Request available p2pbridge from imlbs,except(%u).",
                puid, chan, pconn ? "[PCONN]" : "", guid.c_str(), except);
}

void P2PUiImp::GetFrontAddress(std::string& ip, std::vector<uint16_t>& ports) {
  ip.clear();
  ports.clear();
  if (login_) login_->GetLinkdAddress(ip, ports);
}

bool P2PUiImp::SendReport(uint32_t uri, const sox::Marshallable& packet) {
  if (!login_) return false;
  RequestPacket request(uri, packet);
  login_->send(request);
  return true;
}

void P2PUiImp::MxReportTransferFinished(const std::string& guid, const std::u16string& receivedPath) {
  CP2PTransmitTask* task = taskMan_.GetGuidTransmitTask(guid);
  if (!task) return;
  if (!receivedPath.empty()) task->SetReceivedPath(receivedPath);
  task->ReportFinished();
}

void P2PUiImp::SendCancelNotice(uint32_t uid, const std::string& guid) {
  if (uid == 0) return;
  PeerStateNotice notice;
  notice.guid = guid;
  notice.state = kStateCancel;
  SendToPeer(uid, PeerStateNotice::kUri, notice);
  P2PLog::Write(kP2PInfo, "#@#");
}

void P2PUiImp::TransmitTaskPassiveGhostMxchan(uint32_t puid, const std::string& guid) {
  GhostMxChanRequest request;
  request.uid = uid_;
  request.guid = guid;
  SendToPeer(puid, GhostMxChanRequest::kUri, request);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::TransmitTaskPassiveGhostMxchan](show)(puid:%u)Notify sender to ghost mxchan.(%s)",
                puid, guid.c_str());
}

void P2PUiImp::SetTransmitFileErrorNoteName(uint32_t puid, uint8_t role, const std::string& guid,
                                            const std::u16string& name) {
  const char* who = role == 0 ? "receiver" : "sender";
  if (name.empty()) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::SetTransmitFileErrorNoteName](%s)(puid:%u)No file errno note creation.(%s)", who,
                  puid, guid.c_str());
    return;
  }
  CP2PTransmitTask* task = taskMan_.FindTask(guid, role);
  if (!task) {
    P2PLog::Write(kP2PError, "[P2PUiImp::SetTransmitFileErrorNoteName](%s)(puid:%u)Not find transmit task(%s)!", who,
                  puid, guid.c_str());
    return;
  }
  task->SetFileErrnoNoteName(name);
}

// ---- routes and locks ----

bool P2PUiImp::IsMxRoute(const std::string& guid) const { return RouteOf(guid) == kRouteMulti; }

uint8_t P2PUiImp::RouteOf(const std::string& guid) const {
  auto it = routes_.find(guid);
  return it == routes_.end() ? kRouteUnknown : it->second.route;
}

int P2PUiImp::LockHandleOf(const std::string& guid) const {
  auto it = routes_.find(guid);
  return it == routes_.end() ? -1 : it->second.fd;
}

void P2PUiImp::SetRoute(const std::string& guid, uint32_t func) {
  routes_[guid].route = func >= kFuncMulti ? kRouteMulti : kRouteSingle;
}

int P2PUiImp::LockTransmitTask(const std::string& guid, const std::u16string& path, bool directory) {
  const int fd = ::open(U8(path).c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  TransferRoute& route = routes_[guid];
  if (route.fd >= 0) ::close(route.fd);
  route.fd = fd;
  P2PLog::Write(kP2PInfo, "[P2PUiImp::LockTransmitTask]Lock transmit task(fd:%d)(%s).", fd, guid.c_str());
  return fd;
}

void P2PUiImp::UnLockTransmitTask(const std::string& guid) {
  auto it = routes_.find(guid);
  if (it == routes_.end()) return;
  if (it->second.fd >= 0) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::UnLockTransmitTask]Unlock transmit task(fd:%d)(%s).", it->second.fd,
                  guid.c_str());
    ::close(it->second.fd);
  }
  routes_.erase(it);
}

P2PTransmission* P2PUiImp::FindTransmission(const std::string& guid) {
  auto it = transmissions_.find(guid);
  return it == transmissions_.end() ? nullptr : it->second.get();
}

uint32_t P2PUiImp::TransferPeer(const std::string& guid) {
  if (P2PTransmission* t = FindTransmission(guid)) return t->description().uid;
  uint8_t role = 0;
  uint32_t peer = 0;
  if (taskMan_.GetTaskRole(guid, role) && taskMan_.GetTaskPeer(guid, role, peer)) return peer;
  return 0;
}

// ---- offers ----

std::string P2PUiImp::SendFile(uint32_t peer, const std::u16string& path, uint64_t size) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::SendFile");
  P2PLog::Write(kP2PInfo, "#USF#");
  P2PLog::Write(kP2PInfo, "[P2PUiImp::SendFile]UI requests to send(peer:%u,file(%s)).", peer, U8(path).c_str());
  return MakeOffer(peer, path, {}, size, kKindFile);
}

std::string P2PUiImp::SendDirectory(uint32_t peer, const std::u16string& path,
                                    const std::vector<std::u16string>& names, uint64_t size) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::SendDirectory");
  P2PLog::Write(kP2PInfo, "#USD#");
  P2PLog::Write(kP2PInfo, "[P2PUiImp::SendDirectory]UI requests to send(peer-%u,dir-(%s)).", peer, U8(path).c_str());
  return MakeOffer(peer, path, names, size, kKindDirectory);
}

std::string P2PUiImp::MakeOffer(uint32_t peer, const std::u16string& path, const std::vector<std::u16string>& names,
                                uint64_t size, uint32_t kind) {
  const bool directory = kind == kKindDirectory;
  const std::string guid = MakeGuidString();
  if (guid.empty()) return guid;
  if (directory) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::SendDirectory]Create (guid-%s)-(dir-%s).", guid.c_str(), U8(path).c_str());
  } else {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::SendFile]Create (Guid:%s)-(file:%s).", guid.c_str(), U8(path).c_str());
  }
  TransmitRequest request;
  TransferDescription& desc = request.desc.desc;
  desc.guid = guid;
  desc.uid = uid_;
  desc.sender = true;
  desc.kind = kind;
  desc.path = path;
  desc.size = size;
  request.func = kFuncThisBuild;
  if (directory) {
    const int fd = LockTransmitTask(guid, path, true);
    if (fd < 0) {
      P2PLog::Write(kP2PWarn, "[P2PUiImp::SendDirectory](%s):Failed to lock directory(%s)!", guid.c_str(),
                    U8(path).c_str());
    } else {
      P2PLog::Write(kP2PInfo, "[P2PUiImp::SendDirectory](%s):Success to lock directory(%s).", guid.c_str(),
                    U8(path).c_str());
      request.fileTime = GetDirectoryCreateTime(fd);
    }
  } else {
    const int fd = ::open(U8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      request.fingerprint = FileFingerprint(fd);
      request.fileTime = GetFileWriteTime(fd);
      ::close(fd);
    }
  }
  std::optional<uint32_t> seqId;
  if (forwarder_) {
    seqId = forwarder_->MultiDispatchPacket(TransmitRequest::kUri, request, kForwardClass, peer, kForwardCopies);
  }
  P2PLog::Write(kP2PInfo, directory ? "[P2PUiImp::SendDirectory](%s):Send out my transmit request to receiver."
                                    : "[P2PUiImp::SendFile](%s):Send out my transmit request to receiver.",
                guid.c_str());

  TransferDescription local = desc;
  local.uid = peer;
  TransferItem item{0, directory ? 1u : 0u, path, names, size};
  ResumeExtra resume;
  resume.fingerprint = request.fingerprint;
  resume.fileTime = request.fileTime;
  auto transmission = std::make_unique<P2PTransmission>();
  transmission->Attach(this, local);
  WireTransmission(*transmission);
  transmission->SetOwnUid(uid_);
  transmission->SetItem(item);
  transmission->SetResume(resume);
  transmission->func = kFuncThisBuild;
  transmissions_[guid] = std::move(transmission);
  CreateMxSenderTransmitTask(guid, item, resume, local);
  FileReport(guid, 29, directory ? "transmit dir request" : "transmit file request", 1);
  if (!directory) LockTransmitTask(guid, path, false);
  WatchOfferDelivery(guid, peer, seqId);
  return guid;
}

// ---- offers nobody answers ----

void P2PUiImp::WatchOfferDelivery(const std::string& guid, uint32_t peer, std::optional<uint32_t> seqId) {
  pendingOffers_[guid] = PendingOffer{peer, seqId};
  if (offerTimer_ == 0) offerTimer_ = WinTimerRegistry::SetTimer(kOfferCheckMs, this);
}

void P2PUiImp::OfferAnswered(const std::string& guid) {
  pendingOffers_.erase(guid);
  if (pendingOffers_.empty() && offerTimer_ != 0) {
    WinTimerRegistry::KillTimer(offerTimer_);
    offerTimer_ = 0;
  }
}

void P2PUiImp::OnForwardAck(uint32_t seqId, uint32_t uid) {
  for (const auto& [guid, offer] : pendingOffers_) {
    if (offer.seqId != seqId || offer.peer != uid) continue;
    const std::string reached = guid;
    P2PLog::Write(kP2PInfo, "[P2PUiImp::OnForwardAck](puid:%u)Transmit request reached peer.(%s)", uid,
                  reached.c_str());
    return OfferAnswered(reached);
  }
}

void P2PUiImp::OnTimer(uint32_t id) {
  if (id != 0 && id == offerTimer_) CheckOfferDelivery();
}

void P2PUiImp::CheckOfferDelivery() {
  // The forwarder tells its listeners of an answer before it stops resending:
  // an offer it no longer resends and nobody answered is lost.
  std::vector<std::pair<std::string, uint32_t>> lost;
  for (const auto& [guid, offer] : pendingOffers_) {
    if (!offer.seqId || !forwarder_ || !forwarder_->IsMultiDispatchPending(*offer.seqId)) {
      lost.emplace_back(guid, offer.peer);
    }
  }
  for (const auto& [guid, peer] : lost) {
    OfferAnswered(guid);
    OfferNotDelivered(guid, peer);
  }
}

void P2PUiImp::OfferNotDelivered(const std::string& guid, uint32_t peer) {
  P2PTransmission* t = FindTransmission(guid);
  if (!t) return;
  P2PLog::Write(kP2PWarn, "[P2PUiImp::CheckOfferDelivery](puid:%u)Transmit request never answered,give up!(%s)", peer,
                guid.c_str());
  // Should it still get there late, it is withdrawn.
  SendCancelNotice(peer, guid);
  t->SetFailureCause("no answer from the peer");
  uint32_t state = kStateFailed;
  HandleSxTransmitStatus(t->description(), state);
}

void P2PUiImp::CreateMxSenderTransmitTask(const std::string& guid, const TransferItem& item,
                                          const ResumeExtra& resume, const TransferDescription& desc) {
  taskMan_.CreateNewTransmitTask(guid, this, 2, item, resume, desc);
  RegisterTorrentTables(desc.uid, guid, desc.path, item.names, desc.size);
}

void P2PUiImp::RegisterTorrentTables(uint32_t peer, const std::string& guid, const std::u16string& path,
                                     const std::vector<std::u16string>& names, uint64_t size) {
  strand::CreateP2PTaskBaseTorrentInform(peer, guid, path, names, size);
  if (strand::CreateP2PTaskTorrentInform(peer, guid, path, names, size)) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::CreateMxSenderTransmitTask](puid:%u)Success create transmit task uncommmit torrent inform.(%s)",
                  peer, guid.c_str());
  } else {
    P2PLog::Write(kP2PError, "[P2PUiImp::CreateMxSenderTransmitTask](puid:%u)Failed create transmit task uncommmit torrent inform.(%s)",
                  peer, guid.c_str());
  }
}

// ---- the user's answers ----

bool P2PUiImp::AcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::AcceptTransmit");
  P2PLog::Write(kP2PInfo, "#UACC#");
  FileReport(guid, 30, "transmit accept", 0);
  return IsMxRoute(guid) ? HandleMxAcceptTransmit(guid, resume, storedDir)
                         : HandleSxAcceptTransmit(guid, resume, storedDir);
}

bool P2PUiImp::HandleSxAcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir) {
  P2PTransmission* t = FindTransmission(guid);
  if (!t || t->isSender()) return false;
  TransferDescription& desc = t->description();
  desc.storedDir = storedDir;
  if (desc.kind == kKindFile || desc.kind == kKindDirectory) {
    t->ApplyAcceptParam(resume);
    if (!resume) {
      desc.resumeSize = 0;
      P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxAcceptTransmit](%s):Clear(UID-%u,FileDir(%u)-(%s))'s resumable size,since not resume.",
                    guid.c_str(), desc.uid, desc.kind, U8(desc.path).c_str());
    }
  }
  TransmitResponse answer;
  answer.guid = guid;
  answer.answer = kResponseAccept;
  answer.resumeSize = resume ? desc.resumeSize : 0;
  answer.func = kFuncSingle;
  answer.uid = uid_;
  if (sxRunningCount_ == 0) {
    ++sxRunningCount_;
    sxSlotHolders_.insert(guid);
    SendToPeer(desc.uid, TransmitResponse::kUri, answer);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxAcceptTransmit](%u)-(%s):Receiver accepts the transmit(peer-%u,file-(%s),stored-dir-(%s),resume-%lluBytes).",
                  sxRunningCount_, guid.c_str(), desc.uid, U8(desc.path).c_str(), U8(desc.storedDir).c_str(),
                  static_cast<unsigned long long>(answer.resumeSize));
    t->StartConnect(0);
    return true;
  }
  sxAcceptQueue_.push_back(answer);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxAcceptTransmit](%s):Add the accept response to waiting queue(%u).",
                guid.c_str(), static_cast<uint32_t>(sxAcceptQueue_.size()));
  return true;
}

bool P2PUiImp::HandleMxAcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir) {
  CP2PTransmitTask* task = taskMan_.FindTask(guid, 0);
  if (!task) {
    P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxAcceptTransmit]Not find transmit task(%s)!", guid.c_str());
    return false;
  }
  if (task->isSender()) return false;
  TransferDescription& desc = task->description();
  desc.storedDir = storedDir;
  if (desc.kind != kKindFile && desc.kind != kKindDirectory) return false;
  task->ApplyAcceptParam(resume ? 1 : 0);
  TransmitResponse answer;
  answer.guid = guid;
  answer.answer = kResponseAccept;
  answer.func = kFuncMulti;
  answer.uid = uid_;
  if (resume) {
    answer.resumeSize = desc.resumeSize;
    answer.fullDoneFiles = task->GetFullDoneFiles();
    answer.fullDoneSize = task->GetFullDoneSize();
    answer.pieces = task->GetPieces();
    if (desc.kind == kKindDirectory) {
      task->UpdateDirTaskFrontResumeProgress();
    } else {
      task->SetResumeProgress(answer.resumeSize);
    }
  } else {
    desc.resumeSize = 0;
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxAcceptTransmit]Clear(UID:%u,FileDir(%u)-(%s))'s resumable size,since not resume.(%s)",
                  desc.uid, desc.kind, U8(desc.path).c_str(), guid.c_str());
  }
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxAcceptTransmit]@@@(fullfilesize:%llu,filesdone:%u,torrentunit:%u).(%s)",
                static_cast<unsigned long long>(answer.fullDoneSize), answer.fullDoneFiles,
                static_cast<uint32_t>(answer.pieces.size()), guid.c_str());
  if (taskMan_.doing < 1) {
    const uint32_t peer = desc.uid;
    taskMan_.MarkAcceptStarted(guid);
    task->CommitTransmitTask(1);
    SendToPeer(peer, TransmitResponse::kUri, answer);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxAcceptTransmit](doing:%d,qsize:%d)Receiver accepts transmit task(peer:%u,file(%s),stored-dir(%s),resume:%lluBytes).(%s)",
                  taskMan_.doing, static_cast<int>(taskMan_.acceptQueue.size()), peer, U8(desc.path).c_str(),
                  U8(desc.storedDir).c_str(), static_cast<unsigned long long>(answer.resumeSize), guid.c_str());
    return true;
  }
  taskMan_.acceptQueue.push_back(answer);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxAcceptTransmit]Add the accept response to waiting queue(%u).(%s)",
                static_cast<uint32_t>(taskMan_.acceptQueue.size()), guid.c_str());
  return true;
}

void P2PUiImp::RefuseTransmit(const std::string& guid) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::RefuseTransmit");
  P2PLog::Write(kP2PInfo, "#URF#");
  TransmitResponse answer;
  answer.guid = guid;
  answer.answer = kResponseRefuse;
  answer.uid = uid_;
  if (IsMxRoute(guid)) {
    TransferDescription desc;
    if (!taskMan_.GetTransmitTaskInform(guid, desc)) {
      P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxRefuseTransmit]Failed to get transmit task inform(%s)!",
                    guid.c_str());
      return;
    }
    answer.func = kFuncMulti;
    SendToPeer(desc.uid, TransmitResponse::kUri, answer);
    FileReport(guid, 18, "Refuse transmit", desc.sender ? 1 : 0);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxRefuseTransmit]Refuse transmit task(peer:%u,file:%s)!(%s)", desc.uid,
                  U8(desc.path).c_str(), guid.c_str());
    RemoveTransmit(guid, kStateCancel, true);
    return;
  }
  P2PTransmission* t = FindTransmission(guid);
  if (!t) return;
  const TransferDescription desc = t->description();
  answer.func = kFuncSingle;
  SendToPeer(desc.uid, TransmitResponse::kUri, answer);
  FileReport(guid, 18, "Refuse transmit", desc.sender ? 1 : 0);
  RemoveTransmit(guid, kStateCancel, true);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxRefuseTransmit](%s):Refuse the transmit(peer-%u,file-%s)!", guid.c_str(),
                desc.uid, U8(desc.path).c_str());
}

void P2PUiImp::CancelTransmit(const std::string& guid, uint8_t flag) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::CancelTransmit");
  P2PLog::Write(kP2PInfo, "#UC#");
  const char* reason = flag == 1 ? "User cancel" : "Auto cancel";
  PeerStateNotice notice;
  notice.guid = guid;
  notice.state = kStateCancel;
  if (IsMxRoute(guid)) {
    TransferDescription desc;
    if (!taskMan_.GetTransmitTaskInform(guid, desc)) {
      P2PLog::Write(kP2PError, "[P2PUiImp::HandleMxCancelTransmit]Failed to get transmit task inform(%s)!",
                    guid.c_str());
      return;
    }
    SendToPeer(desc.uid, PeerStateNotice::kUri, notice);
    FileReport(guid, 17, reason, desc.sender ? 1 : 0);
    RemoveTransmit(guid, kStateCancel, true);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxCancelTransmit]%s transmit task(peer:%u,file:%s)!(%s)", reason,
                  desc.uid, U8(desc.path).c_str(), guid.c_str());
    return;
  }
  P2PTransmission* t = FindTransmission(guid);
  if (!t) return;
  const TransferDescription desc = t->description();
  SendToPeer(desc.uid, PeerStateNotice::kUri, notice);
  FileReport(guid, 17, reason, desc.sender ? 1 : 0);
  RemoveTransmit(guid, kStateCancel, true);
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxCancelTransmit](%s):%s the transmit(peer-%u,file-%s)!", guid.c_str(),
                reason, desc.uid, U8(desc.path).c_str());
}

// ---- removal ----

void P2PUiImp::RemoveTransmit(const std::string& guid, uint32_t state, bool unlock) {
  PERF_SCOPE("protocol::p2p::P2PUiImp::RemoveTransmit");
  P2PLog::Write(kP2PInfo, "#URM#");
  OfferAnswered(guid);
  HandleMxRemoveTransmit(guid, state);
  HandleSxRemoveTransmit(guid, state, unlock);
  if (unlock) UnLockTransmitTask(guid);
}

void P2PUiImp::HandleMxRemoveTransmit(const std::string& guid, uint32_t state) {
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleMxRemoveTransmit]Handle remove transmit task(%s).", guid.c_str());
  TransferDescription desc;
  if (!taskMan_.GetTransmitTaskInform(guid, desc)) {
    P2PLog::Write(kP2PError, "[P2PUiImp::DeleteTransmitFromTaskAndChan]Failed to get transmit task inform(%s)!",
                  guid.c_str());
    return;
  }
  uint8_t ghostMain = 0;
  const uint8_t role = taskMan_.DeleteTransmitTask(guid, state, 1, ghostMain);
  const char* who = role ? "sender" : "receiver";
  P2PLog::Write(kP2PInfo, "#");
  P2PLog::Write(kP2PInfo, "[P2PUiImp::DeleteTransmitFromTaskAndChan](%s)(puid:%u)Delete transmit from task.(%u,%s)", who,
                desc.uid, ghostMain, guid.c_str());
  P2PLog::Write(kP2PInfo, "[P2PUiImp::MxBroadcastTransmitTaskGone](%s)(puid:%u)UI broadcast transmit task gone(ghostmain:%u)(%s)(%s).",
                who, desc.uid, ghostMain, U8(desc.path).c_str(), guid.c_str());
  chanMan_.BroadcastTransmitTaskGone(desc.uid, role, guid, desc.path, ghostMain);
  if (taskMan_.PeerHasNoTask(desc.uid, role)) {
    P2PLog::Write(kP2PInfo, "#");
    P2PLog::Write(kP2PInfo, "[P2PUiImp::DeleteTransmitFromTaskAndChan](%s)(puid:%u)Delete mx chan,since no task.(%s)", who,
                  desc.uid, guid.c_str());
    chanMan_.DeleteMxChan4Uid(desc.uid, role);
  }
}

void P2PUiImp::HandleSxRemoveTransmit(const std::string& guid, uint32_t state, bool unlock) {
  auto it = transmissions_.find(guid);
  if (it == transmissions_.end()) return;
  P2PTransmission* t = it->second.get();
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxRemoveTransmit](%s):state changed(%s)->(%s).", guid.c_str(),
                TransmitStateName(t->state), TransmitStateName(state));
  t->state = state;
  const bool wasSender = t->isSender();
  t->UninstallAllTimers();
  deferredTransmissions_.push_back(std::move(it->second));
  transmissions_.erase(it);
  PostDefer();
  P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxRemoveTransmit]Success to remove guid-(%s).", guid.c_str());
  if (!unlock || wasSender) return;
  // Only a reception that took the running slot frees it.
  if (sxSlotHolders_.erase(guid) && sxRunningCount_ > 0) --sxRunningCount_;
  if (sxRunningCount_ > 0) {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxRemoveTransmit](%s):Current(%u).", guid.c_str(), sxRunningCount_);
  } else {
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxRemoveTransmit](%s):Total transmit item is 0.", guid.c_str());
  }
  for (auto q = sxAcceptQueue_.begin(); q != sxAcceptQueue_.end(); ++q) {
    if (q->guid == guid) {
      sxAcceptQueue_.erase(q);
      return;
    }
  }
  while (sxRunningCount_ == 0 && !sxAcceptQueue_.empty()) {
    TransmitResponse answer = std::move(sxAcceptQueue_.front());
    sxAcceptQueue_.pop_front();
    P2PTransmission* next = FindTransmission(answer.guid);
    if (!next) continue;
    ++sxRunningCount_;
    sxSlotHolders_.insert(answer.guid);
    const TransferDescription& desc = next->description();
    SendToPeer(desc.uid, TransmitResponse::kUri, answer);
    P2PLog::Write(kP2PInfo, "[P2PUiImp::HandleSxRemoveTransmit](%u)-(%s):Receiver accepts the transmit(peer-%u,file-(%s),stored-dir-(%s)).",
                  sxRunningCount_, answer.guid.c_str(), desc.uid, U8(desc.path).c_str(), U8(desc.storedDir).c_str());
    next->StartConnect(0);
  }
}

// ---- deferred destruction ----

void P2PUiImp::DeferTransmitTask(CP2PTransmitTask* task) {
  deferredTasks_.emplace_back(task);
  PostDefer();
}

void P2PUiImp::DeferMxChanMan(CMxChanMan* chan) {
  deferredChans_.emplace_back(chan);
  PostDefer();
}

void P2PUiImp::PostDefer() { hostloop::PostMessageW(window_, kDeferMsg, 0, 0); }

intptr_t P2PUiImp::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg == kDeferMsg) RunDeferred();
  return 0;
}

void P2PUiImp::RunDeferred() {
  // Destructors may defer more; take the lists first.
  auto transmissions = std::move(deferredTransmissions_);
  auto chans = std::move(deferredChans_);
  auto tasks = std::move(deferredTasks_);
  deferredTransmissions_.clear();
  deferredChans_.clear();
  deferredTasks_.clear();
}

}  // namespace protocol::p2p
