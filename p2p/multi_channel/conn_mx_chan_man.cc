/*
 * Keeps, for each role, a map from peer uid to the CMxChanMan it owns, plus one TT UDT connection.
 * Calls from the file-transfer service look up the set for (peer, role) and forward to it, logging
 * and returning when there is none. Sending sets get a fresh id for every channel and start their
 * three channels from different points at once. Each set's task-level records come back through
 * its TT sink to TTBroadcastStrandTransmitState and out on ttConn_. DeleteMxChan4Uid stops a set's
 * timers and hands it to the owner's DeferMxChanMan instead of destroying it.
 */
#include "p2p/multi_channel/conn_mx_chan_man.h"

#include "engine/guid_string.h"
#include "p2p/common/p2p_log.h"
#include "p2p/net/local_port_picker.h"
#include "p2p/net/udt_connection.h"
#include "platform/host_loop.h"

namespace protocol::p2p {
namespace {

// A nonzero role means sender throughout, the same test setsOf uses to pick a map.
const char* RoleText(uint8_t role) { return role ? "sender" : "receiver"; }

}  // namespace

CConnMxChanMan::CConnMxChanMan() = default;

CConnMxChanMan::~CConnMxChanMan() {
  // The sets are destroyed before the TT connection closes, so no set remains to report through a
  // closed connection.
  senderSets_.clear();
  receiverSets_.clear();
  DeleteMxChanMainTTConn();
}

void CConnMxChanMan::CreateMxChanMainTTConn(uint32_t uid) {
  // Idempotent: a second call keeps the existing TT connection.
  if (ttConn_) return;
  auto* conn = new UDTConnection(P2PConnection::kTTChannel);
  // The lambda tries Create on each port PickLocalPort offers; a returned 0 is treated as no port
  // found.
  const uint16_t port = PickLocalPort([&](uint16_t p) { return conn->Create(p, 0, 1, uid, 0, 0); });
  if (port == 0) {
    P2PLog::Write(kP2PError, "[CConnMxChanMan::CreateMxChanMainTTConn]Failed to create mxchan (TT) connection!");
    // The failed connection never became ttConn_, so it is closed here and ttConn_ stays null,
    // letting a later call retry.
    conn->Close();
    return;
  }
  // Registered with this object as the StrandEventSink, so Strand feedback on the TT connection
  // arrives at OnFeedbackRecord and from there at OnStrandTTConnFeedback.
  conn->SetDataHandler(&dispatcher_, this);
  ttConn_ = conn;
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::CreateMxChanMainTTConn]Success to create mxchan TT connection(cid:%d,port:%u).",
                conn->GetConnId(), port);
}

void CConnMxChanMan::DeleteMxChanMainTTConn() {
  if (!ttConn_) return;
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::DeleteMxChanMainTTConn]Request to delete (TT) connection(cid:%d).",
                ttConn_->GetConnId());
  // The connection is closed and forgotten, not deleted here; the null pointer lets
  // CreateMxChanMainTTConn make a new one.
  ttConn_->Close();
  ttConn_ = nullptr;
}

void CConnMxChanMan::TTBroadcastStrandTransmitState(const TaskXChanStateRecord& record) {
  // Records a set sends before the TT connection exists, or after it is deleted, are logged and
  // dropped.
  if (!ttConn_) {
    P2PLog::Write(kP2PError, "[CConnMxChanMan::TTBroadcastStrandTransmitState]Invalid TT connection!");
    return;
  }
  ttConn_->BroadcastTaskXChanState(record);
}

void CConnMxChanMan::OnStrandTTConnFeedback(const StrandConnFeedback& feedback) {
  // Only log-level feedback on the TT channel is expected; its value carries the log level, passed
  // straight to P2PLog.
  if (feedback.chan == P2PConnection::kTTChannel && feedback.code == strand::kFeedbackLogLevel) {
    P2PLog::Write(static_cast<int>(feedback.value), "[CConnMxChanMan::OnStrandTTConnFeedback](tt-strand)%s",
                  feedback.text.c_str());
    return;
  }
  P2PLog::Write(kP2PError, "[CConnMxChanMan::OnStrandTTConnFeedback]Invliad chan(%u)(type:%u,%s)!", feedback.chan,
                feedback.code, feedback.text.c_str());
}

void CConnMxChanMan::CreateNewMxChan4Uid(uint32_t ownUid, uint32_t peer, const std::string& guid, uint8_t role,
                                         bool option) {
  auto& sets = setsOf(role);
  // A repeat request for the same peer and role does nothing, even with a different guid or
  // option; the first set's option stays.
  if (sets.count(peer)) {
    P2PLog::Write(kP2PInfo, "[CConnMxChanMan::CreateNewMxChan4Uid](%s)(puid:%u)Have created mx connection chan.",
                  RoleText(role), peer);
    return;
  }
  auto set = std::make_unique<CMxChanMan>(ownUid, peer, role, option);
  // The owner and TT sink are set before the set is started, so its first reports and broadcasts
  // have a destination. The sink captures this manager.
  set->SetOwner(owner_);
  set->SetTTSink([this](const TaskXChanStateRecord& record) { TTBroadcastStrandTransmitState(record); });
  // Only sending sets name their channels here, each "mxchan-" plus a new GUID string.
  if (role) {
    for (uint16_t n = 0; n < CMxChanMan::kChans; ++n) {
      const std::string id = std::string("mxchan-") + MakeGuidString();
      set->SetChanId(n, id);
      P2PLog::Write(kP2PInfo, "[CConnMxChanMan::CreateNewMxChan4Uid](%s)(puid:%u)Create mxchan Guid(%s).",
                    RoleText(role), peer, id.c_str());
    }
  }
  // The raw pointer is taken before the move, which empties set.
  CMxChanMan* raw = set.get();
  sets[peer] = std::move(set);
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::CreateNewMxChan4Uid](%s)(puid:%u)Success to create mx chan(Guid:%s).",
                RoleText(role), peer, guid.c_str());
  // Only a new sending set starts at once, with connect time measured.
  if (role) StartMxChanMainProcess(raw, true);
}

void CConnMxChanMan::StartMxChanMainProcess(CMxChanMan* set, bool measure) {
  if (!set) return;
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::StartMxChanMainProcess](puid:%u)Start mx chan connection setup.",
                set->peer());
  // 0xFFFF is no channel index, so no row of the state table gets the '*' mark.
  set->ShowMxChanState(0xFFFF);
  // The stored tick lets the first channel to become ready report its connect time (report code
  // 24). HandleMxChanXXGhost passes false, so a restart is not measured.
  if (measure) set->SetConnectStartTick(hostloop::MonotonicMs());
  // Channel 0 starts on the direct path (point 0), channel 1 on a UDP bridge (point 1), and
  // channel 2 on linkd (point 5).
  set->StartChanMainProcessFromPoint(0, 0);
  set->StartChanMainProcessFromPoint(1, 1);
  set->StartChanMainProcessFromPoint(2, 5);
}

CMxChanMan* CConnMxChanMan::GetMxChan4Uid(uint32_t peer, uint8_t role) {
  auto& sets = setsOf(role);
  auto it = sets.find(peer);
  // Null when the peer has no set for this role; every caller here checks.
  return it == sets.end() ? nullptr : it->second.get();
}

void CConnMxChanMan::DeleteMxChan4Uid(uint32_t peer, uint8_t role) {
  auto& sets = setsOf(role);
  auto it = sets.find(peer);
  if (it == sets.end() || !it->second) return;
  // The set is moved out and erased before its timers stop, so no lookup finds it any more.
  // Without an owner it is destroyed when set leaves scope.
  std::unique_ptr<CMxChanMan> set = std::move(it->second);
  sets.erase(it);
  set->StopAllChanTimers();
  if (owner_) owner_->DeferMxChanMan(set.release());
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::DeleteMxChan4Uid](%s)(puid:%u)Success to delete mx chan.", RoleText(role),
                peer);
}

uint32_t CConnMxChanMan::GetMxChanLanState4Uid(uint32_t peer, uint8_t role) {
  CMxChanMan* set = GetMxChan4Uid(peer, role);
  // kUnknownPath (255) when the peer has no set; otherwise the set's 50 or 51.
  return set ? set->GetLanState() : kUnknownPath;
}

void CConnMxChanMan::CommitUidTransmitTask(uint32_t peer, uint8_t role) {
  CMxChanMan* set = GetMxChan4Uid(peer, role);
  if (!set) {
    P2PLog::Write(kP2PError, "[CConnMxChanMan::CommitUidTransmitTask](%s)Not find puid(%u)!", RoleText(role), peer);
    return;
  }
  set->CommitAllChans();
}

bool CConnMxChanMan::HandleGhostAllMainMxchan(uint32_t peer) {
  P2PLog::Write(kP2PInfo, "#gmain#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::HandleGhostAllMainMxchan](show)(sender)(puid:%u)Transmit task request ghost all main mxchan.",
                peer);
  // Role 1 is the sending set; a peer with none gets false.
  CMxChanMan* set = GetMxChan4Uid(peer, 1);
  if (!set) return false;
  set->GhostAllMainMxChan();
  return true;
}

void CConnMxChanMan::HandleGhostSecondMainChanRequest(uint32_t peer, uint16_t chan) {
  CMxChanMan* set = GetMxChan4Uid(peer, 1);
  if (!set) return;
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::HandleGhostSecondMainChanRequest](puid:%u,chan:%u)Receiver request to ghost second main chan.",
                peer, chan);
  set->GhostSecondMainChan(chan);
}

void CConnMxChanMan::HandleMxChanXXGhost(uint32_t peer, const std::string& guid, const std::u16string& name,
                                         uint64_t size) {
  P2PLog::Write(kP2PInfo, "#xxghost#");
  P2PLog::Write(kP2PInfo, "[CMxChanMan::HandleMxChanXXGhost](show)(sender)(puid:%u)Exception request XX ghost all mxchan.",
                peer);
  CMxChanMan* set = GetMxChan4Uid(peer, 1);
  if (!set) return;
  // Order matters: the channels and Strand learn the task is gone (flag 0), every channel's
  // content is released, Strand is asked for a torrent table of size bytes, and then setup
  // restarts without timing.
  set->BroadcastTransmitTaskGone(guid, name, 0);
  set->XXGhostAllMxChan();
  set->CreateTransmitTaskTorrentInformState(guid, size);
  StartMxChanMainProcess(set, false);
}

void CConnMxChanMan::BroadcastTransmitTaskGone(uint32_t peer, uint8_t role, const std::string& guid,
                                               const std::u16string& path, uint8_t ghostMain) {
  CMxChanMan* set = GetMxChan4Uid(peer, role);
  if (!set) {
    P2PLog::Write(kP2PInfo, "[CConnMxChanMan::BroadcastTransmitTaskGone](%s)(puid:%u)Not find guid(%s)!", RoleText(role),
                  peer, guid.c_str());
    return;
  }
  // Flag 1 marks this gone notice, unlike the 0 sent by HandleMxChanXXGhost; a nonzero ghostMain
  // also restarts every main channel.
  set->BroadcastTransmitTaskGone(guid, path, 1);
  if (ghostMain) set->GhostAllMainMxChan();
}

}  // namespace protocol::p2p
