#pragma once
// CGameInfoCollector: the game information collector of game type 0. It asks
// service 101 for the game add-on's description and the user's permission,
// downloads the add-on archive, installs it into the game's folder only when
// its MD5 matches the server's, follows the game's processes every 180 s (the
// scan runs on a worker thread) and reports the add-on's saved data when a
// game ends. Host thread only.
//
// Files stay where they belong: the archive is unpacked only into the game's
// add-on folder, and nothing is deleted outside the add-on folder and the
// game's account folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/game_info_collector.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"
#include "login/login_peer_services.h"
#include "platform/fetchlib/http_req_adv.h"
#include "services/game/game_info_manager.h"
#include "services/game/game_packets.h"
#include "services/game/process_scan_worker.h"

namespace protocol::imgame {

// Install result codes.
enum InstallResult : uint32_t {
  kInstalled = 0,
  kInfoRequested = 1,
  kDownloadStarted = 2,
  kMd5Mismatch = 3,
  kNoAddOnsFolder = 4,
  kCopyFailed = 5,
  kCreateFolderFailed = 6,
  kUnpackFailed = 7,
  kNotAllowed = 8,
  kUnknownGame = 9,
};

struct PluginDownloadContext {
  std::u16string folder;
  uint32_t type = 1;
};

class CGameInfoCollector final : public IGameInfoCollectorHost,
                                 public LoginGameCollector,
                                 public fetchlib::IHttpReqAdvListener {
 public:
  static constexpr uint32_t kCheckPeriodMs = 180000;

  static const FormTable<CGameInfoCollector>& GetFormTable();

  // Scans processes through `processes` (null: the process-wide source).
  explicit CGameInfoCollector(commonlib::usystem::IProcessSource* processes = nullptr);
  ~CGameInfoCollector() override;
  CGameInfoCollector(const CGameInfoCollector&) = delete;
  CGameInfoCollector& operator=(const CGameInfoCollector&) = delete;

  LinkHolder& link() { return link_; }
  void SetMyUid(uint32_t uid) { uid_ = uid; }

  // IGameInfoCollectorHost.
  void addWatcher(IGameInfoWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGameInfoWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetPluginInfo(uint32_t type) override;
  void GetBottomInfo(uint32_t type) override;
  void SetGameBuddyConfig(uint32_t type, uint32_t value) override;

  // At logout, before the link goes: the timer stops and, when a game the
  // add-on was made ready for is tracked, one last check reports it if it
  // ended.
  void Stop() override;

  // Handlers.
  void OnGetGamePluginInfoRes(GetGamePluginInfoRes& res);
  void OnGetBottomInfoRes(GetBottomInfoRes& res);
  void OnSetWowBuddyConfigRes(SetWowBuddyConfigRes& res);

  void OnHttpReqAdvCompleted(bool success, const std::string& data, const std::u16string& url,
                             void* userData) override;

  // The registry's install folder of the game, ending in one '/'; false for
  // another type, a missing value or a path that is empty or not absolute.
  bool GetWowInstallPath(uint32_t type, std::u16string& folder) const;

  // The periodic check (the timer's tick): the process scan runs on the
  // worker, and its result is acted on when it comes back.
  void CheckGameStatus();
  bool scanInFlight() const { return scanner_.busy(); }
  uint32_t InitGamePlugin(uint32_t type, const std::u16string& folder);

  const std::filesystem::path& downloadFile() const { return downloadFile_; }
  CGameInfoManager& gameManager() { return *gameManager_; }
  uint32_t configStatus() const { return configStatus_; }
  bool timerRunning() const { return checkTimer_.isTimerRunning(); }
  size_t requestsInFlight() const { return requests_.size(); }

 private:
  struct Download {
    fetchlib::IHttpReqAdv* request = nullptr;
    std::unique_ptr<PluginDownloadContext> context;
  };

  bool Send(uint32_t uri, const sox::Marshallable& body);
  void OnGameScan(const ProcessScanWorker::Found& found);
  // Installs the add-on for started games and reports ended ones.
  void ActOnInstalls(uint32_t type);
  void SendPluginInfoRequest();
  void StartWowInfoColletor(const std::u16string& folder);
  void DownloadGamePlugin(uint32_t type, const std::u16string& folder);
  bool VerifyPlugin();
  uint32_t CreatePlugin(const std::filesystem::path& archive, const std::u16string& folder);
  bool InstalledVersionIsCurrent(const std::filesystem::path& target) const;
  void ReportRelationInfo(uint32_t type, const std::u16string& folder);
  void ClearRelationInfo(uint32_t type, const std::u16string& folder);
  void Report(const std::filesystem::path& folder, const std::string& name);
  // Deletes `path` only inside the game's add-on or account folder.
  void DeletePath(const std::u16string& game, const std::filesystem::path& path) const;
  bool Md5Matches(const std::filesystem::path& file) const;

  WatcherList<IGameInfoWatcher> watchers_;
  LinkHolder link_;
  uint32_t uid_ = 0;
  fetchlib::IHttpReqAdv* downloadRequest_ = nullptr;
  std::vector<Download> requests_;  // every download not yet completed
  TimerSense checkTimer_;
  std::vector<uint32_t> gameTypes_{0};
  std::unique_ptr<CGameInfoManager> gameManager_;
  ProcessScanWorker scanner_;
  uint32_t configStatus_ = 2;
  std::filesystem::path downloadFile_;
  bool infoReceived_ = false;
  std::string pluginVersion_;
  std::string pluginMd5_;
  std::u16string pluginUrl_;
  // The archive on disk matched this MD5 text; cleared when one is written.
  bool pluginVerified_ = false;
  std::string verifiedMd5_;
};

}  // namespace protocol::imgame
