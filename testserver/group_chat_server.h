#pragma once
// The group chat relay over the groups of GroupServices: a group message
// (2361) that arrives on TCP is answered to its sender (2617) and handed as
// 825 to the other logged-in members of its group, or of its folder when
// the folder is not the group itself, once per (sender, fid, seqId) however
// many copies come. Typing notices (26931) go to the user they name, with
// the sender's uid in their place. A test can make the server keep silent.
// Safe to set up from the test's thread.

#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>

namespace testserver {

class FrontServer;
class GroupServices;
class Session;
struct Arrival;

constexpr uint32_t kUriGChatMsg = 2361;
constexpr uint32_t kUriGChatMsgRes = 2617;
constexpr uint32_t kUriGChatMsgNotify = 825;
constexpr uint32_t kUriGChatInputStatus = 26931;

class GroupChatServices {
 public:
  GroupChatServices(FrontServer& server, GroupServices& groups);
  ~GroupChatServices();
  GroupChatServices(const GroupChatServices&) = delete;
  GroupChatServices& operator=(const GroupChatServices&) = delete;

  // Group messages are taken but neither answered nor relayed.
  void silence(bool silent);
  // The group messages that reached the server over TCP, copies included.
  size_t messagesSeen() const;

 private:
  void onMessage(Session& from, const Arrival& packet);
  void onInputStatus(Session& from, const Arrival& packet);

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  bool silent_ = false;
  size_t seen_ = 0;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> relayed_;  // sender, fid, seqId
};

}  // namespace testserver
