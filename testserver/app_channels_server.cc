/*
 * Plays the link server's part for the app channels on a FrontServer. The constructor installs
 * responders on the server's script and on its envelope and wrapped-request hooks. Each responder
 * decodes its body with WireReader, reads or updates the per-(uid, app id) maps under lock_, and
 * answers with WireWriter bytes. Data the test seeds (offline messages, service answers) and data
 * clients leave (kept actions, statuses, acks) share those maps, so the test thread and the
 * server's callbacks meet only through lock_. The generic wrap URI is taken over: wraps flagged as
 * plug-in data are echoed here, and every other wrap goes to the responder that held that URI
 * before.
 */
#include "testserver/app_channels_server.h"

#include <optional>
#include <set>

#include "testserver/front_server.h"
#include "testserver/im_wire.h"
#include "testserver/wire.h"
#include "testserver/workset_server.h"

namespace testserver {
namespace {

// Each answer URI here is its request URI plus 256, e.g. 407 -> 663 and 11556 -> 11812, the same
// rule onEnvelope applies to services 150 and 169.
constexpr uint32_t kUriGetOfflineMsg = 407;
constexpr uint32_t kUriOfflineMsgRes = 663;
constexpr uint32_t kUriGetOfflineMsgCount = 919;
constexpr uint32_t kUriOfflineMsgCountRes = 1175;
constexpr uint32_t kUriAckOfflineMsg = 1431;
constexpr uint32_t kUriGetActionCount = 1687;
constexpr uint32_t kUriActionCountRes = 1943;
constexpr uint32_t kUriActionCountNotify = 2199;
constexpr uint32_t kUriGetActions = 2455;
constexpr uint32_t kUriActionsRes = 2711;
constexpr uint32_t kUriAckActions = 2967;
constexpr uint32_t kUriLoginApp = 10775;
constexpr uint32_t kUriLoginAppRes = 11031;
constexpr uint32_t kUriLogoutApp = 11287;
constexpr uint32_t kUriAppStatusChange = 11543;
constexpr uint32_t kUriGetUserStatus = 11556;
constexpr uint32_t kUriUserStatusRes = 11812;
constexpr uint32_t kUriAppDataToSrv = 315;
constexpr uint32_t kUriAppDataSrvRes = 571;
constexpr uint32_t kUriAppDataToUser = 827;
constexpr uint32_t kUriAppDataUserRes = 1083;
constexpr uint32_t kUriAppDataUserPush = 1851;
constexpr uint32_t kUriPluginData = 444;
// Bits of AppAction::flags and WrapView::flags: kFlagSave makes onAppBin keep an action it could
// not deliver, and kFlagPluginData makes onWrap echo the wrap.
constexpr uint32_t kFlagSave = 1;
constexpr uint32_t kFlagPluginData = 4;

// The answers the clients of services 150 and 169 have handlers for.
const std::set<uint32_t> kService150Answers = {662, 1174, 1686, 2198, 2710, 3222, 3734, 4246, 4758, 5014, 6294, 6806};
// onEnvelope answers a request only when its URI + 256 is in the set of its service, e.g. a
// service-169 request of 2217 maps to 2473 and can be answered, one of 2218 cannot.
const std::set<uint32_t> kService169Answers = {2473, 2985, 1961};

// The field order here and in WriteAction is the same, so an action read from the wire is
// forwarded and listed in the layout it came in.
AppAction ReadAction(WireReader& r) {
  AppAction a;
  a.first = r.u32();
  a.appId = r.u32();
  a.body = r.varstr();
  a.sender = r.u32();
  a.peer = r.u32();
  a.flags = r.u32();
  return a;
}

void WriteAction(WireWriter& w, const AppAction& a) {
  w.u32(a.first).u32(a.appId).varstr(a.body).u32(a.sender).u32(a.peer).u32(a.flags);
}

// Reads a u32 count, then that many u32 words. The count is checked against the bytes left before
// the vector is sized, so a huge count throws at once, e.g. a count of 5 with 12 bytes left fails
// because 12 / 4 = 3.
std::vector<uint32_t> ReadU32s(WireReader& r) {
  const uint32_t count = r.u32();
  if (count > r.left() / 4) throw WireError("count beyond the body");
  std::vector<uint32_t> out(count);
  for (uint32_t& v : out) v = r.u32();
  return out;
}

// Layout {app id, pair count, key/value pairs in ascending key order}; used by the notify push and
// by both count answers.
void WriteCounts(WireWriter& w, uint32_t appId, const std::map<uint32_t, uint32_t>& counts) {
  w.u32(appId).u32(static_cast<uint32_t>(counts.size()));
  for (const auto& [k, v] : counts) w.u32(k).u32(v);
}

// An app-data record: u16 app id, u32, bytes with a u32 length, u32, bytes
// with a u32 length; copied as it came.
std::string ReadRecord(WireReader& r) {
  // Each field is read and written back in the same order, so the returned bytes equal the bytes
  // consumed and the reader is left just past the record, where the callers' trailing fields
  // begin.
  WireWriter w;
  w.u16(r.u16()).u32(r.u32()).varstr32(r.varstr32()).u32(r.u32()).varstr32(r.varstr32());
  return w.bytes();
}

}  // namespace

// otherWraps_ takes the wrap responder installed before this object. It must be read before the
// constructor body installs onWrap for the same URI, or onWrap would have nothing to hand other
// wraps to.
AppChannelServices::AppChannelServices(FrontServer& server)
    : server_(server),
      otherWraps_(server.script().responder(kUriWrap)) {
  Script& s = server.script();
  // Builds the responder of one URI. It drops packets from sessions without a uid and packets that
  // do not parse, sends the app byte URI to onAppBin and every other URI to onStore, and swallows
  // WireError, so a malformed body gets no answer.
  auto withUser = [this](uint32_t uri) {
    return [this, uri](Session& from, const Arrival& packet) {
      std::optional<uint32_t> uid = server_.uidOf(from.id());
      std::optional<PacketView> view = ReadPacket(packet.bytes);
      if (!uid || !view) return;
      try {
        if (uri == kUriAppBin) return onAppBin(*uid, view->body);
        onStore(from, *uid, uri, view->body);
      } catch (const WireError&) {
      }
    };
  };
  // The store, app login and app logout URIs share this wrapper; onStore's switch tells them apart
  // by uri.
  for (uint32_t uri : {kUriAppBin, kUriGetOfflineMsg, kUriGetOfflineMsgCount, kUriAckOfflineMsg, kUriGetActionCount,
                       kUriGetActions, kUriAckActions, kUriLoginApp, kUriLogoutApp}) {
    s.on(uri, withUser(uri));
  }
  // Plug-in data goes back unchanged, header included, on the session it came from.
  s.on(kUriPluginData, [](Session& from, const Arrival& packet) { from.send(packet.bytes); });
  // Both service ids go to the same handler, which checks the request's service id list again.
  for (uint32_t serviceId : {150u, 169u}) {
    server.onEnvelope(serviceId, [this](Session& from, const EnvelopeView& request) { onEnvelope(from, request); });
  }
  s.on(kUriWrap, [this](Session& from, const Arrival& packet) { onWrap(from, packet); });

  // Only users with a status kept by an app login of this app id appear, so the answer's count can
  // be smaller than the list asked for. The statuses are copied out under lock_, the reply is
  // built after the lock is released, and each u16 status is written as one byte.
  server.onWrapped(kUriGetUserStatus, [this](Session& from, const WrapView& request) {
    WireReader r(request.payload);
    const uint32_t appId = r.u32();
    const std::vector<uint32_t> uids = ReadU32s(r);
    WireWriter w;
    std::vector<std::pair<uint32_t, uint16_t>> known;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (uint32_t uid : uids) {
        auto it = statuses_.find({uid, appId});
        if (it != statuses_.end()) known.emplace_back(uid, it->second);
      }
    }
    w.u32(appId).u32(static_cast<uint32_t>(known.size()));
    for (const auto& [uid, status] : known) w.u32(uid).u8(static_cast<uint8_t>(status));
    FrontServer::ReplyWrapped(from, request, kUriUserStatusRes, w.bytes());
  });
  // Echoes the record between a leading 200 and a trailing 0; nothing is stored.
  server.onWrapped(kUriAppDataToSrv, [](Session& from, const WrapView& request) {
    WireReader r(request.payload);
    WireWriter w;
    w.u32(200).raw(ReadRecord(r)).u32(0);
    FrontServer::ReplyWrapped(from, request, kUriAppDataSrvRes, w.bytes());
  });
  // Needs a uid on the sender's session. The sender's answer carries the target uid before the
  // record; the target's push carries the sender uid before the same record, and whether the push
  // reached anyone is not checked.
  server.onWrapped(kUriAppDataToUser, [this](Session& from, const WrapView& request) {
    std::optional<uint32_t> sender = server_.uidOf(from.id());
    if (!sender) return;
    WireReader r(request.payload);
    const uint32_t to = r.u32();
    const std::string record = ReadRecord(r);
    WireWriter answer;
    answer.u32(to).raw(record).u32(0);
    FrontServer::ReplyWrapped(from, request, kUriAppDataUserRes, answer.bytes());
    WireWriter push;
    push.u32(*sender).raw(record).u32(0);
    server_.sendToUser(to, MakePacket(kUriAppDataUserPush, push.bytes()));
  });
}

AppChannelServices::~AppChannelServices() { server_.stop(); }

// Messages for the same (uid, app id) accumulate until a 1431 ack clears them all.
void AppChannelServices::addOfflineMsg(uint32_t uid, uint32_t appId, AppOfflineMsg msg) {
  std::lock_guard<std::mutex> guard(lock_);
  offlineMsgs_[{uid, appId}].push_back(std::move(msg));
}

// A later call for the same answer URI replaces the body; onEnvelope sends nothing for a URI never
// set.
void AppChannelServices::setServiceAnswer(uint32_t answerUri, std::string body) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[answerUri] = std::move(body);
}

bool AppChannelServices::pushActionCountNotify(uint32_t uid, uint32_t appId,
                                               const std::map<uint32_t, uint32_t>& counts) {
  WireWriter w;
  WriteCounts(w, appId, counts);
  return server_.sendToUser(uid, MakePacket(kUriActionCountNotify, w.bytes()));
}

bool AppChannelServices::pushAppStatusChange(uint32_t uid, uint32_t appId, uint16_t status) {
  WireWriter w;
  w.u32(appId).u16(status);
  return server_.sendToUser(uid, MakePacket(kUriAppStatusChange, w.bytes()));
}

// Returns a copy, so the caller can read it while server callbacks keep changing kept_; the result
// is empty when nothing was kept.
std::vector<AppAction> AppChannelServices::keptActions(uint32_t uid, uint32_t appId) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = kept_.find({uid, appId});
  return it == kept_.end() ? std::vector<AppAction>{} : it->second;
}

size_t AppChannelServices::offlineMsgCount(uint32_t uid, uint32_t appId) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = offlineMsgs_.find({uid, appId});
  return it == offlineMsgs_.end() ? 0 : it->second.size();
}

std::vector<std::vector<uint32_t>> AppChannelServices::actionAcks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return actionAcks_;
}

size_t AppChannelServices::offlineMsgAcks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return offlineMsgAcks_;
}

// The sender field from the wire is overwritten with the session's uid, so the peer sees that uid
// whatever the client wrote. An action that reaches the peer's session is not kept; one that does
// not is kept under the peer's key only with the save bit set.
void AppChannelServices::onAppBin(uint32_t uid, std::string_view body) {
  WireReader r(body);
  AppAction action = ReadAction(r);
  action.sender = uid;
  WireWriter w;
  WriteAction(w, action);
  if (server_.sendToUser(action.peer, MakePacket(kUriAppBin, w.bytes()))) return;
  if ((action.flags & kFlagSave) == 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  kept_[{action.peer, action.appId}].push_back(std::move(action));
}

// The app id is read before the lock is taken; lock_ is then held through the whole switch,
// replies included.
void AppChannelServices::onStore(Session& from, uint32_t uid, uint32_t uri, std::string_view body) {
  WireReader r(body);
  const uint32_t appId = r.u32();
  const Key key{uid, appId};
  WireWriter w;
  std::lock_guard<std::mutex> guard(lock_);
  switch (uri) {
    case kUriGetOfflineMsg: {
      // operator[] creates an empty list for an unseen key, so the answer then carries a count of
      // 0.
      const std::vector<AppOfflineMsg>& msgs = offlineMsgs_[key];
      w.u32(appId).u32(static_cast<uint32_t>(msgs.size()));
      for (const AppOfflineMsg& m : msgs) w.u32(m.sender).u32(m.second).u32(m.third).varstr(m.text);
      return from.reply(kUriOfflineMsgRes, w.bytes());
    }
    case kUriGetOfflineMsgCount: {
      std::map<uint32_t, uint32_t> counts;
      // Counts per sender, e.g. messages from 7, 7 and 9 give {7: 2, 9: 1}.
      for (const AppOfflineMsg& m : offlineMsgs_[key]) ++counts[m.sender];
      WriteCounts(w, appId, counts);
      return from.reply(kUriOfflineMsgCountRes, w.bytes());
    }
    // Any ack clears the whole list of that key; nothing past the app id is read.
    case kUriAckOfflineMsg:
      ++offlineMsgAcks_;
      offlineMsgs_.erase(key);
      return;
    case kUriGetActionCount: {
      std::map<uint32_t, uint32_t> counts;
      for (const AppAction& a : kept_[key]) ++counts[a.sender];
      WriteCounts(w, appId, counts);
      return from.reply(kUriActionCountRes, w.bytes());
    }
    case kUriGetActions: {
      const std::vector<AppAction>& actions = kept_[key];
      w.u32(appId).u32(static_cast<uint32_t>(actions.size()));
      for (const AppAction& a : actions) WriteAction(w, a);
      return from.reply(kUriActionsRes, w.bytes());
    }
    // The listed first words are recorded as they came, then every kept action whose first word is
    // among them is dropped; a word listed twice drops nothing more.
    case kUriAckActions: {
      const std::vector<uint32_t> words = ReadU32s(r);
      actionAcks_.push_back(words);
      const std::set<uint32_t> drop(words.begin(), words.end());
      std::erase_if(kept_[key], [&](const AppAction& a) { return drop.count(a.first) != 0; });
      return;
    }
    // A second login of the same app overwrites the kept status; the answer echoes the status it
    // kept.
    case kUriLoginApp: {
      const uint16_t status = r.u16();
      statuses_[key] = status;
      w.u32(appId).u16(status);
      return from.reply(kUriLoginAppRes, w.bytes());
    }
    case kUriLogoutApp:
      statuses_.erase(key);
      return;
    default:
      return;
  }
}

// The service id list must hold exactly one id, so {150, 169} matches neither. The answer URI is
// the request URI + 256, and a reply goes out only when the test has set a body for it.
void AppChannelServices::onEnvelope(Session& from, const EnvelopeView& request) {
  const uint32_t answer = request.uri + 256;
  const bool to150 = request.serviceIds == std::vector<uint32_t>{150} && kService150Answers.count(answer);
  const bool to169 = request.serviceIds == std::vector<uint32_t>{169} && kService169Answers.count(answer);
  if (!to150 && !to169) return;
  std::optional<std::string> body;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = answers_.find(answer);
    if (it != answers_.end()) body = it->second;
  }
  if (body) from.reply(answer, *body);
}

// Only a readable wrap from a session with a uid and with the plug-in bit set is answered here.
// The answer copies uri, payload, ids, svid and task, so the client can match it to its request,
// and its flags carry only the plug-in bit. Anything else, a parse failure included, is handed to
// otherWraps_ when one exists.
void AppChannelServices::onWrap(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (view && server_.uidOf(from.id())) {
    try {
      const WrapView request = ReadWrap(view->body);
      if ((request.flags & kFlagPluginData) != 0) {
        // Re-sends of a retried request are not answered again.
        if (request.count != 0) return;
        WrapView answer;
        answer.uri = request.uri;
        answer.payload = request.payload;
        answer.ids = request.ids;
        answer.svid = request.svid;
        answer.task = request.task;
        answer.flags = kFlagPluginData;
        return from.reply(kUriWrap, MakeWrap(answer));
      }
    } catch (const WireError&) {
    }
  }
  if (otherWraps_) otherWraps_(from, packet);
}

}  // namespace testserver
