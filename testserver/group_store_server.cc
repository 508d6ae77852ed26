/*
 * Answers store and look-up requests for groups from a message history, group names and topic
 * counters that a test sets, plus group copies read through GroupServices. Envelope, wrapped and
 * script handlers each parse the request, read the tables under this object's mutex and write a
 * reply body; topic lists and counts come back empty. GroupServices is always called outside this
 * object's lock, so the two locks are never held together. Member-topic deletions are logged by
 * key before any reply decision.
 */
#include "testserver/group_store_server.h"

#include <optional>

#include "engine/zip.h"
#include "testserver/front_server.h"
#include "testserver/group_server.h"
#include "testserver/im_wire.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kStoreService = 55;
constexpr uint32_t kTopicService = 83;
constexpr uint32_t kUriTopicMsgList = 5687;
constexpr uint32_t kUriChatMsgList = 7735;
constexpr uint32_t kUriTopicList = 5943;
constexpr uint32_t kUriTopicMsgCount = 6967;
constexpr uint32_t kUriTopicCount = 2871;
constexpr uint32_t kUriTopicsRead = 3127;
constexpr uint32_t kUriPage = 8503;
constexpr uint32_t kUriZipPage = 32823;
constexpr uint32_t kUriToken = 3383;
constexpr uint32_t kUriCountAll = 3639;
constexpr uint32_t kUriById = 7223;
constexpr uint32_t kUriByName = 7479;
constexpr uint32_t kUriById2 = 7991;
constexpr uint32_t kUriByName2 = 8247;
constexpr uint32_t kUriMemberSum = 54342;
constexpr uint32_t kUriMemberSumRes = 54598;
constexpr uint32_t kUriSearchById = 328;
constexpr uint32_t kUriSearchByName = 584;
constexpr uint32_t kUriTopicDelete = 3636;
constexpr uint32_t kUriTopicDeleteRes = 3892;

// Each record is the sender, the send time, the u64 ts and the text, followed by two empty strings
// and four zero u32s.
void WriteItems(WireWriter& w, const std::vector<StoredGroupMsg>& messages) {
  w.u32(static_cast<uint32_t>(messages.size()));
  for (const StoredGroupMsg& m : messages) {
    w.u32(m.sender).u32(m.sendTime).u64(m.ts).varstr(m.text).varstr("").varstr("").u32(0).u32(0).u32(0).u32(0);
  }
}

// The gid a name stands for: its decimal digits, 0 when it has others.
uint32_t GidOfName(const std::string& name) {
  // At most nine digits are accepted, so the value stays below 10^9 and fits a u32. Example: "123"
  // gives 123, while "12a", "" and a ten-digit name give 0.
  if (name.empty() || name.size() > 9) return 0;
  uint32_t gid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    gid = gid * 10 + static_cast<uint32_t>(c - '0');
  }
  return gid;
}

}  // namespace

GroupStoreServices::GroupStoreServices(FrontServer& server, GroupServices& groups) : server_(server), groups_(groups) {
  // Every URI of service 55 goes to one handler that switches on the URI; service 83 is registered
  // only for the delete URI.
  server.onEnvelope(kStoreService, [this](Session& from, const EnvelopeView& r) { onEnvelope(from, r); });
  server.onEnvelope(kTopicService, kUriTopicDelete,
                    [this](Session& from, const EnvelopeView& r) { onTopicDelete(from, r); });
  server.onWrapped(kUriPage, [this](Session& from, const WrapView& r) { onPage(from, r); });
  server.onWrapped(kUriToken, [this](Session& from, const WrapView& r) { onBackend(from, r); });
  server.onWrapped(kUriCountAll, [this](Session& from, const WrapView& r) { onBackend(from, r); });
  Script& s = server.script();
  for (uint32_t uri : {kUriById, kUriByName, kUriById2, kUriByName2, kUriSearchById, kUriSearchByName}) {
    s.on(uri, [this](Session& from, const Arrival& packet) { onLookUp(from, packet); });
  }
  s.on(kUriMemberSum, [this](Session& from, const Arrival& packet) { onMemberSum(from, packet); });
}

GroupStoreServices::~GroupStoreServices() { server_.stop(); }

void GroupStoreServices::setHistory(uint32_t gid, std::vector<StoredGroupMsg> messages) {
  std::lock_guard<std::mutex> guard(lock_);
  history_[gid] = std::move(messages);
}

void GroupStoreServices::setZipped(bool zipped) {
  std::lock_guard<std::mutex> guard(lock_);
  zipped_ = zipped;
}

void GroupStoreServices::setTopicCounts(std::map<uint32_t, std::pair<uint32_t, uint32_t>> counts) {
  std::lock_guard<std::mutex> guard(lock_);
  topicCounts_ = std::move(counts);
}

void GroupStoreServices::silenceTopicDeletes(bool silent) {
  std::lock_guard<std::mutex> guard(lock_);
  silentDeletes_ = silent;
}

std::vector<uint32_t> GroupStoreServices::topicDeleteKeys() const {
  std::lock_guard<std::mutex> guard(lock_);
  return deleteKeys_;
}

void GroupStoreServices::onEnvelope(Session& from, const EnvelopeView& request) {
  try {
    WireReader r(request.body);
    WireWriter w;
    // The lock is held through the reply, since the history list is written straight from
    // history_.
    std::lock_guard<std::mutex> guard(lock_);
    switch (request.uri) {
      case kUriTopicMsgList:
        w.u32(0).u64(0).u32(0).u32(0).u32(0).u32(0);
        return from.reply(request.uri, w.bytes());
      case kUriChatMsgList: {
        r.u32();
        const uint32_t gid = r.u32();
        const auto it = history_.find(gid);
        const std::vector<StoredGroupMsg> none;
        const auto& messages = it == history_.end() ? none : it->second;
        // The header is a zero, the last stored entry's ts (0 for none), the count and a zero.
        // Example: entries with ts 10 and 20 give 20 and 2.
        w.u32(0).u64(messages.empty() ? 0 : messages.back().ts).u32(static_cast<uint32_t>(messages.size())).u32(0);
        WriteItems(w, messages);
        return from.reply(request.uri, w.bytes());
      }
      case kUriTopicList:
        w.u32(0).u32(0).u32(0);
        return from.reply(request.uri, w.bytes());
      case kUriTopicMsgCount:
        w.u32(0).u32(0).u32(0).u64(0).u64(0);
        return from.reply(request.uri, w.bytes());
      case kUriTopicCount: {
        const uint32_t gid = r.u32();
        const uint32_t fid = r.u32();
        const uint32_t n = r.u32();
        std::map<uint32_t, uint32_t> counts;
        // At most n topic ids are read, stopping when fewer than four bytes remain. Repeated ids
        // collapse, and each is answered with a count of 0 in ascending order.
        for (uint32_t i = 0; i < n && r.left() >= 4; ++i) counts[r.u32()] = 0;
        w.u32(gid).u32(fid).u32(static_cast<uint32_t>(counts.size()));
        for (const auto& [id, count] : counts) w.u32(id).u32(count);
        return from.reply(request.uri, w.bytes());
      }
      case kUriTopicsRead:
      default:
        // The topics-read report and any other URI of service 55 get no reply.
        return;
    }
  } catch (const WireError&) {
  }
}

void GroupStoreServices::onPage(Session& from, const WrapView& request) {
  try {
    WireReader r(request.payload);
    const uint32_t fid = r.u32();
    const uint32_t gid = r.u32();
    const uint32_t page = r.u32();
    WireWriter plain;
    bool zipped = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      zipped = zipped_;
      const auto it = history_.find(gid);
      // The folder id came before the gid in the request. An unknown gid gives an item count of 0.
      plain.u32(0).u32(page).u32(fid).u32(gid);
      WriteItems(plain, it == history_.end() ? std::vector<StoredGroupMsg>{} : it->second);
    }
    if (!zipped) return FrontServer::ReplyWrapped(from, request, kUriPage, plain.bytes());
    std::string data;
    // Compression runs after the lock is released, and nothing is sent if it fails. The compressed
    // reply carries the uncompressed length first, then the compressed bytes.
    if (!protocol::ZipCompress(plain.bytes(), 1, data)) return;
    WireWriter w;
    w.u32(static_cast<uint32_t>(plain.bytes().size())).varstr32(data);
    FrontServer::ReplyWrapped(from, request, kUriZipPage, w.bytes());
  } catch (const WireError&) {
  }
}

void GroupStoreServices::onBackend(Session& from, const WrapView& request) {
  WireWriter w;
  if (request.uri == kUriToken) {
    w.u32(1);
  } else {
    std::lock_guard<std::mutex> guard(lock_);
    w.u32(static_cast<uint32_t>(topicCounts_.size()));
    // One (key, first, second) triple is written per entry, ascending by key.
    for (const auto& [key, pair] : topicCounts_) w.u32(key).u32(pair.first).u32(pair.second);
  }
  FrontServer::ReplyWrapped(from, request, request.uri, w.bytes());
}

void GroupStoreServices::setGroupName(uint32_t gid, std::string name) {
  std::lock_guard<std::mutex> guard(lock_);
  names_[gid] = std::move(name);
}

// Test-given names win over digits: a group named "5" by the test is found under that name even if
// a gid 5 exists. With duplicate names, the smallest gid wins.
uint32_t GroupStoreServices::gidNamed(const std::string& name) const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [gid, named] : names_) {
      if (named == name) return gid;
    }
  }
  return GidOfName(name);
}

std::string GroupStoreServices::groupRecord(uint32_t gid, bool found) const {
  WireWriter w;
  std::optional<TestGroup> group = found ? groups_.group(gid) : std::nullopt;
  if (!group) {
    // A missing group still yields a record of the same shape, all zeros with an empty name, so
    // the search branches can cut it the same way.
    w.u32(0).u32(0).u32(0).u32(0).varstr("");
  } else {
    std::string name = std::to_string(gid);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (auto it = names_.find(gid); it != names_.end()) name = it->second;
    }
    w.u32(gid).u32(group->owner).u32(static_cast<uint32_t>(group->members.size())).u32(group->open ? 1 : 0).varstr(
        name);
  }
  return w.bytes();
}

void GroupStoreServices::onLookUp(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!view) return;
  try {
    WireReader r(view->body);
    const bool byName = view->uri == kUriByName || view->uri == kUriByName2 || view->uri == kUriSearchByName;
    // By-name URIs carry a string and the others a u32. Gid 0, meaning no match, never counts as
    // found.
    const uint32_t gid = byName ? gidNamed(r.varstr()) : r.u32();
    const bool found = gid != 0 && groups_.group(gid).has_value();
    const std::string record = groupRecord(gid, found);
    WireWriter w;
    w.u32(found ? 200 : 404);
    if (view->uri == kUriSearchById || view->uri == kUriSearchByName) {
      // Service 72 leaves the gid out of its record.
      const std::string item = record.substr(4);
      // Dropping four bytes removes exactly the gid, leaving owner, member count, open flag and
      // name. The by-id search sends this item even when not found, as zeros.
      if (view->uri == kUriSearchById) {
        w.raw(item);
      } else {
        w.u32(found ? 1 : 0);
        if (found) w.raw(item);
      }
    } else if (view->uri == kUriById || view->uri == kUriById2) {
      w.raw(record);
    } else if (view->uri == kUriByName) {
      w.u32(found ? 1 : 0);
      if (found) w.raw(record);
    } else {
      // Only kUriByName2 reaches this branch; a found record is followed by a zero u32 and a zero
      // u16.
      w.u32(0).u32(1).u32(found ? 1 : 0);  // a1, the context value
      if (found) w.raw(record).u32(0).u16(0);
    }
    from.reply(view->uri, w.bytes());
  } catch (const WireError&) {
  }
}

void GroupStoreServices::onMemberSum(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!view) return;
  try {
    WireReader r(view->body);
    const uint32_t context = r.u32();
    const uint32_t n = r.u32();
    std::map<uint32_t, uint32_t> counts;
    for (uint32_t i = 0; i < n && r.left() >= 4; ++i) {
      const uint32_t gid = r.u32();
      // Unknown gids are dropped and repeats collapse, and only top-level members are counted.
      // Example: asking for 3, 3 and 8, with group 3 having four members, gives a count of 1 and
      // (3, 4).
      if (std::optional<TestGroup> g = groups_.group(gid)) counts[gid] = static_cast<uint32_t>(g->members.size());
    }
    WireWriter w;
    w.u32(context).u32(static_cast<uint32_t>(counts.size()));
    for (const auto& [gid, count] : counts) w.u32(gid).u32(count);
    from.reply(kUriMemberSumRes, w.bytes());
  } catch (const WireError&) {
  }
}

void GroupStoreServices::onTopicDelete(Session& from, const EnvelopeView& request) {
  try {
    WireReader r(request.body);
    r.u32();
    r.u32();
    const uint32_t key = r.u32();
    const uint32_t uid = r.u32();
    const uint32_t gid = r.u32();
    const uint32_t n = r.u32();
    std::vector<uint32_t> fids;
    for (uint32_t i = 0; i < n && r.left() >= 4; ++i) fids.push_back(r.u32());
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The key is kept first, so silenced deletions still show in topicDeleteKeys. Returning
      // inside this block releases the lock.
      deleteKeys_.push_back(key);
      if (silentDeletes_) return;
    }
    uint32_t code = 403;
    if (std::optional<TestGroup> g = groups_.group(gid)) {
      // Rights are judged by the envelope's sender, not the body's uid. Ownership or any roles
      // entry, 1 or 2, grants 200, and an unknown gid gives 403.
      if (g->owner == request.fromUid || g->roles.count(request.fromUid) != 0) code = 200;
    }
    WireWriter w;
    w.u32(code).u32(key).u32(uid).u32(gid).u32(static_cast<uint32_t>(fids.size()));
    for (uint32_t fid : fids) w.u32(fid);
    from.reply(kUriTopicDeleteRes, w.bytes());
  } catch (const WireError&) {
  }
}

}  // namespace testserver
