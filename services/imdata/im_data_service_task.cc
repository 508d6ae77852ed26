/*
 * Carries one image request (upload, download or alive check) through the data link servers for
 * its owning service. Start tries the master dispatcher first and falls back to the slave. Alive
 * checks go straight over TCP; transfers create one worker per login attempt, each under a fresh
 * guid that the service maps back to this task. One task timer drives RetryDatalinkd, which
 * alternates channels and, after kRetries, queues removal and reports failure. Each worker on UDP
 * gets an idle timer, rearmed by every ack or data packet; when it expires, that worker is dropped
 * and the next retry runs.
 */
#include "services/imdata/im_data_service_task.h"

#include "engine/guid_string.h"
#include "engine/module_log.h"
#include "services/imdata/im_data_packets.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_service_task_worker.h"

namespace protocol::imdatasv {
namespace {

constexpr int kDebug = 0;
constexpr int kInfo = 1;
constexpr int kWarn = 2;
constexpr int kError = 3;
// This is the longest url or file text that Packable accepts; a longer request is given up before
// any login.
constexpr size_t kMaxText = 0xFFFF;

// Any type other than upload or download, including an unknown one, is logged as "Check".
const char* Behavior(uint32_t type) {
  switch (type) {
    case CImDataService::kTypeUpload: return "Upload";
    case CImDataService::kTypeDownload: return "Download";
    default: return "Check";
  }
}

}  // namespace

// Both dispatchers are built up front, flagged master and slave, so every later step can pick
// either one without a null check.
ImDataServiceTask::ImDataServiceTask(CImDataService* service, uint32_t type, uint32_t id, std::string url,
                                     std::string file, std::string data, std::string context)
    : service_(service),
      type_(type),
      id_(id),
      url_(std::move(url)),
      file_(std::move(file)),
      data_(std::move(data)),
      context_(std::move(context)),
      master_(std::make_unique<ImDataDispatcher>(true, this, service)),
      slave_(std::make_unique<ImDataDispatcher>(false, this, service)) {}

// Kills the task timer and each worker idle timer so that none of them fires into the deleted
// task.
ImDataServiceTask::~ImDataServiceTask() {
  KillTaskTimer();
  workers_.clear();
  for (auto& [guid, timer] : workerTimers_) WinTimerRegistry::KillTimer(timer);
  workerTimers_.clear();
}

// Zeroing the handle makes a second kill a no-op and keeps OnTimer from matching a stale id.
void ImDataServiceTask::KillTaskTimer() {
  if (timer_ != 0) WinTimerRegistry::KillTimer(timer_);
  timer_ = 0;
}

// Stops every timer and each worker but keeps the workers, so a task queued for deletion no longer
// acts while it still exists.
void ImDataServiceTask::Stop() {
  KillTaskTimer();
  for (auto& [guid, timer] : workerTimers_) WinTimerRegistry::KillTimer(timer);
  workerTimers_.clear();
  for (auto& [guid, worker] : workers_) worker->Stop();
  master_->KillTimers();
  slave_->KillTimers();
}

// Holds every guid this task has made, in creation order, including those of workers already
// dropped.
const std::vector<std::string>& ImDataServiceTask::guids() const {
  return allGuids_;
}

CImDataServiceTaskWorker* ImDataServiceTask::worker(const std::string& guid) const {
  auto it = workers_.find(guid);
  return it == workers_.end() ? nullptr : it->second.get();
}

size_t ImDataServiceTask::workerCount() const { return workers_.size(); }

bool ImDataServiceTask::Packable() const { return url_.size() <= kMaxText && file_.size() <= kMaxText; }

// Queues removal before reporting failure, so the service drops the task even though the caller
// just returns.
void ImDataServiceTask::GiveUp(const char* why, int level) {
  ModuleLog::Write(level, "[ImDataServiceTask::%s] %s", "protocol::imdatasv::ImDataServiceTask::Start", why);
  service_->QueueRemoval(id_);
  RespFailToUI();
}

void ImDataServiceTask::Start() {
  ModuleLog::Write(kInfo, "[ImDataServiceTask::%s] Request (Type=%d, Task=%d)",
                   "protocol::imdatasv::ImDataServiceTask::Start", static_cast<int>(type_), static_cast<int>(id_));
  // Resets the retry state so that the first timer uses kRetryPeriodsMs[0] and retries alternate
  // away from the channel chosen here.
  retryCount_ = 0;
  useMaster_ = true;
  if (!Packable()) {
    GiveUp("Request cannot be packed!", kError);
    return;
  }
  bool started = false;
  // An alive check uses no worker: it picks the master if that has an address, otherwise the
  // slave, then connects over TCP and sends the request directly.
  if (type_ == CImDataService::kTypeAlive) {
    aliveCheck_ = true;
    ImDataDispatcher* chosen = nullptr;
    if (master_->CheckAddr()) {
      chosen = master_.get();
    } else if (slave_->CheckAddr()) {
      chosen = slave_.get();
      useMaster_ = false;
    }
    if (chosen) {
      chosen->RandomSelectAddr();
      chosen->ConnectTcp();
      SendAliveCheck(*chosen, 0);
      started = true;
    }
  } else if (LoginMasterDataLinkd()) {
    started = true;
  } else {
    // useMaster_ false records that the first attempt went to the slave, which reverses the
    // alternation in RetryDatalinkd.
    useMaster_ = false;
    started = LoginSlaveDataLinkd();
  }
  if (!started) {
    GiveUp("No datalinkd address is got!", kWarn);
    return;
  }
  // The retry timer is armed only after an attempt has started; a task that gave up has no timer.
  timer_ = WinTimerRegistry::SetTimer(kRetryPeriodsMs[0], this);
}

void ImDataServiceTask::SendAliveCheck(ImDataDispatcher& dispatcher, uint32_t retryCount) {
  ImDataAliveCheckReq req;
  service_->FillRequestHeader(req);
  req.retryCount = static_cast<uint16_t>(retryCount);
  req.taskId = id_;
  req.url = url_;
  dispatcher.SendTcp(kUriAliveCheckReq, req);
}

// Each attempt gets a fresh guid. roleGuids_ keeps only the latest guid per channel (0 master, 1
// slave), while allGuids_ and the service's guid map keep them all. The worker is stored under its
// guid before Start, so answers can be routed to it.
bool ImDataServiceTask::Login(bool master) {
  const std::string guid = MakeGuidString();
  roleGuids_[master ? 0 : 1] = guid;
  allGuids_.push_back(guid);
  service_->MapGuid(guid, id_);
  auto worker = std::make_unique<CImDataServiceTaskWorker>(guid, this, master ? master_.get() : slave_.get());
  worker->SetParams(service_->uid(), service_->cookie(), type_, url_, file_, data_, context_, retryCount_);
  CImDataServiceTaskWorker* made = worker.get();
  workers_[guid] = std::move(worker);
  ModuleLog::Write(kInfo,
                   master ? "[ImDataServiceTask::%s] Try to login, master channel, url(%s)"
                          : "[ImDataServiceTask::%s] Try to login, slave channel, url(%s)",
                   master ? "protocol::imdatasv::ImDataServiceTask::LoginMasterDataLinkd"
                          : "protocol::imdatasv::ImDataServiceTask::LoginSlaveDataLinkd",
                   url_.c_str());
  return made->Start();
}

void ImDataServiceTask::OnTimer(uint32_t id) {
  // Timer id 0 is skipped because timer_ holds 0 while unarmed and must never match it.
  if (id == 0) return;
  if (id == timer_) {
    RetryDatalinkd();
    return;
  }
  for (const auto& [guid, timer] : workerTimers_) {
    if (timer == id) {
      // The guid is copied because DropWorker erases the map entry that the loop binding refers
      // to.
      const std::string dropped = guid;
      DropWorker(dropped);
      return;
    }
  }
}

// With useMaster_ true, retry 1 goes to the slave, retry 2 to the master, and so on; with
// useMaster_ false the order is reversed. The period comes from kRetryPeriodsMs[retryCount_] until
// retryCount_ reaches kRetries.
void ImDataServiceTask::RetryDatalinkd() {
  KillTaskTimer();
  ++retryCount_;
  if (retryCount_ < kRetries) {
    timer_ = WinTimerRegistry::SetTimer(kRetryPeriodsMs[retryCount_], this);
    const bool master = retryCount_ % 2 == 0 ? useMaster_ : !useMaster_;
    if (aliveCheck_ && type_ == CImDataService::kTypeAlive) {
      ImDataDispatcher& d = dispatcher(master);
      d.DestroyTcpConn();
      // With no address, it returns with the timer already armed, so the next tick tries again.
      if (!d.RandomSelectAddr()) return;
      d.ConnectTcp();
      SendAliveCheck(d, retryCount_);
    } else {
      // Earlier workers stay in workers_, so a slower previous login can still answer.
      Login(master);
    }
    return;
  }
  ModuleLog::Write(kWarn, "[ImDataServiceTask::%s] Task out date!", "protocol::imdatasv::ImDataServiceTask::RetryDatalinkd");
  // Later packets for these guids find no worker.
  workers_.clear();
  for (auto& [guid, timer] : workerTimers_) WinTimerRegistry::KillTimer(timer);
  workerTimers_.clear();
  // Removal is queued, observers get the failure, and then fresh master and slave lists are
  // requested for later tasks.
  service_->QueueRemoval(id_);
  RespFailToUI();
  service_->GetAllDataLinkd();
}

// Only a worker that already has an idle timer is rearmed; the old timer is killed before a new
// full period starts.
void ImDataServiceTask::RearmWorkerTimer(const std::string& guid) {
  auto it = workerTimers_.find(guid);
  if (it == workerTimers_.end()) return;
  WinTimerRegistry::KillTimer(it->second);
  it->second = WinTimerRegistry::SetTimer(kWorkerIdleMs, this);
}

// Dropping an idle worker counts as one retry step, so it advances retryCount_ just as the task
// timer does.
void ImDataServiceTask::DropWorker(const std::string& guid) {
  workers_.erase(guid);
  auto it = workerTimers_.find(guid);
  if (it != workerTimers_.end()) {
    WinTimerRegistry::KillTimer(it->second);
    workerTimers_.erase(it);
  }
  RetryDatalinkd();
}

void ImDataServiceTask::OnLoginRes(const std::string& guid, bool udp) {
  const char* fn = udp ? "protocol::imdatasv::ImDataServiceTask::OnUdpDataLinkdLoginRes"
                       : "protocol::imdatasv::ImDataServiceTask::OnTcpDataLinkdLoginRes";
  auto master = roleGuids_.find(0);
  // Any guid other than the latest master guid, including an older master guid, is logged as
  // "Slave".
  ModuleLog::Write(kInfo, "[ImDataServiceTask::%s] %s channel", fn,
                   master != roleGuids_.end() && master->second == guid ? "Master" : "Slave");
  CImDataServiceTaskWorker* w = worker(guid);
  if (!w) {
    ModuleLog::Write(kInfo, "[ImDataServiceTask::%s] No this guid(%s)", fn, guid.c_str());
    return;
  }
  // The state before the answer lets the idle timer start only on the first successful UDP login;
  // the count check keeps a duplicate answer from leaking a second timer.
  const bool before = w->loggedIn();
  if (udp) {
    w->OnUdpDataLinkdLoginRes();
  } else {
    w->OnTcpDataLinkdLoginRes();
  }
  // The worker's idle timer starts with its UDP login.
  if (!before && w->overUdp() && workerTimers_.count(guid) == 0) {
    workerTimers_[guid] = WinTimerRegistry::SetTimer(kWorkerIdleMs, this);
  }
}

void ImDataServiceTask::OnUdpDataLinkdLoginRes(const std::string& guid) { OnLoginRes(guid, true); }

void ImDataServiceTask::OnTcpDataLinkdLoginRes(const std::string& guid) { OnLoginRes(guid, false); }

void ImDataServiceTask::OnTransmitAck(const std::string& guid, uint32_t seq) {
  CImDataServiceTaskWorker* w = worker(guid);
  if (!w) {
    ModuleLog::Write(kInfo, "[ImDataServiceTask::%s] No this guid(%s)", "protocol::imdatasv::ImDataServiceTask::OnTransmitAck",
                     guid.c_str());
    return;
  }
  // Acks are accepted only for a UDP upload worker, and each accepted ack restarts that worker's
  // idle period.
  if (w->type() != CImDataService::kTypeUpload || !w->overUdp()) {
    ModuleLog::Write(kWarn, "[ImDataServiceTask::%s] Ack for no UDP upload, guid(%s)",
                     "protocol::imdatasv::ImDataServiceTask::OnTransmitAck", guid.c_str());
    return;
  }
  w->OnTransmitAck(seq);
  RearmWorkerTimer(guid);
}

void ImDataServiceTask::OnTransmitData(const std::string& guid, uint32_t seq, uint32_t innerUri,
                                       const std::string& payload) {
  CImDataServiceTaskWorker* w = worker(guid);
  if (!w) {
    ModuleLog::Write(kInfo, "[ImDataServiceTask::%s] No this guid(%s)",
                     "protocol::imdatasv::ImDataServiceTask::OnTransmitData", guid.c_str());
    return;
  }
  // Data is accepted only for a UDP download worker, and each accepted packet restarts that
  // worker's idle period.
  if (w->type() != CImDataService::kTypeDownload || !w->overUdp()) {
    ModuleLog::Write(kWarn, "[ImDataServiceTask::%s] Data for no UDP download, guid(%s)",
                     "protocol::imdatasv::ImDataServiceTask::OnTransmitData", guid.c_str());
    return;
  }
  w->OnTransmitData(seq, innerUri, payload);
  RearmWorkerTimer(guid);
}

void ImDataServiceTask::OnReceiveDone(const std::string& data, uint32_t resCode) {
  ModuleLog::Write(kDebug, "[ImDataServiceTask::%s] Receive done, rescode=%d, url=%s",
                   "protocol::imdatasv::ImDataServiceTask::OnReceiveDone", static_cast<int>(resCode), url_.c_str());
  // kNotFound keeps the existing data_ and marks nothing received; any other code replaces data_.
  // resCode_ is stored in both cases for the statistics record.
  if (resCode == kNotFound) {
    received_ = false;
  } else {
    data_ = data;
    received_ = true;
  }
  resCode_ = resCode;
}

void ImDataServiceTask::RespFailToUI() {
  // An upload failure returns the original data_; a download failure returns empty data; an alive
  // check is reported as not alive and writes no statistics record.
  if (type_ == CImDataService::kTypeUpload) {
    service_->NotifyUploaded(true, ImageTransferResult{url_, file_, data_, context_});
    service_->StatUdpTroubleData(*this);
  } else if (type_ == CImDataService::kTypeDownload) {
    service_->NotifyDownloaded(true, ImageTransferResult{url_, file_, std::string(), context_});
    service_->StatUdpTroubleData(*this);
  } else {
    service_->NotifyAlive(false, ImageAliveResult{url_, context_});
  }
  ModuleLog::Write(kWarn, "[ImDataServiceTask::%s] Task(%d) fail! Behavior(%s), URL(%s)",
                   "protocol::imdatasv::ImDataServiceTask::RespFailToUI", static_cast<int>(id_), Behavior(type_),
                   url_.c_str());
}

// Upload and download requests carry the id text in s4 and s2, which the service matches among the
// entries of the url's key; alive checks carry the numeric taskId. A PackError is logged and
// returns false instead of propagating.
bool ImDataServiceTask::MakeRequest(RequestPacket& packet) const {
  try {
    if (type_ == CImDataService::kTypeUpload) {
      ImDataUploadReq req;
      service_->FillRequestHeader(req);
      req.value = 0;
      req.retryCount = static_cast<uint16_t>(retryCount_);
      req.url = url_;
      req.file = file_;
      req.data = data_;
      req.s4 = idText();
      packet.marshalBody(kUriUploadReq, req);
    } else if (type_ == CImDataService::kTypeAlive) {
      ImDataAliveCheckReq req;
      service_->FillRequestHeader(req);
      req.retryCount = static_cast<uint16_t>(retryCount_);
      req.taskId = id_;
      req.url = url_;
      packet.marshalBody(kUriAliveCheckReq, req);
    } else {
      ImDataDownloadReq req;
      service_->FillRequestHeader(req);
      req.value = 0;
      req.retryCount = static_cast<uint16_t>(retryCount_);
      req.url = url_;
      req.s2 = idText();
      packet.marshalBody(kUriDownloadReq, req);
    }
    return true;
  } catch (const sox::PackError& e) {
    ModuleLog::Write(kError, "[ImDataServiceTask::%s] Task(%u) request not packed: %s",
                     "protocol::imdatasv::ImDataServiceTask::MakeRequest", id_, e.what());
    return false;
  }
}

}  // namespace protocol::imdatasv
