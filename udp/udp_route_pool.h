#pragma once
// The UDP link manager as the load-balancer login feeds it: the front-server
// addresses it learns, grouped by server group, and the group the TCP front
// link took, so that every UDP link runs over a group of its own.
// CUdpLinkManager implements it. Host thread only.
//
// Where CImLbsLogin calls it:
//   OnGetLinkdList, OnEnterpriseLinkdList  AddRoute for every entry
//   OnEnterpriseLinkdList                  FreeLinkInfo first
//   NotifyImlinkdLogin                     GetUdpUsedInfo to skip groups the
//                                          UDP links use (Stop when only such
//                                          a group is left), SetCurrentTcp

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol::channel {

class IUdpRoutePool {
 public:
  virtual ~IUdpRoutePool() = default;
  // Adds (or re-enables with new ports) the address in its group; an empty ip
  // or port list is ignored.
  virtual void AddRoute(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) = 0;
  // Forgets the pool; links keep the address they hold.
  virtual void FreeLinkInfo() = 0;
  virtual void SetCurrentTcp(int32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) = 0;
  // Group id -> addresses held by UDP links.
  virtual void GetUdpUsedInfo(std::map<uint32_t, std::vector<std::string>>& used) = 0;
  // Closes every UDP link (each gives its address back).
  virtual void Stop() = 0;
};

}  // namespace protocol::channel
