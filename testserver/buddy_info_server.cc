/*
 * Plays the buddy-information services on a FrontServer. User detail and photo requests arrive as
 * plain packets; the simple and the third-kind user-info requests arrive as cache requests inside
 * wraps; broadcasts and changed-info records arrive as wrapped requests; privilege queries and
 * changes arrive as envelopes of two services. Answers are built from rows the test seeds under
 * lock_, and each request is also logged in a member the test reads back as a copy. record()
 * writes the user row layout shared by detail answers and the info-change push, and it expects
 * lock_ to be held.
 */
#include "testserver/buddy_info_server.h"

#include <optional>
#include <utility>

#include "engine/zip.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/wire.h"
#include "testserver/workset_server.h"

namespace testserver {
namespace {

constexpr uint32_t kUriGetUserInfo3 = 52509;
constexpr uint32_t kUriUserInfo3Res = 52765;
constexpr uint32_t kUriBroadcast = 292;
constexpr uint32_t kUriBuddyChangedInfoEx = 53021;
constexpr uint32_t kUriBuddyInfoBlock = 12317;
constexpr uint32_t kUriGetUserPhotos = 8995;
constexpr uint32_t kUriUserPhotosRes = 9251;
constexpr uint32_t kUriGetGroupPhotos = 9763;
constexpr uint32_t kUriGroupPhotosRes = 10019;
// Only cache requests of this method are served; other methods get no reply.
constexpr uint8_t kStoreMethod = 0;
constexpr uint32_t kVipInfoService = 249;
constexpr uint32_t kPrivilegeService = 245;
constexpr uint32_t kUriGetPrivilege = 501;
constexpr uint32_t kUriPrivilegeList = 757;
constexpr uint32_t kUriSetPrivilege = 1013;
constexpr uint32_t kUriSetPrivilegeRes = 1269;

// Writes {count, values in ascending order}; onGetPrivilege writes its four sets this way one
// after another.
void WriteSet(WireWriter& w, const std::set<uint32_t>& set) {
  w.u32(static_cast<uint32_t>(set.size()));
  for (uint32_t v : set) w.u32(v);
}

}  // namespace

// kUriGetUInfo is registered twice: as a plain packet it goes to onDetail, and inside a cache
// request it goes to onSimple. Each of those checks the body's leading byte (1 and 0 respectively)
// before serving it.
BuddyInfoServices::BuddyInfoServices(FrontServer& server) : server_(server) {
  Script& s = server.script();
  s.on(kUriGetUInfo, [this](Session& from, const Arrival& packet) {
    if (std::optional<PacketView> view = ReadPacket(packet.bytes)) onDetail(from, view->body);
  });
  for (uint32_t uri : {kUriGetUserPhotos, kUriGetGroupPhotos}) {
    s.on(uri, [this, uri](Session& from, const Arrival& packet) {
      if (std::optional<PacketView> view = ReadPacket(packet.bytes)) onPhotos(from, uri, view->body);
    });
  }
  server.onCacheRequest(kUriGetUInfo, [this](Session& from, const WrapView& wrap, const CacheRequestView& request) {
    if (request.method == kStoreMethod) onSimple(from, wrap, request.body);
  });
  server.onCacheRequest(kUriGetUserInfo3,
                        [this](Session& from, const WrapView& wrap, const CacheRequestView& request) {
                          if (request.method == kStoreMethod) onOther(from, wrap, request.body);
                        });
  server.onWrapped(kUriBroadcast, [this](Session&, const WrapView& request) { onBroadcast(request); });
  // Changed-info records are only counted, never answered.
  server.onWrapped(kUriBuddyChangedInfoEx, [this](Session&, const WrapView&) {
    std::lock_guard<std::mutex> guard(lock_);
    ++cacheRecords_;
  });
  // The uid acted on is the envelope's fromUid, not anything in the body.
  server.onEnvelope(kVipInfoService, kUriGetPrivilege,
                    [this](Session& from, const EnvelopeView& request) { onGetPrivilege(from, request.fromUid); });
  server.onEnvelope(kPrivilegeService, kUriSetPrivilege, [this](Session& from, const EnvelopeView& request) {
    onSetPrivilege(from, request.fromUid, request.body);
  });
}

BuddyInfoServices::~BuddyInfoServices() { server_.stop(); }

// Replaces any earlier row of the uid.
void BuddyInfoServices::setUserInfo(uint32_t uid, UserInfoRow row) {
  std::lock_guard<std::mutex> guard(lock_);
  users_[uid] = std::move(row);
}

// onSimple reads this when it answers, so a change applies to requests answered after it.
void BuddyInfoServices::setSimpleZipped(bool zipped) {
  std::lock_guard<std::mutex> guard(lock_);
  zipped_ = zipped;
}

// The photo index is kept with the custom text; onOther uses only the index, onPhotos both.
void BuddyInfoServices::setUserPhoto(uint32_t uid, uint32_t photoIndex, const std::string& custom) {
  std::lock_guard<std::mutex> guard(lock_);
  userPhotos_[uid] = {photoIndex, custom};
}

void BuddyInfoServices::setGroupPhoto(uint32_t groupId, uint32_t photoIndex) {
  std::lock_guard<std::mutex> guard(lock_);
  groupPhotos_[groupId] = photoIndex;
}

void BuddyInfoServices::setPrivileges(uint32_t uid, PrivilegeRow row) {
  std::lock_guard<std::mutex> guard(lock_);
  privileges_[uid] = std::move(row);
}

// Delivers body as an app-peer packet naming from as its sender; false when the target has no
// session.
bool BuddyInfoServices::sendPeer(uint32_t to, uint32_t from, uint32_t uri, std::string_view body) {
  return server_.sendToUser(to, MakePacket(kUriAppPeer, MakeAppPeerPacket(from, to, uri, body)));
}

// A uid without a row gets a record built from a default UserInfoRow rather than no push.
bool BuddyInfoServices::pushUserInfo(uint32_t to, uint32_t uid) {
  std::string body;
  {
    std::lock_guard<std::mutex> guard(lock_);
    body = record(uid);
  }
  return server_.sendToUser(to, MakePacket(kUriUInfoChange, body));
}

// This getter and the others like it return a copy taken under lock_.
std::vector<std::vector<uint32_t>> BuddyInfoServices::simpleAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return simpleAsks_;
}

std::vector<std::vector<uint32_t>> BuddyInfoServices::detailAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return detailAsks_;
}

size_t BuddyInfoServices::photoAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return photoAsks_;
}

// Replaces any earlier audience of the uid; onBroadcast sends that uid's info change to each uid
// listed.
void BuddyInfoServices::setAudience(uint32_t uid, std::vector<uint32_t> audience) {
  std::lock_guard<std::mutex> guard(lock_);
  audience_[uid] = std::move(audience);
}

std::vector<uint32_t> BuddyInfoServices::broadcasts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return broadcasts_;
}

size_t BuddyInfoServices::cacheRecords() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cacheRecords_;
}

// {inner URI, uid, packet}; a buddy-info block {uid, nick, number, text, ...}
// goes to the user's audience as a user-information change.
void BuddyInfoServices::onBroadcast(const WrapView& request) {
  std::vector<uint32_t> audience;
  std::string change;
  try {
    WireReader r(request.payload);
    const uint32_t inner = r.u32();
    const uint32_t uid = r.u32();
    const std::string packet = r.varstr();
    std::lock_guard<std::mutex> guard(lock_);
    // Every inner URI is logged, even one that is not a buddy-info block; only a block goes on to
    // build a change.
    broadcasts_.push_back(inner);
    if (inner != kUriBuddyInfoBlock) return;
    WireReader block(packet);
    // The u32 before the nick and the one before the text are skipped; only the nick and the text
    // are used.
    block.u32();
    const std::string nick = block.varstr();
    block.u32();
    const std::string text = block.varstr();
    WireWriter w;
    // The change is the uid, the nick, a zero byte, five zero words, the text and an empty string.
    w.u32(uid).varstr(nick).u8(0);
    for (int i = 0; i < 5; ++i) w.u32(0);
    w.varstr(text).varstr("");
    change = w.bytes();
    // operator[] yields an empty audience for a uid never set, so nothing is sent.
    audience = audience_[uid];
  } catch (const WireError&) {
    return;
  }
  // Sending happens after lock_ is released, and the result of each send is not checked.
  for (uint32_t to : audience) server_.sendToUser(to, MakePacket(kUriUInfoChange, change));
}

std::vector<uint32_t> BuddyInfoServices::otherAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return otherAsks_;
}

// The user's row, photo and presence (offline when he has none).
void BuddyInfoServices::onOther(Session& from, const WrapView& request, std::string_view body) {
  WireReader r(body);
  try {
    const uint32_t uid = r.u32();
    // Presence comes from the server's sessions, read before lock_ is taken, and defaults to
    // offline.
    const uint32_t status = server_.presenceOf(uid).value_or(FrontServer::kOffline);
    WireWriter w;
    std::lock_guard<std::mutex> guard(lock_);
    otherAsks_.push_back(uid);
    auto it = users_.find(uid);
    const UserInfoRow none;
    const UserInfoRow& row = it == users_.end() ? none : it->second;
    auto photo = userPhotos_.find(uid);
    w.u32(200).u32(uid).varstr(row.nick);
    for (int i = 0; i < 4; ++i) w.u32(row.values[i]);
    // After the nick come the first four values, an empty string and a 0, then the fifth value and
    // both texts, then the photo index or 0, a 0 word, the attribute byte and the status as a
    // byte.
    w.varstr("").u32(0).u32(row.values[4]).varstr(row.text1).varstr(row.text2);
    w.u32(photo == userPhotos_.end() ? 0 : photo->second.first).u32(0).u8(row.attr).u8(static_cast<uint8_t>(status));
    FrontServer::ReplyWrapped(from, request, kUriUserInfo3Res, w.bytes());
  } catch (const WireError&) {
  }
}

// Reads users_ without locking, so callers take lock_ first, as pushUserInfo and onDetail do.
std::string BuddyInfoServices::record(uint32_t uid) const {
  WireWriter w;
  auto it = users_.find(uid);
  const UserInfoRow none;
  const UserInfoRow& row = it == users_.end() ? none : it->second;
  w.u32(uid).varstr(row.nick).u8(row.attr);
  for (uint32_t v : row.values) w.u32(v);
  w.varstr(row.text1).varstr(row.text2);
  return w.bytes();
}

// Users without a row are left out of the answer.
void BuddyInfoServices::onDetail(Session& from, std::string_view body) {
  WireReader r(body);
  try {
    // Only a body whose first byte is 1 is served. The whole requested list is logged, and the
    // known users are answered in request order, each as a record().
    if (r.u8() != 1) return;
    const std::vector<uint32_t> uids = ReadUids(r);
    WireWriter w;
    std::lock_guard<std::mutex> guard(lock_);
    detailAsks_.push_back(uids);
    std::vector<uint32_t> known;
    for (uint32_t uid : uids) {
      if (users_.count(uid)) known.push_back(uid);
    }
    w.u32(200).u32(static_cast<uint32_t>(known.size()));
    for (uint32_t uid : known) w.raw(record(uid));
    from.reply(kUriDetailRes, w.bytes());
  } catch (const WireError&) {
  }
}

void BuddyInfoServices::onSimple(Session& from, const WrapView& request, std::string_view body) {
  WireReader r(body);
  try {
    // The leading byte must be 0. Known users are collected in a std::map, so the answer comes in
    // ascending uid order with repeats merged, e.g. asking for 9, 3, 9 gives rows 3 and 9. Each
    // row is the uid twice, the nick and the attribute.
    if (r.u8() != 0) return;
    const std::vector<uint32_t> uids = ReadUids(r);
    std::lock_guard<std::mutex> guard(lock_);
    simpleAsks_.push_back(uids);
    std::map<uint32_t, const UserInfoRow*> known;
    for (uint32_t uid : uids) {
      if (auto it = users_.find(uid); it != users_.end()) known[uid] = &it->second;
    }
    WireWriter plain;
    plain.u32(200).u32(static_cast<uint32_t>(known.size()));
    for (const auto& [uid, row] : known) plain.u32(uid).u32(uid).varstr(row->nick).u8(row->attr);
    // When zipping is on, the answer is {plain length, zipped bytes with a u32 length}; if
    // compression fails, no answer is sent.
    if (!zipped_) return FrontServer::ReplyWrapped(from, request, kUriSimpleRes, plain.bytes());
    std::string zipped;
    if (!protocol::ZipCompress(plain.bytes(), 1, zipped)) return;
    WireWriter w;
    w.u32(static_cast<uint32_t>(plain.bytes().size())).varstr32(zipped);
    FrontServer::ReplyWrapped(from, request, kUriSimpleZipRes, w.bytes());
  } catch (const WireError&) {
  }
}

void BuddyInfoServices::onPhotos(Session& from, uint32_t uri, std::string_view body) {
  WireReader r(body);
  try {
    const std::vector<uint32_t> ids = ReadUids(r);
    WireWriter w;
    std::lock_guard<std::mutex> guard(lock_);
    // Counted only once the id list parses; the URI then selects user or group photos. Only ids
    // with a photo set are answered, in request order: users with index and custom text, groups
    // with the index alone.
    ++photoAsks_;
    if (uri == kUriGetUserPhotos) {
      std::vector<uint32_t> known;
      for (uint32_t id : ids) {
        if (userPhotos_.count(id)) known.push_back(id);
      }
      w.u32(200).u32(static_cast<uint32_t>(known.size()));
      for (uint32_t id : known) w.u32(id).u32(userPhotos_[id].first).varstr(userPhotos_[id].second);
      from.reply(kUriUserPhotosRes, w.bytes());
    } else {
      std::vector<uint32_t> known;
      for (uint32_t id : ids) {
        if (groupPhotos_.count(id)) known.push_back(id);
      }
      w.u32(200).u32(static_cast<uint32_t>(known.size()));
      for (uint32_t id : known) w.u32(id).u32(groupPhotos_[id]);
      from.reply(kUriGroupPhotosRes, w.bytes());
    }
  } catch (const WireError&) {
  }
}

void BuddyInfoServices::onGetPrivilege(Session& from, uint32_t uid) {
  WireWriter w;
  std::lock_guard<std::mutex> guard(lock_);
  // operator[] creates a default row for an unseen uid, so he gets the sets and max of a fresh
  // PrivilegeRow.
  const PrivilegeRow& row = privileges_[uid];
  WriteSet(w, row.beHide);
  WriteSet(w, row.beUnhide);
  WriteSet(w, row.hideTo);
  WriteSet(w, row.unhideTo);
  w.u32(row.max);
  from.reply(kUriPrivilegeList, w.bytes());
}

// A set request is taken at once; the user it names hears of it as a peer
// message from the requester, as the real service tells him.
void BuddyInfoServices::onSetPrivilege(Session& from, uint32_t uid, std::string_view body) {
  WireReader r(body);
  r.u32();  // the requester's own uid; the session tells who he is
  const uint32_t bid = r.u32();
  const uint32_t op = r.u32();
  {
    std::lock_guard<std::mutex> guard(lock_);
    PrivilegeRow& mine = privileges_[uid];
    PrivilegeRow& his = privileges_[bid];
    // Ops 0 to 3 add or remove bid in the requester's hideTo or unhideTo and the requester in
    // bid's beHide or beUnhide, so both users' rows stay mirrored; any other op changes nothing.
    switch (op) {
      case 0: mine.hideTo.insert(bid); his.beHide.insert(uid); break;
      case 1: mine.unhideTo.insert(bid); his.beUnhide.insert(uid); break;
      case 2: mine.hideTo.erase(bid); his.beHide.erase(uid); break;
      case 3: mine.unhideTo.erase(bid); his.beUnhide.erase(uid); break;
      default: break;
    }
  }
  WireWriter w;
  // The result word is 0 for ops 0 to 3 and 1 otherwise, e.g. op 4 gives 1. The reply and the
  // notice are sent after lock_ is released, and the notice goes out even for an op that changed
  // nothing.
  w.u32(uid).u32(bid).u32(op).u32(op <= 3 ? 0 : 1);
  from.reply(kUriSetPrivilegeRes, w.bytes());
  WireWriter notice;
  notice.u32(uid).u32(bid).u32(op);
  sendPeer(bid, uid, kUriPrivilegeNotify, notice.bytes());
}

}  // namespace testserver
