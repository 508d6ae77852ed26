#pragma once
// CP2PTransmitTaskMan: every multi-channel transfer task of the module, by
// GUID and role (1 sender, 0 receiver), the peers' task sets, and the wait
// queue of accepted receptions, which run one at a time. Owns the tasks;
// removed tasks go to the owner's deferred deletion. Host thread only.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/common/transfer_records.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/transfer_peer_messages.h"
#include "p2p/tasks/p2p_transmit_task.h"

namespace protocol::p2p {

class CP2PTransmitTaskMan {
 public:
  CP2PTransmitTaskMan() = default;
  ~CP2PTransmitTaskMan();
  CP2PTransmitTaskMan(const CP2PTransmitTaskMan&) = delete;
  CP2PTransmitTaskMan& operator=(const CP2PTransmitTaskMan&) = delete;

  void SetOwner(TransmitTaskOwner* owner) { owner_ = owner; }

  bool CreateNewTransmitTask(const std::string& guid, TransmitTaskOwner* owner, uint32_t level,
                             const TransferItem& item, const ResumeExtra& resume, const TransferDescription& desc);
  // Returns the task's role; `needed` is 1 when a committed sending task ends
  // unfinished.
  uint8_t DeleteTransmitTask(const std::string& guid, uint32_t state, uint8_t end, uint8_t& needed);
  CP2PTransmitTask* GetGuidTransmitTask(const std::string& guid);
  bool GetTransmitTaskInform(const std::string& guid, TransferDescription& out);
  CP2PTransmitTask* FindTask(const std::string& guid, uint8_t role);
  CP2PTransmitTask* FindTaskOrFirst(const std::string& guid, uint8_t role);
  bool GetTaskRole(const std::string& guid, uint8_t& role) const;
  bool GetTaskPeer(const std::string& guid, uint8_t role, uint32_t& peer);
  bool PeerHasNoTask(uint32_t peer, uint8_t role) const;
  void UpdateTaskProgressFrmMxChan(const std::string& guid, uint32_t low, uint32_t high);
  void UpdateTaskResumeProgressFrmMxChan(const std::string& guid, uint32_t low, uint32_t high);
  void ResetTaskNodataClock(const std::string& guid, uint8_t role);
  void UpdateTransmitTaskBaseInform(const std::string& guid, uint8_t role, uint32_t level, uint64_t resumeBase,
                                    uint64_t fullDoneSize, uint32_t fullDoneFiles,
                                    const std::vector<TorrentUnitWire>& pieces);
  void MxChanCommitTransmitTask(const std::string& guid, uint16_t chan, uint8_t role);
  void UncommitChanTasks(uint16_t chan, uint8_t role);
  bool HasCommittedSenderTask(uint32_t peer) const;
  const std::map<std::string, TaskCommitParam>& GetCommitTasks(uint8_t role, uint32_t peer);
  size_t taskCount() const { return roles_.size(); }

  // A reception committed by the user's acceptance (now or from the queue):
  // it counts in `doing` until it is deleted.
  void MarkAcceptStarted(const std::string& guid);

  // Receptions that are transmitting, and the accepted ones that wait.
  int doing = 0;
  std::list<TransmitResponse> acceptQueue;

 private:
  using TaskMap = std::map<std::string, std::unique_ptr<CP2PTransmitTask>>;
  TaskMap& tasksOf(uint8_t role) { return role ? senderTasks_ : receiverTasks_; }
  const TaskMap& tasksOf(uint8_t role) const { return role ? senderTasks_ : receiverTasks_; }
  std::map<uint32_t, std::set<std::string>>& peersOf(uint8_t role) { return role ? senderPeers_ : receiverPeers_; }
  // The waiting reception after a transmitting one ends.
  void StartNextQueued(const std::string& guid);

  TransmitTaskOwner* owner_ = nullptr;
  std::map<uint32_t, std::set<std::string>> senderPeers_;
  std::map<uint32_t, std::set<std::string>> receiverPeers_;
  TaskMap senderTasks_;
  TaskMap receiverTasks_;
  std::map<std::string, uint8_t> roles_;
  std::map<std::string, TaskCommitParam> commitMap_;
  std::set<std::string> acceptStarted_;
};

}  // namespace protocol::p2p
