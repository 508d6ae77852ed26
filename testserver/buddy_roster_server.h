#pragma once
// The server side of every user's buddy list and presence: each user's list
// (folders, buddies, remarks) is what the test sets and comes with his
// prepared list at login. The presence service answers the request for the
// buddies' states (1828 -> 2084) with the current state of each asked user,
// and every logged-in user who has someone as a buddy hears of that user's
// login, status change and logout (12829). The buddy cache service answers,
// inside wrapped envelopes (68631), the IM ids of users (807 -> 1063) and of
// buddies (51741 -> 26141) from the user table, the remark list (26653) and
// the buddies' information blocks (26397: the asked uids the test gave a
// nick; unanswered when none has one). Safe to set up from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testserver/im_wire.h"

namespace testserver {

class FrontServer;
class Session;

constexpr uint32_t kUriGetBuddyOnline = 1828;
constexpr uint32_t kUriBuddyOnlineRes = 2084;
constexpr uint32_t kUriGetImId = 807;
constexpr uint32_t kUriGetImIdRes = 1063;
constexpr uint32_t kUriGetBuddyImId = 51741;
constexpr uint32_t kUriBuddyImIdRes = 26141;
constexpr uint32_t kUriRemarkList = 26653;
constexpr uint32_t kUriBuddyUinfo = 26397;
constexpr uint32_t kUriStartIm = 4127;
constexpr uint32_t kUriBuddyStatusChange = 12829;

struct Roster {
  std::vector<std::pair<uint32_t, std::string>> folders;  // (id, name)
  std::vector<std::pair<uint32_t, uint32_t>> buddies;     // (uid, folder)
  std::map<uint32_t, std::string> remarks;
};

class BuddyRosterServices {
 public:
  // Installs the responders and listeners on the server.
  explicit BuddyRosterServices(FrontServer& server);
  // Stops the server: its callbacks reach this object.
  ~BuddyRosterServices();
  BuddyRosterServices(const BuddyRosterServices&) = delete;
  BuddyRosterServices& operator=(const BuddyRosterServices&) = delete;

  void setRoster(uint32_t uid, Roster roster);
  // Makes two users each other's buddies in folder `folder` (named
  // "Buddies" when the user has no folder yet).
  void befriend(uint32_t a, uint32_t b, uint32_t folder = 1);
  // The nick the buddies' information blocks carry for `uid`.
  void setNick(uint32_t uid, std::string nick);
  // The next `count` presence requests get no answer, as if it were lost.
  void dropPresenceAnswers(size_t count);
  // How many presence requests arrived, answered or not.
  size_t presenceAsks() const;

 private:
  bool fillPreparedList(uint32_t uid, PrepareListView& list);
  void onPresence(uint32_t uid, uint32_t status);
  void onGetBuddyOnline(Session& from, const WrapView& request);
  void onCacheRequest(Session& from, const WrapView& request, const CacheRequestView& inner);
  std::string imIdPairs(const std::vector<uint32_t>& uids) const;
  std::string infoBlocks(const std::vector<uint32_t>& uids) const;

  FrontServer& server_;
  mutable std::mutex lock_;
  std::map<uint32_t, Roster> rosters_;
  std::map<uint32_t, std::string> nicks_;
  size_t presenceDrops_ = 0;
  size_t presenceAsks_ = 0;
};

}  // namespace testserver
