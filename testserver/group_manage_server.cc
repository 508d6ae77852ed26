/*
 * Serves group creation, folders, dismissal, joins and approvals, invitations, acceptances,
 * rejections, quits, kicks, SMS requests and verification codes for a test, editing the groups
 * held in GroupServices. The constructor registers each uri with the FrontServer. Plain requests
 * pass through handle, which resolves the sender's uid, parses the packet and runs a member
 * handler. That handler answers the sender directly and queues broadcasts in an Outbox, which is
 * sent only after it returns. Tests steer answers with refuse (a result code that the handlers
 * checking it answer with, changing no group), setVerifyMax and a creation listener. lock_ guards
 * these settings and the id counter and is never held while groups are edited or the listener
 * runs.
 */
#include "testserver/group_manage_server.h"

#include <algorithm>

#include "testserver/front_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

// Each request uri pairs with a Res uri that answers the sender and, where other members are told,
// a Broc uri that handlers pass to Outbox::toAll.
constexpr uint32_t kUriCreationCarrier = 53789;
constexpr uint32_t kUriNewGroup = 844;
constexpr uint32_t kUriNewGroupWithCode = 1100;
constexpr uint32_t kUriNewGroupRes = 256582;
constexpr uint32_t kUriNewFolder = 256838;
constexpr uint32_t kUriNewFolderRes = 257094;
constexpr uint32_t kUriNewFolderBroc = 26950;
constexpr uint32_t kUriDelFolder = 257862;
constexpr uint32_t kUriDelFolderRes = 258118;
constexpr uint32_t kUriDelFolderBroc = 283718;
constexpr uint32_t kUriDismiss = 1350;
constexpr uint32_t kUriDismissRes = 257606;
constexpr uint32_t kUriDismissBroc = 283206;
constexpr uint32_t kUriJoin = 8518;
constexpr uint32_t kUriJoinRes = 8774;
constexpr uint32_t kUriJoinBroc = 34374;
constexpr uint32_t kUriApprove = 10054;
constexpr uint32_t kUriApproveRes = 10310;
constexpr uint32_t kUriApproveBroc = 35910;
constexpr uint32_t kUriJoinFolder = 14150;
constexpr uint32_t kUriJoinFolderRes = 14406;
constexpr uint32_t kUriInvite = 9030;
constexpr uint32_t kUriInviteRes = 9286;
constexpr uint32_t kUriInviteBatch = 30790;
constexpr uint32_t kUriInviteBatchRes = 31046;
constexpr uint32_t kUriAccept = 9542;
constexpr uint32_t kUriAcceptRes = 9798;
constexpr uint32_t kUriAcceptBroc = 35398;
constexpr uint32_t kUriReject = 2630;
constexpr uint32_t kUriAddToFolder = 14662;
constexpr uint32_t kUriAddToFolderBroc = 40006;
constexpr uint32_t kUriQuit = 10566;
constexpr uint32_t kUriQuitRes = 10822;
constexpr uint32_t kUriQuitBroc = 36422;
constexpr uint32_t kUriKickMember = 268614;
constexpr uint32_t kUriKickRes = 268870;
constexpr uint32_t kUriKickBroc = 294470;
constexpr uint32_t kUriSms = 55366;
constexpr uint32_t kUriSmsRes = 55622;
constexpr uint32_t kUriVerifyCode = 780;
constexpr uint32_t kUriVerifyCodeRes = 1036;
constexpr uint32_t kUriJoinWithVerify = 1292;
constexpr uint32_t kUriJoinWithVerifyRes = 1548;
constexpr uint32_t kOk = 200;

// Everyone in the group: its top level and its folders.
std::set<uint32_t> MembersOf(const TestGroup& group) {
  // A uid in both the top level and a folder, or in several folders, appears once.
  std::set<uint32_t> all = group.members;
  for (const auto& [fid, members] : group.folders) all.insert(members.begin(), members.end());
  return all;
}

// The group that holds the folder, or null.
TestGroup* GroupOf(std::map<uint32_t, TestGroup>& groups, uint32_t gid) {
  // Looks the group up by gid only; callers check folders themselves.
  auto it = groups.find(gid);
  return it == groups.end() ? nullptr : &it->second;
}

// gid, fid, requester, result: the head of the answers.
WireWriter& Head(WireWriter& w, uint32_t gid, uint32_t fid, uint32_t requester, uint32_t code) {
  // Sixteen bytes; the handlers pass gid as the fid when the answer concerns the whole group.
  return w.u32(gid).u32(fid).u32(requester).u32(code);
}

// A PropertyMap: u32 count, then (u16 key, varstr value) pairs.
std::string ReadPropertyMap(WireReader& r) {
  // The map is re-encoded field by field rather than sliced, so the result holds exactly the bytes
  // read. For example, count 1 with key 5 and value "ab" yields the u32 1, the u16 5 and the
  // varstr "ab". A short body throws WireError partway.
  const uint32_t count = r.u32();
  WireWriter w;
  w.u32(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t key = r.u16();
    w.u16(key).varstr(r.varstr());
  }
  return w.bytes();
}

// u32 count, then the ids in ascending order as the set holds them.
void PutSet(WireWriter& w, const std::set<uint32_t>& ids) {
  w.u32(static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) w.u32(id);
}

}  // namespace

void GroupManageServices::Outbox::to(uint32_t uid, uint32_t uri, const std::string& body) {
  // Queues the whole packet built now, so later changes to body do not reach it.
  packets.emplace_back(uid, MakePacket(uri, body));
}

void GroupManageServices::Outbox::toAll(const std::set<uint32_t>& uids, uint32_t except, uint32_t uri,
                                        const std::string& body) {
  for (uint32_t uid : uids) {
    // The excluded uid is the requester, who already had the direct reply.
    if (uid != except) to(uid, uri, body);
  }
}

template <class F>
void GroupManageServices::handle(Session& from, const Arrival& packet, F handler) {
  // A packet from a session with no known uid, or one that does not parse, is dropped without an
  // answer.
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!uid || !view) return;
  Outbox out;
  // A WireError from a short or malformed body abandons the request, and nothing queued in out is
  // sent. Direct replies made before the throw have already left.
  try {
    handler(*uid, view->body, out);
  } catch (const WireError&) {
    return;
  }
  // Broadcasts go out only after the handler returns, so the requester's reply precedes what the
  // other members hear.
  send(out);
}

void GroupManageServices::send(Outbox& out) {
  for (auto& [uid, bytes] : out.packets) server_.sendToUser(uid, std::move(bytes));
}

GroupManageServices::GroupManageServices(FrontServer& server, GroupServices& groups)
    : server_(server), groups_(groups) {
  // The wrapped creation carries three skipped u32 fields, then an inner uri; only kUriNewGroup is
  // served, and its varstr is the request stored and echoed.
  server.onWrapped(kUriCreationCarrier, [this](Session& from, const WrapView& request) {
    std::optional<uint32_t> uid = server_.uidOf(from.id());
    if (!uid) return;
    WireReader r(request.payload);
    r.u32();
    r.u32();
    r.u32();
    if (r.u32() != kUriNewGroup) return;
    // The carrier uri is passed as the refusal key, so refuse(kUriCreationCarrier, code) refuses
    // this path but not the with-code one.
    FrontServer::ReplyWrapped(from, request, kUriNewGroupRes, create(*uid, r.varstr(), kUriCreationCarrier));
  });
  Script& s = server.script();
  s.on(kUriNewGroupWithCode, [this](Session& from, const Arrival& packet) {
    handle(from, packet, [&](uint32_t uid, std::string_view body, Outbox&) {
      // The request is the creation's map and mask, then the code.
      WireReader r(body);
      WireWriter request;
      // Only the property map and the u16 are kept as the stored request; the code that follows is
      // left unread.
      request.raw(ReadPropertyMap(r)).u16(r.u16());
      from.reply(kUriNewGroupRes, create(uid, request.bytes(), kUriNewGroupWithCode));
    });
  });
  using Handler = void (GroupManageServices::*)(uint32_t, std::string_view, Session&, Outbox&);
  // All twelve entries share one signature, so one registration loop serves them.
  const std::pair<uint32_t, Handler> handlers[] = {
      {kUriNewFolder, &GroupManageServices::onNewFolder},   {kUriDelFolder, &GroupManageServices::onDelFolder},
      {kUriDismiss, &GroupManageServices::onDismiss},       {kUriJoin, &GroupManageServices::onJoin},
      {kUriApprove, &GroupManageServices::onApprove},       {kUriJoinFolder, &GroupManageServices::onJoinFolder},
      {kUriInvite, &GroupManageServices::onInvite},         {kUriInviteBatch, &GroupManageServices::onInviteBatch},
      {kUriAccept, &GroupManageServices::onAccept},         {kUriAddToFolder, &GroupManageServices::onAddToFolder},
      {kUriQuit, &GroupManageServices::onQuit},             {kUriKickMember, &GroupManageServices::onKick},
  };
  for (const auto& [uri, handler] : handlers) {
    // The member pointer is copied into the capture because a structured binding cannot be
    // captured by a lambda before C++20.
    s.on(uri, [this, handler = handler](Session& from, const Arrival& packet) {
      handle(from, packet, [&](uint32_t uid, std::string_view body, Outbox& out) {
        (this->*handler)(uid, body, from, out);
      });
    });
  }
  s.on(kUriReject, [this](Session& from, const Arrival& packet) {
    handle(from, packet, [&](uint32_t uid, std::string_view body, Outbox& out) { onReject(uid, body, out); });
  });
  s.on(kUriSms, [this](Session& from, const Arrival& packet) {
    handle(from, packet, [&](uint32_t uid, std::string_view body, Outbox&) { onSms(uid, body, from); });
  });
  // Both verification uris arrive in envelopes for kVerifyService and share onVerify, which tells
  // them apart by request.uri.
  for (uint32_t uri : {kUriVerifyCode, kUriJoinWithVerify}) {
    server.onEnvelope(kVerifyService, uri,
                      [this](Session& from, const EnvelopeView& request) { onVerify(from, request); });
  }
}

// Stopping the server here keeps callbacks, which capture this, from running into a destroyed
// object.
GroupManageServices::~GroupManageServices() { server_.stop(); }

void GroupManageServices::setCreationListener(CreationListener listener) {
  std::lock_guard<std::mutex> guard(lock_);
  creationListener_ = std::move(listener);
}

void GroupManageServices::refuse(uint32_t uri, uint32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  refusals_[uri] = code;
}

void GroupManageServices::setVerifyMax(uint32_t max) {
  std::lock_guard<std::mutex> guard(lock_);
  verifyMax_ = max;
}

std::optional<std::string> GroupManageServices::creationProps(uint32_t gid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = creations_.find(gid);
  if (it == creations_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> GroupManageServices::refusal(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = refusals_.find(uri);
  if (it == refusals_.end()) return std::nullopt;
  return it->second;
}

// gid, 0, result, requester, then the request's map and mask.
std::string GroupManageServices::create(uint32_t uid, std::string_view request, uint32_t uri) {
  uint32_t gid = 0;
  uint32_t code = kOk;
  // A refused creation makes no group and calls no listener; the answer carries gid 0 with the
  // refused code.
  if (std::optional<uint32_t> refused = refusal(uri)) {
    code = *refused;
  } else {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Groups and folders draw from the same counter, so a fid never equals any gid handed out
      // here.
      gid = nextId_++;
      creations_[gid] = std::string(request);
    }
    TestGroup group;
    group.gid = gid;
    group.owner = uid;
    group.members = {uid};
    // The lock is released before setGroup and before the listener runs, so a listener may call
    // back into the setters without deadlocking on the non-recursive mutex.
    groups_.setGroup(std::move(group));
    CreationListener told;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The listener is copied under the lock and called outside it, so setCreationListener can
      // replace it meanwhile.
      told = creationListener_;
    }
    if (told) told(uid, gid, 0, std::string(request));
  }
  WireWriter w;
  // The request's raw bytes are appended, so the sender sees its own map and mask after the head
  // fields.
  w.u32(gid).u32(0).u32(code).u32(uid).raw(request);
  return w.bytes();
}

void GroupManageServices::onNewFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const std::string props = ReadPropertyMap(r);
  const uint8_t mask = r.u8();
  const uint32_t gid = r.u32();
  // A fid is taken from the counter even when the gid names no group; the answer then carries it
  // with no broadcast and no listener call.
  uint32_t fid = 0;
  uint32_t code = refusal(kUriNewFolder).value_or(kOk);
  std::set<uint32_t> members;
  if (code == kOk) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      fid = nextId_++;
    }
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      TestGroup* group = GroupOf(groups, gid);
      if (group == nullptr) return;
      // Members are taken before the folder is added, so the creator, the folder's only member, is
      // included as a top-level or other folder member only if already there.
      members = MembersOf(*group);
      group->folders[fid] = {uid};
    });
  }
  // The listener hears of the folder only when the gid named a group with at least one member.
  if (code == kOk && !members.empty()) {
    CreationListener told;
    {
      std::lock_guard<std::mutex> guard(lock_);
      told = creationListener_;
    }
    if (told) told(uid, gid, fid, props);
  }
  WireWriter w;
  // Answer and broadcast share one body: the request's map, mask and gid, then the head and a zero
  // byte.
  w.raw(props).u8(mask).u32(gid);
  Head(w, gid, fid, uid, code).u8(0);
  from.reply(kUriNewFolderRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriNewFolderBroc, w.bytes());
}

void GroupManageServices::onDelFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  r.u8();
  const uint32_t fid = r.u32();
  const std::string name = r.varstr();
  const uint32_t code = refusal(kUriDelFolder).value_or(kOk);
  std::set<uint32_t> members;
  std::set<uint32_t> folderMembers;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      TestGroup* group = GroupOf(groups, gid);
      if (group == nullptr) return;
      members = MembersOf(*group);
      auto folder = group->folders.find(fid);
      if (folder == group->folders.end()) return;
      // Folder members are moved to the top level rather than dropped, and the folder's
      // administrators go with the folder.
      folderMembers = folder->second;
      group->members.insert(folderMembers.begin(), folderMembers.end());
      group->folders.erase(folder);
      group->folderAdmins.erase(fid);
    });
  }
  WireWriter w;
  Head(w, gid, fid, uid, code).u8(0);
  // The moved members are listed, the name is echoed, and an empty set closes the body; a missing
  // folder yields an empty list with result kOk.
  PutSet(w, folderMembers);
  w.varstr(name);
  PutSet(w, {});
  from.reply(kUriDelFolderRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriDelFolderBroc, w.bytes());
}

void GroupManageServices::onDismiss(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  r.u8();
  const std::string name = r.varstr();
  const uint32_t code = refusal(kUriDismiss).value_or(kOk);
  std::set<uint32_t> members;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      auto it = groups.find(gid);
      if (it == groups.end()) return;
      // Members are collected before the group is erased so they can still be told.
      members = MembersOf(it->second);
      groups.erase(it);
    });
  }
  WireWriter w;
  Head(w, gid, gid, uid, code).u8(0).varstr(name);
  from.reply(kUriDismissRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriDismissBroc, w.bytes());
}

// An open group takes the user at once; otherwise its owner and
// administrators are asked, with the requester filled in.
void GroupManageServices::onJoin(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const std::string msg = r.varstr();
  uint32_t code = refusal(kUriJoin).value_or(kOk);
  bool open = false;
  std::set<uint32_t> members;
  std::set<uint32_t> managers;
  groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
    TestGroup* group = GroupOf(groups, gid);
    // A refused join leaves open false with no managers, and falls through to the answer with the
    // refused code.
    if (group == nullptr || code != kOk) return;
    open = group->open;
    if (!open) {
      managers.insert(group->owner);
      for (const auto& [admin, role] : group->roles) {
        // The owner and members whose role is 1 receive the forwarded request; a set keeps an
        // owner who also holds that role from being asked twice.
        if (role == 1) managers.insert(admin);
      }
      return;
    }
    group->members.insert(uid);
    members = MembersOf(*group);
  });
  if (code == kOk && !open) {
    // The request is forwarded under its own uri with the requester's uid appended, and the
    // requester gets no answer until someone approves.
    for (uint32_t manager : managers) out.to(manager, kUriJoin, WireWriter().u32(gid).varstr(msg).u32(uid).bytes());
    return;
  }
  WireWriter w;
  Head(w, gid, gid, uid, code);
  from.reply(kUriJoinRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriJoinBroc, w.bytes());
}

void GroupManageServices::onApprove(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t member = r.u32();
  const uint32_t code = refusal(kUriApprove).value_or(kOk);
  std::set<uint32_t> members;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      // The approved member is inserted before members are taken, so they hear of it through the
      // broadcast; only the approver is excluded.
      if (TestGroup* group = GroupOf(groups, gid)) {
        group->members.insert(member);
        members = MembersOf(*group);
      }
    });
  }
  WireWriter w;
  Head(w, gid, gid, uid, code).u32(member);
  from.reply(kUriApproveRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriApproveBroc, w.bytes());
}

void GroupManageServices::onJoinFolder(uint32_t uid, std::string_view body, Session& from, Outbox&) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  // The varstr and the u32 before the fid are read and discarded.
  r.varstr();
  r.u32();
  const uint32_t fid = r.u32();
  const uint32_t code = refusal(kUriJoinFolder).value_or(kOk);
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      // Only an existing folder is joined; operator[] is safe here because count already found it.
      // No other member is told.
      if (TestGroup* group = GroupOf(groups, gid); group && group->folders.count(fid) != 0) {
        group->folders[fid].insert(uid);
      }
    });
  }
  WireWriter w;
  Head(w, gid, fid, uid, code);
  from.reply(kUriJoinFolderRes, w.bytes());
}

void GroupManageServices::onInvite(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  const uint32_t invitee = r.u32();
  // The skipped u32 is not carried into the answer or the invitation.
  r.u32();
  const uint32_t value = r.u32();
  const std::string msg = r.varstr();
  const std::string extra = r.varstr();
  const uint32_t type = r.u32();
  const uint32_t code = refusal(kUriInvite).value_or(kOk);
  WireWriter w;
  // The sender is answered first; the invitation reaches the invitee only when the code is kOk.
  Head(w, gid, fid, uid, code).u32(invitee).u32(type);
  from.reply(kUriInviteRes, w.bytes());
  if (code != kOk) return;
  WireWriter invitation;
  invitation.u32(gid).u32(fid).u32(invitee).u32(uid).u32(value).varstr(msg).varstr(extra).u32(type);
  out.to(invitee, kUriInvite, invitation.bytes());
}

void GroupManageServices::onInviteBatch(uint32_t uid, std::string_view body, Session& from, Outbox&) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  r.u32();
  const std::vector<uint32_t> uids = ReadUids(r);
  r.u32();
  r.varstr();
  r.varstr();
  const uint32_t type = r.u32();
  const uint32_t code = refusal(kUriInviteBatch).value_or(kOk);
  // Duplicate uids collapse, so each invitee appears once in the answer, every one with the same
  // code. No invitation is sent and no group changes.
  const std::set<uint32_t> invitees(uids.begin(), uids.end());
  WireWriter w;
  w.u32(gid).u32(fid).u32(uid).u32(type).u32(static_cast<uint32_t>(invitees.size()));
  for (uint32_t invitee : invitees) w.u32(invitee).u32(code);
  from.reply(kUriInviteBatchRes, w.bytes());
}

// Group invitations (types 0, 2 and 4) bring the user into the group's top
// level, the others into the folder.
void GroupManageServices::onAccept(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t inviter = r.u32();
  r.u32();
  const uint32_t fid = r.u32();
  const uint32_t type = r.u32();
  const uint32_t code = refusal(kUriAccept).value_or(kOk);
  // For example, type 2 puts the user in the top level, while type 1 puts them in folder fid.
  const bool toGroup = type == 0 || type == 2 || type == 4;
  std::set<uint32_t> members;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      TestGroup* group = GroupOf(groups, gid);
      if (group == nullptr) return;
      if (toGroup) {
        group->members.insert(uid);
      } else {
        // operator[] creates the folder if fid names none, so accepting into an unknown fid makes
        // it.
        group->folders[fid].insert(uid);
      }
      members = MembersOf(*group);
    });
  }
  WireWriter w;
  Head(w, gid, gid, uid, code).u32(inviter).u32(fid).u8(0).u32(type);
  from.reply(kUriAcceptRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriAcceptBroc, w.bytes());
}

void GroupManageServices::onReject(uint32_t uid, std::string_view body, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  const uint8_t kind = r.u8();
  const uint32_t target = r.u32();
  r.u32();
  const std::string msg = r.varstr();
  // Forwarded to the target under the request's uri with the rejecter's uid added. No refusal is
  // consulted and the rejecter gets no answer.
  out.to(target, kUriReject, WireWriter().u32(gid).u32(fid).u8(kind).u32(target).u32(uid).varstr(msg).bytes());
}

void GroupManageServices::onAddToFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t member = r.u32();
  const uint32_t fid = r.u32();
  const uint8_t type = r.u8();
  const uint32_t code = refusal(kUriAddToFolder).value_or(kOk);
  std::set<uint32_t> members;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      TestGroup* group = GroupOf(groups, gid);
      // Only an existing folder gains the member, who keeps any top-level membership.
      if (group == nullptr || group->folders.count(fid) == 0) return;
      group->folders[fid].insert(member);
      members = MembersOf(*group);
    });
  }
  WireWriter w;
  Head(w, gid, fid, uid, code).u32(member).u8(0).u8(type);
  from.reply(kUriAddToFolder, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriAddToFolderBroc, w.bytes());
}

// A user leaving a folder stays in the group's top level (the return flag).
void GroupManageServices::onQuit(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  const uint32_t fid = r.u32();
  // fid 0, or fid equal to gid, means leaving the whole group; for gid 7 and fid 7 the user loses
  // top-level, role and every folder membership.
  const bool folder = fid != 0 && fid != gid;
  const uint32_t code = refusal(kUriQuit).value_or(kOk);
  std::set<uint32_t> members;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      TestGroup* group = GroupOf(groups, gid);
      if (group == nullptr) return;
      // Members are taken before the change, so the full set is told except the leaver, who gets
      // the direct reply.
      members = MembersOf(*group);
      if (folder) {
        group->folders[fid].erase(uid);
        group->members.insert(uid);
        return;
      }
      group->members.erase(uid);
      group->roles.erase(uid);
      for (auto& [id, folderMembers] : group->folders) folderMembers.erase(uid);
    });
  }
  WireWriter w;
  Head(w, gid, fid, uid, code).u8(folder ? 1 : 0);
  from.reply(kUriQuitRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriQuitBroc, w.bytes());
}

// The kicked users hear of it too. Kicked from a folder, they stay in the
// group's top level.
void GroupManageServices::onKick(uint32_t uid, std::string_view body, Session& from, Outbox& out) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  r.u8();
  const uint32_t fid = r.u32();
  const std::vector<uint32_t> uids = ReadUids(r);
  const std::string name = r.varstr();
  const bool folder = fid != 0 && fid != gid;
  const uint32_t code = refusal(kUriKickMember).value_or(kOk);
  std::set<uint32_t> members;
  if (code == kOk) {
    groups_.editGroups([&](std::map<uint32_t, TestGroup>& groups) {
      TestGroup* group = GroupOf(groups, gid);
      if (group == nullptr) return;
      // Taken before removal, so the kicked users are in the broadcast set and hear of it.
      members = MembersOf(*group);
      for (uint32_t kicked : uids) {
        if (folder) {
          group->folders[fid].erase(kicked);
          group->members.insert(kicked);
          continue;
        }
        group->members.erase(kicked);
        group->roles.erase(kicked);
        for (auto& [id, folderMembers] : group->folders) folderMembers.erase(kicked);
      }
    });
  }
  WireWriter w;
  Head(w, gid, fid, uid, code).u8(0);
  w.u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t kicked : uids) w.u32(kicked);
  // The second list names who returned to the top level. Kicking [5, 6] from a folder writes 2, 5,
  // 6 twice; kicking them from the group writes the list once, then 0.
  w.u32(folder ? static_cast<uint32_t>(uids.size()) : 0);
  if (folder) {
    for (uint32_t kicked : uids) w.u32(kicked);
  }
  w.u32(0).varstr(name);
  from.reply(kUriKickRes, w.bytes());
  if (code == kOk) out.toAll(members, uid, kUriKickBroc, w.bytes());
}

void GroupManageServices::onSms(uint32_t uid, std::string_view body, Session& from) {
  WireReader r(body);
  const uint32_t gid = r.u32();
  r.u8();
  const uint32_t app = r.u32();
  const uint32_t task = r.u32();
  const uint32_t code = refusal(kUriSms).value_or(kOk);
  WireWriter w;
  // The app and task values are echoed around a zero in the answer; the group itself is not
  // changed.
  Head(w, gid, 0, uid, code).u8(0).u32(app).u32(0).u32(task);
  from.reply(kUriSmsRes, w.bytes());
}

// The picture is two bytes; the values come back in the answer's fields.
void GroupManageServices::onVerify(Session& from, const EnvelopeView& request) {
  WireReader r(request.body);
  const uint64_t first = r.u64();
  const uint32_t value = r.u32();
  const uint64_t second = r.u64();
  uint32_t max = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // verifyMax_ is copied under the lock so a concurrent setVerifyMax cannot change it while the
    // answer is written.
    max = verifyMax_;
  }
  WireWriter w;
  // The second value comes back before the first, with the fixed two-byte field between them.
  w.u32(value).u64(second).u32(0).u32(2).u16(0x5089).u64(first);
  // The two answers share this body and differ only in their tail: a u64 zero for the code
  // request, a u32 zero for join-with-verify, each followed by max.
  if (request.uri == kUriVerifyCode) {
    w.u64(0).u32(max);
    from.reply(kUriVerifyCodeRes, w.bytes());
  } else {
    w.u32(0).u32(max);
    from.reply(kUriJoinWithVerifyRes, w.bytes());
  }
}

}  // namespace testserver
