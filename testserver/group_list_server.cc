/*
 * Serves group member lists and group administration for FrontServer users over the groups
 * GroupServices holds. List queries arrive wrapped and go through onWrapped, which takes the
 * answer URI from the handler. Plain requests go through onPlain, whose handlers answer the
 * requester and queue broadcasts to the other members in an Outbox; the Outbox is sent only after
 * the handler returns without a read error. Bans, import tables, recorded asks and reports live
 * under this object's mutex, while groups are read with groups_.group and changed inside
 * groups_.editGroups.
 */
#include "testserver/group_list_server.h"

#include <functional>
#include <optional>

#include "testserver/front_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kUriFolderList = 28486;
constexpr uint32_t kUriFolderListRes = 28742;
constexpr uint32_t kUriMemberList = 18758;
constexpr uint32_t kUriMemberListRes = 16198;
constexpr uint32_t kUriZipMemberListRes = 19270;
constexpr uint32_t kUriRoleList = 18502;
constexpr uint32_t kUriRoleListRes = 16966;
constexpr uint32_t kUriMemberSum = 52038;
constexpr uint32_t kUriMemberSumRes = 52294;
constexpr uint32_t kUriAdminFolders = 51526;
constexpr uint32_t kUriAdminFoldersRes = 51782;
constexpr uint32_t kUriBanList = 4166;
constexpr uint32_t kUriBanListRes = 4422;
constexpr uint32_t kUriSync = 16198;
constexpr uint32_t kUriBan = 3142;
constexpr uint32_t kUriBanRes = 3398;
constexpr uint32_t kUriBanBroc = 28998;
constexpr uint32_t kUriUnban = 3654;
constexpr uint32_t kUriUnbanRes = 3910;
constexpr uint32_t kUriUnbanBroc = 29510;
constexpr uint32_t kUriCopy = 11590;
constexpr uint32_t kUriCopyRes = 11846;
constexpr uint32_t kUriCopyBroc = 37446;
constexpr uint32_t kUriMove = 12102;
constexpr uint32_t kUriMoveRes = 12358;
constexpr uint32_t kUriMoveBroc = 37958;
constexpr uint32_t kUriAddAdmin = 13126;
constexpr uint32_t kUriAddAdminRes = 13382;
constexpr uint32_t kUriAddAdminBroc = 38982;
constexpr uint32_t kUriRevokeAdmin = 13638;
constexpr uint32_t kUriRevokeAdminRes = 13894;
constexpr uint32_t kUriRevokeAdminBroc = 39494;
constexpr uint32_t kUriTransfer = 8006;
constexpr uint32_t kUriTransferRes = 8262;
constexpr uint32_t kUriTransferBroc = 33862;
constexpr uint32_t kUriImport = 14918;
constexpr uint32_t kUriImportRes = 15174;
constexpr uint32_t kUriImportBroc = 40518;
constexpr uint32_t kUriImportBrocEx = 40774;
constexpr uint32_t kUriImportTimes = 54854;
constexpr uint32_t kUriImportTimesRes = 55110;
constexpr uint32_t kUriUserNotIn = 326;
constexpr uint32_t kUriFolderListWithRoles = 17990;
constexpr uint32_t kUriReport = 339;
constexpr uint32_t kOk = 200;
// The layout tag that EncodeVBytes writes after the count.
constexpr uint16_t kVBytes = 2;
// The role that RoleOf returns, and that ban answers carry, when the requester holds no role or
// the group is unknown.
constexpr uint32_t kNoRole = 3;

// Reads a uid list into a set, which drops duplicates and iterates in ascending order.
std::set<uint32_t> ReadSet(WireReader& r) {
  const std::vector<uint32_t> uids = ReadUids(r);
  return std::set<uint32_t>(uids.begin(), uids.end());
}

void PutSet(WireWriter& w, const std::set<uint32_t>& ids) {
  w.u32(static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) w.u32(id);
}

// A u32 count, then for each key, in ascending order, its id and its own counted set.
void PutSetMap(WireWriter& w, const std::map<uint32_t, std::set<uint32_t>>& map) {
  w.u32(static_cast<uint32_t>(map.size()));
  for (const auto& [key, ids] : map) {
    w.u32(key);
    PutSet(w, ids);
  }
}

// The owner, the top-level members and every folder's members, each uid once.
std::set<uint32_t> Everyone(const TestGroup& group) {
  std::set<uint32_t> all = group.members;
  all.insert(group.owner);
  for (const auto& [fid, members] : group.folders) all.insert(members.begin(), members.end());
  return all;
}

// Both 0 and the gid name the group itself.
bool IsFolder(uint32_t gid, uint32_t fid) { return fid != 0 && fid != gid; }

// Role of `uid` for the group (fid 0 or the gid) or one of its folders.
uint32_t RoleOf(const TestGroup& group, uint32_t fid, uint32_t uid) {
  // Checked in this order: the owner is 0 even if listed with another role, group role 1 comes
  // next, and folder admin 2 applies only when fid is a real folder.
  if (uid == group.owner) return 0;
  auto role = group.roles.find(uid);
  if (role != group.roles.end() && role->second == 1) return 1;
  auto admins = group.folderAdmins.find(fid);
  if (IsFolder(group.gid, fid) && admins != group.folderAdmins.end() && admins->second.count(uid) != 0) return 2;
  return kNoRole;
}

// id -> uid -> role for one list key.
std::map<uint32_t, std::map<uint32_t, uint8_t>> RolesFor(const TestGroup& group, uint32_t key) {
  std::map<uint32_t, std::map<uint32_t, uint8_t>> roles;
  // A folder key yields only that folder's admins, as role 2; a folder with no admin entry gives
  // an empty map.
  if (IsFolder(group.gid, key)) {
    auto admins = group.folderAdmins.find(key);
    if (admins != group.folderAdmins.end()) {
      for (uint32_t uid : admins->second) roles[key][uid] = 2;
    }
    return roles;
  }
  // A group key (0 or the gid) yields the owner as 0 and every role-1 uid, all filed under the gid
  // even when the key was 0.
  roles[group.gid][group.owner] = 0;
  for (const auto& [uid, role] : group.roles) {
    if (role == 1) roles[group.gid][uid] = 1;
  }
  return roles;
}

void PutRoles(WireWriter& w, const std::map<uint32_t, std::map<uint32_t, uint8_t>>& roles) {
  w.u32(static_cast<uint32_t>(roles.size()));
  for (const auto& [id, byUid] : roles) {
    w.u32(id).u32(static_cast<uint32_t>(byUid.size()));
    for (const auto& [uid, role] : byUid) w.u32(uid).u8(role);
  }
}

// The members listed under `key`: 0 the top level, the gid everyone, else
// the folder.
std::set<uint32_t> MembersUnder(const TestGroup& group, uint32_t key) {
  if (key == 0) return group.members;
  if (key == group.gid) return Everyone(group);
  auto folder = group.folders.find(key);
  // An unknown folder lists no one instead of failing.
  return folder == group.folders.end() ? std::set<uint32_t>() : folder->second;
}

// 16198 / 16966: gid, roles, key -> (u16, uids).
std::string PlainList(uint32_t gid, const std::map<uint32_t, std::map<uint32_t, uint8_t>>& roles,
                      const std::map<uint32_t, std::set<uint32_t>>& lists) {
  WireWriter w;
  w.u32(gid);
  PutRoles(w, roles);
  w.u32(static_cast<uint32_t>(lists.size()));
  for (const auto& [key, uids] : lists) {
    // The u16 after each key is always 0 here.
    w.u32(key).u16(0);
    PutSet(w, uids);
  }
  return w.bytes();
}

// Writes gid, fid, requester uid and result code; callers append their own fields after it.
WireWriter& Head(WireWriter& w, uint32_t gid, uint32_t fid, uint32_t requester, uint32_t code) {
  return w.u32(gid).u32(fid).u32(requester).u32(code);
}

}  // namespace

std::string GroupListServices::EncodeVBytes(const std::set<uint32_t>& uids) {
  WireWriter w;
  w.u32(static_cast<uint32_t>(uids.size())).u16(kVBytes);
  uint32_t last = 0;
  for (uint32_t uid : uids) {
    // Each gap is written in 7-bit groups, low bits first, and the high bit marks a gap's last
    // byte. For {3, 5, 200}: uid 3 gives gap 2, byte 0x82; uid 5 gives gap 1, byte 0x81; uid 200
    // gives gap 194, bytes 0x42 then 0x81.
    uint32_t gap = uid - last - 1;
    last = uid;
    while (gap >= 128) {
      w.u8(static_cast<uint8_t>(gap & 0x7F));
      gap >>= 7;
    }
    w.u8(static_cast<uint8_t>(gap | 0x80));
  }
  return w.bytes();
}

void GroupListServices::Outbox::toAll(const std::set<uint32_t>& uids, uint32_t except, uint32_t uri,
                                      const std::string& body) {
  for (uint32_t uid : uids) {
    // The body is framed once per receiver, and the uid passed as except is skipped.
    if (uid != except) packets.emplace_back(uid, MakePacket(uri, body));
  }
}

GroupListServices::GroupListServices(FrontServer& server, GroupServices& groups) : server_(server), groups_(groups) {
  const std::pair<uint32_t, WrapHandler> wrapped[] = {
      {kUriFolderList, &GroupListServices::folderList},   {kUriMemberList, &GroupListServices::memberList},
      {kUriRoleList, &GroupListServices::roleList},       {kUriMemberSum, &GroupListServices::memberSum},
      {kUriAdminFolders, &GroupListServices::adminFolders}, {kUriBanList, &GroupListServices::banList},
  };
  for (const auto& [uri, handler] : wrapped) {
    // Every copy reaches these handlers, so a re-sent list request is answered each time.
    server.onWrappedEveryCopy(uri, [this, handler = handler](Session& from, const WrapView& request) {
      onWrapped(handler, from, request);
    });
  }
  const std::pair<uint32_t, Handler> plain[] = {
      {kUriSync, &GroupListServices::onSync},
      {kUriBan, &GroupListServices::onBan},
      {kUriUnban, &GroupListServices::onUnban},
      {kUriCopy, &GroupListServices::onCopy},
      {kUriMove, &GroupListServices::onMove},
      {kUriAddAdmin, &GroupListServices::onAddAdmin},
      {kUriRevokeAdmin, &GroupListServices::onRevokeAdmin},
      {kUriTransfer, &GroupListServices::onTransfer},
      {kUriImport, &GroupListServices::onImport},
      {kUriImportTimes, &GroupListServices::onImportTimes},
  };
  for (const auto& [uri, handler] : plain) {
    server.script().on(uri, [this, handler = handler](Session& from, const Arrival& packet) {
      onPlain(handler, from, packet.bytes);
    });
  }
  // Reports to the ban service are stored with the envelope's sender; a body too short for three
  // u32 is dropped.
  server.onEnvelope(kBanService, kUriReport, [this](Session&, const EnvelopeView& request) {
    try {
      WireReader r(request.body);
      GroupReport report;
      report.from = request.fromUid;
      report.gid = r.u32();
      report.value = r.u32();
      report.uid = r.u32();
      std::lock_guard<std::mutex> guard(lock_);
      reports_.push_back(report);
    } catch (const WireError&) {
    }
  });
}

// Stopping the server keeps its callbacks, which capture this, from running after destruction.
GroupListServices::~GroupListServices() { server_.stop(); }

void GroupListServices::onPlain(Handler handler, Session& from, std::string_view packet) {
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  std::optional<PacketView> view = ReadPacket(packet);
  // Sessions without a login, and packets that do not read, get nothing.
  if (!uid || !view) return;
  Outbox out;
  try {
    (this->*handler)(*uid, view->body, from, out);
  } catch (const WireError&) {
    // A read error returns before send(out), so no queued broadcast leaves. The handlers read all
    // their fields before replying, so no reply has gone out either.
    return;
  }
  send(out);
}

void GroupListServices::onWrapped(WrapHandler handler, Session& from, const WrapView& request) {
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  if (!uid) return;
  try {
    uint32_t uri = 0;
    // The handler reports its answer URI through uri; a read error leaves the request unanswered.
    std::string answer = (this->*handler)(*uid, request.payload, uri);
    FrontServer::ReplyWrapped(from, request, uri, std::move(answer));
  } catch (const WireError&) {
  }
}

void GroupListServices::send(Outbox& out) {
  // The bytes are moved out, so each Outbox is sent only once.
  for (auto& [uid, bytes] : out.packets) server_.sendToUser(uid, std::move(bytes));
}

void GroupListServices::answerNextInParts() {
  std::lock_guard<std::mutex> guard(lock_);
  split_ = true;
}

bool GroupListServices::splitNow(size_t asked) {
  std::lock_guard<std::mutex> guard(lock_);
  // An armed flag survives asks of fewer than two ids. The first ask of two or more consumes it,
  // so only that one answer is cut down to its smallest id.
  if (!split_ || asked < 2) return false;
  split_ = false;
  return true;
}

void GroupListServices::setImport(uint32_t channel, ChannelImport import) {
  std::lock_guard<std::mutex> guard(lock_);
  imports_[channel] = std::move(import);
}

void GroupListServices::setImportTimes(std::map<uint32_t, uint32_t> times) {
  std::lock_guard<std::mutex> guard(lock_);
  importTimes_ = std::move(times);
}

void GroupListServices::setBan(uint32_t gid, uint32_t fid, std::set<uint32_t> uids) {
  std::lock_guard<std::mutex> guard(lock_);
  bans_[gid][fid] = std::move(uids);
}

std::vector<std::set<uint32_t>> GroupListServices::adminFolderAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return adminAsks_;
}

std::vector<std::set<uint32_t>> GroupListServices::banListAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return banAsks_;
}

std::vector<GroupReport> GroupListServices::reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

std::map<uint32_t, std::set<uint32_t>> GroupListServices::bans(uint32_t gid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = bans_.find(gid);
  return it == bans_.end() ? std::map<uint32_t, std::set<uint32_t>>() : it->second;
}

bool GroupListServices::pushUserNotIn(uint32_t uid, const std::vector<uint32_t>& gids) {
  WireWriter w;
  w.u32(static_cast<uint32_t>(gids.size()));
  for (uint32_t gid : gids) w.u32(gid);
  return server_.sendToUser(uid, MakePacket(kUriUserNotIn, w.bytes()));
}

bool GroupListServices::pushFolderMap(uint32_t uid, uint32_t uri,
                                      const std::map<uint32_t, std::vector<uint32_t>>& folders) {
  WireWriter w;
  // Starts with result code 200, then each gid with its folder ids in the order given.
  w.u32(kOk).u32(static_cast<uint32_t>(folders.size()));
  for (const auto& [gid, fids] : folders) {
    w.u32(gid).u32(static_cast<uint32_t>(fids.size()));
    for (uint32_t fid : fids) w.u32(fid);
  }
  return server_.sendToUser(uid, MakePacket(uri, w.bytes()));
}

bool GroupListServices::pushFolderListWithRoles(uint32_t uid) {
  std::map<uint32_t, std::map<uint32_t, uint8_t>> folders;
  std::map<uint32_t, std::map<uint32_t, uint8_t>> roles;
  // editGroups is used here only to read every group in one pass.
  groups_.editGroups([&](std::map<uint32_t, TestGroup>& all) {
    for (const auto& [gid, group] : all) {
      if (Everyone(group).count(uid) == 0) continue;
      auto& listed = folders[gid];
      // The group itself counts as joined for a top-level member or the owner; each folder is 1
      // only for its own members.
      listed[gid] = group.members.count(uid) != 0 || uid == group.owner ? 1 : 0;
      for (const auto& [fid, members] : group.folders) listed[fid] = members.count(uid) != 0 ? 1 : 0;
      for (const auto& [id, byUid] : RolesFor(group, gid)) roles[id].insert(byUid.begin(), byUid.end());
      for (const auto& [fid, members] : group.folders) {
        // Roles from the group and from every folder are merged into one id-keyed map.
        for (const auto& [id, byUid] : RolesFor(group, fid)) roles[id].insert(byUid.begin(), byUid.end());
      }
    }
  });
  WireWriter w;
  w.u32(kOk).u32(static_cast<uint32_t>(folders.size()));
  for (const auto& [gid, byFid] : folders) {
    w.u32(gid).u32(static_cast<uint32_t>(byFid.size()));
    for (const auto& [fid, joined] : byFid) w.u32(fid).u8(joined);
  }
  PutRoles(w, roles);
  return server_.sendToUser(uid, MakePacket(kUriFolderListWithRoles, w.bytes()));
}

// Wrapped lists.

std::string GroupListServices::folderList(uint32_t, std::string_view body, uint32_t& uri) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  std::set<uint32_t> fids;
  if (std::optional<TestGroup> group = groups_.group(gid)) {
    // A known group lists its gid plus each folder id; an unknown group gives an empty set.
    fids.insert(gid);
    for (const auto& [fid, members] : group->folders) fids.insert(fid);
  }
  uri = kUriFolderListRes;
  WireWriter w;
  w.u32(gid);
  PutSet(w, fids);
  return w.bytes();
}

// Up to 100 uids in all the plain form with roles, above it the packed form.
std::string GroupListServices::memberList(uint32_t, std::string_view body, uint32_t& uri) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  // The next two u32 values and the u16 are read and not used.
  r.u32();
  r.u32();
  r.u16();
  const std::vector<uint32_t> keys = ReadUids(r);
  const std::optional<TestGroup> group = groups_.group(gid);
  std::map<uint32_t, std::set<uint32_t>> lists;
  std::map<uint32_t, std::map<uint32_t, uint8_t>> roles;
  size_t total = 0;
  if (group) {
    for (uint32_t key : keys) {
      lists[key] = MembersUnder(*group, key);
      // total counts a uid once per key it is listed under, so the limit compares list entries,
      // not distinct users.
      total += lists[key].size();
      for (const auto& [id, byUid] : RolesFor(*group, key)) roles[id].insert(byUid.begin(), byUid.end());
    }
  }
  if (total <= kPlainListLimit) {
    uri = kUriMemberListRes;
    return PlainList(gid, roles, lists);
  }
  uri = kUriZipMemberListRes;
  WireWriter w;
  w.u32(gid).u32(static_cast<uint32_t>(lists.size()));
  // Packed form: for each key, its id, a zero u16 and the gap encoding as a u32-length string,
  // with no roles.
  for (const auto& [key, uids] : lists) w.u32(key).u16(0).varstr32(EncodeVBytes(uids));
  return w.bytes();
}

std::string GroupListServices::roleList(uint32_t, std::string_view body, uint32_t& uri) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const std::vector<uint32_t> ids = ReadUids(r);
  std::map<uint32_t, std::map<uint32_t, uint8_t>> roles;
  if (std::optional<TestGroup> group = groups_.group(gid)) {
    // Each asked id adds its roles through RolesFor, so 0 and the gid both give the owner and the
    // group admins.
    for (uint32_t id : ids) {
      for (const auto& [key, byUid] : RolesFor(*group, id)) roles[key].insert(byUid.begin(), byUid.end());
    }
  }
  uri = kUriRoleListRes;
  return PlainList(gid, roles, {});
}

std::string GroupListServices::memberSum(uint32_t, std::string_view body, uint32_t& uri) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const std::optional<TestGroup> group = groups_.group(gid);
  uri = kUriMemberSumRes;
  // The count is every distinct uid from Everyone, or 0 for an unknown group; the last u32 is
  // always 0.
  return WireWriter().u32(gid).u32(group ? static_cast<uint32_t>(Everyone(*group).size()) : 0).u32(0).bytes();
}

std::string GroupListServices::adminFolders(uint32_t uid, std::string_view body, uint32_t& uri) {
  WireReader r(body);
  std::set<uint32_t> asked = ReadSet(r);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The ask is recorded whole, before any split, so tests see what the client sent.
    adminAsks_.push_back(asked);
  }
  if (splitNow(asked.size())) asked = {*asked.begin()};
  std::map<uint32_t, std::set<uint32_t>> joined;
  std::map<uint32_t, std::set<uint32_t>> managed;
  std::set<uint32_t> notIn;
  for (uint32_t gid : asked) {
    const std::optional<TestGroup> group = groups_.group(gid);
    // Unknown groups, and groups the user appears nowhere in, go to notIn.
    if (!group || Everyone(*group).count(uid) == 0) {
      notIn.insert(gid);
      continue;
    }
    // A group the user is in gets an entry even when he has joined no folder.
    auto& folders = joined[gid];
    for (const auto& [fid, members] : group->folders) {
      if (members.count(uid) != 0) folders.insert(fid);
      auto admins = group->folderAdmins.find(fid);
      if (admins != group->folderAdmins.end() && admins->second.count(uid) != 0) managed[gid].insert(fid);
    }
  }
  uri = kUriAdminFoldersRes;
  WireWriter w;
  w.u32(kOk);
  PutSetMap(w, joined);
  PutSetMap(w, managed);
  PutSet(w, notIn);
  return w.bytes();
}

std::string GroupListServices::banList(uint32_t, std::string_view body, uint32_t& uri) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  std::set<uint32_t> asked = ReadSet(r);
  {
    std::lock_guard<std::mutex> guard(lock_);
    banAsks_.push_back(asked);
  }
  if (splitNow(asked.size())) asked = {*asked.begin()};
  std::map<uint32_t, std::set<uint32_t>> listed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] leaves an empty entry behind for an unknown gid.
    const auto& bans = bans_[gid];
    for (uint32_t fid : asked) {
      auto it = bans.find(fid);
      // Each asked fid gets an entry, empty when nothing is banned there.
      listed[fid] = it == bans.end() ? std::set<uint32_t>() : it->second;
    }
  }
  uri = kUriBanListRes;
  WireWriter w;
  w.u32(gid);
  PutSetMap(w, listed);
  return w.bytes();
}

// Plain requests.

void GroupListServices::onSync(uint32_t, std::string_view body, Session& from, Outbox&) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  std::map<uint32_t, std::set<uint32_t>> lists;
  std::map<uint32_t, std::map<uint32_t, uint8_t>> roles;
  if (const std::optional<TestGroup> group = groups_.group(gid)) {
    // Key 0 carries the top-level members and each folder its own; the answer goes out with the
    // request's own URI.
    lists[0] = group->members;
    roles = RolesFor(*group, gid);
    for (const auto& [fid, members] : group->folders) {
      lists[fid] = members;
      for (const auto& [id, byUid] : RolesFor(*group, fid)) roles[id].insert(byUid.begin(), byUid.end());
    }
  }
  from.reply(kUriSync, PlainList(gid, roles, lists));
}

void GroupListServices::onBan(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  const std::set<uint32_t> uids = ReadSet(r);
  const uint32_t reason = r.u32();
  const std::string text = r.varstr();
  const std::optional<TestGroup> group = groups_.group(gid);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Bans for fid 0 are filed under the gid, so a banList ask naming the gid as fid finds them.
    bans_[gid][fid == 0 ? gid : fid].insert(uids.begin(), uids.end());
  }
  WireWriter w;
  PutSet(w, uids);
  PutSet(w, {});
  // The requester's role is taken for the fid as sent, or kNoRole when the group is unknown.
  w.u32(reason).varstr(text).u32(group ? RoleOf(*group, fid, uid) : kNoRole).u32(0);
  Head(w, gid, fid, uid, kOk).u8(0);
  from.reply(kUriBanRes, w.bytes());
  // The broadcast repeats the answer body to every other member. An unknown group is still
  // answered, but no one else is told.
  if (group) out.toAll(Everyone(*group), uid, kUriBanBroc, w.bytes());
}

void GroupListServices::onUnban(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  const std::set<uint32_t> uids = ReadSet(r);
  const std::optional<TestGroup> group = groups_.group(gid);
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t banned : uids) bans_[gid][fid].erase(banned);
  }
  WireWriter w;
  PutSet(w, uids);
  PutSet(w, {});
  w.u32(group ? RoleOf(*group, fid, uid) : kNoRole);
  Head(w, gid, fid, uid, kOk).u8(0);
  from.reply(kUriUnbanRes, w.bytes());
  if (group) out.toAll(Everyone(*group), uid, kUriUnbanBroc, w.bytes());
}

void GroupListServices::onCopy(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  copyOrMove(uid, body, from, out, false);
}

void GroupListServices::onMove(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  copyOrMove(uid, body, from, out, true);
}

void GroupListServices::copyOrMove(uint32_t uid, std::string_view body, Session& from, Outbox& out, bool move) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fromFid = r.u32();
  const uint32_t to = r.u32();
  const std::set<uint32_t> uids = ReadSet(r);
  std::set<uint32_t> everyone;
  // An unknown group is left alone and everyone stays empty, so only the requester hears back.
  groups_.editGroups([&](std::map<uint32_t, TestGroup>& all) {
    auto it = all.find(gid);
    if (it == all.end()) return;
    TestGroup& group = it->second;
    // everyone is taken before the change, so uids brought in from outside the group are not told.
    everyone = Everyone(group);
    // A fid of 0 or the gid stands for the top-level members; operator[] creates a folder id
    // missing from the map.
    std::set<uint32_t>& source = IsFolder(gid, fromFid) ? group.folders[fromFid] : group.members;
    std::set<uint32_t>& target = IsFolder(gid, to) ? group.folders[to] : group.members;
    for (uint32_t member : uids) {
      // When source and target are the same set, a move erases the member and then reinserts him,
      // so he stays.
      if (move) source.erase(member);
      target.insert(member);
    }
  });
  WireWriter w;
  w.u32(gid).u32(fromFid).u32(to);
  PutSet(w, uids);
  w.u32(kOk).u32(uid);
  from.reply(move ? kUriMoveRes : kUriCopyRes, w.bytes());
  out.toAll(everyone, uid, move ? kUriMoveBroc : kUriCopyBroc, w.bytes());
}

void GroupListServices::onAddAdmin(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  adminChange(uid, body, from, out, true);
}

void GroupListServices::onRevokeAdmin(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  adminChange(uid, body, from, out, false);
}

void GroupListServices::adminChange(uint32_t uid, std::string_view body, Session& from, Outbox& out, bool add) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  const uint32_t admin = r.u32();
  std::set<uint32_t> everyone;
  groups_.editGroups([&](std::map<uint32_t, TestGroup>& all) {
    auto it = all.find(gid);
    if (it == all.end()) return;
    TestGroup& group = it->second;
    everyone = Everyone(group);
    // A real folder changes that folder's admin set; 0 or the gid sets or removes the group-wide
    // role 1.
    if (IsFolder(gid, fid)) {
      if (add) {
        group.folderAdmins[fid].insert(admin);
      } else {
        group.folderAdmins[fid].erase(admin);
      }
    } else if (add) {
      group.roles[admin] = 1;
    } else {
      group.roles.erase(admin);
    }
  });
  WireWriter w;
  Head(w, gid, fid, uid, kOk).u32(admin);
  from.reply(add ? kUriAddAdminRes : kUriRevokeAdminRes, w.bytes());
  out.toAll(everyone, uid, add ? kUriAddAdminBroc : kUriRevokeAdminBroc, w.bytes());
}

void GroupListServices::onTransfer(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t owner = r.u32();
  std::set<uint32_t> everyone;
  groups_.editGroups([&](std::map<uint32_t, TestGroup>& all) {
    auto it = all.find(gid);
    if (it == all.end()) return;
    TestGroup& group = it->second;
    // The new owner's role entry is removed, since RoleOf ranks the owner first anyway; the former
    // owner is left with no role.
    group.roles.erase(owner);
    group.owner = owner;
    // everyone is taken after the change, so a former owner who is in no member set is not told.
    everyone = Everyone(group);
  });
  WireWriter w;
  Head(w, gid, gid, uid, kOk).u32(owner);
  from.reply(kUriTransferRes, w.bytes());
  out.toAll(everyone, uid, kUriTransferBroc, w.bytes());
}

// The channel's users join the group as the test's table says.
void GroupListServices::onImport(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  r.u8();
  const uint32_t channel = r.u32();
  ChannelImport import;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = imports_.find(channel);
    if (it != imports_.end()) import = it->second;
  }
  std::set<uint32_t> everyone;
  uint32_t total = 0;
  groups_.editGroups([&](std::map<uint32_t, TestGroup>& all) {
    auto it = all.find(gid);
    if (it == all.end()) return;
    TestGroup& group = it->second;
    // A fid equal to the gid places uids at the top level; any other fid, 0 included, places them
    // in that folder and creates it if needed.
    for (const auto& [fid, uids] : import.placements) {
      // total adds every placement's size, so a uid placed twice counts twice; an unknown channel
      // gives an empty import and total 0.
      total += static_cast<uint32_t>(uids.size());
      (fid == gid ? group.members : group.folders[fid]).insert(uids.begin(), uids.end());
    }
    // Leaving users are removed from the top-level members only, not from folders.
    for (uint32_t leaving : import.leaving) group.members.erase(leaving);
    everyone = Everyone(group);
  });
  WireWriter w;
  Head(w, gid, gid, uid, kOk).u8(0).u32(total).u32(total).u32(channel);
  PutSetMap(w, import.placements);
  PutSet(w, import.leaving);
  PutSet(w, import.newcomers);
  from.reply(kUriImportRes, w.bytes());
  out.toAll(everyone, uid, kUriImportBroc, w.bytes());
  // The same body goes out under both broadcast URIs.
  out.toAll(everyone, uid, kUriImportBrocEx, w.bytes());
}

void GroupListServices::onImportTimes(uint32_t, std::string_view body, Session& from, Outbox&) {
  WireReader r(body);
  r.u32();
  r.u8();
  const std::set<uint32_t> channels = ReadSet(r);
  std::map<uint32_t, uint32_t> times;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t channel : channels) {
      auto it = importTimes_.find(channel);
      // A channel without a set time answers 0.
      times[channel] = it == importTimes_.end() ? 0 : it->second;
    }
  }
  WireWriter w;
  w.u32(0).u8(0).u32(static_cast<uint32_t>(times.size()));
  for (const auto& [channel, count] : times) w.u32(channel).u32(count);
  from.reply(kUriImportTimesRes, w.bytes());
}

}  // namespace testserver
