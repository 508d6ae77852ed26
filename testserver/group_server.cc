/*
 * Answers a client's group requests from tables that a test fills: groups with their folders,
 * aliases, receive modes and subscriptions, all in maps guarded by one mutex. The constructor
 * registers wrapped handlers for the list, aliases, owners and member states, and script handlers
 * for alias, mode and subscription changes. It also registers a presence listener. Reply bodies
 * are built by private methods that take the lock themselves where they read the tables, so
 * callers must not hold it. The set handlers first resolve the session to a logged-in uid and drop
 * the packet when there is none.
 */
#include "testserver/group_server.h"

#include <optional>

#include "testserver/front_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint8_t kListFlags = 0x81;
constexpr uint32_t kRefused = 400;
constexpr uint32_t kOffline = 2;

// Folder membership alone is enough: a uid found only in one folder still counts as in the group.
bool IsIn(const TestGroup& group, uint32_t uid) {
  if (group.members.count(uid) != 0) return true;
  for (const auto& [fid, members] : group.folders) {
    if (members.count(uid) != 0) return true;
  }
  return false;
}

void PutIdSet(WireWriter& w, const std::set<uint32_t>& ids) {
  w.u32(static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) w.u32(id);
}

void PutFolderMap(WireWriter& w, const std::map<uint32_t, std::set<uint32_t>>& map) {
  w.u32(static_cast<uint32_t>(map.size()));
  for (const auto& [gid, fids] : map) {
    w.u32(gid);
    PutIdSet(w, fids);
  }
}

// An empty result means the session has no logged-in user, and the set handlers then drop the
// packet unanswered.
std::optional<uint32_t> SenderOf(FrontServer& server, Session& from) { return server.uidOf(from.id()); }

}  // namespace

GroupServices::GroupServices(FrontServer& server) : server_(server) {
  server.onWrappedEveryCopy(kUriGroupListReq, [this](Session& from, const WrapView& request) {
    WireReader r(request.payload);
    // The list is built for the uid named in the payload, not for the session's own user.
    const uint32_t uid = r.u32();
    {
      // The counter's lock must end before groupList runs, because groupList locks the same
      // non-recursive std::mutex and would deadlock.
      std::lock_guard<std::mutex> guard(lock_);
      ++listRequests_;
    }
    FrontServer::ReplyWrapped(from, request, kUriGroupList, groupList(uid));
  });
  server.onWrapped(kUriGroupAlias, [this](Session& from, const WrapView& request) {
    WireReader r(request.payload);
    FrontServer::ReplyWrapped(from, request, kUriGroupAlias, aliases(r.u32()));
  });
  server.onWrapped(kUriGroupOwner, [this](Session& from, const WrapView& request) {
    WireReader r(request.payload);
    FrontServer::ReplyWrapped(from, request, kUriGroupOwnerRes, owners(ReadUids(r)));
  });
  server.onWrapped(kUriGroupUserStats, [this](Session& from, const WrapView& request) {
    WireReader r(request.payload);
    FrontServer::ReplyWrapped(from, request, kUriGroupUserStatsRes, userStats(ReadUids(r)));
  });
  Script& s = server.script();
  s.on(kUriSetGroupAlias, [this](Session& from, const Arrival& packet) { onSetAlias(from, packet); });
  s.on(kUriSetRecvMode, [this](Session& from, const Arrival& packet) { onSetMode(from, packet); });
  s.on(kUriGroupSubscription, [this](Session& from, const Arrival& packet) { onSubscription(from, packet); });
  server.addPresenceListener([this](uint32_t uid, uint32_t status) { onPresence(uid, status); });
}

GroupServices::~GroupServices() { server_.stop(); }

void GroupServices::setGroup(TestGroup group) {
  std::lock_guard<std::mutex> guard(lock_);
  groups_[group.gid] = std::move(group);
}

void GroupServices::setAlias(uint32_t uid, uint32_t gid, std::string alias) {
  std::lock_guard<std::mutex> guard(lock_);
  aliases_[uid][gid] = std::move(alias);
}

void GroupServices::setMode(uint32_t uid, uint32_t gid, uint32_t fid, uint32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  modes_[uid][gid][fid] = mode;
}

void GroupServices::refuseModes(bool refuse) {
  std::lock_guard<std::mutex> guard(lock_);
  refuseModes_ = refuse;
}

void GroupServices::omitStatusExtra(bool omit) {
  std::lock_guard<std::mutex> guard(lock_);
  omitExtra_ = omit;
}

bool GroupServices::sendGroupList(uint32_t uid) {
  // Builds the same body as an answer to the list request and pushes it unasked under the list's
  // URI.
  return server_.sendToUser(uid, MakePacket(kUriGroupList, groupList(uid)));
}

std::map<uint8_t, std::set<uint32_t>> GroupServices::subscriptions(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = subscriptions_.find(uid);
  return it == subscriptions_.end() ? std::map<uint8_t, std::set<uint32_t>>() : it->second;
}

size_t GroupServices::groupListRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listRequests_;
}

void GroupServices::editGroups(const std::function<void(std::map<uint32_t, TestGroup>&)>& edit) {
  std::lock_guard<std::mutex> guard(lock_);
  edit(groups_);
}

std::optional<TestGroup> GroupServices::group(uint32_t gid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = groups_.find(gid);
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

// uid, flags, the joined groups, four lists the client drops, the receive
// modes, then the joined and managed folders and the groups he is not in.
std::string GroupServices::groupList(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::set<uint32_t> joined;
  std::map<uint32_t, std::set<uint32_t>> joinedFolders;
  std::map<uint32_t, std::set<uint32_t>> managedFolders;
  for (const auto& [gid, group] : groups_) {
    if (!IsIn(group, uid)) continue;
    joined.insert(gid);
    auto role = group.roles.find(uid);
    // Role 2 alone grants nothing here; a user who is not a manager gets folder rights only from
    // folderAdmins.
    const bool manager = group.owner == uid || (role != group.roles.end() && role->second == 1);
    for (const auto& [fid, members] : group.folders) {
      if (members.count(uid) != 0) joinedFolders[gid].insert(fid);
      auto admins = group.folderAdmins.find(fid);
      // Managers get every folder as managed. Example: owner 7 of group 3, with folders 1 and 2
      // and in neither folder, gets joined {3}, no joined folders, and managed folders 3 -> {1,
      // 2}.
      if (manager || (admins != group.folderAdmins.end() && admins->second.count(uid) != 0)) {
        managedFolders[gid].insert(fid);
      }
    }
  }
  WireWriter w;
  w.u32(uid).u8(kListFlags);
  PutIdSet(w, joined);
  for (int unused = 0; unused < 4; ++unused) w.u32(0);
  auto modes = modes_.find(uid);
  // Modes go out for every gid stored for the user, whether or not he is in that group; a user
  // with no modes gets a count of 0 and nothing after it.
  const size_t modeGroups = modes == modes_.end() ? 0 : modes->second.size();
  w.u32(static_cast<uint32_t>(modeGroups));
  if (modes != modes_.end()) {
    for (const auto& [gid, fids] : modes->second) {
      w.u32(gid).u32(static_cast<uint32_t>(fids.size()));
      for (const auto& [fid, mode] : fids) w.u32(fid).u32(mode);
    }
  }
  PutFolderMap(w, joinedFolders);
  PutFolderMap(w, managedFolders);
  PutIdSet(w, {});
  return w.bytes();
}

// The user's alias of each group he is in, then the result 200.
std::string GroupServices::aliases(uint32_t uid) const {
  // Every alias stored for the user is sent, in ascending gid, without checking membership; an
  // unknown uid gives a count of 0, then the result code.
  std::lock_guard<std::mutex> guard(lock_);
  std::map<uint32_t, std::string> own;
  if (auto it = aliases_.find(uid); it != aliases_.end()) own = it->second;
  WireWriter w;
  w.u32(static_cast<uint32_t>(own.size()));
  for (const auto& [gid, alias] : own) w.u32(gid).varstr(alias);
  w.u32(kResOk);
  return w.bytes();
}

// gid -> owner for the known groups, ascending.
std::string GroupServices::owners(const std::vector<uint32_t>& gids) const {
  // Unknown gids are skipped and repeated gids collapse. Example: asking for 5, 5 and 9 with only
  // group 5 known gives a count of 1 and the pair (5, owner).
  std::lock_guard<std::mutex> guard(lock_);
  std::map<uint32_t, uint32_t> found;
  for (uint32_t gid : gids) {
    if (auto it = groups_.find(gid); it != groups_.end()) found[gid] = it->second.owner;
  }
  WireWriter w;
  w.u32(static_cast<uint32_t>(found.size()));
  for (const auto& [gid, owner] : found) w.u32(gid).u32(owner);
  return w.bytes();
}

// uid, detail 0, state (0 logged in, 2 not) per user, ascending.
std::string GroupServices::userStats(const std::vector<uint32_t>& uids) const {
  // The set drops duplicates and orders the uids. No lock is taken, because only the server's
  // presence is read.
  const std::set<uint32_t> asked(uids.begin(), uids.end());
  WireWriter w;
  w.u32(static_cast<uint32_t>(asked.size()));
  for (uint32_t uid : asked) w.u32(uid).u32(0).u8(server_.presenceOf(uid) ? 0 : kOffline);
  return w.bytes();
}

void GroupServices::onSetAlias(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  std::optional<uint32_t> uid = SenderOf(server_, from);
  // An unparseable packet or a session with no logged-in user gets no answer.
  if (!view || !uid) return;
  try {
    WireReader r(view->body);
    const uint32_t gid = r.u32();
    const std::string alias = r.varstr();
    setAlias(*uid, gid, alias);
    // A body cut short throws WireError before this line, and no reply is sent.
    from.reply(kUriSetGroupAlias, WireWriter().u32(gid).varstr(alias).u32(kResOk).bytes());
  } catch (const WireError&) {
  }
}

void GroupServices::onSetMode(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  std::optional<uint32_t> uid = SenderOf(server_, from);
  if (!view || !uid) return;
  try {
    WireReader r(view->body);
    const uint32_t gid = r.u32();
    const uint32_t fid = r.u32();
    const uint32_t mode = r.u32();
    bool refused = false;
    {
      // The flag is read and the mode written under one lock, so a refuseModes call cannot land
      // between them. Example: with refusal on, mode 3 for gid 10 and fid 0 is answered with 400,
      // 10, 0, 3 and modes_ stays unchanged.
      std::lock_guard<std::mutex> guard(lock_);
      refused = refuseModes_;
      if (!refused) modes_[*uid][gid][fid] = mode;
    }
    from.reply(kUriSetRecvModeRes, WireWriter().u32(refused ? kRefused : kResOk).u32(gid).u32(fid).u32(mode).bytes());
  } catch (const WireError&) {
  }
}

// gid, op (0 add, 1 remove), the ids, the channel kind (1 when missing).
void GroupServices::onSubscription(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  std::optional<uint32_t> uid = SenderOf(server_, from);
  if (!view || !uid) return;
  try {
    WireReader r(view->body);
    // The gid is read and dropped; subscriptions are kept per user and channel kind, not per
    // group.
    r.u32();
    const uint32_t op = r.u32();
    const std::vector<uint32_t> ids = ReadUids(r);
    const uint8_t kind = r.left() > 0 ? r.u8() : 1;
    std::lock_guard<std::mutex> guard(lock_);
    // The kind's entry is created even for an empty id list. Any op other than 0 removes, and no
    // reply is sent.
    std::set<uint32_t>& subscribed = subscriptions_[*uid][kind];
    for (uint32_t id : ids) {
      if (op == 0) {
        subscribed.insert(id);
      } else {
        subscribed.erase(id);
      }
    }
  } catch (const WireError&) {
  }
}

// The other logged-in members of the user's groups hear of his new state.
void GroupServices::onPresence(uint32_t uid, uint32_t status) {
  // Listeners are gathered under the lock, but the sends happen after it is released.
  std::set<uint32_t> listeners;
  bool omitExtra = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    omitExtra = omitExtra_;
    for (const auto& [gid, group] : groups_) {
      if (!IsIn(group, uid)) continue;
      for (uint32_t member : group.members) listeners.insert(member);
      for (const auto& [fid, members] : group.folders) listeners.insert(members.begin(), members.end());
    }
  }
  listeners.erase(uid);
  WireWriter w;
  // The status is cut to its low byte. The body is built once, and the same bytes go to each
  // listener that the server reports as present.
  w.u32(uid).u8(static_cast<uint8_t>(status));
  if (!omitExtra) w.u32(0);
  for (uint32_t member : listeners) {
    if (server_.presenceOf(member)) server_.sendToUser(member, MakePacket(kUriGroupUserStatus, w.bytes()));
  }
}

}  // namespace testserver
