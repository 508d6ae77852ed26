#pragma once
// The UDP link manager as the login controller, the request routes and the
// UDP fragment channel use it. CUdpLinkManager implements it. Host thread only.
//
// Where the login controller calls it:
//   wiring              addWatcher (the controller is an IUdpLinkWatcher)
//   login               SetUserInfo (uid, cred3, cred2, cred1)
//   login2, address set Start
//   prepared list 200   Online; also onUdpLinkLoggedIn in state 2 or 3
//   front link closed   FreeCurrentTcp
//   logoutInternal      Stop, FreeCurrentTcp, FreeLinkInfo
//   request routes      SendOnLoggedInLink (SendByUdpLink), SendOnBestLink
//                       (SendByBestUdpLink), HasLoggedInLink (IsChannelReady 3)
// The UDP fragment channel sends its pieces with SendOnBestLink and calls
// ClearCachePacket from its Reset.

#include <cstdint>
#include <string>

#include "udp/udp_link_watcher.h"

namespace sox {
class Marshallable;
}

namespace protocol::channel {

class IUdpLinkManager {
 public:
  virtual ~IUdpLinkManager() = default;
  virtual void addWatcher(IUdpLinkWatcher* watcher) = 0;
  virtual void removeWatcher(IUdpLinkWatcher* watcher) = 0;

  virtual void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                           const std::string& cred1) = 0;
  virtual void Start() = 0;
  virtual void Online() = 0;
  virtual void Stop() = 0;
  virtual void FreeCurrentTcp() = 0;
  virtual void FreeLinkInfo() = 0;
  virtual void ClearCachePacket() = 0;

  // The first logged-in link sends; false when none is logged in or the
  // packet does not marshal.
  virtual bool SendOnLoggedInLink(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual bool HasLoggedInLink() = 0;
  // The link with the lowest loss sends (or caches until its login).
  virtual void SendOnBestLink(uint32_t uri, const sox::Marshallable& packet) = 0;
  // Address text of the first link of that route number, empty when none.
  virtual std::string GetLinkIp(const uint32_t& route) = 0;
};

}  // namespace protocol::channel
