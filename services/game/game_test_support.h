#pragma once
// Test helpers of the game services: a process source the test fills, an
// observer that records what it hears, and a game folder in a temporary
// data folder with the registry entry naming it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chatcore/game_info_collector.h"
#include "platform/commonlib/process_list.h"

namespace gametest {

// Scanned on the collector's worker thread, filled on the test's.
class FakeProcesses final : public commonlib::usystem::IProcessSource {
 public:
  std::vector<commonlib::usystem::FoundProcess> FindProcesses(std::string_view exeName) override {
    std::unique_lock<std::mutex> guard(lock_);
    ++scans_;
    held_.wait(guard, [&] { return !hold_; });
    names_.push_back(std::string(exeName));
    lastThread_ = std::this_thread::get_id();
    return running_;
  }
  void Run(const std::string& imagePath) {
    std::lock_guard<std::mutex> guard(lock_);
    running_.push_back({true, imagePath, 0});
  }
  void RunUnopenable() {
    std::lock_guard<std::mutex> guard(lock_);
    running_.push_back({false, {}, 13});
  }
  void StopAll() {
    std::lock_guard<std::mutex> guard(lock_);
    running_.clear();
  }
  int scans() const {
    std::lock_guard<std::mutex> guard(lock_);
    return scans_;
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> guard(lock_);
    return names_;
  }
  // While held, a scan waits before it answers.
  void Hold(bool hold) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      hold_ = hold;
    }
    held_.notify_all();
  }
  // The thread of the last scan.
  std::thread::id lastThread() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastThread_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<commonlib::usystem::FoundProcess> running_;
  std::vector<std::string> names_;
  int scans_ = 0;
  std::thread::id lastThread_;
  bool hold_ = false;
  std::condition_variable held_;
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
