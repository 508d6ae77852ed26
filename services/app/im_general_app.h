#pragma once
// CImGeneralApp: blocks of app data for backend service 59, for the server
// or for another user, sent through the retry manager; answers and pushed
// data reach the observers unchanged. Host thread only.

#include <cstdint>

#include "chatcore/general_app.h"
#include "engine/form_table.h"
#include "engine/watcher_list.h"
#include "services/app/app_packets.h"

namespace protocol::app {

class CImGeneralApp final : public IGeneralAppHost {
 public:
  static const FormTable<CImGeneralApp>& GetFormTable();

  CImGeneralApp() = default;
  CImGeneralApp(const CImGeneralApp&) = delete;
  CImGeneralApp& operator=(const CImGeneralApp&) = delete;

  void SetMyUid(uint32_t uid) { myUid_ = uid; }

  void addWatcher(IGeneralAppWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGeneralAppWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void SendDataToSrv(const AppDataRecord& record) override;
  void SendDataToImSrv(uint32_t uid, const AppDataRecord& record) override;

  void OnAppDataFromImRes(const AppDataForUser& res);
  void OnAppDataRes(const AppDataSrvRes& res);
  void onImAppDataUpdate(const AppDataForUser& push);

 private:
  WatcherList<IGeneralAppWatcher> watchers_;
  uint32_t myUid_ = 0;
};

}  // namespace protocol::app
