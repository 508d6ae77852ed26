#pragma once
// Test helpers of the game services: a process source the test fills, an
// observer that records what it hears, and a game folder in a temporary
// data folder with the registry entry naming it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chatcore/game_info_collector.h"
#include "platform/commonlib/process_list.h"

namespace gametest {

class FakeProcesses final : public commonlib::usystem::IProcessSource {
 public:
  std::vector<commonlib::usystem::FoundProcess> FindProcesses(std::string_view exeName) override {
    ++scans;
    names.push_back(std::string(exeName));
    return running;
  }
  void Run(const std::string& imagePath) { running.push_back({true, imagePath, 0}); }
  void RunUnopenable() { running.push_back({false, {}, 13}); }
  void StopAll() { running.clear(); }

  std::vector<commonlib::usystem::FoundProcess> running;
  std::vector<std::string> names;
  int scans = 0;
};

class GameRecorder final : public protocol::IGameInfoWatcher {
 public:
  void onBottomInfo(const std::map<uint32_t, std::string>& infos) override { bottom.push_back(infos); }
  void onPluginInfo(const uint32_t& gameType, const uint32_t& status) override {
    plugin.push_back({gameType, status});
  }
  void onBuddyConfig(const uint32_t& gameType, const uint32_t& status) override {
    config.push_back({gameType, status});
  }

  std::vector<std::map<uint32_t, std::string>> bottom;
  std::vector<std::pair<uint32_t, uint32_t>> plugin;
  std::vector<std::pair<uint32_t, uint32_t>> config;
};

// Writes registry.json into `dataDir` with the game's InstallPath.
inline void WriteRegistry(const std::filesystem::path& dataDir, const std::string& installPath) {
  std::ofstream(dataDir / "registry.json")
      << R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Blizzard Entertainment\\World of Warcraft": )"
      << R"({"InstallPath": {"type": "REG_SZ", "data": ")" << installPath << R"("}}}})";
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gametest
