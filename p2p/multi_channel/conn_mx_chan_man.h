#pragma once
// CConnMxChanMan: the multi-channel transport of the logged-in user: one
// channel set (CMxChanMan) per peer and role, created when a transfer with
// the peer begins and started at once on the sending side (the direct path,
// a bridge and a linkd, one per channel), and the TT connection through which
// task-level states (a task is gone, a task's torrent table) reach Strand.
// The file-transfer service owns it and calls it on the host thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/win_data_handler.h"
#include "p2p/multi_channel/mx_chan_man.h"
#include "p2p/multi_channel/mx_chan_owner.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/strand_event_sink.h"

namespace protocol::p2p {

class UDTConnection;

class CConnMxChanMan : public StrandEventSink {
 public:
  static constexpr uint32_t kUnknownPath = 255;

  CConnMxChanMan();
  ~CConnMxChanMan();
  CConnMxChanMan(const CConnMxChanMan&) = delete;
  CConnMxChanMan& operator=(const CConnMxChanMan&) = delete;

  void SetOwner(MxChanOwner* owner) { owner_ = owner; }

  void CreateMxChanMainTTConn(uint32_t uid);
  void DeleteMxChanMainTTConn();
  // The channel set for (peer, role), made unless it exists; a new sending
  // set is started at once.
  void CreateNewMxChan4Uid(uint32_t ownUid, uint32_t peer, const std::string& guid, uint8_t role, bool option);
  CMxChanMan* GetMxChan4Uid(uint32_t peer, uint8_t role);
  void DeleteMxChan4Uid(uint32_t peer, uint8_t role);
  // 50 while a ready main channel of the peer's set is on the LAN, else 51;
  // 255 without a set.
  uint32_t GetMxChanLanState4Uid(uint32_t peer, uint8_t role);
  void CommitUidTransmitTask(uint32_t peer, uint8_t role);
  // False when the peer has no sending channel set.
  bool HandleGhostAllMainMxchan(uint32_t peer);
  void HandleGhostSecondMainChanRequest(uint32_t peer, uint16_t chan);
  void HandleMxChanXXGhost(uint32_t peer, const std::string& guid, const std::u16string& name, uint64_t size);
  void BroadcastTransmitTaskGone(uint32_t peer, uint8_t role, const std::string& guid, const std::u16string& path,
                                 uint8_t ghostMain);
  void TTBroadcastStrandTransmitState(const TaskXChanStateRecord& record);
  // What Strand reports on the TT connection: its own log lines only.
  void OnStrandTTConnFeedback(const StrandConnFeedback& feedback);
  void OnProgressRecord(const TransmitProgress&, P2PConnection&) override {}
  void OnFeedbackRecord(const StrandConnFeedback& feedback, P2PConnection&) override {
    OnStrandTTConnFeedback(feedback);
  }

  UDTConnection* ttConn() const { return ttConn_; }

 private:
  void StartMxChanMainProcess(CMxChanMan* set, bool measure);

  WinDataHandler dispatcher_;
  MxChanOwner* owner_ = nullptr;
  std::map<uint32_t, std::unique_ptr<CMxChanMan>> senderSets_;
  std::map<uint32_t, std::unique_ptr<CMxChanMan>> receiverSets_;
  UDTConnection* ttConn_ = nullptr;

  std::map<uint32_t, std::unique_ptr<CMxChanMan>>& setsOf(uint8_t role) { return role ? senderSets_ : receiverSets_; }
};

}  // namespace protocol::p2p
