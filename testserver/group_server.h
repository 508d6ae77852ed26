#pragma once
// The server side of the group list, owners and member states, over the
// groups a test sets: the login's group-list request (the TCP copy of 26165,
// wrapped) gets the list (26421, flags 0x81, with the joined and managed
// folders), the aliases (2373, wrapped) and alias changes (2629), receive
// modes (5701 -> 5957, refused when asked to), owners (848 -> 1104,
// wrapped), members' states (11044 -> 11300, wrapped: 0 for a logged-in
// user, else 2). When a member logs in or out, the group's other logged-in
// members hear of it (25909). Each user's subscriptions (2583) are kept per
// channel kind. Safe to set up from the test's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testserver/im_wire.h"

namespace testserver {

class FrontServer;
class Session;
struct Arrival;

constexpr uint32_t kUriGroupListReq = 26165;
constexpr uint32_t kUriGroupList = 26421;
constexpr uint32_t kUriGroupAlias = 2373;
constexpr uint32_t kUriSetGroupAlias = 2629;
constexpr uint32_t kUriSetRecvMode = 5701;
constexpr uint32_t kUriSetRecvModeRes = 5957;
constexpr uint32_t kUriGroupOwner = 848;
constexpr uint32_t kUriGroupOwnerRes = 1104;
constexpr uint32_t kUriGroupUserStats = 11044;
constexpr uint32_t kUriGroupUserStatsRes = 11300;
constexpr uint32_t kUriGroupUserStatus = 25909;
constexpr uint32_t kUriGroupSubscription = 2583;

struct TestGroup {
  uint32_t gid = 0;
  uint32_t owner = 0;
  std::set<uint32_t> members;                           // the group's top level, owner included
  std::map<uint32_t, uint32_t> roles;                   // uid -> 1 group admin, 2 folder admin
  std::map<uint32_t, std::set<uint32_t>> folders;       // fid -> members
  std::map<uint32_t, std::set<uint32_t>> folderAdmins;  // fid -> its administrators
  bool open = false;                                    // joins need no approval
};

class GroupServices {
 public:
  explicit GroupServices(FrontServer& server);
  // Stops the server: its callbacks reach this object.
  ~GroupServices();
  GroupServices(const GroupServices&) = delete;
  GroupServices& operator=(const GroupServices&) = delete;

  void setGroup(TestGroup group);
  void setAlias(uint32_t uid, uint32_t gid, std::string alias);
  void setMode(uint32_t uid, uint32_t gid, uint32_t fid, uint32_t mode);
  // Mode changes are answered with 400 and change nothing.
  void refuseModes(bool refuse);
  // The pushed state changes end without their last u32.
  void omitStatusExtra(bool omit);
  // Sends the user his group list once more, unasked.
  bool sendGroupList(uint32_t uid);
  // Channel kind -> the ids the user subscribed to.
  std::map<uint8_t, std::set<uint32_t>> subscriptions(uint32_t uid) const;
  // The group-list requests that reached the server, all users.
  size_t groupListRequests() const;
  // Runs `edit` over the groups under the server's lock; it must not call
  // back into this object.
  void editGroups(const std::function<void(std::map<uint32_t, TestGroup>&)>& edit);
  std::optional<TestGroup> group(uint32_t gid) const;

 private:
  std::string groupList(uint32_t uid) const;
  std::string aliases(uint32_t uid) const;
  std::string owners(const std::vector<uint32_t>& gids) const;
  std::string userStats(const std::vector<uint32_t>& uids) const;
  void onSetAlias(Session& from, const Arrival& packet);
  void onSetMode(Session& from, const Arrival& packet);
  void onSubscription(Session& from, const Arrival& packet);
  void onPresence(uint32_t uid, uint32_t status);

  FrontServer& server_;
  mutable std::mutex lock_;
  std::map<uint32_t, TestGroup> groups_;
  std::map<uint32_t, std::map<uint32_t, std::string>> aliases_;                      // uid -> gid -> alias
  std::map<uint32_t, std::map<uint32_t, std::map<uint32_t, uint32_t>>> modes_;      // uid -> gid -> fid -> mode
  std::map<uint32_t, std::map<uint8_t, std::set<uint32_t>>> subscriptions_;
  bool refuseModes_ = false;
  bool omitExtra_ = false;
  size_t listRequests_ = 0;
};

}  // namespace testserver
