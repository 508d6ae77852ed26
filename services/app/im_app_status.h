#pragma once
// ImAppStatus: logs the user in and out of apps at the front server, keeps
// each app's status from its last login answer and asks for other users'
// status in an app (wrapped, retried). Answers reach the handlers of their
// app id. Host thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "chatcore/app_status.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "services/app/app_handler_map.h"
#include "services/app/app_packets.h"

namespace protocol::app {

class ImAppStatus final : public IAppStatusHost {
 public:
  // The uid of the wrapped users'-status request.
  static constexpr uint32_t kUidWord = 0xFFFFFFFF;

  static const FormTable<ImAppStatus>& GetFormTable();

  ImAppStatus() = default;
  ImAppStatus(const ImAppStatus&) = delete;
  ImAppStatus& operator=(const ImAppStatus&) = delete;

  // The login controller's request sender.
  LinkHolder& link() { return link_; }

  void RegisterHandler(IAppStatusHandler* handler) override;
  void UnregisterHandler(IAppStatusHandler* handler) override;
  void LoginApp(IAppStatusHandler* handler, uint16_t status) override;
  void LogoutApp(IAppStatusHandler* handler) override;
  uint32_t GetAppStatus(IAppStatusHandler* handler) override;
  void RequestUserStatus(IAppStatusHandler* handler, const std::vector<uint32_t>& uids) override;

  void OnLoginApp(const AppLoginPacket& res);
  void OnAppStatusChange(const AppLoginPacket& change);
  void OnUserStatus(const AppUsersStatusPacket& res);

 private:
  static bool Known(const IAppStatusHandler* handler, const char* operation);

  LinkHolder link_;
  std::map<uint32_t, uint32_t> statuses_;
  AppHandlerMap<IAppStatusHandler> handlers_;
};

}  // namespace protocol::app
