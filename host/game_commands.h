#pragma once
// The example host's game information commands and the lines its observer
// prints:
//
//   gameplugin type=<t> status=<s>     onPluginInfo (3: the game is not installed)
//   gameconfig type=<t> status=<s>     onBuddyConfig
//   gamebottom key=<k> text=<text>     onBottomInfo, one line per entry
//                                      (gamebottom n=0 when it has none)

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chatcore/game_info_collector.h"

namespace chatcore_host {

class GameCommands final : public protocol::IGameInfoWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit GameCommands(Output output) : out_(std::move(output)) {}
  GameCommands(const GameCommands&) = delete;
  GameCommands& operator=(const GameCommands&) = delete;

  // Observes the collector (null: the module has none) until detach.
  void attach(protocol::IGameInfoCollectorHost* collector);
  void detach();
  void help() const;
  static bool IsCommand(const std::string& name);
  // `words[0]` is gameinfo, gamebottom or gameconfig.
  void run(const std::vector<std::string>& words, const std::string& line);

  void onBottomInfo(const std::map<uint32_t, std::string>& infos) override;
  void onPluginInfo(const uint32_t& gameType, const uint32_t& status) override;
  void onBuddyConfig(const uint32_t& gameType, const uint32_t& status) override;

 private:
  Output out_;
  protocol::IGameInfoCollectorHost* collector_ = nullptr;
};

}  // namespace chatcore_host
