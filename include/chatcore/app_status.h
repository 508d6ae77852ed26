#pragma once
// Host interface of the app-status service (the module object's
// getAppStatus) and the handler the host registers with it: logs the user in
// and out of apps, remembers each app's status from its login answer and asks
// for other users' app status. Handlers of an app id receive that app's
// answers. Every call and callback is on the host thread.

#include <cstdint>
#include <map>
#include <vector>

namespace protocol {

class IAppStatusHandler {
 public:
  virtual ~IAppStatusHandler() = default;
  virtual uint32_t appId() const = 0;
  // The login answer's status.
  virtual void onLoginApp(uint16_t /*status*/) {}
  // The app's status changed: always reported as 2 (logged out).
  virtual void onAppStatusChange(uint16_t /*status*/) {}
  // Users' status in the app, by uid.
  virtual void onUsersStatus(const std::map<uint32_t, uint8_t>& /*statuses*/) {}
};

class IAppStatusHost {
 public:
  static constexpr uint32_t kNoStatus = 2;

  virtual void RegisterHandler(IAppStatusHandler* handler) = 0;
  virtual void UnregisterHandler(IAppStatusHandler* handler) = 0;
  virtual void LoginApp(IAppStatusHandler* handler, uint16_t status) = 0;
  virtual void LogoutApp(IAppStatusHandler* handler) = 0;
  // The status of the last login answer, kNoStatus when there is none.
  virtual uint32_t GetAppStatus(IAppStatusHandler* handler) = 0;
  virtual void RequestUserStatus(IAppStatusHandler* handler, const std::vector<uint32_t>& uids) = 0;

 protected:
  ~IAppStatusHost() = default;
};

}  // namespace protocol
