/*
 * Relays group chat for FrontServer users over the groups GroupServices holds. onMessage parses a
 * message, answers its sender, keeps it once in the per-(gid, fid) history and hands it to the
 * other members. onInputStatus forwards typing notices, and onHistory serves the same history
 * through wrapped requests. The test's switches (silence, refusal, probes, compression) and the
 * history share one mutex, and relaying to members happens only after that mutex is released.
 */
#include "testserver/group_chat_server.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "engine/zip.h"
#include "testserver/front_server.h"
#include "testserver/group_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

// The text record: three u16-length texts, then four u32 values.
std::string ReadTextRecord(WireReader& r) {
  WireWriter w;
  // Reading and rewriting field by field keeps the record's exact wire form, and a short body
  // throws WireError before anything is kept.
  for (int i = 0; i < 3; ++i) w.varstr(r.varstr());
  for (int i = 0; i < 4; ++i) w.u32(r.u32());
  return w.bytes();
}

uint64_t NowMs() {
  // Wall-clock milliseconds; onMessage takes one reading for both the seconds sendTime and the u64
  // timestamp.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

constexpr uint32_t kStatService = 64;

void WriteRecords(WireWriter& w, const std::vector<GroupChatRecord>& records) {
  w.u32(static_cast<uint32_t>(records.size()));
  // Per record: a zero byte, sender, sendTime, u64 timestamp, then the stored text record bytes
  // unchanged.
  for (const GroupChatRecord& m : records) w.u8(0).u32(m.sender).u32(m.sendTime).u64(m.ts).raw(m.textRecord);
}

}  // namespace

GroupChatServices::GroupChatServices(FrontServer& server, GroupServices& groups) : server_(server), groups_(groups) {
  Script& s = server.script();
  s.on(kUriGChatMsg, [this](Session& from, const Arrival& packet) { onMessage(from, packet); });
  s.on(kUriGChatInputStatus, [this](Session& from, const Arrival& packet) { onInputStatus(from, packet); });
  for (uint32_t uri : {kUriGChatPopInfoReq, kUriGChatRecentReq, kUriGChatLatestReq}) {
    // Registered through onWrapped, so a re-sent history request is not answered a second time.
    server.onWrapped(uri, [this](Session& from, const WrapView& r) { onHistory(from, r); });
  }
  server.onEnvelope(kStatService, kUriGChatStatAck, [this](Session&, const EnvelopeView&) {
    std::lock_guard<std::mutex> guard(lock_);
    ++statAcks_;
  });
}

GroupChatServices::~GroupChatServices() { server_.stop(); }

void GroupChatServices::silence(bool silent) {
  std::lock_guard<std::mutex> guard(lock_);
  silent_ = silent;
}

size_t GroupChatServices::messagesSeen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return seen_;
}

void GroupChatServices::refuseWithVerdict(uint8_t verdict) {
  std::lock_guard<std::mutex> guard(lock_);
  refusal_ = std::make_pair(kUriGChatMsgAuthRes, uint32_t{verdict});
}

void GroupChatServices::refuseWithBan(uint32_t banValue) {
  std::lock_guard<std::mutex> guard(lock_);
  refusal_ = std::make_pair(kUriGChatMsgBanRes, banValue);
}

void GroupChatServices::accept() {
  std::lock_guard<std::mutex> guard(lock_);
  refusal_.reset();
}

void GroupChatServices::probe(bool on, std::optional<uint8_t> route) {
  std::lock_guard<std::mutex> guard(lock_);
  probes_ = on;
  probeRoute_ = route;
}

size_t GroupChatServices::statAcks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return statAcks_;
}

void GroupChatServices::setZipped(bool zipped) {
  std::lock_guard<std::mutex> guard(lock_);
  zipped_ = zipped;
}

void GroupChatServices::addHistory(uint32_t gid, uint32_t fid, GroupChatRecord record) {
  std::lock_guard<std::mutex> guard(lock_);
  history_[{gid, fid}].push_back(std::move(record));
}

std::vector<GroupChatRecord> GroupChatServices::history(uint32_t gid, uint32_t fid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = history_.find({gid, fid});
  return it == history_.end() ? std::vector<GroupChatRecord>{} : it->second;
}

void GroupChatServices::onMessage(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  std::optional<uint32_t> sender = server_.uidOf(from.id());
  // Messages from sessions without a login, or that do not read, are dropped before they are
  // counted.
  if (!view || !sender) return;
  uint32_t tag = 0, gid = 0, fid = 0, seqId = 0;
  std::string text;
  try {
    WireReader r(view->body);
    tag = r.u32();
    gid = r.u32();
    fid = r.u32();
    seqId = r.u32();
    text = ReadTextRecord(r);
  } catch (const WireError&) {
    return;
  }
  bool first = false;
  bool probe = false;
  std::optional<uint8_t> probeRoute;
  const uint64_t nowMs = NowMs();
  const uint32_t sendTime = static_cast<uint32_t>(nowMs / 1000);
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++seen_;
    // seen_ grows before this check, so silenced messages still count in messagesSeen.
    if (silent_) return;
    if (refusal_) {
      WireWriter w;
      w.u32(gid).u32(fid).u32(seqId);
      // The verdict form carries one byte and the ban form a u32. Neither keeps the message or
      // marks it relayed, so a copy that arrives after accept() is relayed.
      if (refusal_->first == kUriGChatMsgAuthRes) {
        w.u8(static_cast<uint8_t>(refusal_->second));
      } else {
        w.u32(refusal_->second);
      }
      return from.reply(refusal_->first, w.bytes());
    }
    // The key leaves out gid, so the same (sender, fid, seqId) in another group counts as a copy.
    // Copies are still answered below, with a fresh time, but are neither stored nor relayed
    // again.
    first = relayed_.emplace(*sender, fid, seqId).second;
    if (first) history_[{gid, fid}].push_back({*sender, sendTime, nowMs, text});
    probe = probes_;
    probeRoute = probeRoute_;
  }
  WireWriter res;
  res.u32(0).u32(tag).u32(gid).u32(fid).u32(seqId).u32(sendTime).u64(nowMs);
  from.reply(kUriGChatMsgRes, res.bytes());
  if (!first) return;

  std::set<uint32_t> members;
  if (std::optional<TestGroup> group = groups_.group(gid)) {
    // fid 0 or the gid reaches the group's top-level members only, and a folder id reaches that
    // folder. An unknown group or folder reaches nobody.
    if (fid == gid || fid == 0) {
      members = group->members;
    } else if (auto it = group->folders.find(fid); it != group->folders.end()) {
      members = it->second;
    }
  }
  WireWriter notify;
  notify.u32(gid).u32(fid).u32(seqId).u32(0).u32(*sender).u32(sendTime).u64(nowMs).raw(text);
  const std::string bytes = MakePacket(kUriGChatMsgNotify, notify.bytes());
  for (uint32_t member : members) {
    // A member without an open session reaches the server's undelivered listeners through
    // sendToUser.
    if (member != *sender) server_.sendToUser(member, bytes);
  }
  if (!probe) return;
  WireWriter stat;
  // The probe is the notify body with a 1 byte and a second timestamp appended, plus the route
  // byte only when one is set.
  stat.raw(notify.bytes()).u8(1).u64(nowMs);
  if (probeRoute) stat.u8(*probeRoute);
  const std::string probeBytes = MakePacket(kUriGChatMsgNotify, stat.bytes());
  for (uint32_t member : members) {
    if (member != *sender) server_.sendToUser(member, probeBytes);
  }
}

void GroupChatServices::onHistory(Session& from, const WrapView& request) {
  try {
    WireReader r(request.payload);
    const uint32_t gid = r.u32();
    const uint32_t fid = r.u32();
    std::vector<GroupChatRecord> records;
    bool zipped = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      zipped = zipped_;
      auto it = history_.find({gid, fid});
      if (it != history_.end()) records = it->second;
    }
    WireWriter w;
    w.u32(gid).u32(fid);
    if (request.uri == kUriGChatPopInfoReq) {
      // Summary: the stored count and the last record's sendTime, with 0 for an empty history.
      w.u32(static_cast<uint32_t>(records.size())).u32(records.empty() ? 0 : records.back().sendTime);
      return FrontServer::ReplyWrapped(from, request, kUriGChatPopInfoRes, w.bytes());
    }
    if (request.uri == kUriGChatRecentReq) {
      // The first u64 is the lower bound; the second is read and ignored, and the u32 cap follows.
      const uint64_t after = r.u64();
      r.u64();
      const uint32_t most = r.u32();
      std::vector<GroupChatRecord> recent;
      for (const GroupChatRecord& m : records) {
        // Records keep stored order: with most 2 and three records past the bound, only the first
        // two go out. The total written before them counts the whole history.
        if (m.ts > after && (most == 0 || recent.size() < most)) recent.push_back(m);
      }
      w.u32(static_cast<uint32_t>(records.size()));
      WriteRecords(w, recent);
      return FrontServer::ReplyWrapped(from, request, kUriGChatRecentRes, w.bytes());
    }
    const uint32_t count = r.u32();
    // Keeps the newest count records: with five stored and count 2, the last two remain; count 0
    // empties the list.
    if (records.size() > count) records.erase(records.begin(), records.end() - count);
    WriteRecords(w, records);
    if (!zipped) return FrontServer::ReplyWrapped(from, request, kUriGChatLatestRes, w.bytes());
    std::string data;
    // If compression fails, no answer is sent.
    if (!protocol::ZipCompress(w.bytes(), 1, data)) return;
    WireWriter z;
    // The compressed answer carries the uncompressed length first, then the compressed bytes with
    // a u32 length.
    z.u32(static_cast<uint32_t>(w.bytes().size())).varstr32(data);
    FrontServer::ReplyWrapped(from, request, kUriGChatLatestZipRes, z.bytes());
  } catch (const WireError&) {
  }
}

void GroupChatServices::onInputStatus(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  std::optional<uint32_t> sender = server_.uidOf(from.id());
  if (!view || !sender) return;
  try {
    WireReader r(view->body);
    const uint32_t to = r.u32();
    WireWriter w;
    w.u32(*sender);
    // Only the first u32 of the body is read, and the notice passed on carries just the sender's
    // uid.
    server_.sendToUser(to, MakePacket(kUriGChatInputStatus, w.bytes()));
  } catch (const WireError&) {
  }
}

}  // namespace testserver
