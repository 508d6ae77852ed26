/*
 * Tracks pending requests as keys grouped by kind, each with a start tick, an expected answer
 * count and its kind's millisecond limit, and records the keys answered or left pending past that
 * limit as KpiFailure entries. CheckKPI runs every 5 s: it expires late keys and batches the
 * failures into a PCS_KpiReport sent through the held request sender. TimeArrive runs every 10 s:
 * it counts per-URI countdowns down and tells observers of those that run out. Observers are
 * called only after the maps are updated, and Reset bumps a counter so that a running loop can
 * stop when an observer resets the monitor.
 */
#include "login/req_timeout.h"

#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "engine/text_convert.h"
#include "login/request_sender.h"
#include "platform/host_loop.h"

namespace protocol {
namespace imreqtimeout {
namespace {

constexpr uint32_t kCheckPeriodMs = 5000;
constexpr uint32_t kSweepPeriodMs = 10000;
// AddUriTimeout divides seconds by this, so one countdown unit is one sweep: 120 s becomes 12
// units.
constexpr uint32_t kSweepSeconds = 10;
constexpr uint32_t kReportEveryChecks = 12;  // 60 s
constexpr uint32_t kStateEveryChecks = 60;   // 300 s
constexpr uint32_t kLoginKind = 0;
constexpr uint32_t kGroupChatKind = 5;
// A varstr carries at most this many bytes.
constexpr size_t kMaxVarstrBytes = 0xFFFF;

CIMReqTimeout* g_instance = nullptr;

// For these kinds, SetTimeout on an existing kind drops all earlier keys, so such a kind holds at
// most one pending key.
bool ClearsKindOnSet(uint32_t kind) { return kind == 7 || kind == 8; }

}  // namespace

void KpiFailure::marshal(sox::Pack& p) const {
  p << kind << failTick;
  p.push_varstr(key.data(), key.size());
}

void KpiFailure::unmarshal(const sox::Unpack& up) {
  up >> kind >> failTick;
  key = up.pop_varstr();
}

void PCS_KpiReport::marshal(sox::Pack& p) const {
  p << reportTick;
  p.push_varstr(version.data(), version.size());
  sox::marshal_container(p, failures);
}

void PCS_KpiReport::unmarshal(const sox::Unpack& up) {
  up >> reportTick;
  version = up.pop_varstr();
  sox::unmarshal_container(up, failures);
}

CIMReqTimeout::CIMReqTimeout()
    : checkTimer_(this, &CIMReqTimeout::CheckKPI), sweepTimer_(this, &CIMReqTimeout::TimeArrive) {
  sweepTimer_.restart(kSweepPeriodMs);
  checkTimer_.restart(kCheckPeriodMs);
}

CIMReqTimeout::~CIMReqTimeout() {
  sweepTimer_.stopTimer();
  checkTimer_.stopTimer();
  if (g_instance == this) g_instance = nullptr;
}

CIMReqTimeout* CIMReqTimeout::Instance() { return g_instance; }

void CIMReqTimeout::SetInstance(CIMReqTimeout* monitor) { g_instance = monitor; }

void CIMReqTimeout::addWatcher(IReqTimeoutWatcher* watcher) { watchers_.addWatcher(watcher); }

void CIMReqTimeout::removeWatcher(IReqTimeoutWatcher* watcher) { watchers_.removeWatcher(watcher); }

bool CIMReqTimeout::KeyFits(const char* where, const std::string& key) {
  if (key.size() <= kMaxVarstrBytes) return true;
  ModuleLog::Write(3, "[CIMReqTimeout::%s] key of %zu bytes refused", where, key.size());
  return false;
}

// Keys too long for a varstr are refused here, so a failure built from the key later still fits
// its report field.
void CIMReqTimeout::SetTimeout(uint32_t kind, const std::string& key, uint32_t limitMs) {
  PERF_SCOPE("protocol::imreqtimeout::CIMReqTimeout::SetTimeout");
  if (!KeyFits("SetTimeout", key)) return;
  // A new entry expects one answer and has received none, so one UnSetTimeout ends it unless
  // SetResCount changes the count.
  const KpiEntry fresh{hostloop::GetTickCount(), 1, 0};
  auto it = kpiKinds_.find(kind);
  if (it == kpiKinds_.end()) {
    // A new kind keeps limitMs as given; the group chat formula and the clearing apply only when
    // the kind already exists.
    kpiKinds_.emplace(kind, KpiKind{limitMs, {{key, fresh}}});
  } else {
    KpiKind& entry = it->second;
    if (ClearsKindOnSet(kind)) entry.keys.clear();
    entry.limitMs = limitMs;
    // Setting a key again restarts its clock and its counts.
    entry.keys.insert_or_assign(key, fresh);
    // Group chat fetches get 5 s more for every ten pending keys.
    if (kind == kGroupChatKind) entry.limitMs = static_cast<uint32_t>(entry.keys.size() / 10) * 5000 + 5000;
  }
  markKpiActivity();
}

void CIMReqTimeout::UnSetTimeout(uint32_t kind, const std::string& key, uint32_t res) {
  const uint32_t now = hostloop::GetTickCount();
  auto kind_it = kpiKinds_.find(kind);
  if (kind_it == kpiKinds_.end()) return;
  auto key_it = kind_it->second.keys.find(key);
  if (key_it == kind_it->second.keys.end()) return;
  KpiEntry& entry = key_it->second;
  ModuleLog::Write(1, "[CIMReqTimeout::UnSetTimeout] type:%u, key:%s, ores:%d, oexp:%d, res:%d", kind, key.c_str(),
                   static_cast<int>(entry.received), static_cast<int>(entry.expected), static_cast<int>(res));
  // Count-only keys only accumulate answers here; a later SetResCount ends them or gives them a
  // fixed remainder.
  if (entry.expected == kCountOnly) {
    entry.received += res;
    return;
  }
  // Clamped at zero: with 1 expected, res 5 leaves 0 rather than wrapping.
  entry.expected = res > entry.expected ? 0 : entry.expected - res;
  if (entry.expected != 0) return;

  const uint32_t start = entry.startTick;
  const uint32_t limit = kind_it->second.limitMs;
  // The key ends whether it is in time or not; a late finish records one failure that carries the
  // original start tick.
  kind_it->second.keys.erase(key_it);
  // Unsigned difference: right across a wrap of the tick count.
  if (now - start <= limit) return;
  ModuleLog::Write(1, "[CIMReqTimeout::UnSetTimeout] type:%u, time:%u, data:%s is timeout, current time:%u", kind, start,
                   key.c_str(), now);
  SetFailure(kind, key, start);
}

void CIMReqTimeout::SetResCount(uint32_t kind, const std::string& key, uint32_t expected) {
  ModuleLog::Write(1, "[CIMReqTimeout::SetResCount] type:%u, key:%s, expcount:%u", kind, key.c_str(), expected);
  auto kind_it = kpiKinds_.find(kind);
  if (kind_it == kpiKinds_.end()) return;
  auto key_it = kind_it->second.keys.find(key);
  if (key_it == kind_it->second.keys.end()) return;
  KpiEntry& entry = key_it->second;
  // With 5 answers received, expected 7 leaves 2 to go, while 5, 3 or 0 ends the key at once
  // without a failure; kCountOnly with nothing received yet stores kCountOnly itself and switches
  // the key to counting.
  if (expected != 0 && entry.received < expected) {
    entry.expected = expected - entry.received;
    return;
  }
  kind_it->second.keys.erase(key_it);
}

// operator[] creates an unknown kind with no keys; a later SetTimeout on the kind replaces this
// limit with its own.
void CIMReqTimeout::UpdateTimeout(uint32_t kind, uint32_t limitMs) {
  kpiKinds_[kind].limitMs = limitMs;
  ModuleLog::Write(1, "[CIMReqTimeout::UpdateTimeout] type:%u, timeout:%u", kind, limitMs);
}

void CIMReqTimeout::SetFailure(uint32_t kind, const std::string& key, uint32_t failTick) {
  if (!KeyFits("SetFailure", key)) return;
  std::string tcp;
  std::string udp;
  if (addressSource_) {
    tcp = addressSource_->TcpLinkAddress();
    udp = addressSource_->UdpLinkAddress();
  }
  ModuleLog::Write(1, "[CIMReqTimeout::SetFailure] type:%u, key:%s, failtime:%u, tcp:%s, udp:%s", kind, key.c_str(),
                   failTick, tcp.c_str(), udp.c_str());
  // State 2 is told to observers at the next 300 s boundary and makes that boundary send a report.
  kpiState_ = 2;
  KpiFailure failure;
  failure.kind = static_cast<uint8_t>(kind);
  failure.failTick = failTick == kFailNow ? hostloop::GetTickCount() : failTick;
  failure.key = key;
  failures_.push_back(std::move(failure));
  // Only kind 0 notifies, and it does so synchronously; the observer may reset the monitor, which
  // CheckKPI checks for after this call.
  if (kind == kLoginKind) forEachWatcher0(watchers_, &IReqTimeoutWatcher::onLoginKpiFailure);
}

void CIMReqTimeout::SetVersion(const std::u16string& version) {
  std::string text = WStringToString(version);
  if (text.size() > kMaxVarstrBytes) {
    ModuleLog::Write(3, "[CIMReqTimeout::SetVersion] version of %zu bytes refused", text.size());
    return;
  }
  version_ = std::move(text);
  ModuleLog::Write(1, "[CIMReqTimeout::SetVersion] %s", version_.c_str());
}

void CIMReqTimeout::markKpiActivity() {
  if (kpiState_ == 0) kpiState_ = 1;
}

// Seconds under 10 give 0, which fires at the first sweep just like 1; each URI queues its
// countdowns in the order they were added.
void CIMReqTimeout::AddUriTimeout(uint32_t uri, uint32_t seconds) {
  uriCountdowns_[uri].push_back(seconds / kSweepSeconds);
}

// Drops the oldest countdown for the URI, not the one closest to firing; an unknown URI or an
// empty queue is left alone.
void CIMReqTimeout::RemoveUriTimeout(uint32_t uri) {
  auto it = uriCountdowns_.find(uri);
  if (it != uriCountdowns_.end() && !it->second.empty()) it->second.pop_front();
}

// Zeroing tickCount_ restarts the 60 s and 300 s cadence from the next check; bumping resets_ lets
// CheckKPI stop a loop that an observer interrupted.
void CIMReqTimeout::Reset() {
  uriCountdowns_.clear();
  kpiKinds_.clear();
  failures_.clear();
  tickCount_ = 0;
  kpiState_ = 0;
  ++resets_;
}

bool CIMReqTimeout::HasKey(uint32_t kind, const std::string& key) const {
  auto it = kpiKinds_.find(kind);
  return it != kpiKinds_.end() && it->second.keys.count(key) > 0;
}

uint32_t CIMReqTimeout::GetLimit(uint32_t kind) const {
  auto it = kpiKinds_.find(kind);
  return it == kpiKinds_.end() ? 0 : it->second.limitMs;
}

// A key expires only when strictly more than its kind's limit has passed, measured by unsigned
// difference; a key exactly at the limit waits for the next check.
void CIMReqTimeout::CheckKPI() {
  const uint32_t now = hostloop::GetTickCount();
  struct Expired {
    uint32_t kind;
    std::string key;
    uint32_t startTick;
  };
  // Expired keys leave the maps before anyone is told: an observer may reset
  // the monitor while it hears of a failure.
  std::vector<Expired> expired;
  for (auto& [kind, entry] : kpiKinds_) {
    std::erase_if(entry.keys, [&, kind = kind, limit = entry.limitMs](const auto& item) {
      if (now - item.second.startTick <= limit) return false;
      expired.push_back({kind, item.first, item.second.startTick});
      return true;
    });
  }
  const uint64_t resets = resets_;
  for (const Expired& e : expired) {
    ModuleLog::Write(1, "[CIMReqTimeout::CheckKPI] type:%u, time:%u, data:%s is timeout, current time:%u", e.kind,
                     e.startTick, e.key.c_str(), now);
    SetFailure(e.kind, e.key, e.startTick);
    // After an observer's reset, the remaining expired keys, already out of the maps, are dropped
    // without failures, and this check is not counted.
    if (resets_ != resets) return;
  }

  tickCount_ += 1;
  // Example: checks 12, 24, 36 and 48 report any pending failures; check 60 instead hands the
  // state to observers and reports only when the state is 2.
  if (tickCount_ % kStateEveryChecks != 0) {
    if (tickCount_ % kReportEveryChecks == 0 && !failures_.empty()) SendReport(now);
    return;
  }
  uint32_t state = kpiState_;
  if (state == 0) return;
  kpiState_ = 0;
  forEachWatcherRef1(watchers_, &IReqTimeoutWatcher::onKpiState, state);
  if (state == 2 && !failures_.empty()) SendReport(now);
}

void CIMReqTimeout::SendReport(uint32_t now) {
  PCS_KpiReport report;
  report.reportTick = now;
  report.version = version_;
  // The failures go whatever the send's result; taking them first also keeps
  // the report whole when the send resets the monitor.
  report.failures.swap(failures_);
  IRequestSender* sender = link_.get();
  // Without a sender, the failures taken above are dropped, as they are when the sender refuses.
  if (!sender) return;
  try {
    RequestPacket packet(PCS_KpiReport::kUri, report);
    sender->send(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CIMReqTimeout::CheckKPI] report not sent: %s", e.what());
  }
}

void CIMReqTimeout::TimeArrive() {
  // Countdowns that run out leave their queue first; observers told afterwards
  // may add or remove countdowns freely.
  std::vector<uint32_t> timedOut;
  for (auto& [uri, queue] : uriCountdowns_) {
    for (auto it = queue.begin(); it != queue.end();) {
      // A value of 1 or 0 fires on this sweep; larger values count down, so 12 fires on the
      // twelfth sweep.
      if (*it <= 1) {
        it = queue.erase(it);
        timedOut.push_back(uri);
      } else {
        --*it;
        ++it;
      }
    }
  }
  // Each expired countdown is told separately, so a URI with two countdowns expiring together is
  // told twice, each time with an empty text.
  for (uint32_t uri : timedOut) {
    uint32_t u = uri;
    std::string text;
    forEachWatcherRef2(watchers_, &IReqTimeoutWatcher::onUriTimeout, u, text);
    ModuleLog::Write(1, "[CIMReqTimeout::TimeArrive] request of uri(0X%04x) is timeout", uri);
  }
}

}  // namespace imreqtimeout
}  // namespace protocol
