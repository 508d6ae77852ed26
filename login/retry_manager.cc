/*
 * Sends wrapped requests and resends the retried kinds. Each dispatch takes the next task number.
 * Retried dispatches keep a RetryRecord in pending_ under LocalKey and queue a RetryEntry. The
 * one-second retry timer resends due entries, switching route by send count, until the count
 * passes three or the pending copy is gone. The answer path sets the current task, through which
 * UpdateSlotDispatch, UnSlotDispatch and the app-data getters reach that task; app data set before
 * a dispatch belongs to the next task number.
 */
#include "login/retry_manager.h"

#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "udp/fragment_channel.h"
#include "login/request_sender.h"
#include "engine/seconds_clock.h"
#include "login/wrap_request_packet.h"

namespace protocol {
namespace {

constexpr uint32_t kRetryPeriodMs = 1000;
constexpr uint32_t kAutoTaskSweepMs = 10000;
constexpr uint32_t kAutoTaskMaxAge = 601;
// The count of the last send; when a resend would push the count past this, the task is dropped
// instead.
constexpr uint32_t kLastSend = 3;
// Seconds until the next resend, by the count of the send just made.
constexpr uint32_t kDelay[kLastSend + 1] = {2, 4, 6, 6};
// Due offset used when an immediate UDP copy was already sent: the next resend, count 2, comes 4 s
// after dispatch instead of 2.
constexpr uint32_t kImmediateUdpDelay = 4;
constexpr const char* kRetryHandlerName = "protocol::CImRetryManager::__RetryHandler";

CImRetryManager* g_instance = nullptr;

const char* VariantName(int variant) {
  // Indexed by the Variant value, so this order must follow the enum's order.
  static constexpr const char* kNames[] = {"SlotDispatch", "SlotDispatch2", "SlotDispatchAuto", "SlotDispatchAuto2"};
  return kNames[variant];
}

uint8_t RouteOfCount(uint32_t count) {
  // Count 0 (the first send) and count 3 (the last) go over TCP; counts 1 and 2 go as UDP
  // fragments.
  return count == 0 || count == kLastSend ? PCS_WrapRequest::kRouteTcp : PCS_WrapRequest::kRouteUdp;
}

}  // namespace

// nextTask_ is declared before connectionFirstTask_, so it is initialized first and the copy reads
// the seeded value. Task numbers start at the wall-clock seconds at construction.
CImRetryManager::CImRetryManager()
    : nextTask_(UnixSeconds()),
      connectionFirstTask_(nextTask_),
      autoTaskTimer_(this, &CImRetryManager::__AutoTaskSweep),
      retryTimer_(this, &CImRetryManager::__RetryHandler) {
  // Both timers run from construction on; no start call is needed.
  autoTaskTimer_.restart(kAutoTaskSweepMs);
  retryTimer_.restart(kRetryPeriodMs);
}

CImRetryManager::~CImRetryManager() {
  retryTimer_.stopTimer();
  autoTaskTimer_.stopTimer();
  if (g_instance == this) g_instance = nullptr;
}

CImRetryManager* CImRetryManager::Instance() { return g_instance; }

void CImRetryManager::SetInstance(CImRetryManager* manager) { g_instance = manager; }

// For example, task 42 gives "###42###". pending_ is keyed by this string, and each retry entry
// finds its record through it.
std::string CImRetryManager::LocalKey(uint32_t task) { return "###" + std::to_string(task) + "###"; }

bool CImRetryManager::Marshal(uint32_t uri, const sox::Marshallable& packet, std::string& payload) {
  try {
    payload = sox::PacketToString(packet);
    return true;
  } catch (const sox::PackError& e) {
    // The uri is printed as its upper bits and its low byte, so 513 shows as "2|1".
    ModuleLog::Write(3, "CImRetryManager: uri:%u|%u cannot be marshalled: %s", uri >> 8, uri & 0xff, e.what());
    return false;
  }
}

bool CImRetryManager::MarshalForDispatch(uint32_t uri, const sox::Marshallable& packet, std::string& payload) {
  if (Marshal(uri, packet, payload)) return true;
  // The request is dropped; its app data must not pass to the next dispatch.
  appData_.erase(nextTask_);
  return false;
}

bool CImRetryManager::SlotDispatch(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                                   uint32_t svid) {
  return DispatchPacket(Variant::kSlotDispatch, uri, packet, ids, svid);
}

bool CImRetryManager::SlotDispatch(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid) {
  return SlotDispatch(uri, packet, std::vector<uint32_t>{id}, svid);
}

bool CImRetryManager::SlotDispatch2(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                                    uint32_t svid) {
  return DispatchPacket(Variant::kSlotDispatch2, uri, packet, ids, svid);
}

bool CImRetryManager::SlotDispatch2(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid) {
  return SlotDispatch2(uri, packet, std::vector<uint32_t>{id}, svid);
}

bool CImRetryManager::SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet,
                                       const std::vector<uint32_t>& ids, uint32_t svid) {
  PERF_SCOPE("protocol::CImRetryManager::SlotDispatchAuto");
  return DispatchPacket(Variant::kSlotDispatchAuto, uri, packet, ids, svid);
}

bool CImRetryManager::SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid) {
  return SlotDispatchAuto(uri, packet, std::vector<uint32_t>{id}, svid);
}

bool CImRetryManager::SlotDispatchAuto(uint32_t uri, const std::string& body, const std::vector<uint32_t>& ids,
                                       uint32_t svid, uint32_t flags) {
  return DispatchWithRetry(Variant::kSlotDispatchAuto, uri, body, ids, svid, flags);
}

bool CImRetryManager::SlotDispatchAuto2(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                                        uint32_t svid) {
  return DispatchPacket(Variant::kSlotDispatchAuto2, uri, packet, ids, svid);
}

bool CImRetryManager::SlotDispatchAuto2(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid) {
  return SlotDispatchAuto2(uri, packet, std::vector<uint32_t>{id}, svid);
}

bool CImRetryManager::SlotDispatchTCP(uint32_t uri, const sox::Marshallable& packet,
                                      const std::vector<uint32_t>& ids, uint32_t svid, uint32_t count) {
  std::string payload;
  if (!MarshalForDispatch(uri, packet, payload)) return false;
  return DispatchOnce(PCS_WrapRequest::kRouteTcp, uri, std::move(payload), ids, svid, 0, count);
}

bool CImRetryManager::SlotDispatchTCP(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid,
                                      uint32_t count) {
  return SlotDispatchTCP(uri, packet, std::vector<uint32_t>{id}, svid, count);
}

bool CImRetryManager::SlotDispatchTCP(uint32_t uri, const std::string& body, const std::vector<uint32_t>& ids,
                                      uint32_t svid, uint32_t flags, uint32_t count) {
  return DispatchOnce(PCS_WrapRequest::kRouteTcp, uri, body, ids, svid, flags, count);
}

bool CImRetryManager::SlotDispatchUDP(uint32_t uri, const sox::Marshallable& packet,
                                      const std::vector<uint32_t>& ids, uint32_t svid, uint32_t count) {
  std::string payload;
  if (!MarshalForDispatch(uri, packet, payload)) return false;
  return DispatchOnce(PCS_WrapRequest::kRouteUdp, uri, std::move(payload), ids, svid, 0, count);
}

bool CImRetryManager::SlotDispatchUDP(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid,
                                      uint32_t count) {
  return SlotDispatchUDP(uri, packet, std::vector<uint32_t>{id}, svid, count);
}

bool CImRetryManager::DispatchPacket(Variant variant, uint32_t uri, const sox::Marshallable& packet,
                                     const std::vector<uint32_t>& ids, uint32_t svid) {
  std::string payload;
  if (!MarshalForDispatch(uri, packet, payload)) return false;
  return DispatchWithRetry(variant, uri, std::move(payload), ids, svid, 0);
}

bool CImRetryManager::DispatchWithRetry(Variant variant, uint32_t uri, std::string payload,
                                        const std::vector<uint32_t>& ids, uint32_t svid, uint32_t flags) {
  const char* name = VariantName(static_cast<int>(variant));
  const uint32_t task = nextTask_;
  const std::string key = LocalKey(task);
  ModuleLog::Write(1, "CImRetryManager::%s LocalKey:%s uri:%x, svid:%u", name, key.c_str(), uri, svid);
  // The number is taken before anything is sent, so a dispatch made from inside the send gets a
  // new number.
  nextTask_ = task + 1;

  const bool automatic = variant == Variant::kSlotDispatchAuto || variant == Variant::kSlotDispatchAuto2;
  // Only the "2" variants may add an immediate UDP copy, and only while TcpPrepareDelay_ is set
  // and the request is not the login request itself.
  const bool may_send_udp_now = variant == Variant::kSlotDispatch2 || variant == Variant::kSlotDispatchAuto2;
  const bool udp_now = may_send_udp_now && uri != kLoginRequestUri && TcpPrepareDelay_;
  const uint32_t now = MonotonicSeconds();
  // Bookkeeping is complete before anything is sent: a send may reset the manager.
  if (automatic) {
    AutoTaskMap_.try_emplace(task, AutoTask{now, 1});
    // An automatic login dispatch clears the flag that the login request's resend sets.
    if (uri == kLoginRequestUri) TcpPrepareDelay_ = false;
  }
  RetryRecord record{task, uri, std::move(payload), ids, svid, flags};
  // The first copy goes over TCP with count 0 and wrapFlags_ merged in; it is built before the
  // record is moved into pending_.
  PCS_WrapRequest wrap = WrapOf(record, 0, PCS_WrapRequest::kRouteTcp, wrapFlags_ | flags);
  pending_.insert_or_assign(key, std::move(record));
  // Example at now = 100: a normal dispatch queues due 102 with count 0; with udp_now it queues
  // due 104 with count 1, so the first resend is count 2.
  retryList_.push_back(RetryEntry{key, now + (udp_now ? kImmediateUdpDelay : kDelay[0]), udp_now ? 1u : 0u});

  SendWrapped(wrap);
  // A reset during the first send removes the key, and then no UDP copy goes. True is returned
  // whether or not either send succeeded.
  if (!udp_now || !pending_.count(key)) return true;
  wrap.count = 1;
  wrap.route = PCS_WrapRequest::kRouteUdp;
  SendWrapped(wrap);
  ModuleLog::Write(1, "CImRetryManager::%s LocalKey:%s uri:%x, svid:%u imp retry", name, key.c_str(), uri, svid);
  return true;
}

bool CImRetryManager::DispatchOnce(uint8_t route, uint32_t uri, std::string payload, const std::vector<uint32_t>& ids,
                                   uint32_t svid, uint32_t flags, uint32_t count) {
  // One send with the caller's route and count; nothing is kept, so there is no retry, and the
  // result is the send's own.
  const uint32_t task = nextTask_;
  nextTask_ = task + 1;
  const RetryRecord record{task, uri, std::move(payload), ids, svid, flags};
  const PCS_WrapRequest wrap = WrapOf(record, count, route, wrapFlags_ | flags);
  const bool sent = SendWrapped(wrap);
  ModuleLog::Write(1, "CImRetryManager::%s Task:%u",
                   route == PCS_WrapRequest::kRouteTcp ? "SlotDispatchTCP" : "SlotDispatchUDP", task);
  return sent;
}

PCS_WrapRequest CImRetryManager::WrapOf(const RetryRecord& record, uint32_t count, uint8_t route, uint32_t flags) {
  PCS_WrapRequest wrap;
  wrap.uri = record.uri;
  wrap.payload = record.payload;
  wrap.ids = record.ids;
  wrap.svid = record.svid;
  // Only the low 8 bits of the count are kept.
  wrap.count = static_cast<uint8_t>(count);
  wrap.route = route;
  wrap.task = record.task;
  wrap.flags = flags;
  return wrap;
}

// A UDP copy counts as sent once the fragment channel has taken it, while TCP returns the sender's
// answer. Each route gives false when its link is not set.
bool CImRetryManager::SendWrapped(const PCS_WrapRequest& wrap) {
  try {
    if (wrap.route == PCS_WrapRequest::kRouteUdp) {
      if (!fragmentChannel_) return false;
      fragmentChannel_->Send(PCS_WrapRequest::kUri, wrap);
      return true;
    }
    if (!sender_) return false;
    RequestPacket packet(PCS_WrapRequest::kUri, wrap);
    return sender_->send(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "CImRetryManager: task %u not sent: %s", wrap.task, e.what());
    return false;
  }
}

bool CImRetryManager::UpdateSlotDispatch(uint32_t uri, const sox::Marshallable& packet,
                                         const std::vector<uint32_t>& ids, uint32_t svid) {
  // Works on currentTask_, so it finds a record only while an answer is being dispatched. The
  // task's queued entry, with its count and due time, is not touched.
  auto it = pending_.find(LocalKey(currentTask_));
  if (it == pending_.end()) return false;
  std::string payload;
  if (!Marshal(uri, packet, payload)) return false;
  RetryRecord& record = it->second;
  record.uri = uri;
  record.payload = std::move(payload);
  record.ids = ids;
  record.svid = svid;
  return true;
}

bool CImRetryManager::UpdateSlotDispatch(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid) {
  return UpdateSlotDispatch(uri, packet, std::vector<uint32_t>{id}, svid);
}

void CImRetryManager::UnSlotDispatch() {
  const std::string key = LocalKey(currentTask_);
  // The queued retry entry stays in place; the retry handler drops it when it finds no pending
  // copy.
  pending_.erase(key);
  appData_.erase(currentTask_);
  ModuleLog::Write(1, "CImRetryManager::UnSlotDispatch LocalKey:%s", key.c_str());
}

void CImRetryManager::CancelRetryByTaskId(uint32_t task) {
  const std::string key = LocalKey(task);
  pending_.erase(key);
  ModuleLog::Write(1, "CImRetryManager::CancelRetryByTaskId LocalKey:%s", key.c_str());
}

uint8_t CImRetryManager::IsAutoTask(uint32_t task) const {
  auto it = AutoTaskMap_.find(task);
  // Gives 1 for tasks from the Auto variants until the sweep ages them out or Reset clears them.
  return it == AutoTaskMap_.end() ? 0 : it->second.flag;
}

bool CImRetryManager::HasPendingCopy(uint32_t task) const { return pending_.count(LocalKey(task)) > 0; }

bool CImRetryManager::SendByTcp(uint32_t uri, const sox::Marshallable& packet) {
  if (!sender_) return false;
  try {
    RequestPacket request(uri, packet);
    return sender_->send(request);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "CImRetryManager::SendByTcp uri:%u|%u not sent: %s", uri >> 8, uri & 0xff, e.what());
    return false;
  }
}

void CImRetryManager::SetAppData(const std::string& key, const AppDataRequest& record) {
  appData_.set(nextTask_, key, record);
}

const AppDataRequest& CImRetryManager::GetAppDataRef(const std::string& key) const {
  return appData_.GetAppDataRef(currentTask_, key);
}

AppDataRequest CImRetryManager::GetAppData(const std::string& key) const { return GetAppDataRef(key); }

void CImRetryManager::UpdateAppData(const std::string& key, const AppDataRequest& record) {
  // Changes app data only while a task is being answered and that task still has a pending copy.
  if (currentTask_ == kNoTask || !HasPendingCopy(currentTask_)) return;
  appData_.set(currentTask_, key, record);
}

void CImRetryManager::Reset() {
  pending_.clear();
  retryList_.clear();
  AutoTaskMap_.clear();
  if (fragmentChannel_) fragmentChannel_->Reset();
  appData_.clear();
  // Moving nextTask_ on means tasks after a reset do not reuse the number that was next before it.
  // connectionFirstTask_ marks the first task of the new connection.
  nextTask_ += 1;
  wrapFlags_ = 0;
  connectionFirstTask_ = nextTask_;
}

void CImRetryManager::__RetryHandler() {
  const uint32_t now = MonotonicSeconds();
  // Entries are taken off the front one at a time and nothing refers into the
  // containers across a send, so a send that resets the manager ends the loop.
  while (!retryList_.empty()) {
    RetryEntry entry = std::move(retryList_.front());
    retryList_.pop_front();
    auto it = pending_.find(entry.localKey);
    if (it == pending_.end()) continue;
    // The scan stops at the first entry not yet due, and entries behind it wait for a later tick.
    // udp_now entries get +4, so the list is not strictly ordered by due time.
    if (entry.due > now) {
      retryList_.push_front(std::move(entry));
      return;
    }
    ResendEntry(it, std::move(entry), now);
  }
}

void CImRetryManager::ResendEntry(PendingMap::iterator it, RetryEntry entry, uint32_t now) {
  // Trace from a dispatch at t: the entry is due at t+2 and resent with count 1 over UDP, due
  // again at t+6. Count 2 goes over UDP and is due at t+12; count 3 goes over TCP and is due at
  // t+18. Then the count becomes 4 and the task is erased.
  entry.count += 1;
  if (entry.count > kLastSend) {
    pending_.erase(it);
    return;
  }
  const RetryRecord& record = it->second;
  const PCS_WrapRequest wrap = WrapOf(record, entry.count, RouteOfCount(entry.count), record.flags);
  entry.due = now + kDelay[entry.count];
  // The entry is queued again before the send, so a reset during the send clears it along with
  // everything else.
  retryList_.push_back(std::move(entry));

  ModuleLog::Write(1, "[%s] Resend (SVID=%d, Count=%d, Route=%u, Task=%d)", kRetryHandlerName,
                   static_cast<int>(wrap.svid), static_cast<int>(wrap.count), static_cast<unsigned>(wrap.route),
                   static_cast<int>(wrap.task));
  if (wrap.uri == kLoginRequestUri) {
    // Marks that the login request needed a resend; later "2" dispatches then add an immediate UDP
    // copy until an automatic login dispatch clears it.
    TcpPrepareDelay_ = true;
    ModuleLog::Write(1, "[%s] SetTcpPrepareDelay flag (SVID=%d, Count=%d, Route=%u, Task=%d)", kRetryHandlerName,
                     static_cast<int>(wrap.svid), static_cast<int>(wrap.count), static_cast<unsigned>(wrap.route),
                     static_cast<int>(wrap.task));
  }
  SendWrapped(wrap);
}

void CImRetryManager::__AutoTaskSweep() {
  const uint32_t now = MonotonicSeconds();
  // Removes auto tasks at least 601 s old by monotonic seconds. For example, a mark made at 100
  // goes at the first sweep with now of 701 or later.
  std::erase_if(AutoTaskMap_, [now](const auto& item) { return now - item.second.time >= kAutoTaskMaxAge; });
}

}  // namespace protocol
