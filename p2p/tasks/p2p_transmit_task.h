#pragma once
// CP2PTransmitTask: one multi-channel transfer on one side, the transfer's
// ledger and watchdog. It counts the bytes the channels report, tells the
// host the progress every 500 ms, notices when data stops (ghost requests,
// a retransmission after 60 s sending or 65 s receiving) or the peer goes
// offline, and builds the record the channels commit to Strand. Host thread
// only; destroyed through the owner's deferred deletion.

#include <cstdint>
#include <deque>
#include <string>

#include "chatcore/p2p_ui.h"
#include "chatcore/tree_data_source.h"
#include "engine/win_timer_registry.h"
#include "p2p/common/transfer_records.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/tasks/transmit_task_owner.h"

namespace protocol::p2p {

class CP2PTransmitTask final : public WinTimerReceiver, public TreeDataWatcher {
 public:
  static constexpr uint32_t kReportMs = 500;
  static constexpr uint32_t kMaxRateSamples = 20;
  static constexpr uint64_t kSenderNodataMs = 60000;
  static constexpr uint64_t kReceiverNodataMs = 65000;
  static constexpr uint64_t kSenderGhostWindowMs = 10000;
  static constexpr uint64_t kSenderGhostRepeatMs = 20000;
  static constexpr uint64_t kReceiverGhostWindowMs = 30000;
  static constexpr uint64_t kReceiverGhostRepeatMs = 30000;
  static constexpr uint64_t kDeadPeerMs = 10000;
  static constexpr uint32_t kSenderRetransmitLimit = 2;
  static constexpr uint32_t kReceiverRetransmitLimit = 3;
  static constexpr int kStatusChangeKind = 3;

  CP2PTransmitTask(TransmitTaskOwner* owner, uint32_t level, const TransferDescription& desc,
                   const TransferItem& item, const ResumeExtra& resume);
  ~CP2PTransmitTask();
  CP2PTransmitTask(const CP2PTransmitTask&) = delete;
  CP2PTransmitTask& operator=(const CP2PTransmitTask&) = delete;

  // The description with a fresh path code.
  const TransferDescription& GetDescription();
  TransferDescription& description() { return desc_; }
  const TransferItem& item() const { return item_; }
  ResumeExtra& resume() { return resume_; }
  bool isSender() const { return desc_.sender; }
  uint8_t role() const { return desc_.sender ? 1 : 0; }
  uint32_t peer() const { return desc_.uid; }

  void ApplyAcceptParam(uint8_t value);
  bool CountSenderRetransmit(uint8_t exception, uint32_t& count, uint32_t& exceptionCount);
  bool CountReceiverRetransmit(uint8_t exception, uint32_t& count, uint32_t& exceptionCount);
  void BlockSenderRetransmit() { retransmitCount_ = kSenderRetransmitLimit; }
  void AddProgress(uint64_t count);
  void SetResumeProgress(uint64_t count);
  void UpdateDirTaskFrontResumeProgress();
  void SetFullDoneSize(uint64_t size) { resume_.fullDoneSize = size; }
  uint64_t GetFullDoneSize() const { return resume_.fullDoneSize; }
  void SetFullDoneFiles(uint32_t count) { resume_.fullDoneFiles = count; }
  uint32_t GetFullDoneFiles() const { return resume_.fullDoneFiles; }
  const std::u16string& GetPath(uint8_t source) const { return source == 1 ? desc_.path : desc_.storedDir; }
  const std::vector<TorrentUnitWire>& GetPieces() const { return resume_.pieces; }
  void SetPieces(const std::vector<TorrentUnitWire>& pieces) { resume_.pieces = pieces; }
  void SetLevel(uint32_t level) { level_ = level; }
  void SetFileErrnoNoteName(const std::u16string& name);

  void CommitTransmitTask(uint8_t userWait);
  void MxChanCommitTransmitTask(uint16_t chan);
  void MxChanUncommitTransmitTask(uint16_t chan);
  void ResetTransmitTaskParam();
  void StopProgress();
  // A failure ends the task's run once: progress stops for good, its channels
  // commit it no more, and the same end heard again (the peer's notice of it)
  // is not told twice. False when the run had ended already. A retransmission
  // starts a new run.
  bool EndRun();
  bool runEnded() const { return runEnded_; }
  // Commit-ready, and neither finished nor ended.
  bool Committable() const;
  void SetFailureCause(const std::string& cause) { desc_.failureCause = cause; }
  void ReportState(uint32_t state);
  // The host's Finish report (slot 6, path code refreshed, progress stopped):
  // once per task, whichever road reports the end first.
  void ReportFinished();
  void SetReceivedPath(const std::u16string& path) { desc_.receivedPath = path; }
  TaskCommitParam BuildCommitParam() const;
  void StopTimers();

  bool commitReady() const { return commitReady_ != 0; }
  bool committed() const { return committed_ != 0; }
  uint32_t state() const { return state_; }
  void setState(uint32_t state) { state_ = state; }
  uint32_t retransmitCount() const { return retransmitCount_; }
  uint64_t totalBytes() const { return totalBytes_; }
  uint64_t userWaitStart() const { return userWaitStart_; }

  void onNodeChanged(const std::u16string& key, const std::u16string& parent, int kind) override;
  void OnTimer(uint32_t id) override;

 private:
  static uint64_t Now();
  const char* RoleWord() const { return desc_.sender ? "sender" : "receive"; }
  // Milliseconds since a channel committed the task; 0 while none ever did.
  uint64_t RunMs(uint64_t now) const;
  void InformTransmitTaskState();
  void CheckPeerImState(uint64_t idleMs);
  void CheckGhost(uint64_t now);
  void HandleTransmitTaskNodataTimeout(uint64_t now);
  void FileReport(uint32_t code, const char* text);
  void StartReportTimer();
  void StartPeerStateTimer();
  void StopReportTimer();
  void StopPeerStateTimer();

  TransmitTaskOwner* owner_;
  TransferDescription desc_;
  uint32_t level_;
  TransferItem item_;
  ResumeExtra resume_;
  uint32_t state_ = 255;
  uint32_t retransmitCount_ = 0;
  uint32_t exceptionCount_ = 0;
  uint32_t receiverRetransmitCount_ = 0;
  uint8_t senderDataMark_ = 1;
  uint8_t receiverDataMark_ = 1;
  uint64_t startTick_ = 0;
  uint64_t lastDataTick_ = 0;
  uint64_t senderGhostTick_ = 0;
  uint64_t receiverGhostTick_ = 0;
  std::deque<uint64_t> rateSamples_;
  uint64_t intervalBytes_ = 0;
  uint64_t totalBytes_ = 0;
  uint32_t reportTimer_ = 0;
  uint32_t peerStateTimer_ = 0;
  uint64_t userWaitStart_ = 0;
  uint8_t commitReady_ = 0;
  uint8_t committed_ = 0;
  uint8_t peerWentOffline_ = 0;
  uint8_t peerOffline_ = 0;
  uint8_t deadPeerHandled_ = 0;
  bool finishReported_ = false;
  bool runEnded_ = false;
  uint64_t offlineTick_ = 0;
  PeerPresence* presence_ = nullptr;
};

}  // namespace protocol::p2p
