/*
 * Stores the records a service attaches to a retry-manager task and reads them back by type.
 * AppDataRequest holds one tagged payload (id list, id set, marshalled packet or number) and its
 * creation time in monotonic seconds. The SAppDataAdapter specialisations return the payload only
 * when the tag matches. CAppDataManager maps task to key to record, returns a shared empty record
 * on a miss, and uses a periodic timer to drop tasks whose first record has grown too old.
 */
#include "login/app_data_manager.h"

#include "engine/module_log.h"
#include "engine/packet.h"
#include "engine/seconds_clock.h"

namespace protocol {
namespace {

// The sweep checks age with a strict greater-than, so a record survives at exactly 600 s and goes
// at the first sweep after that, up to about 660 s after its creation.
constexpr uint32_t kSweepPeriodMs = 60000;
constexpr uint32_t kMaxAgeSeconds = 600;

// On a mismatch this logs at level 4 and the callers return their empty value; reading a number
// from a kRequest record logs (3 should be 4) and gives 0.
bool TypeMatches(const AppDataRequest& record, uint32_t expected) {
  if (record.type() == expected) return true;
  ModuleLog::Write(4, "[SAppDataAdapter] Type incorrect (%d should be %d)", static_cast<int>(record.type()),
                   static_cast<int>(expected));
  return false;
}

}  // namespace

// The default record has type kEmpty but still gets a time stamp; IdSet and Number start from it
// and only change the type and payload.
AppDataRequest::AppDataRequest() : time_(MonotonicSeconds()) {}

AppDataRequest::AppDataRequest(std::vector<uint32_t> ids)
    : type_(kIdList), ids_(std::move(ids)), time_(MonotonicSeconds()) {}

AppDataRequest::AppDataRequest(uint32_t uri, const sox::Marshallable& packet)
    : type_(kRequest), number_(uri), time_(MonotonicSeconds()) {
  try {
    // A PackError is caught and logged here, leaving packet_ empty while the type stays kRequest.
    packet_ = sox::PacketToString(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[AppDataRequest] uri:%u|%u cannot be marshalled: %s", uri >> 8, uri & 0xff, e.what());
  }
}

AppDataRequest AppDataRequest::IdSet(std::set<uint32_t> ids) {
  AppDataRequest record;
  record.type_ = kIdSet;
  record.idSet_ = std::move(ids);
  return record;
}

AppDataRequest AppDataRequest::Number(uint32_t number) {
  AppDataRequest record;
  record.type_ = kNumber;
  record.number_ = number;
  return record;
}

const std::vector<uint32_t>& SAppDataAdapter<std::vector<uint32_t>>::GetValue(const AppDataRequest& record) {
  // The empty vector is function-local and static so that a mismatch can still return a reference
  // that outlives the call.
  static const std::vector<uint32_t> kFallback;
  return TypeMatches(record, AppDataRequest::kIdList) ? record.ids_ : kFallback;
}

const std::set<uint32_t>& SAppDataAdapter<std::set<uint32_t>>::GetValue(const AppDataRequest& record) {
  static const std::set<uint32_t> kFallback;
  return TypeMatches(record, AppDataRequest::kIdSet) ? record.idSet_ : kFallback;
}

std::pair<uint32_t, std::string> SAppDataAdapter<std::pair<uint32_t, std::string>>::GetValue(
    const AppDataRequest& record) {
  if (!TypeMatches(record, AppDataRequest::kRequest)) return {0, std::string()};
  return {record.number_, record.packet_};
}

uint32_t SAppDataAdapter<uint32_t>::GetValue(const AppDataRequest& record) {
  return TypeMatches(record, AppDataRequest::kNumber) ? record.number_ : 0;
}

// The timer calls __ClearHandler on this object, and the destructor stops it before the members
// are destroyed.
CAppDataManager::CAppDataManager() : sweepTimer_(this, &CAppDataManager::__ClearHandler) {
  sweepTimer_.restart(kSweepPeriodMs);
}

CAppDataManager::~CAppDataManager() { sweepTimer_.stopTimer(); }

void CAppDataManager::set(uint32_t task, const std::string& key, const AppDataRequest& record) {
  // A record at the same key is replaced, and a task gets its inner map on first use.
  tasks_[task].insert_or_assign(key, record);
}

const AppDataRequest& CAppDataManager::GetAppDataRef(uint32_t task, const std::string& key) const {
  static constexpr const char* kName = "protocol::CAppDataManager::GetAppDataRef";
  auto task_it = tasks_.find(task);
  if (task_it == tasks_.end()) {
    ModuleLog::Write(4, "[%s] No app data for task %u!", kName, task);
    return empty_;
  }
  auto key_it = task_it->second.find(key);
  if (key_it == task_it->second.end()) {
    ModuleLog::Write(4, "[%s] No app data for key %s of task %u!", kName, key.c_str(), task);
    return empty_;
  }
  return key_it->second;
}

void CAppDataManager::erase(uint32_t task) { tasks_.erase(task); }

void CAppDataManager::clear() { tasks_.clear(); }

void CAppDataManager::__ClearHandler() {
  const uint32_t now = MonotonicSeconds();
  // For example, a task with key a stored at 1 s and key b stored at 500 s loses both at the 661 s
  // sweep, because only a's age is checked.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    const auto& records = it->second;
    // Judged by the record with the smallest key only.
    if (!records.empty() && now - records.begin()->second.time() > kMaxAgeSeconds) {
      // erase returns the next iterator, which keeps the loop valid while entries are removed.
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  // The bracket prefix is followed by the qualified name, so the line reads
  // [CAppDataManager::protocol::CAppDataManager::__ClearHandler].
  ModuleLog::Write(1, "[CAppDataManager::%s] now appcontext size:%u", "protocol::CAppDataManager::__ClearHandler",
                   static_cast<unsigned>(tasks_.size()));
}

}  // namespace protocol
