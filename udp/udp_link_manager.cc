/*
 * Owns the UDP links and a pool of server addresses grouped by group id. A link takes the first
 * enabled address of a group that is neither the TCP link's group nor in use, and later gives it
 * back, enabled or disabled. Start, Online, Stop and cache clearing are passed to every link.
 * Sending picks a link by login or by loss rate, and login and online events go out to the
 * watchers.
 */
#include "udp/udp_link_manager.h"

#include <algorithm>
#include <utility>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/os_random.h"
#include "engine/perf_scope.h"

namespace protocol::channel {

CUdpLinkManager::CUdpLinkManager(WinEventHandler* eventHandler, WinDataHandler* dispatcher, LinkEventSink* linkEvents)
    : eventHandler_(eventHandler), dispatcher_(dispatcher), linkEvents_(linkEvents) {}

// Links are destroyed first, while the rest of the manager is still intact.
CUdpLinkManager::~CUdpLinkManager() { links_.clear(); }

void CUdpLinkManager::CreateUdpLink(uint32_t count) {
  PERF_SCOPE("protocol::channel::CUdpLinkManager::CreateUdpLink");
  // At most kMaxLinks links; route numbers run upward from kFirstRoute.
  count = std::min(count, kMaxLinks);
  ModuleLog::Write(1, "[CUdpLinkManager::CreateUdpLink] route count : %u ", count);
  for (uint32_t i = 0; i < count; ++i) {
    auto link = std::make_unique<CUdpLinkChannel>(eventHandler_, dispatcher_, linkEvents_, this);
    link->SetRouteNumber(kFirstRoute + i);
    links_.push_back(std::move(link));
  }
}

void CUdpLinkManager::SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                                  const std::string& cred1) {
  uid_ = uid;
  cred3_ = cred3;
  cred2_ = cred2;
  cred1_ = cred1;
  // Kept so that Start can apply the same user info again.
  for (const auto& link : links_) link->SetUserInfo(uid, cred3, cred2, cred1);
}

void CUdpLinkManager::Start() {
  PERF_SCOPE("protocol::channel::CUdpLinkManager::Start");
  ModuleLog::Write(1, "[CUdpLinkManager::Start] ");
  for (const auto& link : links_) {
    link->SetUserInfo(uid_, cred3_, cred2_, cred1_);
    link->Connect();
  }
}

void CUdpLinkManager::Online() {
  ModuleLog::Write(1, "[CUdpLinkManager::Online] ");
  for (const auto& link : links_) link->Online();
}

void CUdpLinkManager::Stop() {
  PERF_SCOPE("protocol::channel::CUdpLinkManager::Stop");
  ModuleLog::Write(1, "[CUdpLinkManager::Stop] ");
  for (const auto& link : links_) link->Close();
}

void CUdpLinkManager::ClearCachePacket() {
  ModuleLog::Write(1, "[CUdpLinkManager::ClearCachePacket] ");
  for (const auto& link : links_) link->ClearCache();
}

UdpRouteGroup* CUdpLinkManager::findGroup(uint32_t groupId) {
  auto at = groupIndex_.find(groupId);
  // The cached position is trusted only if it still names this group; GetNotUsedIpPort shuffles
  // routes_ and moves groups.
  if (at != groupIndex_.end() && at->second < routes_.size() && routes_[at->second].uGroupId == groupId) {
    return &routes_[at->second];
  }
  // On a miss or a stale entry, the whole index is rebuilt from the current order.
  groupIndex_.clear();
  for (size_t i = 0; i < routes_.size(); ++i) groupIndex_.emplace(routes_[i].uGroupId, i);
  at = groupIndex_.find(groupId);
  return at == groupIndex_.end() ? nullptr : &routes_[at->second];
}

void CUdpLinkManager::AddRoute(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) {
  if (ip.empty() || ports.empty()) return;
  UdpRouteGroup* group = findGroup(groupId);
  if (group) {
    auto at = group->addrIndex.find(ip);
    // A known address is re-enabled and gets the new ports, without counting against the pool.
    if (at != group->addrIndex.end()) {
      UdpRouteAddr& addr = group->addrs[at->second];
      addr.enabled = 1;
      addr.ports = ports;
      return;
    }
  }
  // The limit counts addresses across all groups; the warning is logged once until FreeLinkInfo.
  if (routeAddrs_ >= kMaxLbsServers) {
    if (!poolFullLogged_) {
      ModuleLog::Write(2, "[CUdpLinkManager::AddRoute] route pool full (%zu), further addresses dropped",
                       kMaxLbsServers);
    }
    poolFullLogged_ = true;
    return;
  }
  ++routeAddrs_;
  if (!group) {
    // Position of the group about to be appended.
    groupIndex_[groupId] = routes_.size();
    group = &routes_.emplace_back();
    group->uGroupId = groupId;
  }
  group->addrIndex.emplace(ip, group->addrs.size());
  group->addrs.push_back({ip, ports});
}

void CUdpLinkManager::FreeLinkInfo() {
  ModuleLog::Write(1, "[CUdpLinkManager::FreeLinkInfo] Clear");
  routes_.clear();
  groupIndex_.clear();
  // Counters reset, so the pool can fill and warn again.
  routeAddrs_ = 0;
  poolFullLogged_ = false;
}

void CUdpLinkManager::SetCurrentTcp(int32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) {
  ModuleLog::Write(1, "[CUdpLinkManager::SetCurrentTcp] uGroupId=%u strIp=%s ", static_cast<uint32_t>(groupId),
                   ip.c_str());
  tcpGroupId_ = groupId;
  tcpIp_ = ip;
  tcpPorts_ = ports;
}

void CUdpLinkManager::FreeCurrentTcp() {
  ModuleLog::Write(1, "[CUdpLinkManager::FreeCurrentTcp]  uGroupId=%u strIp=%s ", static_cast<uint32_t>(tcpGroupId_),
                   tcpIp_.c_str());
  // -1 resets the TCP group, which GetNotUsedIpPort compares against every group id.
  tcpGroupId_ = -1;
  tcpIp_.clear();
  tcpPorts_.clear();
}

void CUdpLinkManager::GetUdpUsedInfo(std::map<uint32_t, std::vector<std::string>>& used) {
  PERF_SCOPE("protocol::channel::CUdpLinkManager::GetUdpUsedInfo");
  used.clear();
  for (const UdpRouteGroup& group : routes_) {
    // Only groups marked in use contribute, and within them only addresses bound to a route.
    if (!group.inUse) continue;
    for (const UdpRouteAddr& addr : group.addrs) {
      if (addr.emRouteNumber != UdpRouteAddr::kFree) used[group.uGroupId].push_back(addr.strIp);
    }
  }
}

void CUdpLinkManager::GetNotUsedIpPort(uint32_t route, std::string& ip, std::vector<uint16_t>& ports) {
  ip.clear();
  ports.clear();
  // The shuffle spreads links over groups at random; it reorders routes_, so findGroup must
  // revalidate its index.
  std::shuffle(routes_.begin(), routes_.end(), OsSeededRandom());
  for (UdpRouteGroup& group : routes_) {
    // Skips the TCP link's group and any group already held by a link, so each group serves at
    // most one link.
    if (static_cast<int32_t>(group.uGroupId) == tcpGroupId_ || group.inUse) continue;
    // The first enabled address wins; a group with none is skipped.
    auto addr = std::find_if(group.addrs.begin(), group.addrs.end(), [](const UdpRouteAddr& a) { return a.enabled; });
    if (addr == group.addrs.end()) continue;
    group.inUse = 1;
    addr->emRouteNumber = route;
    ip = addr->strIp;
    ports = addr->ports;
    ModuleLog::Write(1, "[CUdpLinkManager::GetNotUsedIpPort] uGroupId=%d emRouteNumber=%u strIp=%s",
                     static_cast<int32_t>(group.uGroupId), route, ip.c_str());
    return;
  }
}

void CUdpLinkManager::ReleaseIpPort(uint32_t route, const std::string& ip, bool bDisable) {
  ModuleLog::Write(1, "[CUdpLinkManager::ReleaseIpPort] emRouteNumber=%u strIp=%s bDisable=%d", route, ip.c_str(),
                   bDisable ? 1 : 0);
  // An empty ip is logged but changes nothing.
  if (ip.empty()) return;
  for (UdpRouteGroup& group : routes_) {
    if (!group.inUse) continue;
    for (UdpRouteAddr& addr : group.addrs) {
      // Clears the in-use flag of the group that holds ip, and enables or disables that address.
      if (addr.strIp != ip) continue;
      addr.emRouteNumber = UdpRouteAddr::kFree;
      addr.enabled = bDisable ? 0 : 1;
      group.inUse = 0;
      return;
    }
  }
}

bool CUdpLinkManager::SendOnLoggedInLink(uint32_t uri, const sox::Marshallable& packet) {
  for (const auto& link : links_) {
    // Returns the result of the first logged-in link in creation order, without trying another.
    if (link->IsLoggedIn()) return link->Send(uri, packet);
  }
  return false;
}

bool CUdpLinkManager::HasLoggedInLink() {
  return std::any_of(links_.begin(), links_.end(), [](const auto& link) { return link->IsLoggedIn(); });
}

void CUdpLinkManager::SendOnBestLink(uint32_t uri, const sox::Marshallable& packet) {
  CUdpLinkChannel* best = nullptr;
  float bestRate = 0.0f;
  for (const auto& link : links_) {
    const float rate = link->GetLossRate();
    // The strict comparison gives ties to the earlier link; links below login report 0, so they
    // can be picked and will cache the packet.
    if (best == nullptr || rate < bestRate) {
      best = link.get();
      bestRate = rate;
    }
  }
  if (best != nullptr) best->Send(uri, packet);
}

std::string CUdpLinkManager::GetLinkIp(const uint32_t& route) {
  for (const auto& link : links_) {
    // Empty when no link has this route or the link holds no address.
    if (link->GetRouteNumber() == route) return link->GetIp();
  }
  return {};
}

void CUdpLinkManager::NotifyLoggedIn(uint32_t route) {
  // Each registered watcher is told the route number.
  forEachWatcher1(watchers_, &IUdpLinkWatcher::onUdpLinkLoggedIn, route);
}

void CUdpLinkManager::NotifyOnline(uint32_t route) {
  forEachWatcher1(watchers_, &IUdpLinkWatcher::onUdpLinkOnline, route);
}

}  // namespace protocol::channel
