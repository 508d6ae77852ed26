/*
 * Keeps, per user, what group members miss while offline, behind one mutex shared by every handler
 * and reader. Group chat envelopes between two members of one group go straight to a receiver with
 * a live session, and otherwise are stored under that receiver. Packets the front server could not
 * deliver are sorted: chat carriers of the group-temporary type are rewritten into group chat
 * envelopes and stored for their peer, and group notifications are stored as they came. Get
 * requests serve a user's stored lists without clearing them, and delete requests clear them;
 * sends happen after the lock is released.
 */
#include "testserver/group_offline_server.h"

#include <chrono>
#include <optional>

#include "testserver/front_server.h"
#include "testserver/group_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kGChatService = 51;
constexpr uint32_t kGroupService = 70;
constexpr uint32_t kUriChatCarrier = 3360;
constexpr uint8_t kMsgTypeGroupTemp = 1;
constexpr uint32_t kResultOk = 200;

uint32_t NowSeconds() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A uid counts as a member if it is in the group's own member set or in the member set of any of
// its folders.
bool IsMember(const TestGroup& group, uint32_t uid) {
  if (group.members.count(uid) != 0) return true;
  for (const auto& [fid, members] : group.folders) {
    if (members.count(uid) != 0) return true;
  }
  return false;
}

// A group-temporary text as the group chat envelope carries texts: text,
// extra text, extra value, font, IM id.
struct GroupTempText {
  uint32_t contextId = 0;
  uint32_t time = 0;
  std::string asImText;
};

// Reads the fields in the order attr1, face, attr2, attr3, contextId, text, time and an optional
// IM id, which is 0 when fewer than four bytes remain. It writes them back as text, an empty extra
// text, extra value 0, then the attributes, face and IM id.
GroupTempText ReadGroupTemp(const std::string& bytes) {
  WireReader r(bytes);
  const uint32_t attr1 = r.u32();
  const std::string face = r.varstr32();
  const uint32_t attr2 = r.u32();
  const uint32_t attr3 = r.u32();
  GroupTempText out;
  out.contextId = r.u32();
  const std::string text = r.varstr32();
  out.time = r.u32();
  const uint32_t imId = r.left() >= 4 ? r.u32() : 0;
  WireWriter w;
  w.varstr32(text).varstr32("").u32(0).u32(attr1).varstr32(face).u32(attr2).u32(attr3).u32(imId);
  out.asImText = w.bytes();
  return out;
}

}  // namespace

bool GroupOfflineServices::IsGroupNotification(uint32_t uri) {
  // Any URI whose low byte is 70 matches, e.g. 256582 & 0xFF = 70, and so do the four change
  // notifications listed by number.
  return (uri & 0xFF) == kGroupService || uri == 3913 || uri == 4169 || uri == 12105 || uri == 1854;
}

GroupOfflineServices::GroupOfflineServices(FrontServer& server, GroupServices& groups)
    : server_(server), groups_(groups) {
  server.onEnvelope(kGChatService, kUriGChatEnvelopeMsg,
                    [this](Session& from, const EnvelopeView& r) { onGroupMessage(from, r); });
  server.addUndeliveredListener([this](uint32_t uid, const std::string& bytes) { onUndelivered(uid, bytes); });
  Script& s = server.script();
  s.on(kUriGetGOfflineMsg, [this](Session& from, const Arrival&) { onGetMessages(from); });
  // A session with no logged-in uid is ignored, and nothing is replied.
  s.on(kUriDelGOfflineMsg, [this](Session& from, const Arrival&) {
    std::optional<uint32_t> uid = server_.uidOf(from.id());
    std::lock_guard<std::mutex> guard(lock_);
    if (uid) messages_.erase(*uid);
  });
  s.on(kUriGetOfflineActions, [this](Session& from, const Arrival&) { onGetActions(from); });
  s.on(kUriDelOfflineActions, [this](Session& from, const Arrival&) {
    std::optional<uint32_t> uid = server_.uidOf(from.id());
    std::lock_guard<std::mutex> guard(lock_);
    if (uid) actions_.erase(*uid);
  });
}

// Stopping the server in the destructor ends the callbacks that capture this before the maps they
// use are destroyed.
GroupOfflineServices::~GroupOfflineServices() { server_.stop(); }

std::vector<GroupOfflineServices::KeptMsg> GroupOfflineServices::keptMessages(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = messages_.find(uid);
  // Returns a copy, so the caller can read it after the lock is released.
  return it == messages_.end() ? std::vector<KeptMsg>{} : it->second;
}

std::vector<GroupOfflineServices::KeptAction> GroupOfflineServices::keptActions(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = actions_.find(uid);
  return it == actions_.end() ? std::vector<KeptAction>{} : it->second;
}

size_t GroupOfflineServices::savedNotices() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notices_;
}

void GroupOfflineServices::onGroupMessage(Session&, const EnvelopeView& request) {
  uint32_t gid = 0, receiver = 0, msgId = 0;
  // The body is only checked to read through gid, receiver, msgId, a string and a trailing u32; a
  // short or malformed body is dropped without reply.
  try {
    WireReader r(request.body);
    gid = r.u32();
    receiver = r.u32();
    msgId = r.u32();
    r.varstr();
    r.u32();
  } catch (const WireError&) {
    return;
  }
  std::optional<TestGroup> group = groups_.group(gid);
  if (!group || !IsMember(*group, request.fromUid) || !IsMember(*group, receiver)) return;
  // The live forward sends the body unchanged under 26419; only the offline path takes the lock
  // and stamps the current time, with msgId kept as contextId.
  if (server_.hasLiveSession(receiver)) {
    server_.sendToUser(receiver, MakePacket(kUriGChatEnvelopeMsg, request.body));
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  messages_[receiver].push_back({request.fromUid, NowSeconds(), request.body, msgId});
}

void GroupOfflineServices::onUndelivered(uint32_t uid, const std::string& bytes) {
  std::optional<PacketView> view = ReadPacket(bytes);
  if (!view) return;
  // A 3360 carrier always takes the group-temporary path, whatever its type; notifications are
  // kept with the header stripped.
  if (view->uri == kUriChatCarrier) return onGroupTemporary(uid, std::string(view->body));
  if (!IsGroupNotification(view->uri)) return;
  std::lock_guard<std::mutex> guard(lock_);
  actions_[uid].push_back({view->uri, std::string(view->body)});
}

void GroupOfflineServices::onGroupTemporary(uint32_t peer, const std::string& body) {
  uint32_t status = 0, sender = 0, seqId = 0;
  GroupTempText text;
  try {
    WireReader r(body);
    status = r.u32();
    sender = r.u32();  // the relay put the sender in the peer's place
    seqId = r.u32();
    r.u32();
    const std::string inner = r.varstr();
    // The message type is bits 16 to 23 of status, e.g. 0x00010000 gives 1. The inner string is
    // read before this check, so a short body fails as a read error first.
    if (static_cast<uint8_t>(status >> 16) != kMsgTypeGroupTemp) return;
    text = ReadGroupTemp(inner);
  } catch (const WireError&) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Copies over both links and re-sends are saved once.
    if (!saved_.emplace(sender, peer, seqId).second) return;
    WireWriter envelope;
    // Laid out as onGroupMessage reads it: gid 0, receiver peer, msgId seqId, the rewritten text,
    // then 0.
    envelope.u32(0).u32(peer).u32(seqId).varstr(text.asImText).u32(0);
    messages_[peer].push_back({sender, text.time, envelope.bytes(), text.contextId});
    ++notices_;
  }
  WireWriter w;
  w.u32(kResultOk).u32(seqId).u32(peer).u32(text.contextId);
  server_.sendToUser(sender, MakePacket(kUriGOfflineMsgSaved, w.bytes()));
}

void GroupOfflineServices::onGetMessages(Session& from) {
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  if (!uid) return;
  WireWriter w;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = messages_.find(*uid);
    const std::vector<KeptMsg> none;
    const auto& kept = it == messages_.end() ? none : it->second;
    w.u32(kResultOk).u32(static_cast<uint32_t>(kept.size()));
    // Serving does not clear the list; only a delete request (829) empties it.
    for (const KeptMsg& m : kept) w.u32(m.sender).u32(0xFFFFFFFF).u32(m.time).u32(0).varstr(m.envelope).u32(m.contextId);
  }
  from.reply(kUriGOfflineMsgList, w.bytes());
}

void GroupOfflineServices::onGetActions(Session& from) {
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  if (!uid) return;
  WireWriter w;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = actions_.find(*uid);
    const std::vector<KeptAction> none;
    const auto& kept = it == actions_.end() ? none : it->second;
    w.u32(kResultOk).u32(static_cast<uint32_t>(kept.size()));
    for (const KeptAction& a : kept) {
      // Each record carries the body's size as its own field ahead of the length-prefixed body.
      w.u32(0).u32(*uid).u32(a.uri).u32(static_cast<uint32_t>(a.body.size())).varstr32(a.body);
    }
  }
  from.reply(kUriOfflineActions, w.bytes());
}

}  // namespace testserver
