#pragma once
// Host interface of the plug-in channel (the module object's
// getPluginService) and its observer: plug-ins send opaque data under a
// message number of their own, directly (URI 444) or wrapped for a backend
// service, and every plug-in message that arrives reaches the observers;
// wrapped answers arrive with both numbers 0. Every call and callback is on
// the host thread.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

class IPluginDataWatcher {
 public:
  virtual ~IPluginDataWatcher() = default;
  virtual void OnPluginData(const uint32_t& param2, const uint32_t& uri, const std::string& data) = 0;
};

class IPluginServiceHost {
 public:
  virtual ~IPluginServiceHost() = default;
  // Wrapped for service `svid`, sent once over TCP.
  virtual void SendTCP(uint32_t uri, const std::vector<uint32_t>& uids, uint32_t svid, const std::string& body) = 0;
  // Wrapped for service `svid`, sent again until answered.
  virtual void SendAuto(uint32_t uri, const std::vector<uint32_t>& uids, uint32_t svid, const std::string& body) = 0;
  virtual void SetMyUid(uint32_t uid) = 0;
  virtual void SendPluginData(uint32_t uri, uint32_t param1, uint32_t param2, const std::string& data) = 0;
  virtual void addWatcher(IPluginDataWatcher* watcher) = 0;
  virtual void removeWatcher(IPluginDataWatcher* watcher) = 0;
};

}  // namespace protocol
