#pragma once
// The module's UDP links to the IM front servers and the pool of front-server
// addresses they draw from, grouped by server group: each link takes an
// address of a group that neither the TCP front link nor another UDP link
// uses, so the links run over different routes. Links get route numbers 3
// and 4 in creation order. Host thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/watcher_list.h"
#include "udp/udp_link_channel.h"
#include "udp/udp_link_manager_interface.h"
#include "udp/udp_route_pool.h"

namespace protocol::channel {

struct UdpRouteAddr {
  static constexpr uint32_t kFree = 0xFFFFFFFF;

  std::string strIp;
  std::vector<uint16_t> ports;
  uint32_t enabled = 1;
  uint32_t emRouteNumber = kFree;
};

struct UdpRouteGroup {
  uint32_t uGroupId = 0;
  uint32_t inUse = 0;
  std::vector<UdpRouteAddr> addrs;
  // ip -> index in addrs: an answer of many addresses adds each in constant time.
  std::unordered_map<std::string, size_t> addrIndex = {};
};

class CUdpLinkManager : public IUdpLinkManager, public IUdpRoutePool {
 public:
  static constexpr uint32_t kMaxLinks = 2;
  static constexpr uint32_t kFirstRoute = 3;

  // None is owned; all are handed to every link.
  CUdpLinkManager(WinEventHandler* eventHandler, WinDataHandler* dispatcher, LinkEventSink* linkEvents);
  ~CUdpLinkManager() override;
  CUdpLinkManager(const CUdpLinkManager&) = delete;
  CUdpLinkManager& operator=(const CUdpLinkManager&) = delete;

  void addWatcher(IUdpLinkWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IUdpLinkWatcher* watcher) override { watchers_.removeWatcher(watcher); }

  // Creates up to two links (count is capped), with route numbers 3 + index.
  void CreateUdpLink(uint32_t count);
  void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                   const std::string& cred1) override;
  void Start() override;
  void Online() override;
  void Stop() override;
  void ClearCachePacket() override;

  // At most kMaxLbsServers addresses are kept; further new ones are dropped.
  void AddRoute(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) override;
  void FreeLinkInfo() override;
  void SetCurrentTcp(int32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) override;
  void FreeCurrentTcp() override;
  void GetUdpUsedInfo(std::map<uint32_t, std::vector<std::string>>& used) override;
  // An enabled address of a free group other than the TCP link's, marked as
  // held by `route`; ip stays empty when there is none.
  void GetNotUsedIpPort(uint32_t route, std::string& ip, std::vector<uint16_t>& ports);
  void ReleaseIpPort(uint32_t route, const std::string& ip, bool bDisable);

  bool SendOnLoggedInLink(uint32_t uri, const sox::Marshallable& packet) override;
  bool HasLoggedInLink() override;
  void SendOnBestLink(uint32_t uri, const sox::Marshallable& packet) override;
  std::string GetLinkIp(const uint32_t& route) override;

  // Called by the links.
  void NotifyLoggedIn(uint32_t route);
  void NotifyOnline(uint32_t route);

  const std::vector<std::unique_ptr<CUdpLinkChannel>>& links() const { return links_; }
  const std::vector<UdpRouteGroup>& routes() const { return routes_; }

 private:
  UdpRouteGroup* findGroup(uint32_t groupId);

  WatcherList<IUdpLinkWatcher> watchers_;
  uint32_t uid_ = 0;
  std::string cred3_;
  std::string cred2_;
  std::string cred1_;
  std::vector<std::unique_ptr<CUdpLinkChannel>> links_;
  int32_t tcpGroupId_ = -1;
  std::string tcpIp_;
  std::vector<uint16_t> tcpPorts_;
  std::vector<UdpRouteGroup> routes_;
  // Group id -> index in routes_; rebuilt when the shuffle has moved the groups.
  std::unordered_map<uint32_t, size_t> groupIndex_;
  size_t routeAddrs_ = 0;
  bool poolFullLogged_ = false;
  WinEventHandler* eventHandler_;
  WinDataHandler* dispatcher_;
  LinkEventSink* linkEvents_;
};

}  // namespace protocol::channel
