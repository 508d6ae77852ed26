#pragma once
// CPluginService: the plug-ins' channel to the servers. Data goes out as a
// plug-in message (URI 444) on the request sender, or wrapped for a backend
// service (flag 4) through the retry manager, once or with retries; every
// plug-in message that arrives, wrapped answers included, reaches the
// observers. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/plugin_service.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"
#include "login/plugin_data_packet.h"

namespace protocol::plugin {

class CPluginService final : public IPluginServiceHost {
 public:
  // Marks a wrapped request as plug-in data; its answer comes back as 444.
  static constexpr uint32_t kWrapFlags = 4;

  static const FormTable<CPluginService>& GetFormTable();

  CPluginService() = default;
  CPluginService(const CPluginService&) = delete;
  CPluginService& operator=(const CPluginService&) = delete;

  LinkHolder& link() { return link_; }

  void SendTCP(uint32_t uri, const std::vector<uint32_t>& uids, uint32_t svid, const std::string& body) override;
  void SendAuto(uint32_t uri, const std::vector<uint32_t>& uids, uint32_t svid, const std::string& body) override;
  void SetMyUid(uint32_t uid) override { myUid_ = uid; }
  void SendPluginData(uint32_t uri, uint32_t param1, uint32_t param2, const std::string& data) override;
  void addWatcher(IPluginDataWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IPluginDataWatcher* watcher) override { watchers_.removeWatcher(watcher); }

  uint32_t GetMyUid() const { return myUid_; }
  // Holds nothing to clear.
  void Reset();

  void OnPluginData(const PCS_PluginData& data);

 private:
  WatcherList<IPluginDataWatcher> watchers_;
  LinkHolder link_;
  uint32_t myUid_ = 0;
};

}  // namespace protocol::plugin
