#pragma once
// Per-task records that a service keeps between sending a request through the
// retry manager and handling its answers.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/timer_sense.h"

namespace sox {
class Marshallable;
}

namespace protocol {

class AppDataRequest {
 public:
  static constexpr uint32_t kEmpty = 255;
  static constexpr uint32_t kIdList = 0;
  static constexpr uint32_t kIdSet = 1;
  static constexpr uint32_t kRequest = 3;
  static constexpr uint32_t kNumber = 4;

  AppDataRequest();
  explicit AppDataRequest(std::vector<uint32_t> ids);
  // Marshals the packet now; a packet that cannot be marshalled leaves the payload empty.
  AppDataRequest(uint32_t uri, const sox::Marshallable& packet);
  static AppDataRequest IdSet(std::set<uint32_t> ids);
  static AppDataRequest Number(uint32_t number);

  uint32_t type() const { return type_; }
  uint32_t time() const { return time_; }

 private:
  template <typename T>
  friend struct SAppDataAdapter;

  uint32_t type_ = kEmpty;
  std::vector<uint32_t> ids_;
  std::set<uint32_t> idSet_;
  std::string packet_;
  uint32_t number_ = 0;
  uint32_t time_;
};

// Typed reads of one payload; a record of another type gives the empty value
// after a log line.
template <typename T>
struct SAppDataAdapter;

template <>
struct SAppDataAdapter<std::vector<uint32_t>> {
  static const std::vector<uint32_t>& GetValue(const AppDataRequest& record);
};

template <>
struct SAppDataAdapter<std::set<uint32_t>> {
  static const std::set<uint32_t>& GetValue(const AppDataRequest& record);
};

template <>
struct SAppDataAdapter<std::pair<uint32_t, std::string>> {
  static std::pair<uint32_t, std::string> GetValue(const AppDataRequest& record);
};

template <>
struct SAppDataAdapter<uint32_t> {
  static uint32_t GetValue(const AppDataRequest& record);
};

class CAppDataManager {
 public:
  CAppDataManager();
  ~CAppDataManager();
  CAppDataManager(const CAppDataManager&) = delete;
  CAppDataManager& operator=(const CAppDataManager&) = delete;

  void set(uint32_t task, const std::string& key, const AppDataRequest& record);
  // The stored record, or the shared empty record on a miss; const so that no
  // caller can change what every later miss returns.
  const AppDataRequest& GetAppDataRef(uint32_t task, const std::string& key) const;
  void erase(uint32_t task);
  void clear();
  size_t size() const { return tasks_.size(); }

  // Every 60 s: drops tasks whose first record is more than 600 s old.
  void __ClearHandler();

 private:
  std::map<uint32_t, std::map<std::string, AppDataRequest>> tasks_;
  const AppDataRequest empty_;
  TimerSense sweepTimer_;
};

}  // namespace protocol
