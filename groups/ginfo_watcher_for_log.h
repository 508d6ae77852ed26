#pragma once
// CGInfoWatcherForLog: the watcher built into GInfo. It logs every change of
// the group information and keeps the server told which groups and folders
// the user receives broadcasts of: a GroupSubscription over the TCP link,
// then the same through the best UDP link. Its ban part does nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "engine/link_holder.h"
#include "engine/packet.h"

namespace protocol::ginfo {

// The login's route to its best UDP link (imLogin::SendByBestUdpLink).
class BestUdpLinkRoute {
 public:
  virtual ~BestUdpLinkRoute() = default;
  virtual void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) = 0;
};

// At most the first 50 records, "gid/fid/uid" (and "/role"), comma-separated,
// and ",..." after them when there are more.
std::string FormatRecords(const std::vector<FQID>& records);
std::string FormatRecords(const std::vector<RoleRecord>& records);

class CGInfoWatcherForLog final : public IGInfoWatcher, public IGInfoRoleWatcher, public IGInfoBanWatcher {
 public:
  static constexpr size_t kMaxLoggedRecords = 50;

  CGInfoWatcherForLog() = default;
  CGInfoWatcherForLog(const CGInfoWatcherForLog&) = delete;
  CGInfoWatcherForLog& operator=(const CGInfoWatcherForLog&) = delete;

  // The TCP request sender; the UDP copies go through `route` (none: no copy).
  LinkHolder& link() { return link_; }
  void SetUdpRoute(BestUdpLinkRoute* route) { udpRoute_ = route; }

  void OnGInfoAdd(const std::vector<FQID>& vecFQIDs, uint32_t& reason) override;
  void OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) override;
  void OnGInfoRoleAdd(const std::vector<RoleRecord>& roles) override;
  void OnGInfoRoleRemove(const std::vector<FQID>& vecFQIDs) override;
  void OnBanListAdd(uint32_t&, uint32_t&, uint32_t&, std::set<uint32_t>&) override {}
  void OnBanListDel(uint32_t&, uint32_t&, uint32_t&, std::set<uint32_t>&) override {}
  void OnBanList(uint32_t&, std::map<uint32_t, std::set<uint32_t>>&) override {}
  void OnBanListReserved(uint32_t&, uint32_t&, uint32_t&, std::set<uint32_t>&) override {}

 private:
  void Subscribe(const char* name, const std::vector<FQID>& records, uint32_t reason, uint32_t op);

  LinkHolder link_;
  BestUdpLinkRoute* udpRoute_ = nullptr;
};

}  // namespace protocol::ginfo
