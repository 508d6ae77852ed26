/*
 * Turns upload, download and alive check requests into ImDataServiceTask objects and routes server
 * answers back to them. Each task is indexed by id in tasks_, by key in the multimap tasksByKey_
 * (the file name, or the URL for alive checks), and by worker guid in guids_. Handlers from the
 * form table find the task by key and task id text or by guid, notify the watchers and finish it.
 * Finished tasks are stopped, unlinked and parked in finished_. They are destroyed only when the
 * posted kDeleteMessage is handled, not inside the call that finished them.
 */
#include "services/imdata/im_data_service.h"

#include <cerrno>
#include <cstdlib>

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "services/imdata/im_data_service_task.h"
#include "services/imdata/im_data_service_task_worker.h"

namespace protocol::imdatasv {
namespace {

constexpr int kInfo = 1;
constexpr int kWarn = 2;
constexpr int kError = 3;
// The server's success code; any other resCode counts as a failure.
constexpr uint16_t kOk = 200;

int Int(size_t n) { return static_cast<int>(n); }

// Log text only: BID 5 and FldID 7 give <ScreenShot BID="5" FldID="7" />.
std::string ScreenShotXml(uint32_t bid, uint32_t fldId) {
  return "<ScreenShot BID=\"" + std::to_string(bid) + "\" FldID=\"" + std::to_string(fldId) + "\" />";
}

// The 404 window: the first four retry periods added up.
uint32_t NotFoundWindowMs() {
  uint32_t sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += ImDataServiceTask::kRetryPeriodsMs[i];
  return sum;
}

}  // namespace

const FormTable<CImDataService>& CImDataService::GetFormTable() {
  using T = FormTable<CImDataService>;
  // Built once on first use; each row binds a URI to its handler, and fpt_fun_vc marks the list
  // answer, whose handler takes no link.
  static const T table{
      T::row<fpt_fun_vcc, &CImDataService::OnUploadRes>(kUriUploadRes),
      T::row<fpt_fun_vcc, &CImDataService::OnDownloadRes>(kUriDownloadRes),
      T::row<fpt_fun_vcc, &CImDataService::OnAliveCheckRes>(kUriAliveCheckRes),
      T::row<fpt_fun_vcc, &CImDataService::OnUdpDataLinkdLoginRes>(kUriUdpLoginRes),
      T::row<fpt_fun_vcc, &CImDataService::OnTcpDataLinkdLoginRes>(kUriTcpLoginRes),
      T::row<fpt_fun_vcc, &CImDataService::OnUdpTransmitDataAck>(kUriTransmitAck),
      T::row<fpt_fun_vcc, &CImDataService::OnUdpTransmitData>(kUriTransmitData),
      T::row<fpt_fun_vcc, &CImDataService::OnTransmitFinishRes>(kUriTransmitFinish),
      T::row<fpt_fun_vc, &CImDataService::OnGetDataLinkd>(kUriLinkdListRes),
  };
  return table;
}

// Text after the last slash: ".../a/b.png" gives "b.png", a URL without a slash is its own key,
// and one ending in a slash gives "".
std::string CImDataService::FileKey(const std::string& url) {
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Accepts 1 to 10 decimal digits that fit in 32 bits: "4294967295" passes, while "4294967296",
// "12a" and "" fail; on failure id is left unchanged.
bool CImDataService::ParseTaskId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (errno != 0 || value > 0xFFFFFFFFul) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

// Ids start from the Unix time in seconds; AddTask pre-increments, so the first task gets that
// value plus one.
CImDataService::CImDataService(WinEventHandler* eventHandler, WinDataHandler* dataHandler, uint32_t proxy)
    : eventHandler_(eventHandler),
      dataHandler_(dataHandler),
      proxy_(proxy),
      taskIdCounter_(static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000)),
      window_(hostloop::CreateMessageWindow(this)) {}

CImDataService::~CImDataService() {
  Reset();
  hostloop::DestroyWindow(window_);
}

// Kept for FillRequestHeader, which copies cookie, value and uid into every request header.
void CImDataService::Init(uint32_t uid, uint32_t isp, const std::string& cookie, uint32_t value) {
  uid_ = uid;
  isp_ = isp;
  cookie_ = cookie;
  value_ = value;
  ModuleLog::Write(kInfo, "[CImDataService::%s] UID=%d", "protocol::imdatasv::CImDataService::Init",
                   static_cast<int>(uid));
}

void CImDataService::ClearTasks() {
  // Each task is stopped before any is deleted: a worker's destructor touches only its own task.
  for (auto& [id, entry] : tasks_) entry.task->Stop();
  // Clearing the map deletes the tasks at once, not through the deferred message.
  tasks_.clear();
  tasksByKey_.clear();
  finished_.clear();
}

void CImDataService::Reset() {
  uid_ = 0;
  cookie_.clear();
  value_ = 0;
  ClearTasks();
  removalQueue_.clear();
  masterMap_.clear();
  slaveMap_.clear();
  ModuleLog::Write(kInfo, "[CImDataService::%s] Reset OK", "protocol::imdatasv::CImDataService::Reset");
}

void CImDataService::GetAllDataLinkd() {
  GetMasterDataLinkd();
  GetSlaveDataLinkd();
}

void CImDataService::GetMasterDataLinkd() {
  ImDataLinkdListReq req;
  req.isMaster = 1;
  im::SendOnLink(link_, kUriLinkdListReq, req);
  ModuleLog::Write(kInfo, "[CImDataService::%s] Get Master Datalinkd", "protocol::imdatasv::CImDataService::GetMasterDataLinkd");
}

void CImDataService::GetSlaveDataLinkd() {
  // Reset so the answer to this request is accepted: OnGetDataLinkd takes only the first slave
  // list after each request.
  slaveReceived_ = false;
  ImDataLinkdListReq req;
  req.isMaster = 0;
  // The slave request goes out twice on the injected UDP sender; without a sender nothing is sent,
  // though the flag is still reset.
  if (udpLinkSender_) {
    udpLinkSender_(kUriLinkdListReq, req);
    udpLinkSender_(kUriLinkdListReq, req);
  }
  ModuleLog::Write(kInfo, "[CImDataService::%s] Get Slave Datalinkd", "protocol::imdatasv::CImDataService::GetSlaveDataLinkd");
}

// An injected source wins over random_.
uint32_t CImDataService::NextRandom() { return randomSource_ ? randomSource_() : static_cast<uint32_t>(random_()); }

void CImDataService::FillRequestHeader(DataLinkdReqHeader& header) const {
  header.cookie = cookie_;
  header.value = value_;
  header.uid = uid_;
}

void CImDataService::NotifyUploaded(bool failed, const ImageTransferResult& result) {
  forEachWatcher2(watchers_, &IDataServiceWatcher::OnImageUploaded, failed, result);
}

void CImDataService::NotifyDownloaded(bool failed, const ImageTransferResult& result) {
  forEachWatcher2(watchers_, &IDataServiceWatcher::OnImageDownloaded, failed, result);
}

void CImDataService::NotifyAlive(bool alive, const ImageAliveResult& result) {
  forEachWatcher2(watchers_, &IDataServiceWatcher::OnImageAliveChecked, alive, result);
}

void CImDataService::UploadToServer(const ImageTransferRequest& request, const ScreenShotInfo& info) {
  ModuleLog::Write(kInfo, "[CImDataService::%s] Request (URL=%s, File=%s, Size=%d, XML=%s)",
                   "protocol::imdatasv::CImDataService::UploadToServer", request.url.c_str(), request.file.c_str(),
                   Int(request.data.size()), ScreenShotXml(info.BID, info.FldID).c_str());
  // Uploads and downloads are keyed by file name; their answers are looked up by the FileKey of
  // their URL.
  AddTask(kTypeUpload, request.file, request.url, request.file, request.data, request.context, 0);
}

void CImDataService::DownloadFromServer(const ImageTransferRequest& request, const ScreenShotMsgInfo& info) {
  ModuleLog::Write(kInfo, "[CImDataService::%s] Request (URL=%s, File=%s, XML=%s)",
                   "protocol::imdatasv::CImDataService::DownloadFromServer", request.url.c_str(), request.file.c_str(),
                   ScreenShotXml(info.BID, info.FldID).c_str());
  // The message time is kept for GetTimeCostAndImageAge; 0 means none.
  AddTask(kTypeDownload, request.file, request.url, request.file, std::string(), request.context, info.msgTime);
}

void CImDataService::CheckAlive(const ImageCheckRequest& request) {
  ModuleLog::Write(kInfo, "[CImDataService::%s] Check (URL=%s)", "protocol::imdatasv::CImDataService::CheckAlive",
                   request.url.c_str());
  AddTask(kTypeAlive, request.url, request.url, std::string(), std::string(), request.context, 0);
}

void CImDataService::AddTask(uint32_t type, const std::string& key, const std::string& url, const std::string& file,
                             const std::string& data, const std::string& context, int64_t msgTime) {
  const uint32_t id = ++taskIdCounter_;
  DataTaskEntry& entry = tasks_[id];
  entry.id = id;
  entry.key = key;
  entry.task = std::make_unique<ImDataServiceTask>(this, type, id, url, file, data, context);
  entry.msgTime = msgTime;
  // tick marks the start for the 404 window and for the time-used report.
  entry.tick = hostloop::GetTickCount();
  // A multimap: several tasks may share a key, and answers pick among them by task id.
  tasksByKey_.emplace(key, id);
  ImDataServiceTask* task = entry.task.get();
  task->Start();
  // Queued removals are processed after each new task starts.
  RemoveOutDateTask();
}

void CImDataService::RemoveOutDateTask() {
  std::vector<uint32_t> queued;
  // Swapped into a local so the loop walks its own list; ids already gone are skipped by
  // FinishTask but still counted in the log.
  queued.swap(removalQueue_);
  for (uint32_t id : queued) FinishTask(id);
  ModuleLog::Write(kInfo, "[CImDataService::%s] Remove %d task out of date",
                   "protocol::imdatasv::CImDataService::RemoveOutDateTask", Int(queued.size()));
}

void CImDataService::FinishTask(uint32_t id) {
  auto it = tasks_.find(id);
  // Unknown ids are ignored, so finishing a task twice does nothing.
  if (it == tasks_.end()) return;
  // Only the index entry holding this id goes; other tasks with the same key stay findable.
  for (auto k = tasksByKey_.lower_bound(it->second.key); k != tasksByKey_.end() && k->first == it->second.key; ++k) {
    if (k->second == id) {
      tasksByKey_.erase(k);
      break;
    }
  }
  std::unique_ptr<ImDataServiceTask> task = std::move(it->second.task);
  tasks_.erase(it);
  // With its guids unmapped, later transmit messages for the task log "Task not found".
  for (const std::string& guid : task->guids()) guids_.erase(guid);
  task->Stop();
  finished_.push_back(std::move(task));
  // One message per batch: it is posted only when finished_ goes from empty to one entry, and
  // WndProc empties it again.
  if (finished_.size() == 1) hostloop::PostMessageW(window_, kDeleteMessage, 0, 0);
}

intptr_t CImDataService::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg != kDeleteMessage) return 0;
  std::vector<std::unique_ptr<ImDataServiceTask>> doomed;
  // The swapped-out tasks are destroyed when doomed goes out of scope.
  doomed.swap(finished_);
  return 0;
}

ImDataServiceTask* CImDataService::findTask(uint32_t id) const {
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : it->second.task.get();
}

std::vector<uint32_t> CImDataService::taskIds() const {
  std::vector<uint32_t> ids;
  for (const auto& [id, entry] : tasks_) ids.push_back(id);
  return ids;
}

std::vector<uint32_t> CImDataService::IdsOfKey(const std::string& key) const {
  std::vector<uint32_t> ids;
  auto [from, to] = tasksByKey_.equal_range(key);
  for (auto it = from; it != to; ++it) ids.push_back(it->second);
  return ids;
}

uint32_t CImDataService::MatchTask(const std::string& key, const std::string& taskIdText) const {
  uint32_t wanted = 0;
  // 0 means no match, both for unparsable text and for an id not among the key's tasks.
  if (!ParseTaskId(taskIdText, wanted)) return 0;
  for (uint32_t id : IdsOfKey(key)) {
    if (id == wanted) return id;
  }
  return 0;
}

void CImDataService::OnUploadRes(ImDataUploadRes& res, LinkBase*) {
  const char* fn = "protocol::imdatasv::CImDataService::OnUploadRes";
  const std::string key = FileKey(res.url);
  // An answer for an unknown key is only logged; no watcher hears of it.
  if (IdsOfKey(key).empty()) {
    ModuleLog::Write(kError, "[CImDataService::%s] Task not found! Task URL(%s)", fn, res.url.c_str());
    return;
  }
  ModuleLog::Write(kInfo, "[CImDataService::%s] Response (RC=%d)", fn, static_cast<int>(res.resCode));
  StatTroubleData(kUriUploadRes, res);
  ImageTransferResult result{res.url, key, std::string(), std::string()};
  bool failed = res.resCode != kOk;
  if (const uint32_t id = MatchTask(key, res.taskId)) {
    // The id came from tasksByKey_, which FinishTask keeps in step with tasks_.
    const ImDataServiceTask& task = *findTask(id);
    // Copied before FinishTask moves the task out of tasks_.
    result = ImageTransferResult{task.url(), task.file(), std::string(), task.context()};
    FinishTask(id);
  } else {
    // With no matching id the watchers still hear of it, as a failure carrying the response's URL
    // and key, and no task is finished.
    uint32_t shown = 0;
    ParseTaskId(res.taskId, shown);
    ModuleLog::Write(kError, "[CImDataService::%s] No matching task id(%u)", fn, shown);
    failed = true;
  }
  NotifyUploaded(failed, result);
}

void CImDataService::OnDownloadRes(ImDataDownloadRes& res, LinkBase*) {
  const char* fn = "protocol::imdatasv::CImDataService::OnDownloadRes";
  const std::string key = FileKey(res.url);
  const std::vector<uint32_t> ids = IdsOfKey(key);
  if (ids.empty()) {
    ModuleLog::Write(kError, "[CImDataService::%s] Task not found! Task URL(%s)", fn, res.url.c_str());
    return;
  }
  ModuleLog::Write(kInfo, "[CImDataService::%s] Response (RC=%d), Image size=%d", fn, static_cast<int>(res.resCode),
                   Int(res.data.size()));
  if (res.resCode == ImDataServiceTask::kNotFound) {
    // Unsigned subtraction stays correct across a tick counter wrap; the window counts from the
    // earliest task still indexed under this key.
    const uint32_t elapsed = hostloop::GetTickCount() - tasks_.at(ids.front()).tick;
    // A 404 inside the window is dropped without notice and the task keeps running; after the
    // window, the 404 is reported as a failure.
    if (elapsed <= NotFoundWindowMs()) return;
  }
  StatTroubleData(kUriDownloadRes, res);
  ImageTransferResult result{res.url, key, std::string(), std::string()};
  bool failed = res.resCode != kOk;
  if (const uint32_t id = MatchTask(key, res.taskId)) {
    const ImDataServiceTask& task = *findTask(id);
    result = ImageTransferResult{task.url(), task.file(), std::string(), task.context()};
    FinishTask(id);
  } else {
    uint32_t shown = 0;
    ParseTaskId(res.taskId, shown);
    ModuleLog::Write(kError, "[CImDataService::%s] No matching task id(%u)", fn, shown);
    failed = true;
  }
  // Moved, not copied: an image can be megabytes.
  result.data = std::move(res.data);
  NotifyDownloaded(failed, result);
}

void CImDataService::OnAliveCheckRes(ImDataAliveCheckRes& res, LinkBase*) {
  const char* fn = "protocol::imdatasv::CImDataService::OnAliveCheckRes";
  // Alive checks are keyed by the whole URL, and the answer's task id is a number, compared
  // directly.
  const std::vector<uint32_t> ids = IdsOfKey(res.url);
  if (ids.empty()) {
    ModuleLog::Write(kError, "[CImDataService::%s] Task not found! Task URL(%s)", fn, res.url.c_str());
    return;
  }
  ImageAliveResult result;
  // If no id matches, the result stays empty, yet the watchers still receive the server's alive
  // flag.
  for (uint32_t id : ids) {
    if (id != res.taskId) continue;
    const ImDataServiceTask& task = *findTask(id);
    result = ImageAliveResult{task.url(), task.context()};
    FinishTask(id);
    break;
  }
  ModuleLog::Write(kInfo, "[CImDataService::%s] Image alive=%s, url=%s", fn, res.alive ? "Yes" : "No",
                   result.url.c_str());
  NotifyAlive(res.alive != 0, result);
}

// Callers choose the level logged for an unknown guid; a known guid whose task is gone always logs
// an error.
ImDataServiceTask* CImDataService::TaskOfGuid(const std::string& guid, const char* fn, int missingLevel) const {
  auto it = guids_.find(guid);
  if (it == guids_.end()) {
    ModuleLog::Write(missingLevel, "[CImDataService::%s] Task not found!", fn);
    return nullptr;
  }
  ImDataServiceTask* task = findTask(it->second);
  if (!task) ModuleLog::Write(kError, "[CImDataService::%s] Task not found! Id(%d)", fn, static_cast<int>(it->second));
  return task;
}

void CImDataService::OnUdpDataLinkdLoginRes(CImDataServicePacket& res, LinkBase*) {
  if (ImDataServiceTask* task = TaskOfGuid(res.guid, "protocol::imdatasv::CImDataService::OnUdpDataLinkdLoginRes", kError)) {
    task->OnUdpDataLinkdLoginRes(res.guid);
  }
}

void CImDataService::OnTcpDataLinkdLoginRes(CImDataServicePacket& res, LinkBase*) {
  if (ImDataServiceTask* task = TaskOfGuid(res.guid, "protocol::imdatasv::CImDataService::OnTcpDataLinkdLoginRes", kError)) {
    task->OnTcpDataLinkdLoginRes(res.guid);
  }
}

void CImDataService::OnUdpTransmitDataAck(CImDataServicePacket& res, LinkBase*) {
  if (ImDataServiceTask* task = TaskOfGuid(res.guid, "protocol::imdatasv::CImDataService::OnUdpTransmitDataAck", kError)) {
    task->OnTransmitAck(res.guid, res.value);
  }
}

void CImDataService::OnUdpTransmitData(ImDataTransmitData& res, LinkBase*) {
  const char* fn = "protocol::imdatasv::CImDataService::OnUdpTransmitData";
  ImDataServiceTask* task = TaskOfGuid(res.guid, fn, kError);
  if (!task) return;
  task->OnTransmitData(res.guid, res.seq, res.innerUri, res.payload);
  // Only downloads finish here; other task types just pass the data on.
  if (task->type() != kTypeDownload) return;
  // A download ends once it has its data or has retried 4 times: with retryCount 4 and nothing
  // received, it ends as a failure.
  if (!task->received() && task->retryCount() < 4) return;
  ModuleLog::Write(kInfo, "[CImDataService::%s] Receive Done, ResCode=%d, Image size=%d, url=%s", fn,
                   static_cast<int>(task->resCode()), Int(task->data().size()), task->url().c_str());
  StatUdpTroubleData(*task);
  const bool failed = !(task->received() && task->resCode() == kOk);
  // Built before FinishTask unlinks the task; the data is copied only on success.
  const ImageTransferResult result{task->url(), task->file(), failed ? std::string() : task->data(), task->context()};
  FinishTask(task->id());
  NotifyDownloaded(failed, result);
}

void CImDataService::OnTransmitFinishRes(ImDataTransmitFinish& res, LinkBase*) {
  const char* fn = "protocol::imdatasv::CImDataService::OnTransmitFinishRes";
  ImDataServiceTask* task = TaskOfGuid(res.guid, fn, kWarn);
  if (!task) return;
  const CImDataServiceTaskWorker* worker = task->worker(res.guid);
  // Only a task whose worker for this guid uploads over UDP finishes here; anything else is logged
  // and the task stays.
  if (task->type() != kTypeUpload || !worker || !worker->overUdp()) {
    ModuleLog::Write(kWarn, "[CImDataService::%s] Finish for no UDP upload, Id(%d)", fn, static_cast<int>(task->id()));
    return;
  }
  task->setResCode(res.resCode);
  StatUdpTroubleData(*task);
  const ImageTransferResult result{task->url(), task->file(), std::string(), task->context()};
  FinishTask(task->id());
  NotifyUploaded(res.resCode != kOk, result);
  ModuleLog::Write(kInfo, "[CImDataService::%s] Send done, rescode(%d), url(%s)", fn, static_cast<int>(res.resCode),
                   result.url.c_str());
}

void CImDataService::OnGetDataLinkd(ImDataLinkdListRes& res) {
  const char* fn = "protocol::imdatasv::CImDataService::OnGetDataLinkd";
  const bool master = res.isMaster != 0;
  // Every master list replaces the map; a slave list is taken once per GetSlaveDataLinkd call.
  if (!master) {
    if (slaveReceived_) {
      ModuleLog::Write(kInfo, "[CImDataService::%s] have got slave datalinkd yet", fn);
      return;
    }
    slaveReceived_ = true;
  }
  DataLinkdAddrMap& map = master ? masterMap_ : slaveMap_;
  map.clear();
  for (const DataLinkdAddr& addr : res.addrs) {
    // ip2 stands in for a zero ip; entries with both 0 are skipped, and a repeated ip keeps the
    // ports of its last entry.
    const uint32_t ip = addr.ip != 0 ? addr.ip : addr.ip2;
    if (ip == 0) continue;
    map[ip] = addr.ports;
  }
  ModuleLog::Write(kInfo, "[CImDataService::%s] Get %s DataLinkd counts(%d)", fn, master ? "Master" : "Slave",
                   Int(res.addrs.size()));
  // Each running task's dispatcher for this role gets its own copy of the new map.
  for (auto& [id, entry] : tasks_) entry.task->dispatcher(master).SetAddrMap(map);
}

void CImDataService::GetTimeCostAndImageAge(const std::string& url, uint32_t& timeUsed, uint64_t& age) const {
  const char* fn = "protocol::imdatasv::CImDataService::GetTimeCostAndImageAge";
  // On a shared key, find may return any one of the matching tasks.
  auto key = tasksByKey_.find(FileKey(url));
  if (key == tasksByKey_.end()) {
    ModuleLog::Write(kError, "[CImDataService::%s] Cannot find task. URL(%s)", fn, url.c_str());
    // With no task, timeUsed and age keep whatever the caller passed in.
    return;
  }
  const DataTaskEntry& entry = tasks_.at(key->second);
  // Ticks since AddTask, on the host tick counter.
  timeUsed = hostloop::GetTickCount() - entry.tick;
  const int64_t now = hostloop::UnixTimeMs() / 1000;
  age = 0;
  // Tasks without a message time, such as uploads and alive checks, report age 0.
  if (entry.msgTime == 0) return;
  // A message time ahead of the clock is logged and also gives 0.
  if (entry.msgTime > now) {
    ModuleLog::Write(kError, "[CImDataService::%s] Message time=%d, now=%d", fn, static_cast<int>(entry.msgTime),
                     static_cast<int>(now));
    return;
  }
  // In seconds: now 1000 and msgTime 940 give 60.
  age = static_cast<uint64_t>(now - entry.msgTime);
}

}  // namespace protocol::imdatasv
