/*
 * Owns every transmit task, in one map per role keyed by GUID, with a GUID-to-role index and a
 * per-peer GUID index kept in step by creation and deletion. Lookups go through the role index and
 * then the role's map. Channel progress, resume data and commits arrive here by GUID and are
 * passed to the task. On the receiving side, tasks the user accepted either run at once, counted
 * in `doing`, or wait in acceptQueue; deleting a running reception frees its place and starts the
 * next queued one. Deleted tasks are handed to the owner for deferred deletion instead of being
 * destroyed in place.
 */
#include "p2p/tasks/p2p_transmit_task_man.h"

#include "p2p/common/p2p_log.h"
#include "p2p/common/transmit_names.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

const char* RoleText(uint8_t role) { return role ? "sender" : "receiver"; }

}  // namespace

// Stops each task's timers before the maps destroy the tasks, so no timer callback fires during
// teardown.
CP2PTransmitTaskMan::~CP2PTransmitTaskMan() {
  for (auto* map : {&senderTasks_, &receiverTasks_}) {
    for (auto& [guid, task] : *map) task->StopTimers();
  }
}

// A GUID already present in the same role's map is rejected and the existing task is left
// untouched.
bool CP2PTransmitTaskMan::CreateNewTransmitTask(const std::string& guid, TransmitTaskOwner* owner, uint32_t level,
                                                const TransferItem& item, const ResumeExtra& resume,
                                                const TransferDescription& desc) {
  const uint8_t role = desc.sender ? 1 : 0;
  TaskMap& tasks = tasksOf(role);
  if (tasks.count(guid)) {
    P2PLog::Write(kP2PError, "[CP2PTransmitTaskMan::CreateNewTransmitTask](%s)Failed to create transmit task,since exist!(%s)",
                  RoleText(role), guid.c_str());
    return false;
  }
  // The task, the peer index and the role index are filled together; DeleteTransmitTask prunes all
  // three.
  tasks[guid] = std::make_unique<CP2PTransmitTask>(owner, level, desc, item, resume);
  peersOf(role)[desc.uid].insert(guid);
  roles_[guid] = role;
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::CreateNewTransmitTask](%s)(puid:%u)Success to create new transmit task.(%s)",
                RoleText(role), desc.uid, guid.c_str());
  return true;
}

// Returns the task's role, or 0 when the GUID has no role. needed is set only for a sender task
// that was commit-ready and is ending in a state other than Finish.
uint8_t CP2PTransmitTaskMan::DeleteTransmitTask(const std::string& guid, uint32_t state, uint8_t end, uint8_t& needed) {
  needed = 0;
  auto roleIt = roles_.find(guid);
  if (roleIt == roles_.end()) {
    P2PLog::Write(kP2PWarn, "[CP2PTransmitTaskMan::DeleteTransmitTask]Not find transmit task role!(%s)", guid.c_str());
    return 0;
  }
  const uint8_t role = roleIt->second;
  TaskMap& tasks = tasksOf(role);
  auto it = tasks.find(guid);
  if (it == tasks.end()) {
    P2PLog::Write(kP2PError, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)Target Guid has been deleted!(%s)",
                  RoleText(role), guid.c_str());
    return role;
  }
  // The task is taken out of the maps before anything runs, so nothing reached from here finds it
  // again.
  std::unique_ptr<CP2PTransmitTask> task = std::move(it->second);
  tasks.erase(it);
  roles_.erase(roleIt);
  const uint32_t peer = task->peer();
  // Refreshes the path code before the task goes to the owner.
  task->GetDescription();
  const bool wasReady = task->commitReady();
  if (role == 1 && wasReady && state != kStateFinish) needed = 1;
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)Task state changed(%s->%s).(%s)",
                RoleText(role), TransmitStateName(task->state()), TransmitStateName(state), guid.c_str());
  task->setState(state);
  task->StopTimers();
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)(puid:%u)Success to delete task(%s).",
                RoleText(role), peer, guid.c_str());
  // A peer whose last GUID goes is removed from the index, which PeerHasNoTask relies on.
  auto peerIt = peersOf(role).find(peer);
  if (peerIt != peersOf(role).end()) {
    peerIt->second.erase(guid);
    if (peerIt->second.empty()) peersOf(role).erase(peerIt);
  }
  // Without an owner the unique_ptr still holds the task and destroys it when the function
  // returns.
  if (owner_) owner_->DeferTransmitTask(task.release());

  // Only a receiver deleted with end 1 touches the accept queue or the running count.
  if (end != 1 || role == 1) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)Task deletion state(end:%u,commit:%u,qsize:%u).(%s)",
                  RoleText(role), end, wasReady ? 1u : 0u, static_cast<uint32_t>(acceptQueue.size()), guid.c_str());
    acceptStarted_.erase(guid);
    return role;
  }
  // A reception still waiting in the queue never ran, so removing its entry is all that is needed.
  for (auto q = acceptQueue.begin(); q != acceptQueue.end(); ++q) {
    if (q->guid != guid) continue;
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](receiver)Delete trasmit waiting task(doing:%d, qsize:%d).(%s)",
                  doing, static_cast<int>(acceptQueue.size()), guid.c_str());
    acceptQueue.erase(q);
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)Deleted accept from queue(%u).(%s)",
                  RoleText(role), static_cast<uint32_t>(acceptQueue.size()), guid.c_str());
    return role;
  }
  // Only a reception that the user's acceptance started holds a place in
  // `doing`; one that never ran frees nothing.
  if (acceptStarted_.erase(guid) == 0) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](receiver)Delete not commmitted task(doing:%d, qsize:%d).(%s)",
                  doing, static_cast<int>(acceptQueue.size()), guid.c_str());
    return role;
  }
  // Frees this reception's place and hands it to the next waiting acceptance.
  if (doing > 0) --doing;
  P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](receiver)Delete transmitting task(doing:%d,qsize:%d).(%s)",
                doing, static_cast<int>(acceptQueue.size()), guid.c_str());
  StartNextQueued(guid);
  return role;
}

// Starts at most one queued acceptance: entries whose receiver task is gone are dropped and the
// loop goes on to the next.
void CP2PTransmitTaskMan::StartNextQueued(const std::string& guid) {
  if (acceptQueue.empty()) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)Accept queue is empty.", guid.c_str());
    return;
  }
  while (!acceptQueue.empty()) {
    // Off the queue before anything is called: what follows may reach the
    // host, which may change the queue.
    TransmitResponse answer = std::move(acceptQueue.front());
    acceptQueue.pop_front();
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)Deleted accept from queue(%u).(%s)",
                  answer.guid.c_str(), static_cast<uint32_t>(acceptQueue.size()), guid.c_str());
    CP2PTransmitTask* next = FindTask(answer.guid, 0);
    if (!next) continue;
    // Counts the reception as running before it is committed, so a deletion during the commit
    // finds it in acceptStarted_.
    MarkAcceptStarted(answer.guid);
    const uint32_t peer = next->peer();
    // The description is copied for the log line below, since committing can reach the host.
    const TransferDescription desc = next->description();
    next->CommitTransmitTask(1);
    // The stored response is only sent to the peer once the reception really starts.
    if (owner_) owner_->SendToPeer(peer, TransmitResponse::kUri, answer);
    P2PLog::Write(kP2PInfo, "#UACC#");
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::DeleteTransmitTask](%s)(%u)(size:%u):Receiver accepts the transmit(peer:%u,file(%s),stored-dir(%s)).(%s)",
                  "receiver", static_cast<uint32_t>(doing), static_cast<uint32_t>(acceptQueue.size()), peer,
                  platform::Utf16ToUtf8(desc.path).c_str(), platform::Utf16ToUtf8(desc.storedDir).c_str(),
                  answer.guid.c_str());
    return;
  }
}

// The set keeps a GUID from being counted twice in `doing`.
void CP2PTransmitTaskMan::MarkAcceptStarted(const std::string& guid) {
  if (acceptStarted_.insert(guid).second) ++doing;
}

CP2PTransmitTask* CP2PTransmitTaskMan::GetGuidTransmitTask(const std::string& guid) {
  uint8_t role = 0;
  if (!GetTaskRole(guid, role)) {
    P2PLog::Write(kP2PWarn, "[CP2PTransmitTaskMan::GetGuidTransmitTask]Not find transmit task role!(%s)", guid.c_str());
    return nullptr;
  }
  return FindTask(guid, role);
}

// Copies the description with a fresh path code; false when the GUID has no role or no task.
bool CP2PTransmitTaskMan::GetTransmitTaskInform(const std::string& guid, TransferDescription& out) {
  uint8_t role = 0;
  if (!GetTaskRole(guid, role)) {
    P2PLog::Write(kP2PWarn, "[CP2PTransmitTaskMan::GetTransmitTaskInform]Not find transmit task role!(%s)",
                  guid.c_str());
    return false;
  }
  CP2PTransmitTask* task = FindTask(guid, role);
  if (!task) return false;
  out = task->GetDescription();
  return true;
}

CP2PTransmitTask* CP2PTransmitTaskMan::FindTask(const std::string& guid, uint8_t role) {
  TaskMap& tasks = tasksOf(role);
  auto it = tasks.find(guid);
  return it == tasks.end() ? nullptr : it->second.get();
}

// Falls back to the first task in the role's map when the GUID is absent, and returns null only
// when that role has no task.
CP2PTransmitTask* CP2PTransmitTaskMan::FindTaskOrFirst(const std::string& guid, uint8_t role) {
  if (CP2PTransmitTask* task = FindTask(guid, role)) return task;
  TaskMap& tasks = tasksOf(role);
  return tasks.empty() ? nullptr : tasks.begin()->second.get();
}

bool CP2PTransmitTaskMan::GetTaskRole(const std::string& guid, uint8_t& role) const {
  auto it = roles_.find(guid);
  if (it == roles_.end()) return false;
  role = it->second;
  return true;
}

bool CP2PTransmitTaskMan::GetTaskPeer(const std::string& guid, uint8_t role, uint32_t& peer) {
  CP2PTransmitTask* task = FindTask(guid, role);
  if (!task) return false;
  peer = task->peer();
  return true;
}

// True both for a peer never indexed and for one left with an empty set.
bool CP2PTransmitTaskMan::PeerHasNoTask(uint32_t peer, uint8_t role) const {
  const auto& peers = role ? senderPeers_ : receiverPeers_;
  auto it = peers.find(peer);
  return it == peers.end() || it->second.empty();
}

// The byte count arrives split in two 32-bit halves: high 1 and low 5 give 4294967301.
void CP2PTransmitTaskMan::UpdateTaskProgressFrmMxChan(const std::string& guid, uint32_t low, uint32_t high) {
  uint8_t role = 0;
  if (!GetTaskRole(guid, role)) {
    P2PLog::Write(kP2PInfo, "[CP2PTransmitTaskMan::UpdateTaskProgressFrmMxChan]Not find transmit task role!(%s)",
                  guid.c_str());
    return;
  }
  CP2PTransmitTask* task = FindTask(guid, role);
  if (!task) {
    P2PLog::Write(kP2PError, "[CP2PTransmitTaskMan::UpdateTaskProgressFrmMxChan]Not find transmit task(%s)!",
                  guid.c_str());
    return;
  }
  task->AddProgress((uint64_t{high} << 32) | low);
}

void CP2PTransmitTaskMan::UpdateTaskResumeProgressFrmMxChan(const std::string& guid, uint32_t low, uint32_t high) {
  uint8_t role = 0;
  if (!GetTaskRole(guid, role)) {
    P2PLog::Write(kP2PWarn, "[CP2PTransmitTaskMan::UpdateTaskResumeProgressFrmMxChan]Not find transmit task role!(%s)",
                  guid.c_str());
    return;
  }
  CP2PTransmitTask* task = FindTask(guid, role);
  if (!task) {
    P2PLog::Write(kP2PError, "[CP2PTransmitTaskMan::UpdateTaskResumeProgressFrmMxChan]Not find transmit task(%s)!",
                  guid.c_str());
    return;
  }
  task->SetResumeProgress((uint64_t{high} << 32) | low);
}

// Adding zero bytes leaves the counters as they are but restarts the task's no-data and ghost
// clocks.
void CP2PTransmitTaskMan::ResetTaskNodataClock(const std::string& guid, uint8_t role) {
  if (CP2PTransmitTask* task = FindTask(guid, role)) task->AddProgress(0);
}

// Overwrites the level, resume base, completed size and file count, and pieces; a missing task is
// only logged.
void CP2PTransmitTaskMan::UpdateTransmitTaskBaseInform(const std::string& guid, uint8_t role, uint32_t level,
                                                       uint64_t resumeBase, uint64_t fullDoneSize,
                                                       uint32_t fullDoneFiles,
                                                       const std::vector<TorrentUnitWire>& pieces) {
  CP2PTransmitTask* task = FindTask(guid, role);
  if (!task) {
    P2PLog::Write(kP2PError, "[CP2PTransmitTaskMan::UpdateTransmitTaskBaseInform](%s)Not find transmit guid(%s)!",
                  RoleText(role), guid.c_str());
    return;
  }
  task->SetLevel(level);
  task->description().resumeBase = resumeBase;
  task->SetFullDoneSize(fullDoneSize);
  task->SetFullDoneFiles(fullDoneFiles);
  task->SetPieces(pieces);
}

void CP2PTransmitTaskMan::MxChanCommitTransmitTask(const std::string& guid, uint16_t chan, uint8_t role) {
  CP2PTransmitTask* task = FindTask(guid, role);
  if (!task) {
    P2PLog::Write(kP2PError, "[CP2PTransmitTaskMan::MxChanCommitTransmitTask]Not find transmit task(%s)!",
                  guid.c_str());
    return;
  }
  task->MxChanCommitTransmitTask(chan);
}

// Applies the channel's uncommit to every committable task of that role.
void CP2PTransmitTaskMan::UncommitChanTasks(uint16_t chan, uint8_t role) {
  // Uncommitting reports to the host, which may remove tasks: a snapshot of
  // GUIDs, each looked up again.
  std::vector<std::string> guids;
  for (const auto& [guid, task] : tasksOf(role)) guids.push_back(guid);
  for (const std::string& guid : guids) {
    CP2PTransmitTask* task = FindTask(guid, role);
    // An ended run is not reported as waiting again.
    if (task && task->Committable()) task->MxChanUncommitTransmitTask(chan);
  }
}

// Decided by Committable, so a commit-ready task counts even before any channel has committed it.
bool CP2PTransmitTaskMan::HasCommittedSenderTask(uint32_t peer) const {
  for (const auto& [guid, task] : senderTasks_) {
    if (task->peer() == peer && task->Committable()) return true;
  }
  return false;
}

// commitMap_ is rebuilt on every call, so the returned reference holds only until the next call.
const std::map<std::string, TaskCommitParam>& CP2PTransmitTaskMan::GetCommitTasks(uint8_t role, uint32_t peer) {
  commitMap_.clear();
  for (const auto& [guid, task] : tasksOf(role)) {
    // A finished or failed task is never committed again, even while the
    // host keeps it.
    if (task->peer() == peer && task->Committable()) {
      commitMap_[guid] = task->BuildCommitParam();
    }
  }
  return commitMap_;
}

}  // namespace protocol::p2p
