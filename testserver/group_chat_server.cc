#include "testserver/group_chat_server.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "testserver/front_server.h"
#include "testserver/group_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

// The text record: three u16-length texts, then four u32 values.
std::string ReadTextRecord(WireReader& r) {
  WireWriter w;
  for (int i = 0; i < 3; ++i) w.varstr(r.varstr());
  for (int i = 0; i < 4; ++i) w.u32(r.u32());
  return w.bytes();
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

GroupChatServices::GroupChatServices(FrontServer& server, GroupServices& groups) : server_(server), groups_(groups) {
  Script& s = server.script();
  s.on(kUriGChatMsg, [this](Session& from, const Arrival& packet) { onMessage(from, packet); });
  s.on(kUriGChatInputStatus, [this](Session& from, const Arrival& packet) { onInputStatus(from, packet); });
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

void GroupChatServices::onMessage(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  std::optional<uint32_t> sender = server_.uidOf(from.id());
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
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++seen_;
    if (silent_) return;
    first = relayed_.emplace(*sender, fid, seqId).second;
  }
  const uint64_t nowMs = NowMs();
  const uint32_t sendTime = static_cast<uint32_t>(nowMs / 1000);
  WireWriter res;
  res.u32(0).u32(tag).u32(gid).u32(fid).u32(seqId).u32(sendTime).u64(nowMs);
  from.reply(kUriGChatMsgRes, res.bytes());
  if (!first) return;

  std::set<uint32_t> members;
  if (std::optional<TestGroup> group = groups_.group(gid)) {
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
    if (member != *sender) server_.sendToUser(member, bytes);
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
    server_.sendToUser(to, MakePacket(kUriGChatInputStatus, w.bytes()));
  } catch (const WireError&) {
  }
}

}  // namespace testserver
