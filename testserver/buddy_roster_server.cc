/*
 * Serves each user's roster, presence fan-out and buddy-cache lookups from rosters and nicks the
 * test sets. The constructor registers four things on the server: a prepared-list source, a
 * presence listener, the wrapped presence request and four cache-request URIs. After that, the
 * server calls back into this object from its own threads. Every method takes the one mutex only
 * while reading or changing the tables. It then sends after releasing it, and it asks the server
 * for presence and IM ids outside the lock.
 */
#include "testserver/buddy_roster_server.h"

#include <algorithm>
#include <optional>

#include "testserver/front_server.h"
#include "testserver/session.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint8_t kStoreMethod = 0;

std::vector<uint32_t> ReadUidList(std::string_view body) {
  WireReader r(body);
  return ReadUids(r);
}

}  // namespace

BuddyRosterServices::BuddyRosterServices(FrontServer& server) : server_(server) {
  server.setBuddySource([this](uint32_t uid, PrepareListView& list) { return fillPreparedList(uid, list); });
  server.setPresenceListener([this](uint32_t uid, uint32_t status) { onPresence(uid, status); });
  server.onWrapped(kUriGetBuddyOnline,
                   [this](Session& from, const WrapView& request) { onGetBuddyOnline(from, request); });
  for (uint32_t uri : {kUriGetImId, kUriGetBuddyImId, kUriRemarkList, kUriBuddyUinfo}) {
    server.onCacheRequest(uri, [this](Session& from, const WrapView& wrap, const CacheRequestView& request) {
      onCacheRequest(from, wrap, request);
    });
  }
}

BuddyRosterServices::~BuddyRosterServices() { server_.stop(); }

void BuddyRosterServices::setRoster(uint32_t uid, Roster roster) {
  std::lock_guard<std::mutex> guard(lock_);
  rosters_[uid] = std::move(roster);
}

void BuddyRosterServices::befriend(uint32_t a, uint32_t b, uint32_t folder) {
  std::lock_guard<std::mutex> guard(lock_);
  // Each pair is added in both directions. A second call for the same pair appends the buddy again
  // instead of finding the existing entry.
  for (auto [owner, buddy] : {std::make_pair(a, b), std::make_pair(b, a)}) {
    Roster& roster = rosters_[owner];
    // Only a user with no folders gets the "Buddies" folder; users who already have folders keep
    // theirs even if `folder` is not among them.
    if (roster.folders.empty()) roster.folders = {{folder, "Buddies"}};
    roster.buddies.emplace_back(buddy, folder);
  }
}

void BuddyRosterServices::setNick(uint32_t uid, std::string nick) {
  std::lock_guard<std::mutex> guard(lock_);
  nicks_[uid] = std::move(nick);
}

bool BuddyRosterServices::fillPreparedList(uint32_t uid, PrepareListView& list) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = rosters_.find(uid);
  // Returning false tells the server this user has no roster; the list is left untouched.
  if (it == rosters_.end()) return false;
  list.buddies = it->second.buddies;
  list.folders = it->second.folders;
  return true;
}

// Everyone online who has `uid` as a buddy hears of the change.
void BuddyRosterServices::onPresence(uint32_t uid, uint32_t status) {
  std::vector<uint32_t> listeners;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recipients are gathered under the lock and sent to after it is released, so the server's
    // sendToUser never runs while this mutex is held.
    for (const auto& [owner, roster] : rosters_) {
      const bool hasBuddy = std::any_of(roster.buddies.begin(), roster.buddies.end(),
                                        [uid](const auto& buddy) { return buddy.first == uid; });
      if (hasBuddy && owner != uid) listeners.push_back(owner);
    }
  }
  // The status is cut to its low byte, and a zero word follows it.
  const std::string body = WireWriter().u32(uid).u8(static_cast<uint8_t>(status)).u32(0).bytes();
  for (uint32_t owner : listeners) {
    // Owners who are not online are skipped instead of getting a send that would fail.
    if (server_.presenceOf(owner)) server_.sendToUser(owner, MakePacket(kUriBuddyStatusChange, body));
  }
}

void BuddyRosterServices::dropPresenceAnswers(size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  presenceDrops_ = count;
}

size_t BuddyRosterServices::presenceAsks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return presenceAsks_;
}

void BuddyRosterServices::onGetBuddyOnline(Session& from, const WrapView& request) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The counter goes up before the drop check, so dropped requests are counted too. For example,
    // after dropPresenceAnswers(2), three requests leave presenceAsks at 3 and only the third is
    // answered.
    ++presenceAsks_;
    if (presenceDrops_ > 0) {
      --presenceDrops_;
      return;
    }
  }
  const std::vector<uint32_t> uids = ReadUidList(request.payload);
  WireWriter w;
  w.u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t uid : uids) {
    const std::optional<uint32_t> status = server_.presenceOf(uid);
    // Users the server has no presence for are reported as kOffline, each followed by a zero byte.
    w.u32(uid).u32(status.value_or(FrontServer::kOffline)).u8(0);
  }
  FrontServer::ReplyWrapped(from, request, kUriBuddyOnlineRes, w.bytes());
}

std::string BuddyRosterServices::imIdPairs(const std::vector<uint32_t>& uids) const {
  WireWriter w;
  w.u32(static_cast<uint32_t>(uids.size()));
  // Each uid is paired with whatever the server's imidOf gives for it.
  for (uint32_t uid : uids) w.u32(uid).u32(server_.imidOf(uid));
  return w.bytes();
}

// uid -> block (uid, nick, number, text, stamp, flag, status) for the asked
// uids that have a nick; empty when none has.
std::string BuddyRosterServices::infoBlocks(const std::vector<uint32_t>& uids) const {
  // A std::map orders the blocks by ascending uid and collapses repeated uids. Asking for 9, 3, 9
  // where both have nicks yields two blocks, for 3 and then 9.
  std::map<uint32_t, std::string> nicks;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t uid : uids) {
      auto nick = nicks_.find(uid);
      if (nick != nicks_.end()) nicks[uid] = nick->second;
    }
  }
  if (nicks.empty()) return {};
  WireWriter w;
  w.u32(static_cast<uint32_t>(nicks.size()));
  for (const auto& [uid, nick] : nicks) {
    const uint32_t status = server_.presenceOf(uid).value_or(FrontServer::kOffline);
    // The uid is written twice: first as the map key of the block, then as the block's own first
    // field.
    w.u32(uid).u32(uid).varstr(nick).u32(0).varstr("").u32(0).u8(0).u8(static_cast<uint8_t>(status));
  }
  return w.bytes();
}

void BuddyRosterServices::onCacheRequest(Session& from, const WrapView& request, const CacheRequestView& inner) {
  // Requests whose method is anything other than kStoreMethod get no reply.
  if (inner.method != kStoreMethod) return;
  if (inner.uri == kUriGetImId) {
    const std::string pairs = imIdPairs(ReadUidList(inner.body));
    // Only this reply carries a leading 200 word before the pairs; the buddy IM id reply is the
    // bare pairs.
    FrontServer::ReplyWrapped(from, request, kUriGetImIdRes, WireWriter().u32(200).bytes() + pairs);
  } else if (inner.uri == kUriGetBuddyImId) {
    FrontServer::ReplyWrapped(from, request, kUriBuddyImIdRes, imIdPairs(ReadUidList(inner.body)));
  } else if (inner.uri == kUriBuddyUinfo) {
    std::string blocks = infoBlocks(ReadUidList(inner.body));
    // The reply reuses the request's own URI; when no asked uid has a nick, nothing is sent.
    if (!blocks.empty()) FrontServer::ReplyWrapped(from, request, kUriBuddyUinfo, std::move(blocks));
  } else if (inner.uri == kUriRemarkList) {
    const std::optional<uint32_t> owner = server_.uidOf(from.id());
    // A session not yet tied to a uid gets no remark list.
    if (!owner) return;
    WireWriter w;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = rosters_.find(*owner);
      const std::map<uint32_t, std::string> none;
      // A user without a roster is answered with a count of 0, using the local empty map.
      const auto& remarks = it == rosters_.end() ? none : it->second.remarks;
      w.u32(static_cast<uint32_t>(remarks.size()));
      for (const auto& [uid, remark] : remarks) w.u32(uid).varstr(remark);
    }
    FrontServer::ReplyWrapped(from, request, kUriRemarkList, w.bytes());
  }
}

}  // namespace testserver
