/*
 * Plays the game information service behind a FrontServer. The constructor hooks four request URIs
 * into the server's script, and onRequest records each body by URI, then answers from the plugin
 * info, bottom entries and config status that the setters keep under one mutex. pushPluginInfo
 * sends the same plugin body unasked through the server's user table.
 */
#include "testserver/game_info_server.h"

#include "testserver/front_server.h"
#include "testserver/wire.h"

namespace testserver {

GameInfoServices::GameInfoServices(FrontServer& server) : server_(server) {
  for (uint32_t uri : {kUriPluginInfoReq, kUriReport, kUriBottomReq, kUriConfigReq}) {
    // The report URI is registered too, so its bodies are recorded; the switch below never answers
    // it.
    server_.script().on(uri, [this](Session& from, const Arrival& packet) { onRequest(from, packet); });
  }
}

// Stopping the server keeps the script's callbacks, which capture this, from running on a
// destroyed object.
GameInfoServices::~GameInfoServices() { server_.stop(); }

void GameInfoServices::setPluginInfo(GamePluginInfo info) {
  std::lock_guard<std::mutex> guard(lock_);
  info_ = std::move(info);
}

void GameInfoServices::setBottomInfo(std::vector<std::pair<uint8_t, std::string>> entries) {
  std::lock_guard<std::mutex> guard(lock_);
  bottom_ = std::move(entries);
}

void GameInfoServices::setConfigStatus(uint8_t status) {
  std::lock_guard<std::mutex> guard(lock_);
  configStatus_ = status;
}

std::string GameInfoServices::PluginInfoBody(const GamePluginInfo& info) {
  WireWriter w;
  w.u8(info.gameType).varstr(info.version).varstr(info.url).varstr(info.md5);
  // The body ends after the md5 unless a status is set.
  if (info.status) w.u8(*info.status);
  return w.bytes();
}

bool GameInfoServices::pushPluginInfo(uint32_t uid, const GamePluginInfo& info) {
  return server_.sendToUser(uid, MakePacket(kUriPluginInfoRes, PluginInfoBody(info)));
}

std::vector<std::string> GameInfoServices::requests(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = requests_.find(uri);
  return it == requests_.end() ? std::vector<std::string>() : it->second;
}

void GameInfoServices::onRequest(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  // Sessions without a login, and packets that do not read, are neither recorded nor answered.
  if (!view || !server_.uidOf(from.id())) return;
  std::lock_guard<std::mutex> guard(lock_);
  requests_[packet.uri].push_back(std::string(view->body));
  WireWriter w;
  switch (packet.uri) {
    case kUriPluginInfoReq:
      return from.reply(kUriPluginInfoRes, PluginInfoBody(info_));
    case kUriBottomReq:
      w.u32(static_cast<uint32_t>(bottom_.size()));
      // Entries go out in stored order, repeats kept, after a u32 count.
      for (const auto& [key, text] : bottom_) w.u8(key).varstr(text);
      return from.reply(kUriBottomRes, w.bytes());
    case kUriConfigReq:
      w.u8(configStatus_);
      return from.reply(kUriConfigRes, w.bytes());
    default:
      return;
  }
}

}  // namespace testserver
