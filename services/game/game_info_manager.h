#pragma once
// CGameInfoManager: the game folders the collector tracks, per game type, and
// the merge of each process scan into them. Also the two helpers of the same
// namespace: EnableDebugPrivilege and PathToBase64.
//
// Folders are UTF-16 texts with '/' separators; a folder found by the scan
// is the image path cut after its last '/' and ends in exactly one '/'.
// Host thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/commonlib/process_list.h"

namespace protocol::imgame {

enum InstallState : uint32_t {
  Started = 0,      // a process from the folder was seen; add-on not confirmed
  PluginReady = 1,  // the add-on was installed or confirmed while the game ran
  Closed = 2,       // the game ended after PluginReady; still to be reported
};

using InstallMap = std::map<std::u16string, InstallState>;

struct GameTypeState {
  InstallMap installs;
  std::u16string lastInstallPath;
};

// The executable name of game type 0.
inline constexpr char kWowExeName[] = "WoW.exe";

class CGameInfoManager {
 public:
  // Scans through `source`; null: the process-wide source.
  explicit CGameInfoManager(commonlib::usystem::IProcessSource* source = nullptr) : source_(source) {}
  CGameInfoManager(const CGameInfoManager&) = delete;
  CGameInfoManager& operator=(const CGameInfoManager&) = delete;

  using Found = std::vector<commonlib::usystem::FoundProcess>;

  // Merges a fresh scan into the type's folders; true when any started or ended.
  bool UpdateState(uint32_t type);
  // The same with a scan made elsewhere for the type's executable name.
  bool UpdateState(uint32_t type, const Found& found);
  std::set<std::u16string> GetRunningProcessInfo(uint32_t type);
  // The executable name a type's scan looks for; empty for an unknown type.
  static std::string ExeNameOf(uint32_t type);
  commonlib::usystem::IProcessSource& source() const;
  InstallMap GetInstalls(uint32_t type) const;
  void SetInstallState(uint32_t type, const std::u16string& folder, InstallState state);
  void RemoveInstall(uint32_t type, const std::u16string& folder);
  std::u16string GetLastInstallPath(uint32_t type) const;
  void SetLastInstallPath(uint32_t type, const std::u16string& folder);

 private:
  std::set<std::u16string> RunningFolders(uint32_t type, const Found& found);

  std::map<uint32_t, GameTypeState> games_;
  commonlib::usystem::IProcessSource* source_;
};

// Never raises the process's privileges here: logs why and returns false.
bool EnableDebugPrivilege();

// The "seqId" of a folder in log lines: Base64 of the low byte of each
// UTF-16 unit.
std::string PathToBase64(const std::u16string& folder);

// `path` cut after its last '/', ending in exactly one '/'; empty without one.
std::u16string FolderOfImage(const std::u16string& path);

}  // namespace protocol::imgame
