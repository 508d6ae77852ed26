/*
 * Turns the game command lines into requests on the game information collector. The collector's
 * answers arrive through the watcher callbacks and are printed as single lines: a tag followed by
 * key=value fields. Until attach is given a collector, run only prints an error, and detach undoes
 * the registration.
 */
#include "host/game_commands.h"

#include "host/parse_number.h"

namespace chatcore_host {
namespace {

struct GameHelp {
  const char* usage;
  const char* text;
};

// This table only feeds help; IsCommand lists the same three names by hand, so a new command must
// be added to both.
constexpr GameHelp kGameCommands[] = {
    {"gameinfo", "ask the server for the game add-on information; a gameplugin line"},
    {"gamebottom TYPE", "ask the bottom information of TYPE (1 once the game ran, 2); gamebottom lines"},
    {"gameconfig VALUE", "set the game buddy configuration (2 removes the add-on's files); a gameconfig line"},
};

// The leading space lets fields be chained after a tag: F("type", 3) gives " type=3".
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }

// A server text on one output line.
std::string OneLine(std::string text) {
  // Carriage returns and line feeds become spaces so each entry stays on one output line; "a\nb"
  // prints as "a b".
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

void GameCommands::attach(protocol::IGameInfoCollectorHost* collector) {
  collector_ = collector;
  if (collector_) collector_->addWatcher(this);
}

void GameCommands::detach() {
  if (collector_) collector_->removeWatcher(this);
  collector_ = nullptr;
}

void GameCommands::help() const {
  for (const GameHelp& c : kGameCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

bool GameCommands::IsCommand(const std::string& name) {
  return name == "gameinfo" || name == "gamebottom" || name == "gameconfig";
}

void GameCommands::run(const std::vector<std::string>& words, const std::string& line) {
  if (!collector_) return out_("error this module has no game information collector");
  const std::string& name = words[0];
  uint32_t value = 0;
  // gameinfo takes no argument, so "gameinfo 1" falls through to the error line.
  if (name == "gameinfo" && words.size() == 1) return collector_->GetPluginInfo(0);
  // gamebottom and gameconfig need exactly one word that parses as a number, so "gamebottom 1"
  // calls GetBottomInfo(1); a missing, extra or non-numeric argument reaches the error line.
  if (words.size() == 2 && ParseNumber(words[1], value)) {
    if (name == "gamebottom") return collector_->GetBottomInfo(value);
    if (name == "gameconfig") return collector_->SetGameBuddyConfig(0, value);
  }
  out_("error bad game command: " + line + " (try help)");
}

void GameCommands::onBottomInfo(const std::map<uint32_t, std::string>& infos) {
  // An empty answer still prints one line, so the reader always sees a reply.
  if (infos.empty()) return out_("gamebottom" + F("n", 0));
  for (const auto& [key, text] : infos) out_("gamebottom" + F("key", key) + " text=" + OneLine(text));
}

void GameCommands::onPluginInfo(const uint32_t& gameType, const uint32_t& status) {
  out_("gameplugin" + F("type", gameType) + F("status", status));
}

void GameCommands::onBuddyConfig(const uint32_t& gameType, const uint32_t& status) {
  out_("gameconfig" + F("type", gameType) + F("status", status));
}

}  // namespace chatcore_host
