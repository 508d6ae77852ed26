/*
 * Answers a front server's requests over a TCP server. The constructor registers one responder per
 * URI on the script, and wrapped requests are dispatched a second time by their inner URI to
 * responders that tests register. Logins map sessions to uids in both directions; those maps,
 * presence and the handler tables share one mutex. Handlers and listeners are copied out under the
 * lock and called after it is released, so they may call back into the server.
 */
#include "testserver/front_server.h"

#include <chrono>

#include "testserver/forward_relay.h"

namespace testserver {
namespace {

uint32_t UnixSeconds() {
  using namespace std::chrono;
  // Seconds since the Unix epoch, cut to 32 bits.
  return static_cast<uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

FrontServer::FrontServer() {
  Script& s = server_.script();
  s.on(kUriWrap, [this](Session& from, const Arrival& packet) { onWrap(from, packet); });
  s.on(kUriOnline, [this](Session& from, const Arrival&) { onOnline(from); });
  s.on(kUriServerTime, [this](Session& from, const Arrival& packet) {
    std::optional<PacketView> view = body(packet);
    // Bodies under four bytes get no answer; the reply echoes the request's first u32, then the
    // current seconds.
    if (!view || view->body.size() < 4) return;
    WireWriter w;
    w.u32(WireReader(view->body).u32()).u32(UnixSeconds());
    from.reply(kUriServerTimeRes, w.bytes());
  });
  s.on(kUriStatus, [this](Session& from, const Arrival& packet) { onStatus(from, packet); });
  s.onPeerEnd([this](Session& session) { onPeerEnd(session); });
  s.on(kUriPing, [](Session& from, const Arrival&) { from.reply(kUriPing, ""); });
  s.on(kUriServiceEnvelope, [this](Session& from, const Arrival& packet) { onServiceEnvelope(from, packet); });
  // Cache requests arrive wrapped and are dispatched again in onCache, by the uri inside their
  // payload.
  onWrapped(kUriBuddyCache, [this](Session& from, const WrapView& wrap) { onCache(from, wrap); });
  RelayForwardedPackets(*this);
}

void FrontServer::addUser(TestUser user) {
  std::lock_guard<std::mutex> guard(lock_);
  // A later user with the same uid replaces the earlier one.
  users_[user.uid] = std::move(user);
}

void FrontServer::onWrapped(uint32_t innerUri, WrappedResponder responder) {
  std::lock_guard<std::mutex> guard(lock_);
  wrapped_[innerUri] = std::move(responder);
}

void FrontServer::onWrappedEveryCopy(uint32_t innerUri, WrappedResponder responder) {
  std::lock_guard<std::mutex> guard(lock_);
  wrapped_[innerUri] = std::move(responder);
  // Resends (wrap.count non-zero) of this URI still reach the responder. A later onWrapped for the
  // same URI replaces the responder but keeps this mark.
  everyCopy_.insert(innerUri);
}

void FrontServer::ReplyWrapped(Session& to, const WrapView& request, uint32_t uri, std::string payload) {
  WrapView answer;
  answer.uri = uri;
  answer.payload = std::move(payload);
  // The ids, svid and task are copied from the request so the client can match the answer to it.
  answer.ids = request.ids;
  answer.svid = request.svid;
  answer.task = request.task;
  to.reply(kUriWrap, MakeWrap(answer));
}

void FrontServer::onCacheRequest(uint32_t uri, CacheHandler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  cacheHandlers_[uri] = std::move(handler);
}

void FrontServer::onEnvelope(uint32_t serviceId, EnvelopeHandler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  serviceHandlers_[serviceId] = std::move(handler);
}

void FrontServer::onEnvelope(uint32_t serviceId, uint32_t uri, EnvelopeHandler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  // In onServiceEnvelope, an exact (service, uri) handler wins over a per-service one.
  envelopeHandlers_[{serviceId, uri}] = std::move(handler);
}

void FrontServer::onCache(Session& from, const WrapView& wrap) {
  const CacheRequestView request = ReadCacheRequest(wrap.payload);
  CacheHandler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = cacheHandlers_.find(request.uri);
    // A cache request with no handler for its uri is dropped without an answer.
    if (it == cacheHandlers_.end()) return;
    handler = it->second;
  }
  handler(from, wrap, request);
}

void FrontServer::onServiceEnvelope(Session& from, const Arrival& packet) {
  std::optional<uint32_t> uid = uidOf(from.id());
  std::optional<PacketView> view = body(packet);
  // Envelopes from a session without a login, or without a readable packet, are ignored.
  if (!uid || !view) return;
  EnvelopeView request;
  try {
    request = ReadEnvelope(view->body);
  } catch (const WireError&) {
    return;
  }
  // The sender is always the session's logged-in uid, whatever the envelope claimed.
  request.fromUid = *uid;
  std::set<uint32_t> told;
  for (uint32_t serviceId : request.serviceIds) {
    // A service id listed twice is served once: ids {5, 5, 7} call the handlers for 5 and 7 once
    // each.
    if (!told.insert(serviceId).second) continue;
    EnvelopeHandler handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto exact = envelopeHandlers_.find({serviceId, request.uri});
      if (exact != envelopeHandlers_.end()) {
        handler = exact->second;
      } else if (auto any = serviceHandlers_.find(serviceId); any != serviceHandlers_.end()) {
        handler = any->second;
      }
    }
    if (!handler) continue;
    // A WireError thrown by one handler stops only that handler; the remaining services are still
    // served.
    try {
      handler(from, request);
    } catch (const WireError&) {
    }
  }
}

void FrontServer::setLoginReply(LoginReply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  loginReply_ = reply;
}

void FrontServer::setOnlineReply(bool answer) {
  std::lock_guard<std::mutex> guard(lock_);
  onlineReply_ = answer;
}

std::optional<uint32_t> FrontServer::sessionOf(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = sessionOfUid_.find(uid);
  if (it == sessionOfUid_.end()) return std::nullopt;
  return it->second;
}

bool FrontServer::sendToUser(uint32_t uid, std::string bytes) {
  std::optional<uint32_t> session = sessionOf(uid);
  // Delivery needs a live session. Otherwise every undelivered listener gets the uid and bytes,
  // and false is returned.
  if (session) {
    server_.tcp().send(*session, std::move(bytes));
    return true;
  }
  std::vector<std::function<void(uint32_t, const std::string&)>> listeners;
  {
    std::lock_guard<std::mutex> guard(lock_);
    listeners = undeliveredListeners_;
  }
  for (const auto& listener : listeners) listener(uid, bytes);
  return false;
}

bool FrontServer::closeUser(uint32_t uid) {
  std::optional<uint32_t> session = sessionOf(uid);
  if (!session) return false;
  server_.tcp().close(*session);
  return true;
}

std::optional<uint32_t> FrontServer::uidOf(uint32_t session) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = uidOfSession_.find(session);
  if (it == uidOfSession_.end()) return std::nullopt;
  return it->second;
}

std::set<uint32_t> FrontServer::onlineUsers() const {
  std::lock_guard<std::mutex> guard(lock_);
  return online_;
}

std::vector<LoginView> FrontServer::logins() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {logins_.begin(), logins_.end()};
}

void FrontServer::onWrap(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = body(packet);
  if (!view) return;
  try {
    WrapView wrap = ReadWrap(view->body);
    if (wrap.uri == kUriLogin) {
      // Resends of a request answered already are not answered again.
      if (wrap.count != 0) return;
      return onLogin(from, wrap, ReadLogin(wrap.payload));
    }
    WrappedResponder responder;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Resends of other URIs are dropped unless the URI was registered with onWrappedEveryCopy.
      if (wrap.count != 0 && everyCopy_.count(wrap.uri) == 0) return;
      auto it = wrapped_.find(wrap.uri);
      if (it == wrapped_.end()) return;
      responder = it->second;
    }
    responder(from, wrap);
  } catch (const WireError&) {
  }
}

uint32_t FrontServer::imidOf(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = users_.find(uid);
  // Unknown uids get kImidBase + uid, the same imid onLogin gives when no users are registered.
  return it == users_.end() ? kImidBase + uid : it->second.imid;
}

std::optional<uint32_t> FrontServer::presenceOf(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = presence_.find(uid);
  if (it == presence_.end()) return std::nullopt;
  return it->second;
}

void FrontServer::setPresence(uint32_t uid, uint32_t status) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // kOffline removes the user from presence_ instead of storing it, but listeners are still told
    // kOffline.
    if (status == kOffline) {
      presence_.erase(uid);
    } else {
      presence_[uid] = status;
    }
  }
  tellPresence(uid, status);
}

void FrontServer::setPresenceListener(std::function<void(uint32_t, uint32_t)> listener) {
  std::lock_guard<std::mutex> guard(lock_);
  presenceListener_ = std::move(listener);
}

void FrontServer::addPresenceListener(std::function<void(uint32_t, uint32_t)> listener) {
  std::lock_guard<std::mutex> guard(lock_);
  morePresenceListeners_.push_back(std::move(listener));
}

void FrontServer::setBuddySource(std::function<bool(uint32_t, PrepareListView&)> source) {
  std::lock_guard<std::mutex> guard(lock_);
  buddySource_ = std::move(source);
}

FrontServer::WrappedResponder FrontServer::wrappedResponder(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = wrapped_.find(uri);
  return it == wrapped_.end() ? WrappedResponder() : it->second;
}

void FrontServer::tellPresence(uint32_t uid, uint32_t status) {
  std::function<void(uint32_t, uint32_t)> listener;
  std::vector<std::function<void(uint32_t, uint32_t)>> more;
  {
    std::lock_guard<std::mutex> guard(lock_);
    listener = presenceListener_;
    more = morePresenceListeners_;
  }
  if (listener) listener(uid, status);
  for (const auto& each : more) each(uid, status);
}

void FrontServer::onStatus(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = body(packet);
  if (!view || view->body.size() < 2) return;
  // The first two bytes are echoed even for a session without a login. Presence changes only for a
  // user already present, so a status sent before the online request is answered but not recorded.
  from.reply(kUriStatus, view->body.substr(0, 2));
  const uint32_t status = WireReader(view->body).u16();
  std::optional<uint32_t> uid;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = uidOfSession_.find(from.id());
    if (it == uidOfSession_.end() || presence_.count(it->second) == 0) return;
    uid = it->second;
    presence_[*uid] = status;
  }
  tellPresence(*uid, status);
}

bool FrontServer::hasLiveSession(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  return sessionOfUid_.count(uid) != 0;
}

void FrontServer::addUndeliveredListener(std::function<void(uint32_t, const std::string&)> listener) {
  std::lock_guard<std::mutex> guard(lock_);
  undeliveredListeners_.push_back(std::move(listener));
}

void FrontServer::addSessionEndListener(std::function<void(uint32_t, uint32_t)> listener) {
  std::lock_guard<std::mutex> guard(lock_);
  sessionEndListeners_.push_back(std::move(listener));
}

// Only the session the user logged in on last takes him offline.
void FrontServer::onPeerEnd(Session& session) {
  uint32_t uid = 0;
  bool wasOnline = false;
  std::vector<std::function<void(uint32_t, uint32_t)>> listeners;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = uidOfSession_.find(session.id());
    if (it == uidOfSession_.end()) return;
    uid = it->second;
    uidOfSession_.erase(it);
    auto current = sessionOfUid_.find(uid);
    // If the uid has since logged in on another session, that newer session stays and nothing is
    // announced.
    if (current == sessionOfUid_.end() || current->second != session.id()) return;
    sessionOfUid_.erase(current);
    // Only users who were present are announced as kOffline, and only after the session-end
    // listeners have run.
    wasOnline = presence_.erase(uid) != 0;
    listeners = sessionEndListeners_;
  }
  for (const auto& listener : listeners) listener(uid, session.id());
  if (wasOnline) tellPresence(uid, kOffline);
}

void FrontServer::onLogin(Session& from, const WrapView& wrap, const LoginView& login) {
  PrepareListView list;
  {
    std::lock_guard<std::mutex> guard(lock_);
    logins_.push_back(login);
    // Only the last kKeptLogins logins are kept, oldest dropped first.
    if (logins_.size() > kKeptLogins) logins_.pop_front();
    // A silent reply records the login but neither maps the session nor answers.
    if (loginReply_ == LoginReply::kSilent) return;
    sessionOfUid_[login.uid] = from.id();
    uidOfSession_[from.id()] = login.uid;
    loginStatus_[login.uid] = login.status;
    list.imid = kImidBase + login.uid;
    list.result = 200;
    // With no registered users, every login is accepted with imid kImidBase + uid. With any
    // registered, the uid must exist and all three credentials must match, or the result is
    // kRefused. The session mapping above is made either way.
    if (!users_.empty()) {
      auto it = users_.find(login.uid);
      const bool known = it != users_.end() && it->second.cred1 == login.cred1 && it->second.cred2 == login.cred2 &&
                         it->second.cred3 == login.cred3;
      if (known) {
        list.imid = it->second.imid;
        list.buddies = it->second.buddies;
      } else {
        list.result = kRefused;
      }
    }
    // kRefuse overrides the result even for a known user.
    if (loginReply_ == LoginReply::kRefuse) list.result = kRefused;
  }
  list.folders = {{0, "Buddies"}};
  std::function<bool(uint32_t, PrepareListView&)> source;
  {
    std::lock_guard<std::mutex> guard(lock_);
    source = buddySource_;
  }
  // The buddy source is consulted only for accepted logins and may fill the list; its return value
  // is ignored.
  if (source && list.result == 200) source(login.uid, list);
  ReplyWrapped(from, wrap, kUriPrepareList, MakePrepareList(list));
}

void FrontServer::onOnline(Session& from) {
  std::optional<std::pair<uint32_t, uint32_t>> wentOnline;  // (uid, status)
  {
    std::lock_guard<std::mutex> guard(lock_);
    // With online replies off, nothing is recorded and nothing is answered.
    if (!onlineReply_) return;
    auto it = uidOfSession_.find(from.id());
    if (it != uidOfSession_.end()) {
      online_.insert(it->second);
      // The status given at login becomes the user's presence.
      const uint32_t status = loginStatus_[it->second];
      presence_[it->second] = status;
      wentOnline.emplace(it->second, status);
    }
  }
  WireWriter w;
  // The 200 answer is sent even for a session without a login, which is then not put online.
  w.u32(200);
  from.reply(kUriFrontLoginRes, w.bytes());
  // onPeerEnd clears presence_ but leaves online_, so onlineUsers keeps users whose sessions
  // ended.
  if (wentOnline) tellPresence(wentOnline->first, wentOnline->second);
}

}  // namespace testserver
