#pragma once
// Host interface of the game information collector (the module object's
// getGameInfoCollector) and the observer interface the host implements.
//
// For one game (type 0) the collector asks the server for the game add-on's
// description and the user's permission, installs the add-on into the game's
// folder while the game runs and reports the add-on's saved data when a game
// ends. The host asks for the bottom information and sets the user's buddy
// configuration; the answers reach the observers. Status 3 means the game's
// installation was not found. Host thread only.

#include <cstdint>
#include <map>
#include <string>

namespace protocol {

class IGameInfoWatcher {
 public:
  // Bottom-info key (its byte) to text.
  virtual void onBottomInfo(const std::map<uint32_t, std::string>& infos) = 0;
  // Permission status of the add-on information: 1 allowed; 3 game not found.
  virtual void onPluginInfo(const uint32_t& gameType, const uint32_t& status) = 0;
  // Status of a buddy-configuration answer: 3 game not found.
  virtual void onBuddyConfig(const uint32_t& gameType, const uint32_t& status) = 0;

 protected:
  ~IGameInfoWatcher() = default;
};

class IGameInfoCollectorHost {
 public:
  virtual void addWatcher(IGameInfoWatcher* watcher) = 0;
  virtual void removeWatcher(IGameInfoWatcher* watcher) = 0;

 protected:
  // The module owns the collector.
  virtual ~IGameInfoCollectorHost() = default;

 public:
  // Game type 0 asks the server for the add-on information.
  virtual void GetPluginInfo(uint32_t type) = 0;
  // Info type 1 only once the game was found running; 2 always; others never.
  virtual void GetBottomInfo(uint32_t type) = 0;
  // Game type 0 sends the low byte of `value`.
  virtual void SetGameBuddyConfig(uint32_t type, uint32_t value) = 0;
};

}  // namespace protocol
