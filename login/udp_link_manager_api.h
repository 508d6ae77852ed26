#pragma once
// What the login controller and the load-balancer login ask of the UDP link
// manager (CUdpLinkManager): its links' life, the pool of front-server routes
// and the UDP send routes. AbsentUdpLinkManager stands in while the module is
// built without UDP links.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "login/udp_link_watcher.h"

namespace sox {
class Marshallable;
}

namespace protocol::channel {

class UdpLinkManagerApi {
 public:
  virtual ~UdpLinkManagerApi() = default;

  virtual void addWatcher(IUdpLinkWatcher* watcher) = 0;
  virtual void removeWatcher(IUdpLinkWatcher* watcher) = 0;

  virtual void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                           const std::string& cred1) = 0;
  virtual void Start() = 0;
  virtual void Online() = 0;
  virtual void Stop() = 0;

  virtual void AddRoute(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) = 0;
  virtual void FreeLinkInfo() = 0;
  virtual void SetCurrentTcp(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) = 0;
  virtual void FreeCurrentTcp() = 0;
  // Group id -> the addresses of that group that UDP links hold.
  virtual void GetUdpUsedInfo(std::map<uint32_t, std::vector<std::string>>& used) = 0;

  // False when no link is logged in.
  virtual bool SendOnLoggedInLink(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void SendOnBestLink(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual bool HasLoggedInLink() = 0;
  // Address text of the first link of this route number; empty when none.
  virtual std::string GetLinkIp(uint32_t& route) = 0;
};

}  // namespace protocol::channel
