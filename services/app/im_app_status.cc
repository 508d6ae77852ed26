/*
 * Keeps each app's login status as the front server last answered it and routes status answers to
 * the handlers registered for their app id. LoginApp and LogoutApp send an AppLoginPacket on the
 * link, logout with kNoStatus; the login answer stores its status in statuses_, which GetAppStatus
 * reads, and a status change erases it. RequestUserStatus instead goes wrapped through the retry
 * manager, and its answer reaches handlers as a map.
 */
#include "services/app/im_app_status.h"

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "login/retry_manager.h"

namespace protocol::app {

const FormTable<ImAppStatus>& ImAppStatus::GetFormTable() {
  using T = FormTable<ImAppStatus>;
  static const T table{
      T::row<fpt_fun_vc, &ImAppStatus::OnLoginApp>(uri::kLoginAppRes),
      T::row<fpt_fun_vc, &ImAppStatus::OnAppStatusChange>(uri::kAppStatusChange),
      T::row<fpt_fun_vc, &ImAppStatus::OnUserStatus>(uri::kUserStatusRes),
  };
  return table;
}

// Every public entry checks the handler first since each needs its appId(); a null one is logged
// and the call does nothing, GetAppStatus then returning kNoStatus.
bool ImAppStatus::Known(const IAppStatusHandler* handler, const char* operation) {
  if (handler != nullptr) return true;
  ModuleLog::Write(2, "[ImAppStatus::%s] no app handler, refused", operation);
  return false;
}

void ImAppStatus::RegisterHandler(IAppStatusHandler* handler) {
  if (Known(handler, "RegisterHandler")) handlers_.add(handler->appId(), handler);
}

void ImAppStatus::UnregisterHandler(IAppStatusHandler* handler) {
  if (Known(handler, "UnregisterHandler")) handlers_.remove(handler->appId(), handler);
}

void ImAppStatus::LoginApp(IAppStatusHandler* handler, uint16_t status) {
  if (!Known(handler, "LoginApp")) return;
  im::SendOnLink(link_, uri::kLoginApp, AppLoginPacket(handler->appId(), status));
  ModuleLog::Write(1, "App: require to login appId:%u st:%u", handler->appId(), static_cast<unsigned>(status));
}

void ImAppStatus::LogoutApp(IAppStatusHandler* handler) {
  if (!Known(handler, "LogoutApp")) return;
  im::SendOnLink(link_, uri::kLogoutApp, AppLoginPacket(handler->appId(), kNoStatus));
  ModuleLog::Write(1, "App: require to logout appid:%u.", handler->appId());
}

uint32_t ImAppStatus::GetAppStatus(IAppStatusHandler* handler) {
  if (!Known(handler, "GetAppStatus")) return kNoStatus;
  // An app with no login answer, or logged out by a change, reads as kNoStatus.
  auto it = statuses_.find(handler->appId());
  return it == statuses_.end() ? kNoStatus : it->second;
}

void ImAppStatus::RequestUserStatus(IAppStatusHandler* handler, const std::vector<uint32_t>& uids) {
  if (!Known(handler, "RequestUserStatus")) return;
  CImRetryManager* retry = CImRetryManager::Instance();
  // Without a registered retry manager the request is dropped with a log line, not queued.
  if (retry == nullptr) {
    ModuleLog::Write(2, "[ImAppStatus::RequestUserStatus] no retry manager, not sent");
    return;
  }
  // Wrapped with kUidWord in place of a uid; the payload is the app id followed by the asked uids.
  retry->SlotDispatchAuto(uri::kGetUserStatus, UintAndListPacket(handler->appId(), uids), kUidWord, kPeerService);
  ModuleLog::Write(1, "App: require user status, appid:%u uid-num:%u", handler->appId(),
                   static_cast<uint32_t>(uids.size()));
}

void ImAppStatus::OnLoginApp(const AppLoginPacket& res) {
  // Stored before the handlers run and even when the app has none, so GetAppStatus still answers
  // for it.
  statuses_[res.appId] = res.status;
  uint16_t status = res.status;
  handlers_.forEach(res.appId, [&](IAppStatusHandler& h) { h.onLoginApp(status); });
  ModuleLog::Write(1, "App: login app:%u st:%u ok", res.appId, static_cast<unsigned>(res.status));
}

void ImAppStatus::OnAppStatusChange(const AppLoginPacket& change) {
  // Whatever the server says, the app is logged out now.
  statuses_.erase(change.appId);
  handlers_.forEach(change.appId, [](IAppStatusHandler& h) { h.onAppStatusChange(kNoStatus); });
  ModuleLog::Write(1, "App: change st:%u app:%u ok", kNoStatus, change.appId);
}

void ImAppStatus::OnUserStatus(const AppUsersStatusPacket& res) {
  std::map<uint32_t, uint8_t> statuses;
  // Rebuilt into a map, so a uid repeated in the answer keeps its last status, e.g. 5:1 then 5:3
  // gives 5:3; an empty answer still reaches handlers as an empty map.
  for (const auto& [uid, status] : res.statuses) statuses[uid] = status;
  handlers_.forEach(res.appId, [&](IAppStatusHandler& h) { h.onUsersStatus(statuses); });
  ModuleLog::Write(1, "App: batch get user status ok. app:%u", res.appId);
}

}  // namespace protocol::app
