/*
 * Keeps, per game type, a map from each game folder to its install state and merges each process
 * scan into it. A scan runs through the injected or process-wide source, and RunningFolders turns
 * the found processes into a sorted set of folders. UpdateState then walks that set against a copy
 * of the stored map, adding started folders and closing ended ones. Callers mark folders
 * PluginReady with SetInstallState and drop reported ones with RemoveInstall. The last install
 * path set for a type is used as the folder of any process that cannot be opened.
 */
#include "services/game/game_info_manager.h"

#include "engine/base64_encoder.h"
#include "engine/module_log.h"
#include "platform/utf.h"

namespace protocol::imgame {
namespace {

constexpr int kInfo = 1;
constexpr char kUpdateState[] = "protocol::imgame::CGameInfoManager::UpdateState";
constexpr char kGetRunning[] = "protocol::imgame::CGameInfoManager::GetRunningProcessInfo";
constexpr char kEnableDebug[] = "protocol::imgame::EnableDebugPrivilege";
// What the privilege look-up reports when it is refused.
constexpr int kErrorPrivilegeNotHeld = 1314;

}  // namespace

commonlib::usystem::IProcessSource& CGameInfoManager::source() const {
  return source_ ? *source_ : commonlib::usystem::ProcessSource();
}

// Only type 0 has an executable name. Every other type gets an empty name, so its scans find
// nothing and its running set is empty.
std::string CGameInfoManager::ExeNameOf(uint32_t type) { return type == 0 ? kWowExeName : ""; }

bool CGameInfoManager::UpdateState(uint32_t type) {
  const std::string exeName = ExeNameOf(type);
  // An unknown type merges an empty scan, so any folders already stored for it are closed.
  return UpdateState(type, exeName.empty() ? Found() : source().FindProcesses(exeName));
}

bool CGameInfoManager::UpdateState(uint32_t type, const Found& found) {
  GameTypeState& game = games_[type];
  const std::set<std::u16string> running = RunningFolders(type, found);
  // The walk iterates a copy because the loop inserts into and erases from game.installs. Both
  // sides are ordered by the same u16string comparison, so one pass pairs equal folders. Example:
  // running {/b/} against known {/a/, /c/} logs closed /a/, start /b/, close /c/, in that order.
  const InstallMap known = game.installs;
  bool changed = false;
  auto r = running.begin();
  auto k = known.begin();
  while (r != running.end() || k != known.end()) {
    if (k == known.end() || (r != running.end() && *r < k->first)) {
      ModuleLog::Write(kInfo, "[CGameInfoManager::%s] start(%u), seqId(%s)", kUpdateState, type,
                       PathToBase64(*r).c_str());
      game.installs[*r] = Started;
      changed = true;
      ++r;
    } else if (r == running.end() || k->first < *r) {
      // "closed" is logged while running folders remain in the walk, and "close" once they are
      // used up.
      const char* format = r != running.end() ? "[CGameInfoManager::%s] closed(%u), seqId(%s)"
                                              : "[CGameInfoManager::%s] close(%u), seqId(%s)";
      ModuleLog::Write(kInfo, format, kUpdateState, type, PathToBase64(k->first).c_str());
      // A PluginReady folder is kept as Closed so it can still be reported. Started and already
      // Closed folders are erased, so a Closed entry lasts only until the next scan that still
      // finds no process for it.
      if (k->second == PluginReady) {
        game.installs[k->first] = Closed;
      } else {
        game.installs.erase(k->first);
      }
      changed = true;
      ++k;
    } else {
      // A folder that is both running and known keeps its state, Closed included.
      ++r;
      ++k;
    }
  }
  return changed;
}

std::set<std::u16string> CGameInfoManager::GetRunningProcessInfo(uint32_t type) {
  const std::string exeName = ExeNameOf(type);
  return RunningFolders(type, exeName.empty() ? Found() : source().FindProcesses(exeName));
}

std::set<std::u16string> CGameInfoManager::RunningFolders(uint32_t type, const Found& found) {
  std::set<std::u16string> folders;
  if (ExeNameOf(type).empty()) return folders;
  // Read once before the loop. It is the only folder an unopenable process can add, and nothing is
  // added when it is empty.
  const std::u16string lastInstallPath = GetLastInstallPath(type);
  for (const commonlib::usystem::FoundProcess& p : found) {
    if (!p.opened) {
      ModuleLog::Write(kInfo, "[CGameInfoManager::%s] OpenProcess failed with error code %d, try again", kGetRunning,
                       p.error);
      // The stand-in never grants the privilege, so the second open fails as the first.
      commonlib::usystem::EnableDebugPriv("SeDebugPrivilege");
      if (!lastInstallPath.empty()) folders.insert(lastInstallPath);
      ModuleLog::Write(kInfo, "[CGameInfoManager::%s] OpenProcess failed again with error code %d", kGetRunning,
                       p.error);
      continue;
    }
    // Image paths arrive as UTF-8 and are compared as UTF-16. An image path without '/' yields no
    // folder.
    std::u16string folder = FolderOfImage(platform::Utf8ToUtf16(p.imagePath));
    if (!folder.empty()) folders.insert(std::move(folder));
  }
  return folders;
}

InstallMap CGameInfoManager::GetInstalls(uint32_t type) const {
  auto it = games_.find(type);
  return it == games_.end() ? InstallMap() : it->second.installs;
}

void CGameInfoManager::SetInstallState(uint32_t type, const std::u16string& folder, InstallState state) {
  auto it = games_.find(type);
  // Unknown types and folders are ignored, so this never adds an entry.
  if (it == games_.end()) return;
  auto install = it->second.installs.find(folder);
  if (install != it->second.installs.end()) install->second = state;
}

void CGameInfoManager::RemoveInstall(uint32_t type, const std::u16string& folder) {
  auto it = games_.find(type);
  if (it != games_.end()) it->second.installs.erase(folder);
}

std::u16string CGameInfoManager::GetLastInstallPath(uint32_t type) const {
  auto it = games_.find(type);
  return it == games_.end() ? std::u16string() : it->second.lastInstallPath;
}

void CGameInfoManager::SetLastInstallPath(uint32_t type, const std::u16string& folder) {
  // Creates the type's entry when it is absent.
  games_[type].lastInstallPath = folder;
}

bool EnableDebugPrivilege() {
  ModuleLog::Write(kInfo, "[CGameInfoManager::%s] LookupPrivilegeValue failed with error code %d", kEnableDebug,
                   kErrorPrivilegeNotHeld);
  return false;
}

std::string PathToBase64(const std::u16string& folder) {
  std::string bytes(folder.size(), '\0');
  // Each UTF-16 unit is cut to its low byte, so folders that differ only above that byte share a
  // seqId.
  for (size_t i = 0; i < folder.size(); ++i) bytes[i] = static_cast<char>(folder[i] & 0xFF);
  return Base64Encoder().encode(bytes.data(), bytes.size());
}

std::u16string FolderOfImage(const std::u16string& path) {
  size_t cut = path.find_last_of(u'/');
  if (cut == std::u16string::npos) return {};
  // Collapses a run of '/' before the file name. For /games/wow//WoW.exe the last '/' is at 11 and
  // the last other character at 9, giving /games/wow/. A path whose characters before the cut are
  // all '/' gives /.
  size_t end = path.find_last_not_of(u'/', cut);
  return end == std::u16string::npos ? u"/" : path.substr(0, end + 1) + u'/';
}

}  // namespace protocol::imgame
