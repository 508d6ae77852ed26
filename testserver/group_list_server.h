#pragma once
// The server side of the group lists, member lists and roles, member copies
// and moves, administrators, owners, chat bans and channel imports, over the
// groups of GroupServices. Wrapped requests are answered wrapped: folder
// lists (28486 -> 28742), member lists (18758 -> 16198 up to 100 uids,
// 19270 packed above), roles (18502 -> 16966), member counts (52038 ->
// 52294), the joined and managed folders (51526 -> 51782) and ban lists
// (4166 -> 4422), these two in two parts when a test asks. Plain requests:
// member-list sync (16198 -> 16198), bans (3142 -> 3398 + 28998), unbans
// (3654 -> 3910 + 29510), copies (11590 -> 11846 + 37446), moves (12102 ->
// 12358 + 37958), administrators (13126 -> 13382 + 38982, 13638 -> 13894 +
// 39494), owner transfers (8006 -> 8262 + 33862), imports from a channel
// table the test sets (14918 -> 15174 + 40518 + 40774) and import counters
// (54854 -> 55110). Reports (339 to service 83) are recorded. Broadcasts go
// to the group's other members. Safe to set up from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/group_server.h"

namespace testserver {

class FrontServer;
class Session;
struct WrapView;

// What importing a channel does to a group.
struct ChannelImport {
  std::map<uint32_t, std::set<uint32_t>> placements;  // fid (the gid for the top level) -> uids
  std::set<uint32_t> leaving;                         // leave the top level for their folders
  std::set<uint32_t> newcomers;                       // new to the group
};

struct GroupReport {
  uint32_t from = 0;
  uint32_t gid = 0;
  uint32_t value = 0;
  uint32_t uid = 0;
};

class GroupListServices {
 public:
  static constexpr size_t kPlainListLimit = 100;
  static constexpr uint32_t kBanService = 83;

  GroupListServices(FrontServer& server, GroupServices& groups);
  // Stops the server: its callbacks reach this object.
  ~GroupListServices();
  GroupListServices(const GroupListServices&) = delete;
  GroupListServices& operator=(const GroupListServices&) = delete;

  // The next joined/managed-folder or ban-list request that asks for more
  // than one id is answered for its first id only.
  void answerNextInParts();
  void setImport(uint32_t channel, ChannelImport import);
  void setImportTimes(std::map<uint32_t, uint32_t> times);
  // `uids` are banned from chatting in the folder (the gid for the group).
  void setBan(uint32_t gid, uint32_t fid, std::set<uint32_t> uids);
  // The id sets of the joined/managed-folder and ban-list requests, every
  // copy, in arrival order.
  std::vector<std::set<uint32_t>> adminFolderAsks() const;
  std::vector<std::set<uint32_t>> banListAsks() const;
  std::vector<GroupReport> reports() const;
  std::map<uint32_t, std::set<uint32_t>> bans(uint32_t gid) const;

  // Pushed to `uid` unasked.
  bool pushUserNotIn(uint32_t uid, const std::vector<uint32_t>& gids);
  bool pushFolderMap(uint32_t uid, uint32_t uri, const std::map<uint32_t, std::vector<uint32_t>>& folders);
  // 17990: every group `uid` is in, its folders with his membership, the
  // roles in them.
  bool pushFolderListWithRoles(uint32_t uid);

  // The packed uid-set form this server writes (header and VBytes gaps).
  static std::string EncodeVBytes(const std::set<uint32_t>& uids);

 private:
  struct Outbox {
    std::vector<std::pair<uint32_t, std::string>> packets;  // (uid, whole packet)
    void toAll(const std::set<uint32_t>& uids, uint32_t except, uint32_t uri, const std::string& body);
  };
  using Handler = void (GroupListServices::*)(uint32_t, std::string_view, Session&, Outbox&);
  using WrapHandler = std::string (GroupListServices::*)(uint32_t, std::string_view, uint32_t&);

  void onPlain(Handler handler, Session& from, std::string_view packet);
  void onWrapped(WrapHandler handler, Session& from, const WrapView& request);
  void send(Outbox& out);
  bool splitNow(size_t asked);

  std::string folderList(uint32_t uid, std::string_view body, uint32_t& uri);
  std::string memberList(uint32_t uid, std::string_view body, uint32_t& uri);
  std::string roleList(uint32_t uid, std::string_view body, uint32_t& uri);
  std::string memberSum(uint32_t uid, std::string_view body, uint32_t& uri);
  std::string adminFolders(uint32_t uid, std::string_view body, uint32_t& uri);
  std::string banList(uint32_t uid, std::string_view body, uint32_t& uri);
  void onSync(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onBan(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onUnban(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onCopy(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onMove(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onAddAdmin(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onRevokeAdmin(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onTransfer(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onImport(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onImportTimes(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void copyOrMove(uint32_t uid, std::string_view body, Session& from, Outbox& out, bool move);
  void adminChange(uint32_t uid, std::string_view body, Session& from, Outbox& out, bool add);

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  bool split_ = false;
  std::map<uint32_t, ChannelImport> imports_;
  std::map<uint32_t, uint32_t> importTimes_;
  std::vector<std::set<uint32_t>> adminAsks_;
  std::vector<std::set<uint32_t>> banAsks_;
  std::vector<GroupReport> reports_;
  std::map<uint32_t, std::map<uint32_t, std::set<uint32_t>>> bans_;  // gid -> fid -> uids
};

}  // namespace testserver
