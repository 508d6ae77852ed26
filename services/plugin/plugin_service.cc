/*
 * Carries plug-in traffic out two ways and hands arriving plug-in messages to registered watchers.
 * SendPluginData packs the URI, data and two numbers into one message on the held link. SendTCP
 * and SendAuto pass the body, ids and service id to the process-wide retry manager with
 * kWrapFlags, the first as a single send and the second as a retried task. Arrivals reach
 * OnPluginData through the one-row form table, which logs them and fans them out.
 */
#include "services/plugin/plugin_service.h"

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "login/retry_manager.h"

namespace protocol::plugin {
namespace {

// Returns null after a level-2 log naming the operation when no retry manager is installed, and
// both wrapped sends then drop the request.
CImRetryManager* RetryManager(const char* operation) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) ModuleLog::Write(2, "CPluginService %s: no retry manager, not sent", operation);
  return retry;
}

}  // namespace

const FormTable<CPluginService>& CPluginService::GetFormTable() {
  using T = FormTable<CPluginService>;
  static const T table{T::row<fpt_fun_vc, &CPluginService::OnPluginData>(PCS_PluginData::kUri)};
  return table;
}

void CPluginService::SendTCP(uint32_t uri, const std::vector<uint32_t>& uids, uint32_t svid,
                             const std::string& body) {
  ModuleLog::Write(1, "CPluginService send data tcp, uri:%u|%u", UriCommand(uri), UriService(uri));
  if (CImRetryManager* retry = RetryManager("SendTCP")) retry->SlotDispatchTCP(uri, body, uids, svid, kWrapFlags, 0);
}

void CPluginService::SendAuto(uint32_t uri, const std::vector<uint32_t>& uids, uint32_t svid,
                              const std::string& body) {
  ModuleLog::Write(1, "CPluginService send data auto, uri:%u|%u", UriCommand(uri), UriService(uri));
  if (CImRetryManager* retry = RetryManager("SendAuto")) retry->SlotDispatchAuto(uri, body, uids, svid, kWrapFlags);
}

void CPluginService::SendPluginData(uint32_t uri, uint32_t param1, uint32_t param2, const std::string& data) {
  ModuleLog::Write(1, "[CPluginService::SendPluginData] uri:%u|%u", UriCommand(uri), UriService(uri));
  im::SendOnLink(link_, PCS_PluginData::kUri, PCS_PluginData(uri, data, param1, param2));
}

void CPluginService::Reset() { ModuleLog::Write(1, "CPluginService reset"); }

void CPluginService::OnPluginData(const PCS_PluginData& data) {
  ModuleLog::Write(1, "CPluginService receive data uri:%u|%u", UriCommand(data.uri), UriService(data.uri));
  // Watchers receive param2, the URI and the data, in that order; param1 is not passed on.
  forEachWatcher3(watchers_, &IPluginDataWatcher::OnPluginData, data.param2, data.uri, data.data);
}

}  // namespace protocol::plugin
