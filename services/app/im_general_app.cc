/*
 * Sends blocks of app data to backend service 59 through the global retry manager and hands
 * answers and pushes to the watchers. Data for the server goes by SlotDispatchTCP under the own
 * uid, data for a user by SlotDispatchAuto under that user's uid. The user answer and the user
 * push both reach onUserAppData, so a watcher cannot tell them apart.
 */
#include "services/app/im_general_app.h"

#include "engine/module_log.h"
#include "login/retry_manager.h"

namespace protocol::app {
namespace {

// Returns null with a log line when no retry manager is set, and each sender then returns without
// sending.
CImRetryManager* RetryManager(const char* operation) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) ModuleLog::Write(2, "CImGeneralApp::%s no retry manager, not sent", operation);
  return retry;
}

}  // namespace

const FormTable<CImGeneralApp>& CImGeneralApp::GetFormTable() {
  using T = FormTable<CImGeneralApp>;
  static const T table{
      T::row<fpt_fun_vc, &CImGeneralApp::OnAppDataFromImRes>(uri::kAppDataUserRes),
      T::row<fpt_fun_vc, &CImGeneralApp::OnAppDataRes>(uri::kAppDataSrvRes),
      T::row<fpt_fun_vc, &CImGeneralApp::onImAppDataUpdate>(uri::kAppDataUserPush),
  };
  return table;
}

void CImGeneralApp::SendDataToSrv(const AppDataRecord& record) {
  ModuleLog::Write(1, "CImGeneralApp::SendDataToSrv AppId:%d", static_cast<int>(record.appId));
  CImRetryManager* retry = RetryManager("SendDataToSrv");
  if (retry == nullptr) return;
  AppDataToSrv message;
  message.record = record;
  // Dispatched under myUid_, so SetMyUid must come first; the tests show this path keeps no copy
  // for retry, unlike SendDataToImSrv.
  retry->SlotDispatchTCP(uri::kAppDataToSrv, message, myUid_, kGeneralAppService, 0);
}

void CImGeneralApp::SendDataToImSrv(uint32_t uid, const AppDataRecord& record) {
  ModuleLog::Write(1, "CImGeneralApp::SendDataToImSrv AppId:%d Uid:%d", static_cast<int>(record.appId),
                   static_cast<int>(uid));
  CImRetryManager* retry = RetryManager("SendDataToImSrv");
  if (retry == nullptr) return;
  AppDataForUser message;
  message.uid = uid;
  message.record = record;
  retry->SlotDispatchAuto(uri::kAppDataToUser, message, uid, kGeneralAppService);
}

void CImGeneralApp::OnAppDataFromImRes(const AppDataForUser& res) {
  ModuleLog::Write(1, "CImGeneralApp::OnAppDataFromImRes AppId:%d Uid:%d", static_cast<int>(res.record.appId),
                   static_cast<int>(res.uid));
  forEachWatcherRef2(watchers_, &IGeneralAppWatcher::onUserAppData, res.uid, res.record);
}

void CImGeneralApp::OnAppDataRes(const AppDataSrvRes& res) {
  ModuleLog::Write(1, "CImGeneralApp::OnAppDataRes AppId:%d", static_cast<int>(res.record.appId));
  // Only the record is passed on; the answer's result and extra entries are dropped.
  forEachWatcherRef1(watchers_, &IGeneralAppWatcher::onAppDataRes, res.record);
}

void CImGeneralApp::onImAppDataUpdate(const AppDataForUser& push) {
  ModuleLog::Write(1, "CImGeneralApp::onImAppDataUpdate AppId:%d Uid:%d", static_cast<int>(push.record.appId),
                   static_cast<int>(push.uid));
  forEachWatcherRef2(watchers_, &IGeneralAppWatcher::onUserAppData, push.uid, push.record);
}

}  // namespace protocol::app
