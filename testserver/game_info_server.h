#pragma once
// The link server's game information side (service 101): the add-on
// description the test set answers 357 with 613 (the status byte only when
// set), 1125 is answered with the bottom entries as set (repeats kept, in
// order), 1637 with 1893 and the set status. Every request body is recorded
// by URI, 869 reports among them. Safe to set up and read from the test's
// thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testserver/script.h"

namespace testserver {

class FrontServer;

struct GamePluginInfo {
  uint8_t gameType = 0;
  std::string version;
  std::string url;
  std::string md5;
  std::optional<uint8_t> status;
};

class GameInfoServices {
 public:
  static constexpr uint32_t kUriPluginInfoReq = 357;
  static constexpr uint32_t kUriPluginInfoRes = 613;
  static constexpr uint32_t kUriReport = 869;
  static constexpr uint32_t kUriBottomReq = 1125;
  static constexpr uint32_t kUriBottomRes = 1381;
  static constexpr uint32_t kUriConfigReq = 1637;
  static constexpr uint32_t kUriConfigRes = 1893;

  explicit GameInfoServices(FrontServer& server);
  // Stops the server: its callbacks reach this object.
  ~GameInfoServices();
  GameInfoServices(const GameInfoServices&) = delete;
  GameInfoServices& operator=(const GameInfoServices&) = delete;

  void setPluginInfo(GamePluginInfo info);
  void setBottomInfo(std::vector<std::pair<uint8_t, std::string>> entries);
  void setConfigStatus(uint8_t status);

  // A 613 the test pushes without a request; false when the user has no session.
  bool pushPluginInfo(uint32_t uid, const GamePluginInfo& info);
  static std::string PluginInfoBody(const GamePluginInfo& info);

  // The request bodies of that URI, in arrival order.
  std::vector<std::string> requests(uint32_t uri) const;

 private:
  void onRequest(Session& from, const Arrival& packet);

  FrontServer& server_;
  mutable std::mutex lock_;
  GamePluginInfo info_;
  std::vector<std::pair<uint8_t, std::string>> bottom_;
  uint8_t configStatus_ = 0;
  std::map<uint32_t, std::vector<std::string>> requests_;
};

}  // namespace testserver
