#pragma once
// The link server's side of the buddy list: it answers the folder, remark and
// single-buddy requests (14877 -> 15133, 16925 -> 17181, 2339 -> 2595,
// 2851 -> 3107, 8483 -> 8739) from what the test sets, and pushes the buddy
// notifications (13085 buddy added, 12829 status) to a logged-in user. Safe to
// set up and read from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace testserver {

class FrontServer;

class BuddyListServices {
 public:
  static constexpr uint32_t kFirstFolderId = 10;

  // Installs the responders on the server's script.
  explicit BuddyListServices(FrontServer& server);
  BuddyListServices(const BuddyListServices&) = delete;
  BuddyListServices& operator=(const BuddyListServices&) = delete;

  void setGame(uint32_t uid, uint32_t gameId, const std::string& name);
  void setChannel(uint32_t uid, uint32_t channelId, const std::string& name);
  void setPhoto(uint32_t uid, uint32_t number);

  // Notifications to `to`; false when he has no session.
  bool pushAddBuddy(uint32_t to, uint32_t uid, uint32_t folderId, const std::string& nick, uint32_t imId);
  bool pushStatus(uint32_t to, uint32_t uid, uint8_t status, uint32_t clientType);

 private:
  FrontServer& server_;
  mutable std::mutex lock_;
  uint32_t nextFolderId_ = kFirstFolderId;
  std::map<uint32_t, std::pair<uint32_t, std::string>> games_;
  std::map<uint32_t, std::pair<uint32_t, std::string>> channels_;
  std::map<uint32_t, uint32_t> photos_;
};

}  // namespace testserver
