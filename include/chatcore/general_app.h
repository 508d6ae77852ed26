#pragma once
// Host interface of the general app-data service (the module object's
// getGeneralApp) and its observer: blocks of app data for backend service 59,
// for the server itself or for another user; answers and pushed data reach
// the observers. Every call and callback is on the host thread.

#include <cstdint>
#include <string>

namespace protocol {

// Both data fields travel with a u32 length.
struct AppDataRecord {
  uint16_t appId = 0;
  uint32_t first = 0;
  std::string firstData;
  uint32_t second = 0;
  std::string secondData;
  bool operator==(const AppDataRecord&) const = default;
};

class IGeneralAppWatcher {
 public:
  virtual ~IGeneralAppWatcher() = default;
  // The server's answer.
  virtual void onAppDataRes(const AppDataRecord& record) = 0;
  // Data concerning a user: the answer to SendDataToImSrv or a push.
  virtual void onUserAppData(uint32_t uid, const AppDataRecord& record) = 0;
};

class IGeneralAppHost {
 public:
  virtual ~IGeneralAppHost() = default;
  virtual void addWatcher(IGeneralAppWatcher* watcher) = 0;
  virtual void removeWatcher(IGeneralAppWatcher* watcher) = 0;
  // Sent once over TCP.
  virtual void SendDataToSrv(const AppDataRecord& record) = 0;
  // For a user; sent again until answered.
  virtual void SendDataToImSrv(uint32_t uid, const AppDataRecord& record) = 0;
};

}  // namespace protocol
