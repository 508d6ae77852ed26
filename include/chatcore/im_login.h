#pragma once
// Host interface of the login controller (the module object's getImLogin) and
// of the load-balancer login (getImLbsLogin), with the observer interfaces the
// host implements for them. Every call and callback is on the host thread.

#include <cstdint>
#include <string>

namespace sox {
class Marshallable;
}

namespace protocol {

// The numbers the login controller tells its observers.
enum LoginCode : uint32_t {
  IM_LOGIN_START = 34,      // login2 started
  IM_LOGIN_FIRST = 30,      // a first login started, or the load balancer timed out
  IM_LBS_FAILED = 29,       // every load-balancer channel failed
  IM_LOGIN_FAILED = 28,     // the front link or the front login failed
  IM_LOGIN_SUCCESS = 25,    // online
  IM_LOGGED_OUT = 24,       // the controller logged out
  IM_LOGOUT = 26,           // the host logged out (after 24)
};

class ImLoginWatcher {
 public:
  virtual void onLoginCode(uint32_t code) = 0;
  // The server confirmed a status change, or the front login succeeded.
  virtual void onStatusChanged(uint32_t& status) = 0;
  // Server time in seconds, corrected by half the round trip.
  virtual void onServerTime(int64_t& time) = 0;

 protected:
  ~ImLoginWatcher() = default;
};

// Receives peer messages: for service 248 `uri` is the command (the URI's
// second byte), otherwise the inner URI itself.
class AppPeerWatcher {
 public:
  virtual void onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool& save) = 0;

 protected:
  ~AppPeerWatcher() = default;
};

class AppPeerWatchers {
 public:
  virtual void addWatcher(AppPeerWatcher* watcher) = 0;
  virtual void removeWatcher(AppPeerWatcher* watcher) = 0;

 protected:
  ~AppPeerWatchers() = default;
};

class ImLogin {
 public:
  virtual void addWatcher(ImLoginWatcher* watcher) = 0;
  virtual void removeWatcher(ImLoginWatcher* watcher) = 0;
  virtual void changeStatus(uint32_t status) = 0;
  virtual uint32_t getStatus() = 0;
  virtual bool isLoggedIn() = 0;
  // Seconds the back-off timer waits now.
  virtual uint32_t getReloginInterval() = 0;
  // login2 unless online already.
  virtual void ensureLogin() = 0;
  // Logs out; the observers hear 24, then 26.
  virtual void logout() = 0;
  virtual void getLinkdIp(std::u16string& ip) = 0;
  virtual AppPeerWatchers* getAppPeerWatchers() = 0;
  virtual void sendAppPeerPacket(uint32_t to, uint32_t uri, const sox::Marshallable& packet, bool save) = 0;
  virtual void sendAppPeerMessage(uint32_t to, uint32_t command, const std::string& body, bool save) = 0;
  // Keeps the account and credentials (opaque bytes); connects nothing.
  // `carrier`: 1 CTL, 2 CNC, null or anything else automatic.
  virtual void login(uint32_t uid, const std::string& cred1, const std::string& cred2, const std::string& cred3,
                     uint32_t status, const uint32_t* carrier) = 0;
  // Starts (or restarts) the connection and the login.
  virtual void login2() = 0;

 protected:
  ~ImLogin() = default;
};

class IImLbsLoginHost {
 public:
  // Seconds the load balancer's back-off timer waits now.
  virtual uint32_t getReloginInterval() = 0;

 protected:
  ~IImLbsLoginHost() = default;
};

}  // namespace protocol
