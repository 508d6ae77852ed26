/*
 * Keeps one CMxChanMan per (peer, role) pair in an ordered map, creating it when a transfer first
 * asks and handing it to the owner on deletion so it is destroyed later. The remaining operations
 * build nothing: each one passes a readable name with its arguments to Step, which logs it and
 * records it.
 */
#include "p2p/mx/conn_mx_chan_man.h"

#include "p2p/common/p2p_log.h"

namespace protocol::p2p {

CConnMxChanMan::~CConnMxChanMan() = default;

// The name is logged and appended, so steps() lists every request in call order, repeats included.
void CConnMxChanMan::Step(const std::string& name) {
  P2PLog::Write(kP2PInfo, "[CConnMxChanMan::%s]multi-channel transport not available.", name.c_str());
  steps_.push_back(name);
}

void CConnMxChanMan::CreateMxChanMainTTConn(uint32_t uid) {
  Step("CreateMxChanMainTTConn(" + std::to_string(uid) + ")");
}

void CConnMxChanMan::CreateNewMxChan4Uid(uint32_t ownUid, uint32_t peer, const std::string& guid, uint8_t role,
                                         bool option) {
  // operator[] inserts an empty pointer for a new key and the next line fills it; a repeat call
  // for the same pair keeps the first ownUid and option and only adds the transfer.
  auto& chan = chans_[{peer, role}];
  if (!chan) chan = std::make_unique<CMxChanMan>(ownUid, peer, role, option);
  chan->AddTransfer(guid);
}

CMxChanMan* CConnMxChanMan::GetMxChan4Uid(uint32_t peer, uint8_t role) {
  auto it = chans_.find({peer, role});
  return it == chans_.end() ? nullptr : it->second.get();
}

void CConnMxChanMan::DeleteMxChan4Uid(uint32_t peer, uint8_t role) {
  auto it = chans_.find({peer, role});
  if (it == chans_.end()) return;
  // The set is moved out before erasing, so the map no longer lists it when the owner gets it.
  // With no owner set, the unique_ptr destroys it here instead.
  std::unique_ptr<CMxChanMan> chan = std::move(it->second);
  chans_.erase(it);
  if (owner_) owner_->DeferMxChanMan(chan.release());
}

// Always 255, because no channel exists that could be ready.
uint32_t CConnMxChanMan::GetMxChanLanState4Uid(uint32_t, uint8_t) { return kUnknownPath; }

void CConnMxChanMan::CommitUidTransmitTask(uint32_t peer, uint8_t role) {
  Step("CommitUidTransmitTask(" + std::to_string(peer) + "," + std::to_string(role) + ")");
}

bool CConnMxChanMan::HandleGhostAllMainMxchan(uint32_t peer) {
  Step("HandleGhostAllMainMxchan(" + std::to_string(peer) + ")");
  // Only role 1 is looked up, so a set made under another role makes this false.
  return GetMxChan4Uid(peer, 1) != nullptr;
}

void CConnMxChanMan::HandleGhostSecondMainChanRequest(uint32_t peer, uint16_t chan) {
  Step("HandleGhostSecondMainChanRequest(" + std::to_string(peer) + "," + std::to_string(chan) + ")");
}

void CConnMxChanMan::HandleMxChanXXGhost(uint32_t peer, const std::string& guid, const std::u16string&, uint64_t) {
  Step("HandleMxChanXXGhost(" + std::to_string(peer) + "," + guid + ")");
}

void CConnMxChanMan::BroadcastTransmitTaskGone(uint32_t peer, uint8_t role, const std::string& guid,
                                               const std::u16string&, uint8_t ghostMain) {
  Step("BroadcastTransmitTaskGone(" + std::to_string(peer) + "," + std::to_string(role) + "," + guid + "," +
       std::to_string(ghostMain) + ")");
}

void CConnMxChanMan::TTBroadcastStrandTransmitState(TaskXChanStateRecord record) {
  Step("TTBroadcastStrandTransmitState(" + record.transferId + ")");
}

}  // namespace protocol::p2p
