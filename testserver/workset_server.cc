/*
 * Answers a login's settings and side-service requests on a FrontServer's script from state the
 * test sets: per-user policies and contacts, one safety-score answer, VIP grades, watcher lists
 * and a running emoticon-group version. Direct URIs go through withUser, which finds the session's
 * uid and reads the header. Service envelopes go through onEnvelope, which records each one and
 * passes those naming a single service to the VIP or emoticon handler. All state sits under one
 * mutex shared by the setters, envelopes() and the handlers.
 */
#include "testserver/workset_server.h"

#include <optional>
#include <utility>

#include "testserver/front_server.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

// Each answer URI here is its request's plus 256, except 5661, which is 256 below 5917.
constexpr uint32_t kUriSetCeLue = 29981;
constexpr uint32_t kUriSetCeLueRes2 = 30237;
constexpr uint32_t kUriGetCeLue = 5917;
constexpr uint32_t kUriGetCeLueRes = 5661;
constexpr uint32_t kUriGetSafeScore = 370;
constexpr uint32_t kUriSafeScoreRes = 626;

constexpr uint32_t kVipInfoService = 249;
constexpr uint32_t kColourRingService = 247;
constexpr uint32_t kWatchService = 246;
constexpr uint32_t kExpressionService = 244;

constexpr uint32_t kUriReqVipInfo = 2553;
constexpr uint32_t kUriVipInfoRes = 2809;
constexpr uint32_t kUriSetWatchUser = 502;
constexpr uint32_t kUriSetWatchUserRes = 758;
constexpr uint32_t kUriGetWatcherList = 6391;
constexpr uint32_t kUriWatcherListRes = 6647;
constexpr uint32_t kUriAddExpGroup = 500;
constexpr uint32_t kUriAddExpGroupRes = 756;
constexpr uint32_t kUriGetExpVersion = 3572;
constexpr uint32_t kUriExpVersionRes = 3828;
// Sent unchanged in every emoticon version answer.
constexpr uint32_t kExpLimit = 100;

constexpr uint32_t kUriGetSlimContactList = 39830;
constexpr uint32_t kUriSlimContactListRes = 40086;
constexpr uint32_t kUriGetContactInfo = 40342;
constexpr uint32_t kUriContactInfoRes = 40598;
constexpr uint32_t kUriAddFans = 40854;
constexpr uint32_t kUriAddContactRes = 41110;
constexpr uint32_t kUriDelFans = 41366;
constexpr uint32_t kUriDeleteContactRes = 41622;

}  // namespace

// Layout: sender, receiver, inner URI, u16-length body, then a zero byte and two zero u32s. The
// result is a copy of the writer's bytes.
std::string MakeAppPeerPacket(uint32_t from, uint32_t to, uint32_t uri, std::string_view body) {
  WireWriter w;
  w.u32(from).u32(to).u32(uri).varstr(body).u8(0).u32(0).u32(0);
  return w.bytes();
}

// A session without a uid, or bytes shorter than a header, gets no reply. A WireError thrown by
// handle is swallowed, so a short body is dropped silently too.
template <class F>
void WorksetServices::withUser(Session& from, const Arrival& packet, F handle) {
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!uid || !view) return;
  try {
    handle(*uid, view->body);
  } catch (const WireError&) {
  }
}

WorksetServices::WorksetServices(FrontServer& server) : server_(server) {
  Script& s = server.script();
  // The responders capture this, so the object must outlive the script's use of them.
  s.on(kUriSetCeLue, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t uid, std::string_view body) { onSetCeLue(from, uid, body); });
  });
  s.on(kUriGetCeLue, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t uid, std::string_view) { onGetCeLue(from, uid); });
  });
  s.on(kUriGetSafeScore, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t, std::string_view) {
      WireWriter w;
      {
        // The lock covers only the read of the scripted fields; the reply goes out after it is
        // released.
        std::lock_guard<std::mutex> guard(lock_);
        w.u16(safeRes_).u16(safeScore_).varstr(safeDesc_).varstr(safeProm_);
      }
      from.reply(kUriSafeScoreRes, w.bytes());
    });
  });
  // All four service ids share one handler, which splits them by id.
  for (uint32_t serviceId : {kVipInfoService, kColourRingService, kWatchService, kExpressionService}) {
    server.onEnvelope(serviceId, [this](Session& from, const EnvelopeView& request) { onEnvelope(from, request); });
  }
  for (uint32_t uri : {kUriGetSlimContactList, kUriGetContactInfo, kUriAddFans, kUriDelFans}) {
    // uri is captured by value, so each responder knows which of the four requests it serves.
    s.on(uri, [this, uri](Session& from, const Arrival& packet) {
      withUser(from, packet, [&](uint32_t uid, std::string_view body) { onContactRequest(from, uid, uri, body); });
    });
  }
}

void WorksetServices::setSafeScore(uint16_t resCode, uint16_t score, const std::string& desc,
                                   const std::string& prom) {
  std::lock_guard<std::mutex> guard(lock_);
  safeRes_ = resCode;
  safeScore_ = score;
  safeDesc_ = desc;
  safeProm_ = prom;
}

void WorksetServices::setVipInfo(uint32_t uid, uint32_t grade, uint32_t vipType) {
  std::lock_guard<std::mutex> guard(lock_);
  vip_[uid] = {grade, vipType};
}

void WorksetServices::setWatchers(uint32_t uid, std::map<uint32_t, uint32_t> watchers) {
  std::lock_guard<std::mutex> guard(lock_);
  watchers_[uid] = std::move(watchers);
}

void WorksetServices::setUserName(uint32_t uid, const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  names_[uid] = name;
}

void WorksetServices::refuseContact(uint32_t uid) {
  std::lock_guard<std::mutex> guard(lock_);
  refusedContacts_.insert(uid);
}

std::vector<EnvelopeView> WorksetServices::envelopes() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so the test can read it while handlers keep appending.
  return envelopes_;
}

// Every field is read before anything is stored, so a body that runs short throws, stores no
// policy and gets no reply.
void WorksetServices::onSetCeLue(Session& from, uint32_t uid, std::string_view body) {
  WireReader r(body);
  Policy p;
  p.celue = r.u32();
  p.value = r.u32();
  p.answer = r.varstr();
  p.question = r.varstr();
  p.flag = r.u8();
  {
    std::lock_guard<std::mutex> guard(lock_);
    policies_[uid] = p;
  }
  WireWriter w;
  // The reply echoes the stored policy after a leading 200.
  w.u32(200).u32(p.celue).u32(p.value).varstr(p.answer).varstr(p.question).u8(p.flag);
  from.reply(kUriSetCeLueRes2, w.bytes());
}

void WorksetServices::onGetCeLue(Session& from, uint32_t uid) {
  Policy p;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] inserts a default Policy for a user who never set one, so the answer then carries
    // celue 1 with empty strings.
    p = policies_[uid];
  }
  WireWriter w;
  w.u32(p.celue).u32(p.value).varstr(p.answer).varstr(p.question).u8(p.flag);
  from.reply(kUriGetCeLueRes, w.bytes());
}

void WorksetServices::onEnvelope(Session& from, const EnvelopeView& request) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Every envelope is recorded, including those naming several services or none, though only
    // single-service ones are answered.
    envelopes_.push_back(request);
  }
  if (request.serviceIds.size() != 1) return;
  // 244 goes to the emoticon handler; 249, 247 and 246 go to the VIP handler, which tells them
  // apart by URI.
  if (request.serviceIds[0] == kExpressionService) {
    onExpressionService(from, request);
  } else {
    onVipService(from, request);
  }
}

void WorksetServices::onVipService(Session& from, const EnvelopeView& request) {
  WireReader r(request.body);
  WireWriter w;
  // The lock is held through the reply, and lock_guard releases it if a read throws.
  std::lock_guard<std::mutex> guard(lock_);
  switch (request.uri) {
    case kUriReqVipInfo: {
      const std::vector<uint32_t> uids = ReadUids(r);
      w.u32(static_cast<uint32_t>(uids.size()));
      for (uint32_t uid : uids) {
        WireWriter blob;
        auto it = vip_.find(uid);
        // An unknown uid gets an empty blob; a known one gets 8 bytes, grade then VIP type.
        if (it != vip_.end()) blob.u32(it->second.first).u32(it->second.second);
        w.u32(uid).varstr(blob.bytes());
      }
      from.reply(kUriVipInfoRes, w.bytes());
      return;
    }
    case kUriSetWatchUser: {
      const uint32_t watcher = r.u32();
      // Echoes the watcher and the next u32, followed by a zero result.
      w.u32(watcher).u32(r.u32()).u32(0);
      from.reply(kUriSetWatchUserRes, w.bytes());
      return;
    }
    case kUriGetWatcherList: {
      // operator[] creates an empty list for an unknown uid, so the answer reports zero entries.
      const std::map<uint32_t, uint32_t>& list = watchers_[r.u32()];
      w.u32(0).u32(static_cast<uint32_t>(list.size()));
      for (const auto& [a, b] : list) w.u32(a).u32(b);
      from.reply(kUriWatcherListRes, w.bytes());
      return;
    }
    default:
      return;
  }
}

void WorksetServices::onExpressionService(Session& from, const EnvelopeView& request) {
  WireReader r(request.body);
  WireWriter w;
  std::lock_guard<std::mutex> guard(lock_);
  if (request.uri == kUriAddExpGroup) {
    const std::string name = r.varstr();
    // Pre-increment: the first add answers version 1 and group 1, and the next answers version 2
    // and group 2.
    w.u32(++expVersion_).u32(nextExpGroup_++).varstr(name).u32(0);
    from.reply(kUriAddExpGroupRes, w.bytes());
  } else if (request.uri == kUriGetExpVersion) {
    // Reports the current version without changing it, which is 0 before any add.
    w.u32(expVersion_).u32(kExpLimit);
    from.reply(kUriExpVersionRes, w.bytes());
  }
}

// Reads names_ without locking; each caller already holds lock_.
std::string WorksetServices::contactItem(uint32_t uid) const {
  auto it = names_.find(uid);
  WireWriter w;
  // An unknown uid gets an empty name. The third field is uid mod 7 (uid 10 gives 3), and the last
  // byte is always 1.
  w.u32(uid).varstr(it == names_.end() ? std::string() : it->second).u32(uid % 7).u8(1);
  return w.bytes();
}

void WorksetServices::onContactRequest(Session& from, uint32_t uid, uint32_t uri, std::string_view body) {
  WireReader r(body);
  r.u32();  // the requester's own uid; the session tells who he is
  WireWriter w;
  std::lock_guard<std::mutex> guard(lock_);
  // The user's list is created empty on first contact request.
  std::vector<uint32_t>& added = added_[uid];
  if (uri == kUriGetSlimContactList) {
    // After a zero result, echoes the next byte of the request.
    w.u32(0).u8(r.u8()).u32(static_cast<uint32_t>(added.size()));
    // names_[peer] inserts an empty name for a peer nobody named.
    for (uint32_t peer : added) w.u32(peer).varstr(names_[peer]);
    from.reply(kUriSlimContactListRes, w.bytes());
  } else if (uri == kUriGetContactInfo) {
    const std::vector<uint32_t> uids = ReadUids(r);
    w.u32(0).u32(static_cast<uint32_t>(uids.size()));
    for (uint32_t peer : uids) w.raw(contactItem(peer));
    from.reply(kUriContactInfoRes, w.bytes());
  } else if (uri == kUriAddFans) {
    const uint32_t peer = r.u32();
    const bool refused = refusedContacts_.count(peer) != 0;
    // Adding the same peer again appends it a second time.
    if (!refused) added.push_back(peer);
    // A refused add still answers with both contact items, under 403 instead of 200.
    w.u32(refused ? 403 : 200).raw(contactItem(uid)).raw(contactItem(peer));
    from.reply(kUriAddContactRes, w.bytes());
  } else {
    const uint32_t peer = r.u32();
    // Removes every occurrence of the peer; a peer not in the list leaves it unchanged.
    std::erase(added, peer);
    w.u32(peer).u32(0);
    from.reply(kUriDeleteContactRes, w.bytes());
  }
}

}  // namespace testserver
